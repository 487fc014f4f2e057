// Video frames through FFmpeg (libavformat, libavcodec, libswscale). The demuxer and decoders check
// the file's sizes themselves; the stream's size is checked again here before any conversion
// buffer is set up, and FFmpeg's log output is switched off.
//
// Damaged frames are not shown: a Motion JPEG decoder is told to fail on damaged data instead of
// making the rest of the frame up, and a frame whose packet a decoder refuses, or that it marks as
// corrupt or decoded with errors, is named as damaged, not replaced by the frame next to it. The
// coded bytes of a frame that is a still image of its own (Motion JPEG, RLE) are kept while it is
// the frame held, so that the caller can check them with its still-image reader, which refuses
// more: the RLE decoder passes over runs that go past the image without a word.
#include "platform/video/avireader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace plat::video {

namespace {
constexpr int kMaxSide = 32767;
// The pixels the scaler may write past a row's last one (its widest vector group, with room).
constexpr int kRowSlackPixels = 64;
// About this many bytes of converted rows at a time.
constexpr int64_t kBandBytes = int64_t{1} << 20;
}  // namespace

struct AviReader::State {
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVFrame *frame = nullptr;
  AVFrame *held = nullptr;  // the last frame delivered, kept for repeats
  AVPacket *packet = nullptr;
  SwsContext *bandScaler = nullptr;      // bands of the full band height
  SwsContext *lastBandScaler = nullptr;  // the shorter band at the bottom, when there is one
  uint8_t *bandBlock = nullptr;          // the scaler's rows of one band
  size_t bandSize = 0;
  int streamIndex = -1;
  int64_t heldIndex = -1;  // frame number (from 0) of `held`, -1 when none
  int64_t decodedCount = 0;
  int64_t startPts = 0;
  bool draining = false;
  bool ended = false;
  AviReader::StillKind still = AviReader::StillKind::kNone;  // one packet per frame, a still
  std::vector<uint8_t> sent;       // the packet sent last (still frames only)
  std::vector<uint8_t> heldStill;  // the packet of `held` (still frames only)
  std::vector<int64_t> damaged;    // frame numbers whose packets the decoder refused, ascending
  std::vector<int64_t> corrupt;    // frame numbers the decoder gave although their data had errors
  AviReader::Damage frameDamage = AviReader::Damage::kNone;  // of the frame asked for last
  StreamInfo info;

