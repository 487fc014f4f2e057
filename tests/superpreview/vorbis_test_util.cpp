/*
 * Synthesises a sine tone, encodes it in memory with libvorbis and libogg, and serves such bytes
 * back through a decoder's read and seek calls. Samples become analysis blocks, then packets, then
 * Ogg pages appended to one string. The memory source keeps a single position that reading
 * advances and seeking replaces.
 */
#include "tests/superpreview/vorbis_test_util.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vztest {

namespace {

void AppendPage(std::string &out, const ogg_page &page) {
  out.append(reinterpret_cast<const char *>(page.header), static_cast<size_t>(page.header_len));
  out.append(reinterpret_cast<const char *>(page.body), static_cast<size_t>(page.body_len));
}

}  // namespace

std::string EncodeVorbis(int channels, int rate, int frames, int serial, int silentFrames) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.1f) != 0) return {};
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);

  std::string out;
  ogg_packet header, comments, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &code);
  // Flushing forces the header pages out, so the first audio packet starts on a fresh page, as Ogg
  // Vorbis requires.
  ogg_page page;
  while (ogg_stream_flush(&os, &page) != 0) AppendPage(out, page);

  bool eos = false;
  int done = 0;
  while (!eos) {
    // For 2500 frames the passes submit 1024, 1024 and 452, then 0.
    const int n = std::min(1024, frames - done);
    if (n > 0) {
      float **buffer = vorbis_analysis_buffer(&vd, n);
      for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(done + i) / rate;
        const double level = done + i < silentFrames ? 0.0 : 0.5;
        for (int c = 0; c < channels; ++c)
          buffer[c][i] = static_cast<float>(level * std::sin(2 * M_PI * (440 + 110 * c) * t));
      }
      vorbis_analysis_wrote(&vd, n);
      done += n;
    } else {
      // Writing zero samples marks the end of input; the last packet then carries the
      // end-of-stream flag, which its page passes to eos to stop the loop.
      vorbis_analysis_wrote(&vd, 0);
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet) != 0) {
        ogg_stream_packetin(&os, &packet);
        // A page for every packet: a short stream still spans many pages, as real ones do.
        while (!eos && ogg_stream_flush(&os, &page) != 0) {
          AppendPage(out, page);
          eos = ogg_page_eos(&page) != 0;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

int MemorySoundSource::SoundRead(void *buffer, size_t size, size_t count) {
  if (size == 0) return 0;
  // Only whole items are copied: with 10 bytes left, size 4 and count 5 give 2 items, leaving 2
  // bytes unread.
  const size_t n = std::min(count, (bytes_.size() - position_) / size);
  std::memcpy(buffer, bytes_.data() + position_, n * size);
  position_ += n * size;
  return static_cast<int>(n);
}

int MemorySoundSource::SoundSeek(int64_t offset, int whence) {
  if (!seekable_) return -1;
  // Refused seeks are not counted, but out-of-range ones are.
  ++seeks;
  const int64_t base = whence == 0   ? 0
                       : whence == 1 ? static_cast<int64_t>(position_)
                                     : static_cast<int64_t>(bytes_.size());
  const int64_t p = base + offset;
  // Landing exactly on the end is allowed, and the next read returns 0; a failed seek leaves the
  // position unchanged.
  if (p < 0 || p > static_cast<int64_t>(bytes_.size())) return -1;
  position_ = static_cast<size_t>(p);
  return 0;
}

}  // namespace vztest
