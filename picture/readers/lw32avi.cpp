#include "picture/readers/lw32avi.h"

#include <cstring>
#include <new>
#include <string>

#include "picture/readers/jpegreader.h"
#include "platform/posix/os_path.h"
#include "system/larchivexstring.h"

namespace {

constexpr int kDibHeaderBytes = 40;

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The still-image reader's verdict on a Motion JPEG frame's bytes (its entropy decoding finds
// what FFmpeg passes over: data that ends early inside the frame, bad codes). Decoded at the
// smallest scale: only the verdict is wanted.
CError CheckJpegFrame(const uint8_t *data, int64_t size) {
  if (size > INT32_MAX) return CError();
  LArchiveXString archive(data, static_cast<int32_t>(size), false);
  LHMemPtr bitmap;
  return LJPegReader().ReadMemory(bitmap, archive, 1, 1);
}

CError DamagedFrame(int32_t n, const CError &reason) {
  XAString text = XAString::Format("Read error: frame %d of the video is damaged!", n);
  if (reason.IsError()) {
    text.AppendText("\n");
    text.Append(reason.GetErrorText());
  }
  return CError::MakeError(text.Text());
}

}  // namespace

LW32Avi::~LW32Avi() {
  Close(true);
}

void LW32Avi::Close(bool) {
  fileName_ = XAString();
  frameError_ = CError();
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
  frameError_ = CError();
  if (!IsOpen() || n < firstFrame || n > lastFrame) return nullptr;
  if (!reader_.ReadFrame(n, bits_, dib_.get() + kDibHeaderBytes, rowBytes_)) {
    if (reader_.FrameDamaged()) frameError_ = DamagedFrame(n, CError());
    return nullptr;
  }
  const uint8_t *jpeg = nullptr;
  int64_t jpegBytes = 0;
  if (reader_.LastJpegFrame(jpeg, jpegBytes)) {
    const CError verdict = CheckJpegFrame(jpeg, jpegBytes);
    if (verdict.IsError()) {
      frameError_ = DamagedFrame(n, verdict);
      return nullptr;
    }
  }
  if (length) *length = dibBytes_;
  return dib_.get();
}
