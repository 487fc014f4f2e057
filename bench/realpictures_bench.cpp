// The tracer and the still frame on real pictures: bitmaps of the reader corpus (photographs, line
// art, text, two-grey and grey pictures) beside a general-purpose bitmap tracer (libpotrace-dev)
// in the same run, interleaved, so that the machine's load hits both alike.
//
//   vz_realpictures_bench trace [REPS]   every picture stretched to 640 x 480 and to 2046 x 2046,
//                                        as its grey and as two greys (thresholded at its mean
//                                        grey): our trace alone (trace image made, bitmap loaded,
//                                        traced, placed) against the other tracer's library call
//                                        on the same picture as one bit a pixel (the ink our
//                                        threshold takes, without the blur)
//   vz_realpictures_bench frame [REPS]   one still 640 x 480 frame from a file (the picture
//                                        written as PNG, JPEG or BMP in a temporary folder): the
//                                        whole conversion (read, trace, pipeline at its defaults,
//                                        write to the controller stand-in on loopback) against
//                                        decoding the same file (libpng, libjpeg, or the BMP's
//                                        rows read) plus the other tracer; with the engine's
//                                        memory release after each conversion made a no-op, and
//                                        once more with the release as the engine has it; and
//                                        of the frame, the engine's reading of the file and the
//                                        trace of what it read, timed apart
//   vz_realpictures_bench steps [REPS]   the pipeline's steps on each traced 640 x 480 picture
//   vz_realpictures_bench hash           a fingerprint of every finished 640 x 480 picture (its
//                                        points, colours and flags), to show that a change to
//                                        the pipeline left them as they were
//   vz_realpictures_bench tracehash      a fingerprint of every trace of the trace table (both
//                                        sizes, both inputs; the trace alone), to show that a
//                                        change to the tracer left them as they were
//   vz_realpictures_bench one NAME SIZE GREY REPS
//                                        our trace of one picture alone, REPS times (for a
//                                        profiler); SIZE 640 or 2046, GREY 1 for the grey road
//
// VZ_BENCH_ONLY=TEXT runs only the pictures whose file name holds TEXT; VZ_BENCH_FRAMES_ONLY=1
// leaves out the frame table's parts and its runs with the memory release (for a profiler);
// VZ_BENCH_FRAME_SIZE=2046 makes the frames 2046 x 2046. The allocator is set as the program sets
// it (app/ui/main.cpp). Times are CPU times of the calling thread (every step runs on
// it), medians of REPS runs (7 at 640 x 480, 3 at 2046 x 2046 and for frames unless given). Every
// line is a row of a Markdown table; the summary lines after each table start with "#".
#include <malloc.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// libjpeg's header needs FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#ifdef VZ_HAVE_POTRACE
#include <potracelib.h>
#endif

#include "controller/lqzdspdll.h"
#include "engine/memoryrelease.h"
#include "picture/bitmap/bmpcodec.h"
#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "picture/readers/gifreader.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/pngreader.h"
#include "picture/readers/tiffreader.h"
#include "pipeline/pipeline.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"
#include "tracer/tracebitmap.h"

