// Reading raster input: BMP (24 bits), PNG (24-bit RGB) and JPEG (baseline, quality 90) of a
// photograph-like picture at 640 x 480 (a video frame) and 2048 x 2048 pixels, each from bytes in
// memory into an LHBitmap; and a synthetic metafile of 2,000 shapes (polygons, ellipses, Bézier
// paths, wide lines) drawn into a bitmap at the front-end's sizes (512..2046), plus a real
// metafile from the corpora when VZ_CORPORA_DIR is set. The encoded inputs are made here with
// the libraries' own encoders; only the reading is timed. And video frames: two raw 4:2:0 frames
// of an AVI (1920 and 1918 x 1080) read in turn as the BMP bytes of a job, so that the time is
// the frames' conversion into rows.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/bitmap/bmpcodec.h"
#include "picture/import/wmftoemf.h"
#include "picture/readers/emfreader.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/lw32avi.h"
#include "picture/readers/pngreader.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"

namespace {

// RGB rows of a picture with smooth gradients, circles and some noise (compresses like a photo).
std::vector<uint8_t> Photo(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  // A fixed seed gives the same pixels on every run, so timings compare. The noise comes from the
  // top four bits, 0 to 15 less 8, because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int(seed >> 28) - 8;
      const double r = std::hypot(x - w / 2.0, y - h / 3.0) / w;
      uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
      // Clamped before the cast, since a byte would wrap: at x = 0 a noise of -8 must give 0, not
      // 248.
      p[0] = uint8_t(std::clamp(int(255 * x / w) + noise, 0, 255));
      p[1] = uint8_t(std::clamp(int(128 + 100 * std::sin(r * 40)) + noise, 0, 255));
      p[2] = uint8_t(std::clamp(int(255 * y / h) + noise, 0, 255));
    }
  }
  return rgb;
}

