// Reading the frames of a video file's first video stream, in place of the system's AVI file
// interface. No decoder type shows here: callers get the stream's frame range and size and ask for
// frames as bottom-up BGR rows.
#pragma once

#include <cstdint>
#include <memory>

namespace plat::video {

struct StreamInfo {
  int64_t start = 0;   // number of the first frame
  int64_t length = 0;  // frames
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitCount = 0;  // bits per pixel the file declares for the stream (0 when unknown)
};

class AviReader {
 public:
  AviReader();
  ~AviReader();
  AviReader(const AviReader &) = delete;
  AviReader &operator=(const AviReader &) = delete;

  // Opens the file (a UTF-8 path) and its first video stream with a decoder for it. False, with
  // nothing open, when the file cannot be read, has no video stream, no decoder for it, or a size
  // outside 1..32767.
  [[nodiscard]] bool Open(const char *path);
  // The frame size the file's header declares for its first video stream, also after Open
  // failed (a size the decoder refuses, say); 0 x 0 when no header was read that far.
  void DeclaredSize(int32_t &width, int32_t &height) const {
    width = declaredWidth_;
    height = declaredHeight_;
  }
  void Close();
  bool IsOpen() const;
  const StreamInfo &Info() const;

  // Frame n (start <= n < start + length) as height rows of width pixels, bottom row first, each
  // row rowBytes long: blue, green, red with bits 24, blue, green, red, 255 with bits 32. A frame
  // the file leaves out repeats the frame before it. False when the frame cannot be decoded.
  [[nodiscard]] bool ReadFrame(int64_t n, int bits, uint8_t *rows, int64_t rowBytes);
  // After ReadFrame failed, how a frame that is in the file was damaged: its chunk is shorter than
  // the frame (the file's end cut it), the decoder refused its data (a Motion JPEG frame cut
  // short, say), or gave it with errors it concealed.
  enum class Damage { kNone, kCut, kRefused, kConcealed };
  Damage FrameDamage() const;
  // The codecs whose frames are each a still image of a format of its own: a JPEG image (Motion
  // JPEG), or the run-length pixel data of an 8-bit or 4-bit BMP (RLE8, RLE4).
  enum class StillKind { kNone, kJpeg, kRle8, kRle4 };
  // The coded bytes of the frame ReadFrame gave last and the still format they are in, for a
  // stricter reader to check; false for other codecs.
  bool LastStillFrame(StillKind &kind, const uint8_t *&data, int64_t &size) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  int32_t declaredWidth_ = 0;
  int32_t declaredHeight_ = 0;
};

}  // namespace plat::video
