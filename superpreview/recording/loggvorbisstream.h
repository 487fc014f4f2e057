// The sound of a recording: Ogg Vorbis data decoded to 16-bit signed little-endian PCM through
// libvorbisfile. The compressed bytes come through an LOggVorbisDataInterface (a recording's sound
// section, or any other byte source); the decoder calls its Read, Seek, Tell and, when it is
// freed, Close.
//
// The stream information (channels, rate, lengths) describes the current link of a chained stream
// and is read again whenever reading enters another link; while no stream is open it holds the
// defaults below.
#pragma once

#include <cstdint>
#include <memory>

#include "superpreview/recording/loggvorbisdata.h"

struct OggVorbis_File;

class LOggVorbisStream {
 public:
  LOggVorbisStream() noexcept;
  virtual ~LOggVorbisStream();
  LOggVorbisStream(const LOggVorbisStream &) = delete;
  LOggVorbisStream &operator=(const LOggVorbisStream &) = delete;

  // False (and closed) when the source cannot be opened as Ogg Vorbis.
  [[nodiscard]] bool Open(LOggVorbisDataInterface *source);
  // Close, then Open: decoding starts again from the beginning of the data.
  [[nodiscard]] bool Reopen(LOggVorbisDataInterface *source);
  // Frees the decoder (which closes the source) and returns to the defaults.
  virtual void Close();

  // Decodes up to length bytes: the bytes delivered, 0 at the end, negative on failure (-1 when
  // not open). *changed tells that the bytes come from another link than the read before (the
  // stream information was read again).
  int32_t Read(void *buffer, int32_t length, bool *changed);
  // Reads until the buffer is full, the data ends or a read enters another link; the bytes read,
  // or -1 when a read failed before anything was read.
  int32_t ReadFully(void *buffer, int32_t length, bool *changed);
  // Moves to the sample frame; true when the decoder stands there.
  [[nodiscard]] bool SeekPcm(int64_t frame);
  // The decoder's position in microseconds; -1 when not open (a negative position as it is).
  int64_t TellTime();
  bool IsOpen() const noexcept { return open; }

  bool open = false;
  int32_t logicalStream = 0;  // the link read last
  bool seekable = true;
  int32_t channels = 2;
  int32_t rate = 44100;  // sample frames per second
  int32_t bytesPerFrame = 4;
  int32_t averageBitrate = 0;  // bits per second
  int32_t nominalBitrate = 0;
  int64_t rawLength = 0;  // bytes of compressed data
  int64_t pcmLength = 0;  // sample frames
  int64_t duration = 0;   // microseconds
  int64_t pcmBytes = 0;

 private:
  void ReadInfo();
  void SetDefaults() noexcept;

  std::unique_ptr<OggVorbis_File> file_;
};