XAString ToString(const std::vector<uint8_t> &bytes) {
  return BytesAsString(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// Copies the rows into a 32-bit LHBitmap and lets it write itself. A failed write gives an empty
// string, which BM_ReadRaster reports as failed encoding.
XAString EncodeBmp(const std::vector<uint8_t> &rgb, int w, int h) {
  LHMemPtr bitmap = LHBitmap::CreateRgb32("photo", w, h);
  const LHBitmap &b = *bitmap.As<LHBitmap>();
  const LHMemPtr block(LHMem::FromHandle(b.pixels));
  auto *px = block.As<uint8_t>();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t *s = &rgb[(size_t(y) * w + x) * 3];
      // The stride counts 16-bit units, so it is doubled to step in bytes; a pixel takes four
      // bytes, stored blue first.
      uint8_t *d = px + size_t(y) * b.stride * 2 + x * 4;
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  }
  LArchiveXString out(1 << 20);
  if (!b.WriteBmp(out)) return XAString();
  // Flushed before the contents are taken, so that bytes still in the write buffer are part of the
  // string.
  out.FlushWriteBuffer();
  return out.GetContents();
}

// libpng calls this many times per picture, with pieces of any length. The vector arrives as the
// io pointer that EncodePng sets, and the pieces are appended in order.
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

XAString EncodePng(const std::vector<uint8_t> &rgb, int w, int h) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, from any call below; the write structures are then
  // released and the empty string tells the caller.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return XAString();
  }
  png_set_write_fn(png, &out, PngWrite, nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, &rgb[size_t(y) * w * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return ToString(out);
}

XAString EncodeJpeg(const std::vector<uint8_t> &rgb, int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from null makes jpeg_mem_dest allocate the block itself and enlarge it as needed. The
  // final address and size are set by jpeg_finish_compress, and freeing the block is left to this
  // function.
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults are derived from in_color_space, so that is set before. The quality comes after,
  // because the defaults set one of their own.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t *>(&rgb[size_t(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  const XAString out = BytesAsString(reinterpret_cast<const char *>(buffer), int(size));
  std::free(buffer);
  return out;
}

enum Format { kBmp, kPng, kJpeg };

// The picture is made and encoded once, before the loop. Each turn builds a new archive over the
// same bytes, so reading starts at the beginning, and a new bitmap, so nothing is reused from the
// turn before.
void BM_ReadRaster(benchmark::State &state) {
  const auto format = Format(state.range(0));
  const int w = int(state.range(1)), h = int(state.range(2));
  const std::vector<uint8_t> rgb = Photo(w, h);
  const XAString bytes = format == kBmp   ? EncodeBmp(rgb, w, h)
                         : format == kPng ? EncodePng(rgb, w, h)
                                          : EncodeJpeg(rgb, w, h);
  if (bytes.IsEmpty()) {
    state.SkipWithError("encoding failed");
    return;
  }
  for (auto _ : state) {
    LHMemPtr bitmap;
    LArchiveXString archive(bytes);
    bool ok = false;
    if (format == kBmp) {
      ok = LoadBmp(bitmap, archive, nullptr);
    } else if (format == kPng) {
      ok = !LPngReader(false).ReadArchive(bitmap, archive).IsError();
    } else {
      ok = !LJPegReader().ReadMemory(bitmap, archive, 4096, 4096).IsError();
    }
    if (!ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap);
  }
  state.counters["input_KiB"] = double(bytes.Length()) / 1024;
  // kIsRate divides the total by the elapsed time. One 640 x 480 picture counts 0.3072, so 3.072
  // ms a picture would show as 100.
  state.counters["MPixel/s"] =
      benchmark::Counter(double(w) * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// A metafile of 2,000 shapes over a 500 x 375 mm frame (1889 x 1417 pixels at 96 dots per inch):
// filled polygons, ellipses, closed Bézier paths and wide-pen polylines in changing colours.
XAString SyntheticEmf() {
  std::string bytes;
  const auto put = [&](uint32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
  int records = 0;
  // Appends one record: its type, its size in bytes including these two words, then its data. One
  // data word makes 12 bytes. The count goes into the header at the end.
  const auto rec = [&](uint32_t type, const std::vector<uint32_t> &words) {
    put(type);
    put(uint32_t(8 + 4 * words.size()));
    for (uint32_t v : words) put(v);
    ++records;
  };
  // The header's total size and record count, at bytes 48 and 52, stay 0 until all records are
  // written. The device is given as 1000 pixels over 10 mm, so 100 units make a millimetre.
  rec(1, {0, 0, 755, 566, 0, 0,    20000, 15000, 0x464D4520, 0x10000, 0,
          0, 0, 0,   0,   0, 1000, 1000,  10,    10,         0});
  uint32_t seed = 7;
  const auto next = [&](uint32_t m) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % m;
  };
  for (int i = 0; i < 2000; ++i) {
    const uint32_t colour = next(0xFFFFFF);
    rec(39, {1, 0, colour, 0});
    // The pen is 0, 100, 200 or 300 units wide. Flipping the top bit of each colour channel keeps
    // it distinct from the brush: 0x102030 becomes 0x90A0B0.
    rec(38, {2, 0, next(4) * 100, 0, colour ^ 0x808080});
    rec(37, {1});
    rec(37, {2});
    const uint32_t x = next(48000), y = next(36000), s = 500 + next(3500);
    // The four kinds take turns, 500 shapes of each. The four leading zeros in the records with
    // point lists are their bounding box, left empty.
    switch (i % 4) {
      case 0:
        rec(3, {0, 0, 0, 0, 3, x, y, x + s, y, x + s / 2, y + s});
        break;
      case 1:
        rec(42, {x, y, x + s, y + s * 2 / 3});
        break;
      case 2:
        rec(59, {});
        rec(27, {x, y});
        // Three points make one curve, starting at the position set by the record before. y - s
        // may wrap below zero, which reads back as a signed number: 100 - 500 is stored as
        // 0xFFFFFE70, or -400.
        rec(5, {0, 0, 0, 0, 3, x + s, y - s, x + s, y + s, x, y + s});
        rec(60, {});
        rec(63, {0, 0, 0, 0});
        break;
      default:
        rec(4, {0, 0, 0, 0, 4, x, y, x + s, y + s / 3, x, y + s * 2 / 3, x + s, y + s});
        break;
    }
    // Objects 1 and 2 are deleted because the next shape creates its brush and pen under the same
    // numbers.
    rec(40, {1});
    rec(40, {2});
  }
  // The end record closes with its own size: 8 bytes of type and size plus three words are 20.
  rec(14, {0, 16, 20});
  const uint32_t size = uint32_t(bytes.size());
  // Only now are the totals known. The count is 16,002: seven records for each of 1,500 shapes,
  // eleven for each of the 500 paths, the header and the end.
  std::memcpy(bytes.data() + 48, &size, 4);
  std::memcpy(bytes.data() + 52, &records, 4);
  return BytesAsString(bytes.data(), int(bytes.size()));
}

void PlayMetafile(benchmark::State &state, const XAString &bytes, int max) {
  for (auto _ : state) {
    LHMemPtr bitmap;
    LEmfReader reader;
    if (reader.ReadMemory(bitmap, bytes, 0, 0, max, max, 512, 512, false).IsError())
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap);
  }
  state.counters["input_KiB"] = double(bytes.Length()) / 1024;
}

void BM_PlayMetafile(benchmark::State &state) {
  // The metafile is built once, as the argument, outside the timed loop.
  PlayMetafile(state, SyntheticEmf(), int(state.range(0)));
}

void BM_PlayCorpusMetafile(benchmark::State &state) {
  const char *dir = std::getenv("VZ_CORPORA_DIR");
  if (!dir) {
    state.SkipWithError("VZ_CORPORA_DIR not set");
    return;
  }
  const XAString bytes =
      ReadFileToString((std::string(dir) + "/emf/libemf2svg/test-039.emf").c_str());
  if (bytes.IsEmpty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  PlayMetafile(state, bytes, 2046);
}

// An AVI of two raw 4:2:0 frames (I420) of w x h pixels, smooth gradients, in a file of its own.
std::string RawYuvAvi(int w, int h) {
  auto put32 = [](std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [](std::string &s, unsigned v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
  };
  // A RIFF chunk: the size field gives the data's length without padding, and odd data gets a zero
  // byte so that the next chunk starts at an even place. Five bytes of data thus give size 5 and
  // 14 bytes in all.
  auto chunk = [&](const std::string &id, const std::string &data) {
    std::string c = id;
    put32(c, static_cast<uint32_t>(data.size()));
    c += data;
    if (data.size() & 1) c.push_back('\0');
    return c;
  };
  auto list = [&](const std::string &type, const std::string &data) {
    return chunk("LIST", type + data);
  };
  // Colour planes have half the size each way, rounded up. At 1918 x 1080 they are 959 x 540, and
  // a frame takes 2,071,440 + 2 x 517,860 = 3,107,160 bytes.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const auto frameBytes = static_cast<uint32_t>(w * h + 2 * cw * ch);
  std::string avih;
  for (uint32_t v : {40000u, 0u, 0u, 0x10u, 2u, 0u, 1u, 0u, static_cast<uint32_t>(w),
                     static_cast<uint32_t>(h), 0u, 0u, 0u, 0u})
    put32(avih, v);
  // The stream header's rate of 25 over a scale of 1 agrees with the 40,000 microseconds a frame
  // in the main header; its length of 2 matches the frames written below.
  std::string strh = "vidsI420";
  for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, 2u, frameBytes, 0xFFFFFFFFu, 0u}) put32(strh, v);
  for (unsigned v : {0u, 0u, static_cast<unsigned>(w), static_cast<unsigned>(h)}) put16(strh, v);
  std::string strf;
  for (uint32_t v : {40u, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) put32(strf, v);
  put16(strf, 1);
  put16(strf, 12);
  strf += "I420";
  for (uint32_t v : {frameBytes, 0u, 0u, 0u, 0u}) put32(strf, v);
  std::string movi, idx1;
  for (int k = 0; k < 2; ++k) {
    std::string yuv(frameBytes, '\0');
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        yuv[size_t(y) * w + x] = static_cast<char>((x + y + 40 * k) & 255);
    for (int i = 0; i < 2 * cw * ch; ++i) yuv[size_t(w) * h + i] = static_cast<char>(96 + i % 64);
    idx1 += "00dc";
    put32(idx1, 0x10);
    // The index counts from the "movi" type word, so this must be taken before the frame is
    // appended. The first frame is at 4, the second at 4 + 8 + frameBytes.
    put32(idx1, static_cast<uint32_t>(4 + movi.size()));
    put32(idx1, frameBytes);
    movi += chunk("00dc", yuv);
  }
  const std::string hdrl =
      list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
  const std::string bytes = chunk("RIFF", "AVI " + hdrl + list("movi", movi) + chunk("idx1", idx1));
  const char *tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vz_raster_bench_" +
                           std::to_string(w) + "x" + std::to_string(h) + ".avi";
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and its result counts
  // because buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && written ? path : std::string();
}

void BM_VideoFrame(benchmark::State &state) {
  const std::string path = RawYuvAvi(static_cast<int>(state.range(0)), 1080);
  LW32Avi avi;
  if (path.empty() || !avi.Open(XAString(path.c_str()))) {
    state.SkipWithError("cannot write or open the video");
    return;
  }
  int32_t n = 0;
  for (auto _ : state) {
    if (!avi.GetFrame(n)) state.SkipWithError("frame not read");
    benchmark::DoNotOptimize(avi.TakeFrameFile());
    // The frame's bytes are taken over in each turn, and n switches between 0 and 1, so no turn
    // asks for the frame just read.
    n = 1 - n;
  }
  avi.Close(false);
  std::remove(path.c_str());
}

}  // namespace

// The format appears in the results as its enum value: 0 for BMP, 1 for PNG, 2 for JPEG.
BENCHMARK(BM_ReadRaster)
    ->ArgNames({"format", "w", "h"})
    ->Args({kBmp, 640, 480})
    ->Args({kBmp, 2048, 2048})
    ->Args({kPng, 640, 480})
    ->Args({kPng, 2048, 2048})
    ->Args({kJpeg, 640, 480})
    ->Args({kJpeg, 2048, 2048})
    ->Unit(benchmark::kMillisecond);
// 2046: the front-end's limit (drawn at 1889 x 1417); 1024: halved to 944 x 708.
BENCHMARK(BM_PlayMetafile)->Arg(1024)->Arg(2046)->Unit(benchmark::kMillisecond);
// Registered even without the corpora; the run then reports the reason and plays nothing.
BENCHMARK(BM_PlayCorpusMetafile)->Unit(benchmark::kMillisecond);
// 1920: a multiple of 16; 1918: not (the scaler's last pixel group runs past the row).
BENCHMARK(BM_VideoFrame)->Arg(1920)->Arg(1918)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
