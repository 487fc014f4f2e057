/*
 * Loads, stores and decodes a picture that travels as the bytes of its image file. Read and
 * LoadFromFile empty the record before they fill it, so a failure leaves nothing of an earlier
 * picture. Decode hands the bytes to DecodeData, which tries the readers through ReadWith, and
 * keeps the result in image; Write stores the bytes and not the pixels. Decode fills image only
 * while it is none, so new bytes need a cleared record or the old picture stays.
 */
#include "superpreview/recording/lpreviewbitmap.h"

#include "picture/bitmap/bmpcodec.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/pngreader.h"
#include "system/larchive.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"

namespace {

// Doubles from 1, so 0 and 1 give 1 and 1025 gives 2048.
int64_t PowerOfTwoAtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n) p *= 2;
  return p;
}

// A picture is shown as a texture whose sides are powers of two: one that would pass
// kMaxPicturePaddedPixels texels is refused like an unreadable one.
bool PictureFits(const LHBitmap &b) {
  // 8192 x 8192 is exactly 2^26 and fits; 8193 x 4097 pads to 16384 x 8192, which is 2^27, and is
  // refused although it has fewer pixels.
  return PowerOfTwoAtLeast(b.width) * PowerOfTwoAtLeast(b.height) <=
         LLaserPreviewBitmap::kMaxPicturePaddedPixels;
}

// The bitmap one reader makes of the bytes; none when it cannot. Large JPEG images are scaled
// down by the decoder to fit kMaxJpegSide.
LHMemPtr ReadWith(int32_t reader, const XAString &data, const char *name) {
  // Each attempt gets its own archive over the bytes, so the position or error left by one reader
  // does not reach the next.
  LArchiveXString archive(data);
  LHMemPtr bitmap;
  switch (reader) {
    case 0:
      (void)LPngReader().ReadArchive(bitmap, archive);
      break;
    case 1:
      (void)LJPegReader().ReadMemory(bitmap, archive, LLaserPreviewBitmap::kMaxJpegSide,
                                     LLaserPreviewBitmap::kMaxJpegSide);
      break;
    case 2:
      (void)LoadBmp(bitmap, archive, name);
      break;
    default:  // a format from a file that no reader has
      break;
  }
  if (!bitmap.IsNone() && !PictureFits(*bitmap.As<LHBitmap>())) bitmap.Release();
  if (bitmap.IsNone()) bitmap.Release();
  return bitmap;
}

}  // namespace

int32_t LLaserPreviewBitmap::FormatFromName(const char *name) noexcept {
  const XAString extension = XAString(name ? name : "").GetExtension();
  if (extension.EqualsTextNoCase("bmp") || extension.EqualsTextNoCase("dib")) return 2;
  if (extension.EqualsTextNoCase("png")) return 0;
  return 1;
}

void LLaserPreviewBitmap::Write(LArchiveBase &a) const {
  // Format 0 is expressed by the version alone: Read finds version 0, reads no format and keeps
  // the 0 that Reset gave it.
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
  // The count is checked before the string is read: a short seekable file that claims 60 MB is
  // refused here, while a stream that cannot seek has only the fixed limit.
  if (n < 0 || n > kMaxDataBytes || (seekable && n > a.GetSize() - a.GetPosition())) {
    a.GetError().SetError("Invalid bitmap record!");
    return false;
  }
  if (n == 0) return !a.IsError();
  data = a.ReadStringOfSize(n);
  a.ReadAString(name, kMaxNameLength);
  // Older parameter files stored the whole path the picture came from; only its name is kept.
  name = BareName(name);
  if (version >= 1) format = a.ReadCount();
  for (float *f : {&sizeX, &sizeY, &posX, &posY, &intensity}) *f = a.ReadFloat();
  // The reads above are not checked one by one; a failure in any of them is caught here and
  // discards the whole record.
  if (a.IsError()) {
    Reset();
    return false;
  }
  return true;
}

// With format 1 and PNG bytes, the JPEG reader fails, reader 0 succeeds and format becomes 0. A
// stored format such as 7 matches no reader, so all three are tried in turn.
LHMem LLaserPreviewBitmap::DecodeData(const XAString &data, const char *name, int32_t &format) {
  if (data.IsEmpty()) return LHMem();
  LHMemPtr bitmap = ReadWith(format, data, name);
  for (int32_t reader = 0; reader < 3 && bitmap.IsNone(); ++reader) {
    if (reader == format) continue;
    bitmap = ReadWith(reader, data, name);
    if (!bitmap.IsNone()) format = reader;
  }
  if (bitmap.IsNone()) return LHMem();
  const LHMemPtr rgb32 = bitmap.As<LHBitmap>()->ToRgb32();
  return rgb32.IsNone() ? LHMem() : LHMem(rgb32);
}

// "C:\pics\a.png" moves start to 3 and then to 8, giving "a.png"; a path without separators is
// returned whole.
XAString LLaserPreviewBitmap::BareName(const XAString &path) {
  int32_t start = 0;
  for (int32_t i = 0; i < path.Length(); ++i) {
    const char c = path.Text()[i];
    if (c == '\\' || c == '/' || c == ':') start = i + 1;
  }
  return start == 0 ? path : path.Mid(start, path.Length());
}

// A failure is not remembered: image stays none, and the next call runs the readers again.
LHMem LLaserPreviewBitmap::Decode() {
  if (image.IsNone() && !data.IsEmpty()) image = DecodeData(data, name.Text(), format);
  return image;
}

LHMem LLaserPreviewBitmap::Decoded() const {
  if (!image.IsNone() || data.IsEmpty()) return image;
  // The reader's choice goes to a local copy because this record is const; until Decode has filled
  // image, each call decodes anew.
  int32_t readerFormat = format;
  return DecodeData(data, name.Text(), readerFormat);
}

bool LLaserPreviewBitmap::PictureSize(int32_t &width, int32_t &height) const {
  if (image.IsNone()) return false;
  const LHMemPtr header(image);
  const LHBitmap *bitmap = header.As<LHBitmap>();
  if (!bitmap) return false;
  width = bitmap->width;
  height = bitmap->height;
  return true;
}

CError LLaserPreviewBitmap::LoadFromFile(const char *path, const XAString *bytes, float sx,
                                         float sy, float px, float py, float level) {
  // This runs before the arguments are used, so path and bytes must not point into this record's
  // own name or data.
  Clear();
  CError result;
  if (bytes) data = *bytes;
  if (data.IsEmpty()) {
    LArchiveFile file(path, LArchiveFile::kModeRead);
    if (!file.IsError() && file.GetSize() > kMaxDataBytes) {
      result.SetError("File too large!");
      return result;
    }
    if (!file.IsError()) data = file.ReadAllToString();
    if (file.IsError()) {
      result = file.GetError();
      Clear();
      return result;
    }
  }
  // The name must be set before decoding, as its extension picks the reader tried first. A null
  // path gives an empty name and so format 1.
  name = BareName(XAString(path ? path : ""));
  FormatFromName();
  if (Decode().IsNone()) {
    Clear();
    result.SetError(kCannotReadImage);
    return result;
  }
  sizeX = sx, sizeY = sy, posX = px, posY = py, intensity = level;
  return result;
}
