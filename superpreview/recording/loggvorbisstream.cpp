/*
 * Wraps a libvorbisfile decoder around a byte source and keeps the stream's figures in plain
 * fields. Open hands the library four callbacks that pass its calls on to the source, then
 * ReadInfo fills the fields, and Read fills them again when the link changes. The source must
 * outlive the open stream: the decoder holds just its pointer, and Close calls it once more
 * through ov_clear.
 */
#include "superpreview/recording/loggvorbisstream.h"

#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <new>

namespace {

// The decoder's byte source. libvorbisfile clears errno before a read and takes 0 with errno set
// as a failure, 0 with errno clear as the end of the data.
size_t ReadCallback(void *destination, size_t size, size_t count, void *source) {
  if (!source) {
    errno = EINVAL;
    return 0;
  }
  const int n = static_cast<LOggVorbisDataInterface *>(source)->SoundRead(destination, size, count);
  // Cast to size_t, -1 would become a huge item count, so a failure leaves as 0 with errno set.
  if (n < 0) {
    errno = EIO;
    return 0;
  }
  return static_cast<size_t>(n);
}

// A source that answers -1 here when opened is treated by the library as one that cannot seek.
int SeekCallback(void *source, ogg_int64_t offset, int origin) {
  return source ? static_cast<LOggVorbisDataInterface *>(source)->SoundSeek(offset, origin) : -1;
}

int CloseCallback(void *source) {
  return source ? static_cast<LOggVorbisDataInterface *>(source)->SoundClose() : -1;
}

long TellCallback(void *source) {
  return source ? static_cast<LOggVorbisDataInterface *>(source)->SoundTell() : -1;
}

// libvorbisfile answers a length it cannot tell (a stream that cannot seek) with a negative error
// code: an unknown length is 0.
int64_t Known(int64_t value) {
  return value < 0 ? 0 : value;
}

}  // namespace

LOggVorbisStream::LOggVorbisStream() noexcept = default;

LOggVorbisStream::~LOggVorbisStream() {
  // A derived class's Close can no longer run at this point, hence the qualified call.
  LOggVorbisStream::Close();
}

void LOggVorbisStream::SetDefaults() noexcept {
  open = false;
  logicalStream = 0;
  seekable = true;
  channels = 2;
  rate = 44100;
  bytesPerFrame = 4;
  averageBitrate = nominalBitrate = 0;
  rawLength = pcmLength = duration = pcmBytes = 0;
}

bool LOggVorbisStream::Open(LOggVorbisDataInterface *source) {
  Close();
  file_.reset(new (std::nothrow) OggVorbis_File{});
  if (!file_) return false;
  const ov_callbacks callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
  // A failed open leaves nothing to free and does not close the source.
  if (ov_open_callbacks(source, file_.get(), nullptr, 0, callbacks) < 0) {
    file_.reset();
    Close();
    return false;
  }
  open = true;
  ReadInfo();
  return true;
}

bool LOggVorbisStream::Reopen(LOggVorbisDataInterface *source) {
  Close();
  return Open(source);
}

void LOggVorbisStream::Close() {
  // Must come before the reset: ov_clear frees what the library allocated and closes the source,
  // while the reset frees just the struct.
  if (open && file_) ov_clear(file_.get());
  file_.reset();
  SetDefaults();
}

void LOggVorbisStream::ReadInfo() {
  OggVorbis_File *vf = file_.get();
  // For ov_info, -1 means the current link; for the bitrate and total calls below it means all
  // links together.
  const vorbis_info *info = ov_info(vf, -1);
  seekable = ov_seekable(vf) != 0;
  // Without info the channels and rate keep their earlier values.
  if (info) {
    channels = info->channels;
    rate = static_cast<int32_t>(info->rate);
    nominalBitrate = static_cast<int32_t>(info->bitrate_nominal);
  }
  bytesPerFrame = channels * 2;
  averageBitrate = static_cast<int32_t>(Known(ov_bitrate(vf, -1)));
  rawLength = Known(ov_raw_total(vf, -1));
  pcmLength = Known(ov_pcm_total(vf, -1));
  // Multiplying first keeps the fraction of a second: 22050 frames at 44100 give 500000.
  duration = rate > 0 ? pcmLength * 1000000 / rate : 0;
  pcmBytes = pcmLength * bytesPerFrame;
}

int32_t LOggVorbisStream::Read(void *buffer, int32_t length, bool *changed) {
  if (changed) *changed = false;
  if (!open) return -1;
  int link = 0;
  // The arguments after length ask for little-endian, two-byte, signed samples. One call often
  // delivers less than length, which is why ReadFully loops.
  const long r = ov_read(file_.get(), static_cast<char *>(buffer), length, 0, 2, 1, &link);
  if (r <= 0) return static_cast<int32_t>(r);
  // The bytes in the buffer already belong to the new link, so the fields are renewed before the
  // caller uses them.
  if (link != logicalStream) {
    ReadInfo();
    logicalStream = link;
    if (changed) *changed = true;
  }
  return static_cast<int32_t>(r);
}

int32_t LOggVorbisStream::ReadFully(void *buffer, int32_t length, bool *changed) {
  if (changed) *changed = false;
  if (length <= 0) return 0;
  auto *out = static_cast<char *>(buffer);
  int32_t done = 0;
  while (done < length) {
    bool linkChanged = false;
    const int32_t r = Read(out + done, length - done, &linkChanged);
    // Bytes read before the failure are delivered first; a failure that persists gives -1 on the
    // next call.
    if (r < 0) return done > 0 ? done : -1;
    if (r == 0) break;
    done += r;
    // The new link's first piece is already in the buffer and counted in done, behind the bytes of
    // the link before.
    if (linkChanged) {
      if (changed) *changed = true;
      break;
    }
  }
  return done;
}

bool LOggVorbisStream::SeekPcm(int64_t frame) {
  if (!open) return false;
  // Already in place: succeeds even on a stream that cannot seek.
  if (ov_pcm_tell(file_.get()) == frame) return true;
  return ov_pcm_seek(file_.get(), frame) == 0;
}

int64_t LOggVorbisStream::TellTime() {
  if (!open) return -1;
  const int64_t p = ov_pcm_tell(file_.get());
  if (p < 0 || rate <= 0) return p;
  return p * 1000000 / rate;
}