namespace {

// The pictures: corpus files with what they show. The frame is written in the format given.
struct Picture {
  const char *file;
  const char *kind;
  const char *frameFormat;  // "png", "jpg" or "bmp"
};
const Picture kPictures[] = {
    {"jpeg/libjpeg-turbo/testorig.jpg", "photo", "jpg"},
    {"jpeg/libjpeg-turbo/testimgp.jpg", "photo", "jpg"},
    {"jpeg/libjpeg-turbo/testimgari.jpg", "photo", "jpg"},
    {"jpeg/libjpeg-turbo/testimgint.jpg", "photo", "png"},
    {"jpeg/libjpeg-turbo/testimggray.jpg", "grey photo", "jpg"},
    {"tiff/libtiff/rgb-3c-8b.tiff", "photo (peppers)", "png"},
    {"tiff/libtiff/rgb-3c-16b.tiff", "photo (peppers)", "jpg"},
    {"tiff/libtiff/minisblack-1c-8b.tiff", "grey photo (peppers)", "png"},
    {"tiff/libtiff/minisblack-1c-16b.tiff", "grey photo (peppers)", "bmp"},
    {"tiff/libtiff/palette-1c-8b.tiff", "photo, 256 colours", "bmp"},
    {"tiff/libtiff/palette-1c-4b.tiff", "photo, 16 colours", "png"},
    {"tiff/libtiff/palette-1c-1b.tiff", "two-grey photo", "png"},
    {"tiff/libtiff/miniswhite-1c-1b.tiff", "two-grey photo", "bmp"},
    {"tiff/libtiff/quad-lzw-compat.tiff", "rendered shapes", "png"},
    {"tiff/libtiff/quad-tile.jpg.tiff", "rendered shapes", "jpg"},
    {"tiff/libtiff/minisblack-2c-8b-alpha.tiff", "grey bar", "png"},
    {"bmp/libtiff-old-bmp/rgb-3c-8b.bmp", "photo (peppers)", "bmp"},
    {"bmp/libtiff-old-bmp/palette-1c-8b.bmp", "photo, 256 colours", "bmp"},
    {"gif/libtiff-gif87a/palette-1c-8b.gif", "photo, 256 colours", "png"},
    {"bmp/bmpsuite/g/pal8.bmp", "text on gradient", "bmp"},
    {"bmp/bmpsuite/g/pal8gs.bmp", "grey text on gradient", "png"},
    {"bmp/bmpsuite/g/pal4.bmp", "text on gradient", "bmp"},
    {"bmp/bmpsuite/g/pal4gs.bmp", "grey text on gradient", "jpg"},
    {"bmp/bmpsuite/g/pal1.bmp", "two-grey dithered text", "bmp"},
    {"bmp/bmpsuite/g/pal1wb.bmp", "two-grey dithered text", "png"},
    {"bmp/bmpsuite/g/rgb24.bmp", "text on gradient", "jpg"},
    {"bmp/bmpsuite/g/rgb16-565.bmp", "text on gradient", "bmp"},
    {"gif/gif-test-suite/static_nontransparent.gif", "two-grey disc", "png"},
    {"png/pngsuite/basn0g01.png", "two-grey text", "png"},
    {"png/pngsuite/basi0g01.png", "two-grey text", "bmp"},
    {"png/pngsuite/basn0g02.png", "grey ramp", "png"},
    {"png/pngsuite/basn0g08.png", "grey gradient", "jpg"},
    {"png/pngsuite/basn2c08.png", "colour bands", "png"},
    {"png/pngsuite/f00n2c08.png", "text on colour", "png"},
    {"png/pngsuite/g03n2c08.png", "line art and text", "bmp"},
    {"png/pngsuite/basn3p04.png", "colour grid", "png"},
    {"png/pngsuite/tbbn3p08.png", "rendered cube", "jpg"},
    {"png/pngsuite/basn6a08.png", "colour with alpha", "png"},
    {"png/pngsuite/s39i3p04.png", "line art", "png"},
    {"png/pngsuite/oi9n2c16.png", "colour gradient", "bmp"},
};

// The process's CPU time, every thread's: from 20,000 points the steps run on helper threads,
// which the calling thread's clock would leave out.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string CorpusPath(const char *file) {
  return std::string(VZ_CORPORA_DIR) + "/" + file;
}

// The file through the program's own readers, as the engine reads it.
LHMemPtr ReadFile(const std::string &path) {
  LHMemPtr read;
  CError e;
  if (path.ends_with(".jpg")) {
    e = LJPegReader().ReadFile(read, path.c_str(), kTraceMaxPicture, kTraceMaxPicture);
  } else if (path.ends_with(".png")) {
    e = LPngReader(false).ReadFile(read, path.c_str());
  } else if (path.ends_with(".gif")) {
    const int whole = static_cast<int>(kMaxImageSide);
    e = LIPictureReader().ReadFile(read, path.c_str(), -1, -1, whole, whole);
  } else if (path.ends_with(".bmp")) {
    e = LoadBmpFile(read, path.c_str());
  } else {
    e = LTiffReader().ReadFile(read, path.c_str());
  }
  if (e.IsError() || read.IsNone()) return LHMemPtr();
  return read;
}