  ~State() {
    sws_freeContext(bandScaler);
    sws_freeContext(lastBandScaler);
    av_freep(&bandBlock);
    av_packet_free(&packet);
    av_frame_free(&held);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // The frame number of a decoded frame: from its time stamp when it has one, else by count.
  int64_t IndexOf(const AVFrame *f) {
    const AVStream *s = format->streams[streamIndex];
    const int64_t ts = f->best_effort_timestamp;
    AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (ts == AV_NOPTS_VALUE || rate.num <= 0 || rate.den <= 0) return decodedCount;
    return av_rescale_q(ts - startPts, s->time_base, av_inv_q(rate));
  }

  // The frame number (from 0) of a time stamp of the stream, or -1 without one.
  int64_t FrameOfTimestamp(int64_t ts) const {
    const AVStream *s = format->streams[streamIndex];
    const AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (ts == AV_NOPTS_VALUE || rate.num <= 0 || rate.den <= 0) return -1;
    return av_rescale_q(ts - startPts, s->time_base, av_inv_q(rate));
  }

  // The frames up to the index's last entry (frames left out between entries count, as they
  // repeat the one before); 0 without an index.
  int64_t FramesInIndex() const {
    const AVStream *s = format->streams[streamIndex];
    const int entries = avformat_index_get_entries_count(s);
    if (entries < 1) return 0;
    const AVIndexEntry *last = avformat_index_get_entry(const_cast<AVStream *>(s), entries - 1);
    const int64_t lastFrame = last ? FrameOfTimestamp(last->timestamp) : -1;
    return std::max<int64_t>(lastFrame + 1, entries);
  }

  // The same from the stream's packets, read to the end; false when the start cannot be found
  // again.
  bool CountFrames(int64_t &frames) {
    frames = 0;
    int64_t packets = 0;
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == streamIndex) {
        ++packets;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        frames = std::max(frames, FrameOfTimestamp(ts) + 1);
      }
      av_packet_unref(packet);
    }
    frames = std::max(frames, packets);
    return Rewind();
  }

  // The packet's frame, which the decoder refused.
  void NoteDamaged(const AVPacket *p) {
    const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    const int64_t index = FrameOfTimestamp(ts);
    Note(damaged, index < 0 ? heldIndex + 1 : index);
  }
  static void Note(std::vector<int64_t> &frames, int64_t index) {
    const auto at = std::lower_bound(frames.begin(), frames.end(), index);
    if (at == frames.end() || *at != index) frames.insert(at, index);
  }
  bool IsDamaged(int64_t index) const {
    return std::binary_search(damaged.begin(), damaged.end(), index);
  }
  bool IsCorrupt(int64_t index) const {
    return std::binary_search(corrupt.begin(), corrupt.end(), index);
  }

  // Back to the first frame.
  bool Rewind() {
    if (av_seek_frame(format, streamIndex, StartTime(), AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format, streamIndex, INT64_MIN, 0, 0, 0) < 0)
      return false;
    avcodec_flush_buffers(codec);
    av_frame_unref(held);
    heldIndex = -1;
    decodedCount = 0;
    draining = false;
    ended = false;
    return true;
  }
  int64_t StartTime() const {
    const AVStream *s = format->streams[streamIndex];
    return s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
  }

  // The frame as bottom-up rows of the DIB, in bands of rows: the scaler writes each band into a
  // block of its own, its rows padded well past their pixels and top-down, and the rows are
  // copied from there. Its vector code writes whole groups of pixels, past the end of a row whose
  // width is not a multiple of the group, and over the row before when rows go backwards: given
  // the DIB's rows it ran past the block and drew rows over each other. A band at a time keeps
  // the extra memory small for any frame size; a band starts at a row that begins a row of the
  // chroma planes of every subsampling, so each band converts as that part of the whole frame.
  bool Convert(const AVFrame *f, int bits, uint8_t *rows, int64_t rowBytes) {
    const int width = f->width;
    const int height = f->height;
    const auto format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
    const AVPixelFormat target = bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    const int pixelBytes = bits / 8;
    // Room for the widest group the scaler writes past the last pixel, rows 64-byte aligned.
    const int64_t stride = ((int64_t{width} + kRowSlackPixels) * 4 + 63) & ~int64_t{63};
    const int band = BandRows(stride, height);
    const auto bandBytes = static_cast<size_t>(stride * (band + 1));
    if (bandBytes > bandSize) {
      av_freep(&bandBlock);
      bandSize = 0;
      bandBlock = static_cast<uint8_t *>(av_malloc(bandBytes));
      if (!bandBlock) return false;
      bandSize = bandBytes;
    }
    const int planes = av_pix_fmt_count_planes(format);
    if (planes < 1 || planes > 4) return false;
    const bool paletted = (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    for (int top = 0; top < height; top += band) {
      const int rowsHere = std::min(band, height - top);
      SwsContext *&scaler = rowsHere == band ? bandScaler : lastBandScaler;
      scaler = sws_getCachedContext(scaler, width, rowsHere, format, width, rowsHere, target,
                                    SWS_POINT, nullptr, nullptr, nullptr);
      if (!scaler) return false;
      const uint8_t *source[4] = {};
      for (int p = 0; p < planes; ++p) {
        // Chroma planes of a band start at its first row shifted down by the subsampling; the
        // band's first row is a multiple of every subsampling's rows.
        const int shift = (p == 1 || p == 2) && !paletted ? desc->log2_chroma_h : 0;
        source[p] = f->data[p] + static_cast<ptrdiff_t>(top >> shift) * f->linesize[p];
      }
      if (paletted) source[1] = f->data[1];  // the palette itself
      uint8_t *destination[4] = {bandBlock, nullptr, nullptr, nullptr};
      const int destinationStride[4] = {static_cast<int>(stride), 0, 0, 0};
      if (sws_scale(scaler, source, f->linesize, 0, rowsHere, destination, destinationStride) !=
          rowsHere)
        return false;
      for (int y = 0; y < rowsHere; ++y) {
        uint8_t *row = rows + (height - 1 - (top + y)) * rowBytes;
        std::memcpy(row, bandBlock + y * stride, static_cast<size_t>(width) * pixelBytes);
      }
    }
    return true;
  }
  // Rows per band: about kBandBytes of them, a multiple of 16 (every chroma subsampling divides
  // it), the whole frame when it is shorter.
  static int BandRows(int64_t stride, int height) {
    int64_t band = kBandBytes / stride / 16 * 16;
    band = std::max<int64_t>(band, 16);
    return static_cast<int>(std::min<int64_t>(band, height));
  }

  // Decodes the next frame into `held`; false at the end or on an error.
  bool Next() {
    for (;;) {
      const int got = avcodec_receive_frame(codec, frame);
      if (got == 0) {
        const int64_t index = IndexOf(frame);
        ++decodedCount;
        // A frame the decoder made in spite of errors in its data.
        if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0)
          Note(corrupt, index > heldIndex ? index : heldIndex + 1);
        av_frame_unref(held);
        av_frame_move_ref(held, frame);
        heldIndex = index > heldIndex ? index : heldIndex + 1;
        heldStill.swap(sent);
        sent.clear();
        return true;
      }
      if (got == AVERROR_EOF || (got != AVERROR(EAGAIN))) {
        ended = true;
        return false;
      }
      if (draining) {
        ended = true;
        return false;
      }
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        draining = true;
        (void)avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == streamIndex) {
        if (still != AviReader::StillKind::kNone)
          sent.assign(packet->data, packet->data + packet->size);
        const int result = avcodec_send_packet(codec, packet);
        if (result == AVERROR_INVALIDDATA) NoteDamaged(packet);
        if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_INVALIDDATA) {
          av_packet_unref(packet);
          ended = true;
          return false;
        }
      }
      av_packet_unref(packet);
    }
  }
};

