#include "superpreview/recording/lpreviewbitmap.h"

#include "system/larchive.h"

int32_t LLaserPreviewBitmap::FormatFromName(const char *name) noexcept {
  const XAString extension = XAString(name ? name : "").GetExtension();
  if (extension.EqualsTextNoCase("bmp") || extension.EqualsTextNoCase("dib")) return 2;
  if (extension.EqualsTextNoCase("png")) return 0;
  return 1;
}

void LLaserPreviewBitmap::Write(LArchiveBase &a) const {
  const int32_t v = format != 0 ? 1 : 0;
  a.WriteVersion(v, v);
  a.WriteAString(data);
  if (data.IsEmpty()) return;
  a.WriteAString(name);
  if (v == 1) a.WriteCount(format);
  for (float f : {sizeX, sizeY, posX, posY, intensity}) a.WriteFloat(f);
}

bool LLaserPreviewBitmap::Read(LArchiveBase &a) {
  Reset();
  int32_t version = 0;
  if (!a.ReadVersionEx(1, 0, version)) return false;
  const int32_t n = a.ReadCount();
  const bool seekable = a.IsSeekable();
  if (n < 0 || n > kMaxDataBytes || (seekable && n > a.GetSize() - a.GetPosition())) {
    a.GetError().SetError("Invalid bitmap record!");
    return false;
  }
  if (n == 0) return !a.IsError();
  data = a.ReadStringOfSize(n);
  a.ReadAString(name, kMaxNameLength);
  if (version >= 1) format = a.ReadCount();
  for (float *f : {&sizeX, &sizeY, &posX, &posY, &intensity}) *f = a.ReadFloat();
  if (a.IsError()) {
    Reset();
    return false;
  }
  return true;
}