// The corpus file as 32-bit pixels.
LHMemPtr ReadPicture(const char *file) {
  const LHMemPtr read = ReadFile(CorpusPath(file));
  return read.IsNone() ? read : read.As<LHBitmap>()->ToRgb32();
}

// The 8-bit grey bitmap's pixel at x, y.
struct GreyView {
  LHMemPtr bitmap;
  LHMemPtr pixels;
  const uint8_t *bytes = nullptr;
  int width = 0, height = 0, rowBytes = 0;
  explicit GreyView(LHMemPtr b) : bitmap(std::move(b)) {
    const auto *g = bitmap.As<LHBitmap>();
    pixels = LHMemPtr(LHMem::FromHandle(g->pixels));
    bytes = pixels.As<const uint8_t>();
    width = g->width;
    height = g->height;
    rowBytes = 2 * g->stride;
  }
  uint8_t At(int x, int y) const { return bytes[static_cast<size_t>(rowBytes) * y + x]; }
};

// The picture's grey stretched to w x h; with twoGreys thresholded at its mean grey (0 ink, 255
// paper), so that a light or dark picture still has both.
LHMemPtr GreyInput(const LHMemPtr &rgb, int w, int h, bool twoGreys) {
  LHMemPtr grey = rgb.As<LHBitmap>()->ToGrey(true);
  if (grey.IsNone()) return grey;
  grey = grey.As<LHBitmap>()->Scaled(w, h);
  if (grey.IsNone() || !twoGreys) return grey;
  const GreyView g(grey);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += g.At(x, y);
  const double mean = sum / (static_cast<double>(w) * h);
  LHMemPtr out = LHBitmap::CreateIndexed8("two greys", w, h);
  const auto *b = out.As<LHBitmap>();
  const LHMemPtr palette(LHMem::FromHandle(b->palette));
  auto *entries = palette.As<LRgbColor>();
  for (int i = 0; i < 256; ++i) entries[i].red = entries[i].green = entries[i].blue = i;
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  auto *bytes = pixels.As<uint8_t>();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bytes[size_t{2} * b->stride * y + x] = g.At(x, y) < mean ? 0 : 255;
  return out;
}

#ifdef VZ_HAVE_POTRACE
// One bit a pixel for the other tracer, the first word's top bit leftmost: the ink our threshold
// takes at its defaults (level 170, polarity by count) from the picture before any blur: the
// pixels below 170 when fewer are below 170 than above 85, else those above 85.
struct Packed {
  std::vector<potrace_word> words;
  potrace_bitmap_t bitmap{};
  Packed(const uint8_t *grey, int w, int h, size_t rowBytes) {
    constexpr int kBits = 8 * sizeof(potrace_word);
    constexpr int kThreshold = 170;
    long dark = 0, light = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        dark += grey[rowBytes * y + x] < kThreshold;
        light += grey[rowBytes * y + x] > 255 - kThreshold;
      }
    const bool darkInk = dark < light;
    bitmap.w = w;
    bitmap.h = h;
    bitmap.dy = (w + kBits - 1) / kBits;
    words.assign(static_cast<size_t>(bitmap.dy) * h, 0);
    for (int y = 0; y < h; ++y) {
      const uint8_t *row = grey + rowBytes * y;
      potrace_word *out = words.data() + static_cast<size_t>(y) * bitmap.dy;
      for (int x = 0; x < w; ++x)
        if (darkInk ? row[x] < kThreshold : row[x] > 255 - kThreshold)
          out[x / kBits] |= potrace_word{1} << (kBits - 1 - x % kBits);
    }
    bitmap.map = words.data();
  }
};

bool PotraceTrace(const potrace_bitmap_t &bitmap) {
  static potrace_param_t *param = potrace_param_default();
  potrace_state_t *traced = potrace_trace(param, &bitmap);
  const bool ok = traced && traced->status == POTRACE_STATUS_OK;
  potrace_state_free(traced);
  return ok;
}
#endif

