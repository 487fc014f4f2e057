// Ogg Vorbis streams made for the sound tests, and a byte source over memory.
#pragma once

#include <cstdint>
#include <string>

#include "superpreview/recording/loggvorbisdata.h"

namespace vztest {

// One logical Ogg Vorbis stream of `frames` sample frames of a sine tone; the first silentFrames
// of them are silent (the tone then starts abruptly, a mark a test can find in the output).
std::string EncodeVorbis(int channels, int rate, int frames, int serial, int silentFrames = 0);

// The bytes of a string as a decoder's source; Seek can be refused to play a stream.
class MemorySoundSource : public LOggVorbisDataInterface {
 public:
  explicit MemorySoundSource(std::string bytes, bool seekable = true)
      : bytes_(std::move(bytes)), seekable_(seekable) {}
  int SoundRead(void *buffer, size_t size, size_t count) override;
  int SoundSeek(int64_t offset, int whence) override;
  // Like a recording's sound section: closing rewinds.
  int SoundClose() override {
    ++closes;
    position_ = 0;
    return 0;
  }
  long SoundTell() override { return seekable_ ? static_cast<long>(position_) : -1; }

  int closes = 0;
  int seeks = 0;

 private:
  std::string bytes_;
  bool seekable_;
  size_t position_ = 0;
};

}  // namespace vztest
