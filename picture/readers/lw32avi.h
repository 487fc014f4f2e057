// The frames of an AVI file's first video stream as packed DIBs (a 40-byte bitmap info header,
// no colour table, bottom-up pixels), 32 bits per pixel for sources of more than 24 bits, else
// 24. The owner walks firstFrame..lastFrame and reads each frame like BMP data (LoadBmp).
//
// Each frame is decoded straight into the bytes of a BMP file (file header, then the packed DIB),
// a block of its own, which the owner can take over as they are: a large frame is then held once,
// not as a DIB, the BMP bytes written from it and their copies.
#pragma once

#include <cstdint>

#include "platform/video/avireader.h"
#include "system/cerror.h"
#include "system/defines/xastring.h"

class LW32Avi {
 public:
  LW32Avi() = default;
  virtual ~LW32Avi();
  LW32Avi(const LW32Avi &) = delete;
  LW32Avi &operator=(const LW32Avi &) = delete;

  // True when the file is open (or already was, under the same full path). False, with nothing
  // open, when it cannot be read, has no video stream or no frames, or its frames are larger than
  // any reader takes (OpenError says so then).
  [[nodiscard]] bool Open(const XAString &fileName);
  // Why the last Open failed when the file is a video whose frames are too large; no error
  // otherwise.
  const CError &OpenError() const { return openError_; }
  // Releases the file; the flag is kept for the interface's sake (the decoder needs no global
  // set-up to end).
  void Close(bool endLibrary);
  bool IsOpen() const { return fileName_.Length() > 0; }

  // Frame n as a packed DIB of `length` bytes, valid until the next GetFrame or Close (or, once
  // taken with TakeFrameFile, while that string lives); null when nothing is open, n lies outside
  // firstFrame..lastFrame, the frame cannot be decoded, or there is no memory for it.
  // A frame that is a still image of its own must also pass that still format's reader (a Motion
  // JPEG frame the JPEG reader, an RLE frame the BMP reader): damaged data is refused.
  const uint8_t *GetFrame(int32_t n, int64_t *length = nullptr);
  // The frame GetFrame gave last as the bytes of a BMP file, its packed DIB behind a 14-byte file
  // header, handed over: the reader keeps nothing of it. Empty when GetFrame gave null, or the
  // frame was taken already.
  XAString TakeFrameFile();
  // Why the last GetFrame gave null when the frame is in the file but damaged, or there was no
  // memory for it (the text names the frame); no error otherwise.
  const CError &FrameError() const { return frameError_; }

  int32_t firstFrame = -1;
  int32_t lastFrame = -1;

 private:
  XAString fileName_;
  plat::video::AviReader reader_;
  int bits_ = 24;
  int64_t rowBytes_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  XAString frame_;  // the last frame as a BMP file; empty when none
  CError frameError_;
  CError openError_;
};