bool OurTrace(const LHMemPtr &bitmap, int &points) {
  LCvtCtx ctx;
  LPic pic;
  LTraceBoxes boxes;
  auto t = LTraceBitmap::Make();
  const bool ok =
      t && t->LoadBitmap(ctx, bitmap, nullptr) && TraceBitmapInto(ctx, *t, nullptr, pic, boxes);
  points = pic.pointCount;
  return ok;
}

// VZ_BENCH_ONLY=TEXT limits the tables to the pictures whose file name holds TEXT.
bool Chosen(const Picture &p) {
  const char *only = std::getenv("VZ_BENCH_ONLY");
  return !only || std::string(p.file).find(only) != std::string::npos;
}

std::string ShortName(const char *file) {
  std::string s(file);
  return s.substr(s.find('/') + 1);
}

// ---- The tracer beside the other one
// --------------------------------------------------------------

int TraceTable(int reps) {
  std::printf("| picture | kind | size | input | ours ms | other ms | ratio | points |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  struct Summary {
    int rows = 0, over = 0;
    double worst = 0;
    std::vector<double> ratios;
  } summary[2];
  for (const int size : {640, 2046}) {
    const int w = size, h = size == 640 ? 480 : 2046;
    const int n = reps > 0 ? reps : (size == 640 ? 7 : 3);
    for (const Picture &p : kPictures) {
      if (!Chosen(p)) continue;
      const LHMemPtr rgb = ReadPicture(p.file);
      if (rgb.IsNone()) {
        std::printf("| %s | not read |\n", p.file);
        continue;
      }
      for (const bool twoGreys : {true, false}) {
        const LHMemPtr input = GreyInput(rgb, w, h, twoGreys);
        if (input.IsNone()) continue;
        std::vector<double> ours, theirs;
        int points = 0;
        bool failed = false;
#ifdef VZ_HAVE_POTRACE
        const GreyView g(input);
        const Packed packed(g.bytes, w, h, static_cast<size_t>(g.rowBytes));
#endif
        for (int k = 0; k < n; ++k) {
          const double t0 = ThreadMs();
          failed |= !OurTrace(input, points);
          const double t1 = ThreadMs();
          ours.push_back(t1 - t0);
#ifdef VZ_HAVE_POTRACE
          failed |= !PotraceTrace(packed.bitmap);
          theirs.push_back(ThreadMs() - t1);
#endif
        }
        const double a = Median(ours), b = Median(theirs);
        const double ratio = b > 0 ? a / b : 0;
        Summary &s = summary[size == 640 ? 0 : 1];
        ++s.rows;
        s.ratios.push_back(ratio);
        s.worst = std::max(s.worst, ratio);
        if (ratio > (size == 640 ? 2.0 : 3.0)) ++s.over;
        std::printf("| %s | %s | %dx%d | %s | %.2f | %.2f | %.2f | %d%s |\n",
                    ShortName(p.file).c_str(), p.kind, w, h, twoGreys ? "two greys" : "grey", a, b,
                    ratio, points, failed ? " FAILED" : "");
        std::fflush(stdout);
      }
    }
  }
  std::printf("# 640x480: %d rows, %d above 2x, median ratio %.2f, worst %.2f\n", summary[0].rows,
              summary[0].over, Median(summary[0].ratios), summary[0].worst);
  std::printf("# 2046x2046: %d rows, %d above 3x, median ratio %.2f, worst %.2f\n", summary[1].rows,
              summary[1].over, Median(summary[1].ratios), summary[1].worst);
  return 0;
}

// ---- The still frame --------------------------------------------------------------------------

// The 32-bit picture's pixels as rows of blue, green, red, fourth byte.
struct RgbView {
  LHMemPtr bitmap, pixels;
  const uint8_t *bytes = nullptr;
  int width = 0, height = 0, rowBytes = 0;
  explicit RgbView(LHMemPtr b) : bitmap(std::move(b)) {
    const auto *g = bitmap.As<LHBitmap>();
    pixels = LHMemPtr(LHMem::FromHandle(g->pixels));
    bytes = pixels.As<const uint8_t>();
    width = g->width;
    height = g->height;
    rowBytes = 2 * g->stride;
  }
  const uint8_t *Row(int y) const { return bytes + static_cast<size_t>(rowBytes) * y; }
};

