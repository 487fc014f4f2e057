// The sound decoder over arbitrary bytes: opening, reading every link, seeking and telling never
// fail the sanitizers, and the stream information stays consistent. The first byte chooses
// whether the source can seek and how many bytes a read may deliver at most.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "superpreview/recording/loggvorbisstream.h"

namespace {

class Source : public LOggVorbisDataInterface {
 public:
  Source(const uint8_t *data, size_t size, bool seekable, size_t maxRead)
      : data_(data), size_(size), seekable_(seekable), maxRead_(maxRead) {}
  int SoundRead(void *buffer, size_t size, size_t count) override {
    if (size == 0) return 0;
    const size_t n = std::min({count, (size_ - position_) / size, maxRead_ / size + 1});
    std::memcpy(buffer, data_ + position_, n * size);
    position_ += n * size;
    return static_cast<int>(n);
  }
  int SoundSeek(int64_t offset, int whence) override {
    if (!seekable_) return -1;
    const int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(position_) : size_;
    if (offset < -base || offset > static_cast<int64_t>(size_) - base) return -1;
    position_ = static_cast<size_t>(base + offset);
    return 0;
  }
  int SoundClose() override {
    position_ = 0;
    return 0;
  }
  long SoundTell() override { return seekable_ ? static_cast<long>(position_) : -1; }

 private:
  const uint8_t *data_;
  size_t size_;
  bool seekable_;
  size_t maxRead_;
  size_t position_ = 0;
};

}  // namespace

// libvorbisfile 1.3.7 drops its list of stream serial numbers when the headers of a damaged
// stream cannot be read (8 bytes per failed open, inside the library): not ours to find here.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libvorbisfile.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Source source(data + 1, size - 1, (data[0] & 1) != 0, 1 + (data[0] >> 1) * 64);
  LOggVorbisStream s;
  if (!s.Open(&source)) return 0;
  if (s.channels < 1 || s.bytesPerFrame != 2 * s.channels || s.pcmLength < 0) std::abort();
  std::vector<char> buffer(8192);
  int64_t total = 0;
  for (int reads = 0; reads < 4096 && total < (int64_t{1} << 24); ++reads) {
    bool changed = false;
    const int32_t n = s.ReadFully(buffer.data(), static_cast<int32_t>(buffer.size()), &changed);
    if (n > static_cast<int32_t>(buffer.size())) std::abort();
    if (n <= 0) break;
    total += n;
  }
  if (s.seekable && s.pcmLength > 0 && s.SeekPcm(s.pcmLength / 2)) {
    if (s.TellTime() < 0) std::abort();
    (void)s.Read(buffer.data(), static_cast<int32_t>(buffer.size()), nullptr);
  }
  s.Close();
  return 0;
}
