// Video frames through FFmpeg (libavformat, libavcodec, libswscale). The demuxer and decoders check
// the file's sizes themselves; the stream's size is checked again here before any conversion
// buffer is set up, and FFmpeg's log output is switched off.
//
// Uncompressed frames (a stream format with compression 0, BI_RGB, at 16, 24 or 32 bits, or 3,
// BI_BITFIELDS, at 16 or 32) are rows of a DIB: they are converted here from the chunk's bytes
// with the masks the stream format gives and the row order of the sign of its height, which the
// file's header list is read for (FFmpeg's raw decoder took masked frames for other layouts and
// passes the sign of the height on only for BI_RGB). The palette of 8-bit and smaller frames
// comes with the stream's first packet; after going back to the start it is attached again, as
// the demuxer attaches it only once.
//
// Damaged frames are not shown: a Motion JPEG decoder is told to fail on damaged data instead of
// making the rest of the frame up, and a frame whose chunk runs past the end of the file, whose
// packet a decoder refuses, or that it marks as corrupt or decoded with errors, is named as
// damaged, not replaced by the frame next to it. The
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

uint32_t Le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The chunks of a RIFF file, read where they are asked for. Only a regular file is read (the
// name may have come to stand for a pipe meanwhile, which would wait for a writer).
class RiffFile {
 public:
  explicit RiffFile(const char *path) : fd_(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~RiffFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RiffFile(const RiffFile &) = delete;
  RiffFile &operator=(const RiffFile &) = delete;
  int64_t Size() const { return size_; }
  bool Read(int64_t at, void *out, size_t n) {
    return size_ >= 0 && at >= 0 && at + static_cast<int64_t>(n) <= size_ &&
           pread(fd_, out, n, at) == static_cast<ssize_t>(n);
  }
  bool Is(int64_t at, const char *id) {
    char got[4];
    return Read(at, got, 4) && std::memcmp(got, id, 4) == 0;
  }
  // Calls f(id, data, end) for each chunk between begin and end (its data cut at end) until f
  // answers false. The walks of one file together look at no more than kMostChunks chunks, so
  // that a damaged header list cannot make them long.
  template <class F>
  void ForEachChunk(int64_t begin, int64_t end, F f) {
    int64_t at = begin;
    while (chunksLeft_ > 0 && at + 8 <= end) {
      --chunksLeft_;
      uint8_t header[8];
      if (!Read(at, header, 8)) return;
      const int64_t size = Le32(header + 4);
      const int64_t data = at + 8;
      if (!f(reinterpret_cast<const char *>(header), data, std::min(data + size, end))) return;
      at = data + size + (size & 1);
    }
  }

 private:
  static constexpr int kMostChunks = 4096;
  int fd_ = -1;
  int64_t size_ = -1;
  int chunksLeft_ = kMostChunks;
};

// The stream format ("strf": a bitmap info header and what follows it) of the first video stream
// of an AVI file's header list; empty when there is none.
std::vector<uint8_t> FirstVideoFormat(const char *path) {
  constexpr int64_t kMostFormatBytes = 4096;
  RiffFile file(path);
  std::vector<uint8_t> format;
  if (!file.Is(0, "RIFF") || !file.Is(8, "AVI ")) return format;
  const auto isList = [&](const char *id, int64_t data, const char *type) {
    return std::memcmp(id, "LIST", 4) == 0 && file.Is(data, type);
  };
  file.ForEachChunk(12, file.Size(), [&](const char *id, int64_t data, int64_t end) {
    if (!isList(id, data, "hdrl")) return true;
    file.ForEachChunk(data + 4, end, [&](const char *listId, int64_t list, int64_t listEnd) {
      if (!isList(listId, list, "strl")) return true;
      bool video = false, done = false;
      file.ForEachChunk(list + 4, listEnd, [&](const char *cid, int64_t c, int64_t cEnd) {
        if (std::memcmp(cid, "strh", 4) == 0) {
          video = file.Is(c, "vids");
        } else if (std::memcmp(cid, "strf", 4) == 0 && video) {
          format.resize(static_cast<size_t>(std::min(cEnd - c, kMostFormatBytes)));
          if (!file.Read(c, format.data(), format.size())) format.clear();
          done = true;
        }
        return !done;
      });
      return !video;  // the first video stream's list only
    });
    return false;  // the first header list only
  });
  return format;
}

// How the rows of an uncompressed frame lie: bits per pixel, the masks of red, green and blue
// (16 and 32 bits; 24 bits are blue, green, red), and the row order.
struct DibLayout {
  int bits = 0;
  uint32_t masks[3] = {};
  bool topDown = false;
  int64_t rowBytes = 0;
};

// A mask's lowest bit and width; false for a mask that is empty or has gaps.
bool MaskField(uint32_t mask, int &shift, int &width) {
  if (mask == 0) return false;
  shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  width = 0;
  while (shift + width < 32 && ((mask >> (shift + width)) & 1)) ++width;
  return (mask >> shift) == (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1);
}

// The layout of a stream format that is uncompressed DIB rows of w x h pixels at `bits` bits (what
// FFmpeg read of it); false for any other.
bool DibLayoutOf(const std::vector<uint8_t> &f, int w, int h, int bits, DibLayout &out) {
  if (f.size() < 40 || Le32(f.data()) < 40) return false;
  const auto width = static_cast<int32_t>(Le32(f.data() + 4));
  const auto height = static_cast<int32_t>(Le32(f.data() + 8));
  const int bitCount = f[14] | (f[15] << 8);
  const uint32_t compression = Le32(f.data() + 16);
  if (width != w || bitCount != bits || height == 0 || height == INT32_MIN ||
      (height < 0 ? -height : height) != h)
    return false;
  DibLayout l;
  l.bits = bits;
  l.topDown = height < 0;
  l.rowBytes = (int64_t{w} * bits + 31) / 32 * 4;
  if (compression == 0 && bits == 16) {
    l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
  } else if (compression == 0 && (bits == 24 || bits == 32)) {
    l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
  } else if (compression == 3 && (bits == 16 || bits == 32) && f.size() >= 52) {
    // The masks follow the 40-byte header, or are its next fields in a larger one.
    for (int c = 0; c < 3; ++c) l.masks[c] = Le32(f.data() + 40 + 4 * c);
  } else {
    return false;
  }
  for (const uint32_t m : l.masks) {
    int shift = 0, fieldWidth = 0;
    if (!MaskField(m, shift, fieldWidth) || (bits == 16 && m > 0xFFFF)) return false;
  }
  out = l;
  return true;
}

// A field of `width` bits widened to 8 by repeating its bits (all ones stay all ones).
uint8_t Widen(uint32_t v, int width) {
  if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
  uint32_t out = 0;
  int filled = 0;
  while (filled < 8) {
    out = (out << width) | v;
    filled += width;
  }
  return static_cast<uint8_t>(out >> (filled - 8));
}
}  // namespace

struct AviReader::State {
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVFrame *frame = nullptr;
  AVFrame *held = nullptr;  // the last frame delivered, kept for repeats
  AVPacket *packet = nullptr;
  AVPacket *heldDib = nullptr;  // the chunk of the frame held, for uncompressed frames
  bool dib = false;             // frames are uncompressed DIB rows, converted here
  DibLayout dibLayout;
  std::vector<uint8_t> palette;  // the palette the stream's first packet came with, if any
  bool firstPacketSeen = false;
  bool paletteDue = false;               // the next packet sent gets the palette (after going back)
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
  std::vector<int64_t> cut;        // frame numbers whose chunks are shorter than they are
  std::vector<int64_t> corrupt;    // frame numbers the decoder gave although their data had errors
  AviReader::Damage frameDamage = AviReader::Damage::kNone;  // of the frame asked for last
  StreamInfo info;

  ~State() {
    sws_freeContext(bandScaler);
    sws_freeContext(lastBandScaler);
    av_freep(&bandBlock);
    av_packet_free(&packet);
    av_packet_free(&heldDib);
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
        NoteFirstPacket();
        ++packets;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        frames = std::max(frames, FrameOfTimestamp(ts) + 1);
      }
      av_packet_unref(packet);
    }
    frames = std::max(frames, packets);
    return Rewind();
  }

  // The palette of the stream's first packet: the demuxer gives it with that packet only.
  void NoteFirstPacket() {
    if (firstPacketSeen) return;
    firstPacketSeen = true;
    size_t size = 0;
    const uint8_t *p = av_packet_get_side_data(packet, AV_PKT_DATA_PALETTE, &size);
    if (p && size > 0) palette.assign(p, p + size);
  }
  // Gives the packet the first packet's palette when it is the first after going back.
  void AttachPaletteAfterRewind() {
    if (!paletteDue) return;
    paletteDue = false;
    if (av_packet_get_side_data(packet, AV_PKT_DATA_PALETTE, nullptr)) return;
    uint8_t *p = av_packet_new_side_data(packet, AV_PKT_DATA_PALETTE, palette.size());
    if (p) std::memcpy(p, palette.data(), palette.size());
  }

  // The packet's frame, which the decoder refused (or which is cut short).
  void NoteDamaged(const AVPacket *p, std::vector<int64_t> &frames) {
    const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    const int64_t index = FrameOfTimestamp(ts);
    Note(frames, index < 0 ? heldIndex + 1 : index);
  }
  static void Note(std::vector<int64_t> &frames, int64_t index) {
    const auto at = std::lower_bound(frames.begin(), frames.end(), index);
    if (at == frames.end() || *at != index) frames.insert(at, index);
  }
  bool IsCut(int64_t index) const { return std::binary_search(cut.begin(), cut.end(), index); }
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
    av_packet_unref(heldDib);
    paletteDue = !palette.empty();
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

  // An uncompressed frame's rows (the chunk held) as bottom-up rows of `bits` bits.
  void ConvertDib(int bits, uint8_t *rows, int64_t rowBytes) const {
    const DibLayout &l = dibLayout;
    const int width = info.width, height = info.height;
    const int pixelBytes = bits / 8;
    int shift[3], fieldWidth[3];
    for (int c = 0; c < 3; ++c) (void)MaskField(l.masks[c], shift[c], fieldWidth[c]);
    for (int y = 0; y < height; ++y) {
      const uint8_t *in = heldDib->data + (l.topDown ? height - 1 - y : y) * l.rowBytes;
      uint8_t *out = rows + y * rowBytes;
      if (l.bits == 24 && pixelBytes == 3) {
        std::memcpy(out, in, static_cast<size_t>(width) * 3);  // blue, green, red already
        continue;
      }
      for (int x = 0; x < width; ++x, out += pixelBytes) {
        uint32_t v = 0;
        if (l.bits == 16) {
          v = in[2 * x] | (in[2 * x + 1] << 8);
        } else if (l.bits == 24) {
          v = in[3 * x] | (in[3 * x + 1] << 8) | (in[3 * x + 2] << 16);
        } else {
          v = Le32(in + 4 * x);
        }
        for (int c = 0; c < 3; ++c) {
          out[2 - c] = Widen((v & l.masks[c]) >> shift[c], fieldWidth[c]);
        }
        if (pixelBytes == 4) out[3] = 255;
      }
    }
  }

  // Takes the next chunk of an uncompressed stream as the frame held; false at the end. A chunk
  // shorter than a frame (cut by the file's end, or damaged) is a damaged frame; an empty one
  // repeats the frame before it.
  bool NextDib() {
    const int64_t frameBytes = dibLayout.rowBytes * info.height;
    for (;;) {
      if (av_read_frame(format, packet) < 0) {
        ended = true;
        return false;
      }
      if (packet->stream_index != streamIndex) {
        av_packet_unref(packet);
        continue;
      }
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const int64_t at = FrameOfTimestamp(ts);
      const int64_t index = at > heldIndex ? at : heldIndex + 1;
      if (packet->size == 0 && heldIndex >= 0) {
        av_packet_unref(packet);
        heldIndex = index;
        return true;
      }
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 || packet->size < frameBytes) {
        Note(cut, index);
        av_packet_unref(packet);
        continue;
      }
      av_packet_unref(heldDib);
      av_packet_move_ref(heldDib, packet);
      heldIndex = index;
      ++decodedCount;
      return true;
    }
  }
  bool HoldsFrame() const { return heldIndex >= 0 && (dib ? heldDib->data : held->data[0]); }

  // Decodes the next frame into `held`; false at the end or on an error.
  bool Next() {
    if (dib) return NextDib();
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
        NoteFirstPacket();
        // A chunk the file's end cut short is no frame, whatever a decoder would make of it.
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
          NoteDamaged(packet, cut);
          av_packet_unref(packet);
          continue;
        }
        AttachPaletteAfterRewind();
        if (still != AviReader::StillKind::kNone)
          sent.assign(packet->data, packet->data + packet->size);
        const int result = avcodec_send_packet(codec, packet);
        if (result == AVERROR_INVALIDDATA) NoteDamaged(packet, damaged);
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
  s->heldDib = av_packet_alloc();
  if (!s->frame || !s->held || !s->packet || !s->heldDib) return false;
  s->dib = DibLayoutOf(FirstVideoFormat(path), par->width, par->height, par->bits_per_coded_sample,
                       s->dibLayout);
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
  if (s.IsCut(index) && s.heldIndex != index) {
    s.frameDamage = Damage::kCut;
    return false;
  }
  if (s.IsDamaged(index) && s.heldIndex != index) {
    s.frameDamage = Damage::kRefused;
    return false;
  }
  if (s.IsCorrupt(index) && s.heldIndex == index) {
    s.frameDamage = Damage::kConcealed;
    return false;
  }
  if (!s.HoldsFrame()) return false;
  // The stream ended before the frame: it is not in the file, and repeating the last frame for it
  // would only make copies.
  if (s.heldIndex < index && s.ended) return false;
  if (s.dib) {
    s.ConvertDib(bits, rows, rowBytes);
    return true;
  }
  const AVFrame *f = s.held;
  if (f->width != info.width || f->height != info.height) return false;
  return s.Convert(f, bits, rows, rowBytes);
}

}  // namespace plat::video