AviReader::AviReader() = default;
AviReader::~AviReader() = default;

AviReader::Damage AviReader::FrameDamage() const {
  return state_ ? state_->frameDamage : Damage::kNone;
}

bool AviReader::LastStillFrame(StillKind &kind, const uint8_t *&data, int64_t &size) const {
  if (!state_ || state_->still == StillKind::kNone || state_->heldStill.empty()) return false;
  kind = state_->still;
  data = state_->heldStill.data();
  size = static_cast<int64_t>(state_->heldStill.size());
  return true;
}

bool AviReader::IsOpen() const {
  return state_ != nullptr;
}

const StreamInfo &AviReader::Info() const {
  static const StreamInfo kNone;
  return state_ ? state_->info : kNone;
}

void AviReader::Close() {
  state_.reset();
}

bool AviReader::Open(const char *path) {
  Close();
  declaredWidth_ = declaredHeight_ = 0;
  av_log_set_level(AV_LOG_QUIET);
  std::unique_ptr<State> s(new (std::nothrow) State);
  if (!s || !path) return false;
  if (avformat_open_input(&s->format, path, nullptr, nullptr) < 0) return false;
  // The header's size, before the decoder is opened on it: a decoder that refuses a size it
  // finds too large forgets it.
  for (unsigned i = 0; i < s->format->nb_streams; ++i) {
    const AVCodecParameters *par = s->format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      declaredWidth_ = par->width;
      declaredHeight_ = par->height;
      break;
    }
  }
  if (avformat_find_stream_info(s->format, nullptr) < 0) return false;
  const AVCodec *decoder = nullptr;
  // The first video stream, as the file lists them.
  for (unsigned i = 0; i < s->format->nb_streams; ++i) {
    if (s->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      s->streamIndex = static_cast<int>(i);
      decoder = avcodec_find_decoder(s->format->streams[i]->codecpar->codec_id);
      break;
    }
  }
  if (s->streamIndex < 0 || !decoder) return false;
  AVStream *stream = s->format->streams[s->streamIndex];
  const AVCodecParameters *par = stream->codecpar;
  if (par->width < 1 || par->height < 1 || par->width > kMaxSide || par->height > kMaxSide)
    return false;
  s->codec = avcodec_alloc_context3(decoder);
  if (!s->codec || avcodec_parameters_to_context(s->codec, par) < 0) return false;
  if (par->codec_id == AV_CODEC_ID_MJPEG) s->still = StillKind::kJpeg;
  if (par->codec_id == AV_CODEC_ID_MSRLE && par->bits_per_coded_sample == 8)
    s->still = StillKind::kRle8;
  if (par->codec_id == AV_CODEC_ID_MSRLE && par->bits_per_coded_sample == 4)
    s->still = StillKind::kRle4;
  // A JPEG frame cut short is an error, as it is to the still-image reader; other codecs conceal
  // what they can as before.
  if (s->still == StillKind::kJpeg) s->codec->err_recognition |= AV_EF_EXPLODE;
  if (avcodec_open2(s->codec, decoder, nullptr) < 0) return false;
  s->frame = av_frame_alloc();
  s->held = av_frame_alloc();
  s->packet = av_packet_alloc();
  if (!s->frame || !s->held || !s->packet) return false;
  s->startPts = s->StartTime();
  // The frame count comes from what the file holds, not from what its header declares: a header
  // may promise 100,000 frames over one. An index that reaches the declared count confirms it;
  // otherwise (no index, one built as the file is read, or a header that claims more) the
  // stream's packets are counted. A declared count below what the file holds still stands.
  const int64_t declared = stream->nb_frames;
  int64_t length = declared;
  if (declared <= 0 || s->FramesInIndex() < declared) {
    int64_t held = 0;
    if (!s->CountFrames(held)) return false;
    length = declared > 0 ? std::min(declared, held) : held;
  }
  s->info.start = 0;
  s->info.length = length;
  s->info.width = par->width;
  s->info.height = par->height;
  s->info.bitCount = par->bits_per_coded_sample;
  state_ = std::move(s);
  return true;
}

