// JPEG reading.
//
// The stream, byte by byte: markers FF xx, from SOI (FF D8) to EOI (FF D9), with the frame header
// giving the 16-bit width and height; libjpeg decodes it all. The output size is the image size
// divided by the chosen power of two (1, 2, 4 or 8, fractions counted up); it is checked against
// imagelimits.h before the pixel block is allocated, and libjpeg's own memory is capped, so that a
// progressive image of 65500 x 65500 pixels cannot make it allocate without bound.
//
// The declared size is checked against the side limit of imagelimits.h before anything is
// decoded: scaling down does not make a 60000 x 60000 image cheap, the decoder still walks every
// block of it. Data that ends early is an error, not an image completed with grey: the source
// fails when the bytes run out, and the decoder's warning that it met a marker in the middle of
// the entropy-coded data (a scan cut short, say by the end of image) ends the read too.
//
// Damaged data is not drawn: the decoders' warnings of a bad Huffman or arithmetic code or of a
// lost restart marker fail the read, and so does a scan whose decoder finished the image while
// more than 16 of the scan's bytes were still unread before the next marker: the bytes were not
// what the headers say they are (Huffman data under an arithmetic-coding header decodes as noise
// from a few of its bytes; random bytes in the middle of a scan put the decoder out of step).
// An entropy decoder that reads what was written leaves at most its last byte; bytes skipped
// before the first scan, and the byte or two some writers leave after one, stay harmless.
//
// The work a file can ask for is bounded: every scan walks every block of its components, so a
// progressive file that repeats a small scan tens of thousands of times costs seconds per megabyte
// of file, and a few hundred scans of one component of an 8000 x 8000 image 21 s. What bounds
// the work is the blocks all scans walk together: real encoders' scans go over the image's blocks
// 5 or 6 times in all; scans that would go over them more than kMaxPasses times are refused
// before the first that does is decoded. That bounds the scans too: each walks a whole
// component, and a component is at least a 25th of the image (ten components, one sampled 4 x 4).
//
// libjpeg reports errors through its error exit, which here long-jumps back to the setjmp in
// Decode. Decode's frame, the source callbacks and every frame between them and libjpeg hold only
// trivially destructible values; all memory is owned by the JpegState of the calling frame.
#include "picture/readers/jpegreader.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>

#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/lhbitmap.h"
#include "system/larchivefile.h"

namespace {

constexpr long kMaxDecoderMemory = 1L << 30;
// The blocks all scans may walk together, in whole images' blocks: libjpeg's progression walks 5
// of them for a colour image, 6 for a grey one.
constexpr int64_t kMaxPasses = 16;
// Bytes a scan may leave unread before the next marker.
constexpr unsigned kHarmlessLeftoverBytes = 16;
// Rows of at least this many blocks (MCUs) take more bytes than the decoders read ahead.
constexpr JDIMENSION kPlainRowBlocks = 64;

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool endedEarly;     // the scan data ended before the image did
  bool damaged;        // the decoder met data that is not what the headers say
  bool tooManyPasses;  // its scans walk the image's blocks more than kMaxPasses times
  bool scanStarted;    // the first scan's header has been read
};

struct ArchiveSource {
  jpeg_source_mgr pub;
  LArchiveBase *archive;
  int32_t pending;    // bytes handed to the library that the archive has not yet passed over
  int64_t delivered;  // bytes handed to the library so far
  bool ranDry;        // the archive had no more bytes when the library asked for them
};

// The blocks the scans have walked so far, counted as each scan begins.
struct JpegProgressCount {
  jpeg_progress_mgr pub;
  int scan;             // the last scan counted
  int64_t blocks;       // the blocks of the scans counted
  int64_t imageBlocks;  // the blocks of every component of the image
};

int64_t ComponentBlocks(const jpeg_component_info &c) {
  return int64_t{c.width_in_blocks} * c.height_in_blocks;
}

