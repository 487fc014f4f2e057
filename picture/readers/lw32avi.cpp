#include "picture/readers/lw32avi.h"

#include <cstring>
#include <string>
#include <utility>

#include "picture/bitmap/bmpcodec.h"
#include "picture/bitmap/imagelimits.h"
#include "picture/readers/jpegreader.h"
#include "platform/posix/os_path.h"
#include "system/larchivexstring.h"

namespace {

constexpr int kFileHeaderBytes = 14;
constexpr int kDibHeaderBytes = 40;
constexpr int kHeaderBytes = kFileHeaderBytes + kDibHeaderBytes;

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The file header and info header of a bottom-up BMP of w x h pixels at `bits` bits, without a
// colour table, whose pixels follow at once.
void PutHeaders(uint8_t *out, int32_t width, int32_t height, int bits, int64_t pixelBytes) {
  std::memset(out, 0, kHeaderBytes);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out + 2, static_cast<uint32_t>(kHeaderBytes + pixelBytes));
  Put32(out + 10, kHeaderBytes);
  uint8_t *info = out + kFileHeaderBytes;
  Put32(info, kDibHeaderBytes);
  Put32(info + 4, static_cast<uint32_t>(width));
  Put32(info + 8, static_cast<uint32_t>(height));
  info[12] = 1;
  info[14] = static_cast<uint8_t>(bits);
  Put32(info + 20, static_cast<uint32_t>(pixelBytes));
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

// The BMP reader's verdict on an RLE frame's bytes, as the pixel data of a BMP of the frame's size
// (a grey palette: only the verdict is wanted). It refuses runs that go past the image, which
// FFmpeg's decoder drops without a word.
CError CheckRleFrame(int bits, int32_t width, int32_t height, const uint8_t *data, int64_t size) {
  const int colours = 1 << bits;
  const int64_t offset = kHeaderBytes + 4 * colours;
  if (size > INT32_MAX - offset) return CError();
  XAString file;
  auto *bytes = reinterpret_cast<uint8_t *>(file.NewBuffer(static_cast<int>(offset + size)));
  if (!bytes) return CError();
  PutHeaders(bytes, width, height, bits, size);
  Put32(bytes + 2, static_cast<uint32_t>(offset + size));
  Put32(bytes + 10, static_cast<uint32_t>(offset));
  Put32(bytes + kFileHeaderBytes + 16, bits == 8 ? 1 : 2);  // BI_RLE8, BI_RLE4
  Put32(bytes + kFileHeaderBytes + 32, static_cast<uint32_t>(colours));
  for (int i = 0; i < colours; ++i) {
    uint8_t *entry = bytes + kHeaderBytes + 4 * i;
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i * 255 / (colours - 1));
    entry[3] = 0;
  }
  std::memcpy(bytes + offset, data, static_cast<size_t>(size));
  LArchiveXString archive(file);
  LHMemPtr bitmap;
  if (LoadBmp(bitmap, archive, "frame")) return CError();
  return archive.GetError();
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
  frame_ = XAString();
  rowBytes_ = 0;
  width_ = height_ = 0;
}

bool LW32Avi::Open(const XAString &fileName) {
  const XAString full = fileName.GetFullPath();
  // Paths compare exactly: two spellings that differ in case are two files here.
  if (IsOpen() && full.Length() > 0 && std::strcmp(full.Text(), fileName_.Text()) == 0) return true;
  Close(false);
  openError_ = CError();
  std::string osPath;
  if (full.Length() == 0 || !plat::ToOsPath(full.Text(), osPath)) return false;
  const bool opened = reader_.Open(osPath.c_str());
  // A frame is a bitmap like any reader's: no larger than they take, as the header declares it
  // (the decoder may refuse such a size without a word). The limit also keeps a frame's BMP
  // bytes within one string.
  int32_t width = 0, height = 0;
  reader_.DeclaredSize(width, height);
  if (opened) {
    width = reader_.Info().width;
    height = reader_.Info().height;
  }
  if (width > kMaxImageSide || height > kMaxImageSide ||
      (width > 0 && height > 0 && int64_t{width} * height > kMaxImagePixels)) {
    const XAString text =
        XAString::Format("Read error: the AVI video is too large (%d x %d pixels)!", width, height);
    Close(false);
    openError_ = CError::MakeError(text.Text());
    return false;
  }
  if (!opened) return false;
  const plat::video::StreamInfo &info = reader_.Info();
  const int64_t first = info.start;
  const int64_t last = info.start + info.length - (info.start + info.length >= 0 ? 1 : 0);
  if (first < 0 || last < 0 || last > INT32_MAX) {
    Close(false);
    return false;
  }
  bits_ = info.bitCount > 24 ? 32 : 24;
  rowBytes_ = (int64_t{bits_} * info.width + 31) / 32 * 4;
  width_ = info.width;
  height_ = info.height;
  fileName_ = full;
  firstFrame = static_cast<int32_t>(first);
  lastFrame = static_cast<int32_t>(last);
  return true;
}

const uint8_t *LW32Avi::GetFrame(int32_t n, int64_t *length) {
  frameError_ = CError();
  // The frame before goes first: its block is the owner's now, or no longer needed.
  frame_ = XAString();
  if (!IsOpen() || n < firstFrame || n > lastFrame) return nullptr;
  const int64_t pixelBytes = rowBytes_ * height_;
  // Within the image limit even 32-bit frames stay below 2^30 + 54 bytes.
  XAString frame;
  auto *bytes =
      reinterpret_cast<uint8_t *>(frame.NewBuffer(static_cast<int>(kHeaderBytes + pixelBytes)));
  if (!bytes) {
    frameError_ = CError::MakeError(
        XAString::Format("Read error: out of memory for frame %d of the video!", n).Text());
    return nullptr;
  }
  if (!reader_.ReadFrame(n, bits_, bytes + kHeaderBytes, rowBytes_)) {
    using Damage = plat::video::AviReader::Damage;
    const Damage damage = reader_.FrameDamage();
    if (damage == Damage::kCut) {
      frameError_ = DamagedFrame(
          n, CError::MakeError("Read error: the frame's data is cut short (the file ends in it, "
                               "or its chunk is shorter than a frame)!"));
    } else if (damage == Damage::kRefused) {
      frameError_ = DamagedFrame(
          n, CError::MakeError("Read error: the video decoder refused the frame's data!"));
    } else if (damage == Damage::kConcealed) {
      frameError_ = DamagedFrame(n, CError::MakeError("Read error: the video decoder found errors "
                                                      "in the frame's data and made up what it "
                                                      "lost!"));
    }
    return nullptr;
  }
  using StillKind = plat::video::AviReader::StillKind;
  StillKind kind = StillKind::kNone;
  const uint8_t *still = nullptr;
  int64_t stillBytes = 0;
  if (reader_.LastStillFrame(kind, still, stillBytes)) {
    const CError verdict =
        kind == StillKind::kJpeg
            ? CheckJpegFrame(still, stillBytes)
            : CheckRleFrame(kind == StillKind::kRle8 ? 8 : 4, width_, height_, still, stillBytes);
    if (verdict.IsError()) {
      frameError_ = DamagedFrame(n, verdict);
      return nullptr;
    }
  }
  PutHeaders(bytes, width_, height_, bits_, pixelBytes);
  frame_ = std::move(frame);
  if (length) *length = kDibHeaderBytes + pixelBytes;
  return bytes + kFileHeaderBytes;
}

XAString LW32Avi::TakeFrameFile() {
  return std::move(frame_);
}
