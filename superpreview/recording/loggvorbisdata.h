// The byte source of an Ogg Vorbis decoder, in the form of C file functions: Read returns items
// read (0 at the end, -1 on failure), Seek 0 or -1 (whence 0 start, 1 current, 2 end), Close 0,
// Tell the position.
#pragma once

#include <cstddef>
#include <cstdint>

class LOggVorbisDataInterface {
 public:
  virtual ~LOggVorbisDataInterface() = default;
  virtual int SoundRead(void *buffer, size_t size, size_t count) = 0;
  virtual int SoundSeek(int64_t offset, int whence) = 0;
  virtual int SoundClose() = 0;
  virtual long SoundTell() = 0;
};