struct JpegState {
  jpeg_decompress_struct info{};
  JpegErrorManager error{};
  ArchiveSource source{};
  JpegProgressCount progress{};
  bool created = false;
  uint8_t *row = nullptr;
  // The bitmap's pixel block, decoded into in place (pixels: its bytes).
  LHMemPtr block;
  uint8_t *pixels = nullptr;
  JDIMENSION width = 0;
  JDIMENSION height = 0;

  ~JpegState() {
    if (created) jpeg_destroy_decompress(&info);
    delete[] row;
  }
};

#ifdef JCS_EXTENSIONS
// libjpeg-turbo writes the rows as blue, green, red and a fourth byte of 255 straight into the
// pixel block, with its own colour conversion; the bitmap's fourth byte is 0.
constexpr J_COLOR_SPACE kOutputSpace = JCS_EXT_BGRX;
void ClearFourthBytes(uint8_t *row, JDIMENSION width) {
  if constexpr (std::endian::native == std::endian::little) {
    for (JDIMENSION x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      v &= 0x00FFFFFFu;
      std::memcpy(row + 4 * x, &v, 4);
    }
  } else {
    for (JDIMENSION x = 0; x < width; ++x) row[4 * x + 3] = 0;
  }
}
#else
constexpr J_COLOR_SPACE kOutputSpace = JCS_RGB;
#endif

// A row of CMYK samples, four bytes a pixel, into blue, green, red and 0 in place: each colour is
// what its ink and the black leave of white, (255 - ink) * (255 - black) / 255, as print workflows
// separate RGB. Files with Adobe's marker hold the samples inverted (255: no ink), as its
// programs write them; libjpeg passes them on as they stand.
void CmykToBgr0(uint8_t *row, JDIMENSION width, bool inverted) {
  const int flip = inverted ? 0 : 255;
  for (JDIMENSION x = 0; x < width; ++x) {
    uint8_t *p = row + 4 * x;
    const int k = p[3] ^ flip;
    const auto left = [k](int sample) { return static_cast<uint8_t>((sample * k + 127) / 255); };
    const uint8_t red = left(p[0] ^ flip), green = left(p[1] ^ flip), blue = left(p[2] ^ flip);
    p[0] = blue;
    p[1] = green;
    p[2] = red;
    p[3] = 0;
  }
}

void JpegErrorExit(j_common_ptr info) {
  auto *error = reinterpret_cast<JpegErrorManager *>(info->err);
  longjmp(error->jump, 1);
}
void JpegOutputMessage(j_common_ptr) {}

// Warnings are passed over, except that the scan data ended early (the rest of the image would be
// made up) or is damaged (see the top of the file). The start of each scan is noted from the
// library's trace message, which comes through here whatever the trace level.
void JpegEmitMessage(j_common_ptr info, int level) {
  auto *error = reinterpret_cast<JpegErrorManager *>(info->err);
  const int code = error->pub.msg_code;
  if (level > 0) {
    if (code == JTRC_SOS) error->scanStarted = true;
    return;
  }
  if (level == 0) return;
  ++error->pub.num_warnings;
  if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) {
    error->endedEarly = true;
    longjmp(error->jump, 1);
  }
  bool damaged =
      code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC;
  if (code == JWRN_EXTRANEOUS_DATA && error->scanStarted) {
    damaged = static_cast<unsigned>(error->pub.msg_parm.i[0]) > kHarmlessLeftoverBytes;
  }
  if (damaged) {
    error->damaged = true;
    longjmp(error->jump, 1);
  }
}