// Red, green, blue rows of the picture.
std::vector<uint8_t> RgbRows(const RgbView &v) {
  std::vector<uint8_t> rgb(static_cast<size_t>(v.width) * v.height * 3);
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) {
      const uint8_t *s = v.Row(y) + 4 * x;
      uint8_t *d = rgb.data() + (static_cast<size_t>(y) * v.width + x) * 3;
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  return rgb;
}

bool WritePng(const std::string &path, const RgbView &v) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(v.width);
  image.height = static_cast<png_uint_32>(v.height);
  image.format = PNG_FORMAT_RGB;
  const std::vector<uint8_t> rgb = RgbRows(v);
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool WriteJpeg(const std::string &path, const RgbView &v) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(v.width);
  c.image_height = static_cast<JDIMENSION>(v.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> rgb = RgbRows(v);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = rgb.data() + static_cast<size_t>(c.next_scanline) * v.width * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// The peer's decoding: the file to 8-bit grey rows (libpng's and libjpeg's own grey conversion;
// a 24-bit BMP's rows read as they are).
bool DecodeGrey(const std::string &path, std::vector<uint8_t> &grey, int &w, int &h) {
  if (path.ends_with(".png")) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    grey.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr) != 0;
  }
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  if (path.ends_with(".jpg")) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    w = static_cast<int>(d.output_width);
    h = static_cast<int>(d.output_height);
    grey.resize(static_cast<size_t>(w) * h);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = grey.data() + static_cast<size_t>(d.output_scanline) * w;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return true;
  }
  // A BMP as LHBitmap::SaveBmpFile writes a 32-bit picture: 24 bits, bottom-up rows.
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  auto u32 = [&](size_t at) {
    return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  if (bytes.size() < 54) return false;
  const int32_t offset = u32(10), bits = bytes[28] | bytes[29] << 8;
  w = u32(18);
  h = u32(22);
  const bool bottomUp = h > 0;
  h = std::abs(h);
  const int pixelBytes = bits / 8;
  if (pixelBytes < 3) return false;
  const size_t stride = (static_cast<size_t>(w) * pixelBytes + 3) & ~size_t{3};
  if (bytes.size() < offset + stride * h) return false;
  grey.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t *row = bytes.data() + offset + stride * (bottomUp ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = row + static_cast<size_t>(x) * pixelBytes;
      grey[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77 + 128) >> 8);
    }
  }
  return true;
}

void NoRelease() {}