bool AviReader::ReadFrame(int64_t n, int bits, uint8_t *rows, int64_t rowBytes) {
  if (!state_ || !rows || (bits != 24 && bits != 32)) return false;
  State &s = *state_;
  s.frameDamage = Damage::kNone;
  const StreamInfo &info = s.info;
  if (n < info.start || n >= info.start + info.length) return false;
  const int64_t index = n - info.start;
  if (rowBytes < int64_t{info.width} * (bits / 8)) return false;
  if (index < s.heldIndex && !s.Rewind()) return false;
  // Decode up to the frame; a frame the file leaves out repeats the one before.
  while (s.heldIndex < index && !s.ended) {
    if (!s.Next()) break;
    if (s.heldIndex > index) break;
  }
  if (s.IsDamaged(index) && s.heldIndex != index) {
    s.frameDamage = Damage::kRefused;
    return false;
  }
  if (s.IsCorrupt(index) && s.heldIndex == index) {
    s.frameDamage = Damage::kConcealed;
    return false;
  }
  if (s.heldIndex < 0 || !s.held->data[0]) return false;
  // The stream ended before the frame: it is not in the file, and repeating the last frame for it
  // would only make copies.
  if (s.heldIndex < index && s.ended) return false;
  const AVFrame *f = s.held;
  if (f->width != info.width || f->height != info.height) return false;
  return s.Convert(f, bits, rows, rowBytes);
}

}  // namespace plat::video