// Called by the library while it reads the input, at least once for every scan of a file of
// several (before anything of a scan is decoded), and once per row of the output.
void JpegProgress(j_common_ptr info) {
  auto *d = reinterpret_cast<j_decompress_ptr>(info);
  auto *count = reinterpret_cast<JpegProgressCount *>(d->progress);
  auto *error = reinterpret_cast<JpegErrorManager *>(info->err);
  if (d->input_scan_number == count->scan) return;
  count->scan = d->input_scan_number;
  if (count->imageBlocks == 0) {
    for (int c = 0; c < d->num_components; ++c)
      count->imageBlocks += ComponentBlocks(d->comp_info[c]);
  }
  for (int c = 0; c < d->comps_in_scan && c < MAX_COMPS_IN_SCAN; ++c) {
    if (d->cur_comp_info[c]) count->blocks += ComponentBlocks(*d->cur_comp_info[c]);
  }
  if (count->blocks > kMaxPasses * count->imageBlocks) {
    error->tooManyPasses = true;
    longjmp(error->jump, 1);
  }
}

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInputBuffer(j_decompress_ptr info) {
  auto *src = reinterpret_cast<ArchiveSource *>(info->src);
  LArchiveBase &archive = *src->archive;
  if (src->pending > 0) {
    (void)archive.Skip(src->pending, src->pending);
    src->pending = 0;
  }
  int32_t n = archive.GetReadAvailable();
  if (n < 1) n = archive.FillReadBuffer(1);
  // The archives record their end as an error too: no byte more is the data's end.
  if (n < 1) src->ranDry = true;
  if (n < 1 || archive.IsError()) ERREXIT(info, JERR_FILE_READ);
  src->pub.next_input_byte = archive.GetReadCursor();
  src->pub.bytes_in_buffer = static_cast<size_t>(n);
  src->pending = n;
  src->delivered += n;
  return TRUE;
}

void JpegSkipInputData(j_decompress_ptr info, long k) {
  auto *src = reinterpret_cast<ArchiveSource *>(info->src);
  if (k < 1) return;
  if (static_cast<size_t>(k) <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += k;
    src->pub.bytes_in_buffer -= static_cast<size_t>(k);
    return;
  }
  const int64_t skip = int64_t{src->pending} + k - static_cast<int64_t>(src->pub.bytes_in_buffer);
  src->pub.bytes_in_buffer = 0;
  src->pending = 0;
  if (skip > INT32_MAX) ERREXIT(info, JERR_FILE_READ);
  const int32_t n = static_cast<int32_t>(skip);
  if (src->archive->Skip(n, n) != n || src->archive->IsError()) {
    src->ranDry = true;
    ERREXIT(info, JERR_FILE_READ);
  }
}