int FrameTable(int reps) {
  const int n = reps > 0 ? reps : 3;
  char folder[] = "/tmp/vz_realpictures_benchXXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder;
  (void)dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  if (!dsp.Start(dspsim::LoopbackOptions("RealPictures", 122, dspsim::kBenchKeptRequests))) {
    std::printf("# no controller stand-in\n");
    return 1;
  }
  LQZDspDll link;
  (void)dspsim::WaitUntil([&] {
    uint32_t a;
    XAString name;
    return link.FindDsp("127.0.0.122", a, name);
  });
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "RealPictures";
  ctx.o_local_write = true;
  ctx.o_dest_dir = (dir + "/Show").c_str();
  std::printf(
      "| picture | kind | file | frame ms | of it read | of it trace | decode + other ms | ratio | "
      "frame ms with release |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  std::vector<double> frames, ratios, released;
  const bool framesOnly = std::getenv("VZ_BENCH_FRAMES_ONLY") != nullptr;
  const char *frameSize = std::getenv("VZ_BENCH_FRAME_SIZE");
  const bool large = frameSize != nullptr && std::string(frameSize) == "2046";
  const int frameWidth = large ? 2046 : 640, frameHeight = large ? 2046 : 480;
  int over = 0, failed = 0;
  for (const Picture &p : kPictures) {
    if (!Chosen(p)) continue;
    const LHMemPtr rgb = ReadPicture(p.file);
    if (rgb.IsNone()) continue;
    const LHMemPtr fitted = rgb.As<LHBitmap>()->Scaled(frameWidth, frameHeight);
    if (fitted.IsNone()) continue;
    std::string base = ShortName(p.file);
    std::replace(base.begin(), base.end(), '/', '_');
    base = base.substr(0, base.find('.'));
    const std::string path = dir + "/" + base + "." + p.frameFormat;
    const RgbView view(fitted);
    const std::string format = p.frameFormat;
    const bool written = format == "png" ? WritePng(path, view)
                         : format == "jpg"
                             ? WriteJpeg(path, view)
                             : !fitted.As<LHBitmap>()->SaveBmpFile(path.c_str()).IsError();
    if (!written) {
      std::printf("| %s | not written |\n", p.file);
      continue;
    }
    std::vector<double> ours, theirs, withRelease;
    std::string error;
    // The first run of each loop (the file cold, the heap as the other loop left it) is not
    // counted.
    const MemoryReleaseFunction previous = SetMemoryReleaseFunction(NoRelease);
    for (int k = 0; k < n + 1; ++k) {
      const double t0 = ThreadMs();
      const CError e = ConvertFileGuarded(ctx, path.c_str(), XAString());
      const double t1 = ThreadMs();
      if (e.IsError()) error = e.GetErrorText().Text();
      std::vector<uint8_t> grey;
      int w = 0, h = 0;
      bool ok = DecodeGrey(path, grey, w, h);
#ifdef VZ_HAVE_POTRACE
      if (ok) {
        const Packed packed(grey.data(), w, h, static_cast<size_t>(w));
        ok = PotraceTrace(packed.bitmap);
      }
#endif
      const double t2 = ThreadMs();
      if (!ok) error = "peer failed";
      if (k == 0) continue;
      ours.push_back(t1 - t0);
      theirs.push_back(t2 - t1);
    }
    // Its parts: the file read by the engine's reader, and traced.
    std::vector<double> reads, traces;
    const int more = framesOnly ? 0 : n + 1;
    for (int k = 0; k < more; ++k) {
      const double t0 = ThreadMs();
      const LHMemPtr read = ReadFile(path);
      const double t1 = ThreadMs();
      int points = 0;
      if (read.IsNone() || !OurTrace(read, points)) error = "parts failed";
      if (k == 0) continue;
      reads.push_back(t1 - t0);
      traces.push_back(ThreadMs() - t1);
    }
    // The same conversions with the engine's release after each.
    (void)SetMemoryReleaseFunction(previous);
    for (int k = 0; k < more; ++k) {
      const double t0 = ThreadMs();
      (void)ConvertFileGuarded(ctx, path.c_str(), XAString());
      if (k > 0) withRelease.push_back(ThreadMs() - t0);
    }
    const double a = Median(ours), b = Median(theirs), c = Median(withRelease);
    const double ratio = b > 0 ? a / b : 0;
    frames.push_back(a);
    ratios.push_back(ratio);
    released.push_back(c);
    if (a > 33.0) ++over;
    if (!error.empty()) ++failed;
    std::printf("| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |%s\n",
                ShortName(p.file).c_str(), p.kind, p.frameFormat, a, Median(reads), Median(traces),
                b, ratio, c, error.empty() ? "" : (" " + error).c_str());
    std::fflush(stdout);
    std::remove(path.c_str());
  }
  std::printf(
      "# %zu frames: median %.2f ms, worst %.2f ms, %d over 33 ms; median ratio %.2f, worst "
      "%.2f; with the release median %.2f ms; %d failed\n",
      frames.size(), Median(frames),
      frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end()), over, Median(ratios),
      ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()), Median(released),
      failed);
  std::string rm = "rm -rf '" + dir + "'";
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}

// ---- The pipeline's steps on a traced frame
// ------------------------------------------------------

// The CPU time from one step's end to the next one's: each step's own time.
class StepClock : public LPipelineObserver {
 public:
  std::vector<double> spent = std::vector<double>(64, 0.0);
  double last = ThreadMs();
  void OnStep(PipelineStep step) override {
    const double now = ThreadMs();
    const auto i = static_cast<size_t>(step);
    if (i < spent.size()) spent[i] += now - last;
    last = now;
  }
};

