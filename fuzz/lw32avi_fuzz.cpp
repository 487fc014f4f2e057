// Reads arbitrary bytes as a video file: opens it, counts its frames and decodes the first few
// (FFmpeg's demuxers and decoders, the conversion into BMP rows, and the still-image checks of
// Motion JPEG and RLE frames). The decoders read files by name, so each input is written to a
// file of this process's own first. Any crash, leak, overflow, undefined behaviour or oversized
// allocation is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "picture/readers/lw32avi.h"
#include "platform/video/avireader.h"

namespace {

// The file the inputs are written to, removed when the program ends.
class InputFile {
 public:
  InputFile() {
    const char *tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lw32avi_fuzz_XXXXXX";
    fd_ = mkstemp(path_.data());
  }
  ~InputFile() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.c_str());
    }
  }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  // Holds exactly these bytes now; false when they could not be written.
  bool Put(const uint8_t *data, size_t size) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return false;
    while (size > 0) {
      const ssize_t wrote = write(fd_, data, size);
      if (wrote <= 0) return false;
      data += wrote;
      size -= static_cast<size_t>(wrote);
    }
    return true;
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Frames larger than this are left alone: their memory is the image limit's business, tested
// elsewhere, and would only slow the fuzzer down.
constexpr int64_t kMaxPixels = int64_t{1} << 20;
constexpr int kFramesRead = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static InputFile file;
  if (size > (1u << 22) || !file.Put(data, size)) return 0;
  {
    plat::video::AviReader probe;
    if (!probe.Open(file.Path().c_str())) return 0;
    const plat::video::StreamInfo &info = probe.Info();
    if (int64_t{info.width} * info.height > kMaxPixels) return 0;
  }
  LW32Avi avi;
  if (!avi.Open(XAString(file.Path().c_str()))) return 0;
  // The first frames, then the first again (going back decodes from the start).
  for (int32_t n = avi.firstFrame; n <= avi.lastFrame && n < avi.firstFrame + kFramesRead; ++n) {
    if (avi.GetFrame(n)) (void)avi.TakeFrameFile();
  }
  (void)avi.GetFrame(avi.firstFrame);
  return 0;
}
