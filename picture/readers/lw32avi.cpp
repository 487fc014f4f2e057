#include "picture/readers/lw32avi.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/posix/os_path.h"

namespace {

constexpr int kDibHeaderBytes = 40;

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

LW32Avi::~LW32Avi() {
  Close(true);
}

void LW32Avi::Close(bool) {
  fileName_ = XAString();
  reader_.Close();
  firstFrame = lastFrame = -1;
  dib_.reset();
  dibBytes_ = rowBytes_ = 0;
}

bool LW32Avi::Open(const XAString &fileName) {
  const XAString full = fileName.GetFullPath();
  // Paths compare exactly: two spellings that differ in case are two files here.
  if (IsOpen() && full.Length() > 0 && std::strcmp(full.Text(), fileName_.Text()) == 0) return true;
  Close(false);
  std::string osPath;
  if (full.Length() == 0 || !plat::ToOsPath(full.Text(), osPath) || !reader_.Open(osPath.c_str()))
    return false;
  const plat::video::StreamInfo &info = reader_.Info();
  const int64_t first = info.start;
  const int64_t last = info.start + info.length - (info.start + info.length >= 0 ? 1 : 0);
  if (first < 0 || last < 0 || last > INT32_MAX) {
    Close(false);
    return false;
  }
  bits_ = info.bitCount > 24 ? 32 : 24;
  rowBytes_ = (int64_t{bits_} * info.width + 31) / 32 * 4;
  dibBytes_ = kDibHeaderBytes + rowBytes_ * info.height;
  dib_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(dibBytes_)]);
  if (!dib_) {
    Close(false);
    return false;
  }
  uint8_t *h = dib_.get();
  std::memset(h, 0, kDibHeaderBytes);
  Put32(h, kDibHeaderBytes);
  Put32(h + 4, static_cast<uint32_t>(info.width));
  Put32(h + 8, static_cast<uint32_t>(info.height));
  h[12] = 1;
  h[14] = static_cast<uint8_t>(bits_);
  Put32(h + 20, static_cast<uint32_t>(rowBytes_ * info.height));
  fileName_ = full;
  firstFrame = static_cast<int32_t>(first);
  lastFrame = static_cast<int32_t>(last);
  return true;
}

const uint8_t *LW32Avi::GetFrame(int32_t n, int64_t *length) {
  if (!IsOpen() || n < firstFrame || n > lastFrame) return nullptr;
  if (!reader_.ReadFrame(n, bits_, dib_.get() + kDibHeaderBytes, rowBytes_)) return nullptr;
  if (length) *length = dibBytes_;
  return dib_.get();
}