// 0 on success, 1 for a library error (its message is in the record), 2 when the output is too
// large or memory runs out, 3 when the image declares a side above the limit.
int Decode(JpegState &s, int maxWidth, int maxHeight, int leastSide) {
  if (setjmp(s.error.jump)) return 1;
  jpeg_create_decompress(&s.info);
  s.created = true;
  s.info.mem->max_memory_to_use = kMaxDecoderMemory;
  s.info.progress = &s.progress.pub;
  s.info.src = &s.source.pub;
  (void)jpeg_read_header(&s.info, TRUE);
  if (s.info.image_width > kMaxImageSide || s.info.image_height > kMaxImageSide) return 3;
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  s.info.out_color_space = cmyk ? JCS_CMYK : kOutputSpace;
  s.info.scale_num = 1;
  s.info.scale_denom = static_cast<unsigned>(JpegScaleDenominator(
      s.info.image_width, s.info.image_height, maxWidth, maxHeight, leastSide));
  jpeg_calc_output_dimensions(&s.info);
  s.width = s.info.output_width;
  s.height = s.info.output_height;
  if (!ImageSizeAllowed(s.width, s.height)) return 2;
  const int64_t words = int64_t{2} * s.width * s.height;
  if (words > INT32_MAX) return 2;
  s.pixels = reinterpret_cast<uint8_t *>(AllocWords(s.block, static_cast<int32_t>(words)));
  if (!s.pixels) return 2;
  if (kOutputSpace == JCS_RGB && !cmyk) {
    s.row = new (std::nothrow) uint8_t[size_t{s.width} * s.info.output_components];
    if (!s.row) return 2;
  }
  (void)jpeg_start_decompress(&s.info);
#if JPEG_LIB_VERSION >= 70
  const JDIMENSION rowsPerIMcu = s.info.max_v_samp_factor * s.info.min_DCT_v_scaled_size;
#else
  const JDIMENSION rowsPerIMcu = s.info.max_v_samp_factor * s.info.min_DCT_scaled_size;
#endif
  while (s.info.output_scanline < s.height) {
    // The arithmetic decoder meets the end of the data without a warning: it records the marker
    // it ran into and goes on with zeros. It reads at most a byte or two ahead, and a row of 64
    // blocks or more takes more than that even where it is plain, so such a marker (not a
    // restart) with two rows of blocks still to decode means the data ended early. (Narrower
    // images decode fast whatever they declare.)
    const int marker = s.info.unread_marker;
    const JDIMENSION decoded =
        (s.info.output_scanline + rowsPerIMcu - 1) / rowsPerIMcu * rowsPerIMcu;
    if (s.info.arith_code && s.info.MCUs_per_row >= kPlainRowBlocks && marker != 0 &&
        (marker < JPEG_RST0 || marker > JPEG_RST0 + 7) && decoded + 2 * rowsPerIMcu <= s.height) {
      s.error.endedEarly = true;
      return 1;
    }
    const JDIMENSION y = s.info.output_scanline;
    uint8_t *out = s.pixels + size_t{y} * s.width * 4;
    if (cmyk) {
      // Four samples a pixel, as many bytes as the bitmap's pixel: decoded in place.
      JSAMPROW rows[1] = {out};
      if (jpeg_read_scanlines(&s.info, rows, 1) != 1) ERREXIT(&s.info, JERR_FILE_READ);
      CmykToBgr0(out, s.width, s.info.saw_Adobe_marker != 0);
      continue;
    }
#ifdef JCS_EXTENSIONS
    JSAMPROW rows[1] = {out};
    if (jpeg_read_scanlines(&s.info, rows, 1) != 1) ERREXIT(&s.info, JERR_FILE_READ);
    ClearFourthBytes(out, s.width);
#else
    JSAMPROW rows[1] = {s.row};
    if (jpeg_read_scanlines(&s.info, rows, 1) != 1) ERREXIT(&s.info, JERR_FILE_READ);
    for (JDIMENSION x = 0; x < s.width; ++x) {
      out[4 * x] = s.row[3 * x + 2];
      out[4 * x + 1] = s.row[3 * x + 1];
      out[4 * x + 2] = s.row[3 * x];
      out[4 * x + 3] = 0;
    }
#endif
  }
  (void)jpeg_finish_decompress(&s.info);
  return 0;
}

// The JPEG process of a frame header the library does not decode, in words.
const char *UnreadProcess(int marker) {
  switch (marker & 0xFF) {
    case 0xC3:
    case 0xCB:
      return "lossless";
    case 0xC7:
    case 0xCF:
      return "hierarchical and lossless";
    default:
      return "hierarchical";
  }
}