// The picture traced as the engine traces a bitmap, and what the pipeline is told of its frame.
bool TraceFitted(LCvtCtx &ctx, const LHMemPtr &fitted, LPic &pic, LPipelineSource &source) {
  LTraceBoxes boxes;
  auto t = LTraceBitmap::Make();
  if (!t || !t->LoadBitmap(ctx, fitted, nullptr) || !TraceBitmapInto(ctx, *t, nullptr, pic, boxes))
    return false;
  source.frameKnown = boxes.frameKnown;
  for (int i = 0; i < 6; ++i) source.frameBox[i] = boxes.frameBox[i];
  return true;
}

// The 640 x 480 picture traced and processed at the pipeline's defaults REPS times; the steps
// taking 0.2 ms a frame or more, by their mean time.
int Steps(int reps) {
  for (const Picture &p : kPictures) {
    if (!Chosen(p)) continue;
    const LHMemPtr rgb = ReadPicture(p.file);
    if (rgb.IsNone()) continue;
    const LHMemPtr fitted = rgb.As<LHBitmap>()->Scaled(640, 480);
    StepClock clock;
    LPipelineEnv env;
    env.observer = &clock;
    double total = 0;
    int points = 0;
    // VZ_BENCH_STEPS_SHOWN_AGAIN=1: one context for all runs, and one run before them not
    // counted, so that every counted run is correlated with the last, as a still frame shown
    // again is.
    const bool again = std::getenv("VZ_BENCH_STEPS_SHOWN_AGAIN") != nullptr;
    LCvtCtx kept;
    for (int k = again ? -1 : 0; k < reps; ++k) {
      LCvtCtx fresh;
      LCvtCtx &ctx = again ? kept : fresh;
      LPic pic;
      LPipelineSource source;
      if (!TraceFitted(ctx, fitted, pic, source)) return 1;
      const double t0 = ThreadMs();
      clock.last = t0;
      if (!ProcessPicture(pic, ctx, source, false, false, env)) return 1;
      if (k < 0) {
        std::fill(clock.spent.begin(), clock.spent.end(), 0.0);
        continue;
      }
      total += ThreadMs() - t0;
      points = pic.pointCount;
    }
    std::printf("%s: pipeline %.2f ms, %d points;", p.file, total / reps, points);
    for (size_t i = 0; i < clock.spent.size(); ++i)
      if (clock.spent[i] / reps >= 0.2)
        std::printf(" %s %.2f", PipelineStepName(static_cast<PipelineStep>(i)),
                    clock.spent[i] / reps);
    std::printf("\n");
  }
  return 0;
}

// ---- The finished pictures' fingerprint
// ---------------------------------------------------------

// FNV-1a over what a finished point carries to the output: position, colour, repeats, flags,
// group and path attributes, the normal where there is one.
struct Fingerprint {
  uint64_t h = 14695981039346656037ull;
  void Bytes(const void *data, size_t n) {
    const auto *b = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void Value(T v) {
    Bytes(&v, sizeof v);
  }
  void Picture(const LPic &pic) {
    Value(pic.pointCount);
    Value(pic.outputPoints);
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &q = pic.pointData[i];
      for (double v : {q.x, q.y, q.z}) Value(v);
      for (int32_t v : {q.color.r, q.color.g, q.color.b, q.repeatCount, q.group, q.pathFlags,
                        q.pathId, q.attributes, q.moveFlags})
        Value(v);
      Value(q.blank);
      Value(q.flag2);
      if (q.attributes & kPicAttrNormal)
        for (double v : {q.normal.x, q.normal.y, q.normal.z}) Value(v);
    }
  }
};

// The optimiser's clock stands still, so that its time limits cut nothing short and the
// fingerprint does not depend on the machine's load.
uint32_t FrozenTicks() {
  return 0;
}

// Every 640 x 480 picture traced and processed at the pipeline's defaults twice with one context
// (the second time correlated with the first, as a still frame shown again is), the context kept
// from picture to picture; one fingerprint per picture and one of them all. The same line before
// and after a change to the pipeline shows that it changed no finished picture.
int Hashes() {
  LCvtCtx ctx;
  LPipelineEnv env;
  env.ticks = &FrozenTicks;
  Fingerprint all;
  for (const Picture &p : kPictures) {
    if (!Chosen(p)) continue;
    const LHMemPtr rgb = ReadPicture(p.file);
    if (rgb.IsNone()) continue;
    const LHMemPtr fitted = rgb.As<LHBitmap>()->Scaled(640, 480);
    Fingerprint one;
    for (int pass = 0; pass < 2; ++pass) {
      LPic pic;
      LPipelineSource source;
      if (!TraceFitted(ctx, fitted, pic, source)) return 1;
      if (!ProcessPicture(pic, ctx, source, false, false, env)) return 1;
      one.Picture(pic);
    }
    all.Value(one.h);
    std::printf("%s %016llx\n", p.file, static_cast<unsigned long long>(one.h));
  }
  std::printf("# all %016llx\n", static_cast<unsigned long long>(all.h));
  return 0;
}

// Every picture's trace alone (no pipeline) at both sizes and both inputs, one fingerprint per
// trace and one of them all: the same lines before and after a change to the tracer show that it
// changed no trace.
int TraceHashes() {
  Fingerprint all;
  for (const int size : {640, 2046})
    for (const Picture &p : kPictures) {
      if (!Chosen(p)) continue;
      const LHMemPtr rgb = ReadPicture(p.file);
      if (rgb.IsNone()) continue;
      for (const bool twoGreys : {true, false}) {
        const LHMemPtr input = GreyInput(rgb, size, size == 640 ? 480 : size, twoGreys);
        LCvtCtx ctx;
        LPic pic;
        LTraceBoxes boxes;
        auto t = LTraceBitmap::Make();
        if (!t || !t->LoadBitmap(ctx, input, nullptr) ||
            !TraceBitmapInto(ctx, *t, nullptr, pic, boxes))
          return 1;
        Fingerprint one;
        one.Picture(pic);
        all.Value(one.h);
        std::printf("%s %d %s %016llx\n", p.file, size, twoGreys ? "two" : "grey",
                    static_cast<unsigned long long>(one.h));
      }
    }
  std::printf("# all %016llx\n", static_cast<unsigned long long>(all.h));
  return 0;
}

int One(const char *name, int size, bool grey, int reps) {
  for (const Picture &p : kPictures) {
    if (ShortName(p.file).find(name) == std::string::npos) continue;
    const LHMemPtr rgb = ReadPicture(p.file);
    if (rgb.IsNone()) return 1;
    const LHMemPtr input = GreyInput(rgb, size, size == 640 ? 480 : size, !grey);
    std::vector<double> t;
    int points = 0;
    for (int k = 0; k < reps; ++k) {
      const double t0 = ThreadMs();
      (void)OurTrace(input, points);
      t.push_back(ThreadMs() - t0);
    }
    std::printf("%s: median %.2f ms, %d points\n", p.file, Median(t), points);
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  // The program's own allocator settings (app/ui/main.cpp): blocks of up to 32 MiB stay in the
  // heap, freed heap memory is not handed back after every frame, one heap for all threads.
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 128 << 20);
  (void)mallopt(M_ARENA_MAX, 1);
  const std::string what = argc > 1 ? argv[1] : "trace";
  const int reps = argc > 2 ? std::atoi(argv[2]) : 0;
  if (what == "trace") return TraceTable(reps);
  if (what == "frame") return FrameTable(reps);
  if (what == "steps") return Steps(reps > 0 ? reps : 5);
  if (what == "hash") return Hashes();
  if (what == "tracehash") return TraceHashes();
  if (what == "one" && argc > 5)
    return One(argv[2], std::atoi(argv[3]), std::atoi(argv[4]) != 0, std::atoi(argv[5]));
  std::fprintf(stderr,
               "usage: %s trace|frame|steps [REPS] | hash | tracehash | one NAME SIZE GREY REPS\n",
               argv[0]);
  return 2;
}