CError Read(LHMemPtr &bitmap, LArchiveBase &archive, int maxWidth, int maxHeight, int leastSide) {
  JpegState s;
  s.info.err = jpeg_std_error(&s.error.pub);
  s.error.pub.error_exit = JpegErrorExit;
  s.error.pub.output_message = JpegOutputMessage;
  s.error.pub.emit_message = JpegEmitMessage;
  s.source.pub.init_source = JpegInitSource;
  s.source.pub.fill_input_buffer = JpegFillInputBuffer;
  s.source.pub.skip_input_data = JpegSkipInputData;
  s.source.pub.resync_to_restart = jpeg_resync_to_restart;
  s.source.pub.term_source = JpegTermSource;
  s.source.archive = &archive;
  s.progress.pub.progress_monitor = JpegProgress;
  const int outcome =
      Decode(s, maxWidth < 1 ? 1 : maxWidth, maxHeight < 1 ? 1 : maxHeight, leastSide);
  // The data's end is told in words; other library errors quote the library.
  if (outcome == 1 && s.source.delivered == 0 && s.source.ranDry) {
    return CError::MakeError(kReadErrorEmptyFile);
  }
  if (outcome == 1 && (s.error.endedEarly || s.source.ranDry)) {
    return CError::MakeError("Read error: the JPEG data ends early!");
  }
  if (outcome == 1 && s.error.tooManyPasses) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Read error: the JPEG image's first %d scans go over it more than %d times "
                  "(real files' scans do so 5 or 6 times)!",
                  s.progress.scan, static_cast<int>(kMaxPasses));
    return CError::MakeError(text);
  }
  if (outcome == 1 && s.error.damaged) {
    char message[JMSG_LENGTH_MAX] = {};
    (*s.error.pub.format_message)(reinterpret_cast<j_common_ptr>(&s.info), message);
    char text[JMSG_LENGTH_MAX + 64];
    std::snprintf(text, sizeof text, "Read error: the JPEG data is damaged!\nJPEG: %s", message);
    return CError::MakeError(text);
  }
  if (outcome == 1 && s.error.pub.msg_code == JERR_NO_SOI) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "Read error: the data is not a JPEG image (it starts with 0x%02x 0x%02x)!",
                  s.error.pub.msg_parm.i[0] & 0xFF, s.error.pub.msg_parm.i[1] & 0xFF);
    return CError::MakeError(text);
  }
  if (outcome == 1 && s.error.pub.msg_code == JERR_SOF_UNSUPPORTED) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Read error: the JPEG image is %s (SOF type 0x%02x), which the converter does "
                  "not read!",
                  UnreadProcess(s.error.pub.msg_parm.i[0]), s.error.pub.msg_parm.i[0] & 0xFF);
    return CError::MakeError(text);
  }
  if (outcome == 3) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Read error: the JPEG image is too large (%u x %u pixels; at most %d on a side)!",
                  static_cast<unsigned>(s.info.image_width),
                  static_cast<unsigned>(s.info.image_height), static_cast<int>(kMaxImageSide));
    return CError::MakeError(text);
  }
  if (outcome == 1) {
    char message[JMSG_LENGTH_MAX] = {};
    (*s.error.pub.format_message)(reinterpret_cast<j_common_ptr>(&s.info), message);
    char text[JMSG_LENGTH_MAX + 32];
    std::snprintf(text, sizeof text, "Read error!\nJPEG: %s", message);
    return CError::MakeError(text);
  }
  if (outcome == 2) return CError::MakeError("Read error (jpg2)!");
  const LHMem pixels(s.block);
  bitmap = LHBitmap::FromBlocks(LHBitmapName{}, static_cast<int>(s.width),
                                static_cast<int>(s.height), static_cast<int>(2 * s.width),
                                kBitmapRgb32, 0, kHMemNone, pixels.GetHandle());
  if (bitmap.IsNone()) return CError::MakeError("Read error (jpg2)!");
  return CError();
}

}  // namespace

int JpegScaleDenominator(int64_t width, int64_t height, int maxWidth, int maxHeight,
                         int leastSide) {
  int scale = 1;
  // The decoder goes no further than 1/8.
  while ((width > maxWidth || height > maxHeight) && scale < 8 &&
         std::min(width, height) / 2 >= leastSide) {
    width /= 2;
    height /= 2;
    scale *= 2;
  }
  return scale;
}

CError LJPegReader::ReadFile(LHMemPtr &bitmap, const char *fileName, int maxWidth, int maxHeight) {
  bitmap.Release();
  LArchiveFile file;
  if (!file.Open(fileName, LArchiveFile::kModeRead)) return CError::MakeError("Read error (jpg1)!");
  return Read(bitmap, file, maxWidth, maxHeight, leastScaledSide_);
}

CError LJPegReader::ReadMemory(LHMemPtr &bitmap, LArchiveBase &archive, int maxWidth,
                               int maxHeight) {
  bitmap.Release();
  return Read(bitmap, archive, maxWidth, maxHeight, leastScaledSide_);
}
