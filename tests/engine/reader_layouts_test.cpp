// The same pixels give the same picture whatever the file holds them: small pictures written by
// ImageMagick as PNG, BMP, GIF, JPEG and TIFF in many layouts (tests/fixtures/layouts), each read
// through the engine's road for its format, must give the pixels libpng decodes from the source
// PNG (JPEG within its rounding), and their traces must lie on the source's trace.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/picturecoverage.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/bitmap/transparency.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_reader_layouts_test {

namespace fs = std::filesystem;

fs::path LayoutsFolder() {
  return fs::path(vztest::FixturePath("layouts"));
}

// Blue, green, red, alpha rows of w x h pixels.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
  const uint8_t *At(int x, int y) const {
    return bgra.data() + 4 * (static_cast<size_t>(y) * w + x);
  }
};

// The picture as libpng's simplified reader gives it: 8-bit colours, alpha not premultiplied.
Pixels DecodePng(const std::string &bytes) {
  Pixels p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return p;
  image.format = PNG_FORMAT_BGRA;
  p.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.bgra.data(), 0, nullptr)) return Pixels();
  p.w = static_cast<int>(image.width);
  p.h = static_cast<int>(image.height);
  return p;
}

// The source's pixels laid on the paper the readers choose for its transparent ones
// (transparency.h), the alpha byte left 255 where the source is opaque.
Pixels OnPaper(const Pixels &source) {
  ContentTone tone;
  tone.AddPixels(source.bgra.data(), int64_t{source.w} * source.h);
  const unsigned paper = tone.Light() ? 0 : 255;
  Pixels out = source;
  for (size_t i = 0; i < out.bgra.size(); i += 4) {
    const unsigned a = out.bgra[i + 3];
    for (int k = 0; k < 3; ++k)
      out.bgra[i + k] = static_cast<uint8_t>((out.bgra[i + k] * a + paper * (255 - a) + 127) / 255);
  }
  return out;
}

// A bitmap's pixels as blue, green, red and its fourth byte.
Pixels BitmapPixels(const LHMemPtr &bitmap) {
  Pixels p;
  if (bitmap.IsNone()) return p;
  const LHMemPtr rgb = bitmap.As<LHBitmap>()->ToRgb32();
  if (rgb.IsNone()) return p;
  const auto &b = *rgb.As<LHBitmap>();
  const LHMemPtr block(LHMem::FromHandle(b.pixels));
  const auto *bytes = block.As<const uint8_t>();
  p.w = b.width;
  p.h = b.height;
  p.bgra.resize(size_t{4} * p.w * p.h);
  for (int y = 0; y < p.h; ++y)
    std::memcpy(p.bgra.data() + size_t{4} * p.w * static_cast<size_t>(y),
                bytes + size_t{2} * static_cast<size_t>(b.stride) * static_cast<size_t>(y),
                size_t{4} * p.w);
  return p;
}

// Keeps the bitmap the reader delivered (stage image 1); the controller is absent (nothing leaves
// the loopback network).
class ReadCtx : public LCvtCtx {
 public:
  ReadCtx() {
    (void)dspsim::UseLoopbackNetwork();
    o_dsp_addr_or_name = "127.0.0.109";
  }
  LHMemPtr read;
  bool WantsStageImage(int stage) override { return stage == 1; }
  void OnStageImage(int, const LHMemPtr &image) override { read = image; }
};

struct Import {
  bool ok = false;
  std::string error;
  Pixels pixels;
  LPic traced;
};

// Reads and traces the file through the engine's road for its format.
Import ImportFile(const fs::path &file) {
  const std::string bytes = vztest::FileBytes(file.string());
  const XAString data = BytesAsString(bytes.data(), static_cast<int>(bytes.size()));
  ReadCtx ctx;
  LDxfParser engine(&ctx, nullptr);
  ctx.error.Clear();  // the absent controller
  const std::string ext = file.extension().string();
  const std::string name = file.filename().string();
  Import result;
  if (ext == ".png") {
    result.ok = engine.ImportPng(name.c_str(), data);
  } else if (ext == ".gif") {
    result.ok = engine.ImportGif(name.c_str(), data);
  } else if (ext == ".jpg") {
    result.ok = engine.ImportJpeg(name.c_str(), data);
  } else if (ext == ".bmp") {
    result.ok = engine.ImportBmp(name.c_str(), data);
  } else {
    result.ok = engine.ImportTiff(name.c_str(), data);
  }
  result.error = ctx.error.GetErrorText().Text();
  result.pixels = BitmapPixels(ctx.read);
  result.traced.Assign(engine.pic);
  return result;
}

// The largest difference of a colour component, and the number of pixels that differ by more than
// `tolerance`.
struct Difference {
  int largest = 0;
  int pixels = 0;
  int x = -1, y = -1;     // the first such pixel
  int got = 0, want = 0;  // its colours, 0xRRGGBB
};

Difference Compare(const Pixels &got, const Pixels &want, int tolerance) {
  Difference d;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) {
      const uint8_t *g = got.At(x, y), *w = want.At(x, y);
      int worst = 0;
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(g[k] - w[k]));
      d.largest = std::max(d.largest, worst);
      // Composition over the paper rounds its own way in each reader: libtiff premultiplies first,
      // and libpng composes 16-bit samples (the paper of a 16-bit PNG is 254, 254, 253).
      const int allowed = w[3] == 255 ? tolerance : std::max(tolerance, 2);
      if (worst > allowed && d.pixels++ == 0) {
        d.x = x, d.y = y;
        d.got = g[2] << 16 | g[1] << 8 | g[0];
        d.want = w[2] << 16 | w[1] << 8 | w[0];
      }
    }
  return d;
}

// The share of a's lit lines within 3 pixels of b's lit lines, at 1000 pixels wide.
double NearShare(const LPic &a, const LPic &b) {
  // The trace spans -1..1 across the picture's wider side; the coverage measure's closeness
  // (0.01) becomes 3 pixels of 1000 there.
  const double scale = 0.01 / (3.0 * 2 / 1000);
  LPic sa(a), sb(b);
  sa.Scale(scale);
  sb.Scale(scale);
  const LImportedLines lines(sa, LCoverageFrame(), LDrawnMoves());
  if (!lines.Draws()) return 0;
  return MeasureCoverage(lines, sb).share;
}

int LitRuns(const LPic &pic) {
  int runs = 0;
  bool lit = false;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (!pic.pointData[i].blank && !lit) ++runs;
    lit = !pic.pointData[i].blank;
  }
  return runs;
}

// Layouts a reader cannot read: refused, with a text that names the layout.
const struct Refused {
  const char *file;
  const char *error;
} kRefused[] = {
    {"refused.cmyk16.tif",
     "Read error: TIFF images of this layout cannot be read (16-bit CMYK, 4 samples per pixel)!\n"
     "TIFF: Sorry, can not handle image"},
    {"refused.float16.tif",
     "Read error: TIFF images of this layout cannot be read (16-bit floating-point grey, 1 "
     "sample per pixel)!\nTIFF: Sorry, can not handle images with IEEE floating-point samples"},
    {"refused.float32.tif",
     "Read error: TIFF images of this layout cannot be read (32-bit floating-point grey, 1 "
     "sample per pixel)!\nTIFF: Sorry, can not handle images with 32-bit samples"},
    {"refused.grey12.tif",
     "Read error: TIFF images of this layout cannot be read (12-bit grey, 1 sample per pixel)!\n"
     "TIFF: Sorry, can not handle images with 12-bit samples"},
    {"refused.int32.tif",
     "Read error: TIFF images of this layout cannot be read (32-bit grey, 1 sample per pixel)!\n"
     "TIFF: Sorry, can not handle images with 32-bit samples"},
};

// Every file of the folder: SOURCE.png is a source picture, SOURCE.LAYOUT.EXT the same pixels in
// another format or layout (make_layouts.sh); refused.LAYOUT.EXT a layout a reader refuses.
TEST(ReaderLayouts, TheSamePixelsGiveTheSamePicture) {
  struct Source {
    Pixels want;  // what every reader must deliver
    Import png;   // the source read and traced through the PNG road
  };
  std::map<std::string, Source> sources;
  std::vector<fs::path> copies;
  for (const fs::directory_entry &entry : fs::directory_iterator(LayoutsFolder())) {
    const fs::path &p = entry.path();
    const std::string name = p.filename().string();
    if (p.extension() == ".sh" || p.extension() == ".md") continue;
    if (name.find('.') == name.rfind('.') && p.extension() == ".png") {
      Source &s = sources[p.stem().string()];
      const Pixels decoded = DecodePng(vztest::FileBytes(p.string()));
      ASSERT_GT(decoded.w, 0) << name;
      s.want = OnPaper(decoded);
      s.png = ImportFile(p);
      ASSERT_TRUE(s.png.ok) << name << ": " << s.png.error;
      ASSERT_EQ(s.png.pixels.w, decoded.w) << name;
      ASSERT_EQ(s.png.pixels.h, decoded.h) << name;
      EXPECT_EQ(Compare(s.png.pixels, s.want, 0).pixels, 0) << name;
    } else {
      copies.push_back(p);
    }
  }
  ASSERT_GE(sources.size(), 5u);
  ASSERT_GE(copies.size(), 50u);
  std::sort(copies.begin(), copies.end());
  size_t refused = 0;
  for (const fs::path &p : copies) {
    const std::string name = p.filename().string();
    SCOPED_TRACE(name);
    if (name.compare(0, 8, "refused.") == 0) {
      const auto *r = std::find_if(std::begin(kRefused), std::end(kRefused),
                                   [&](const Refused &c) { return name == c.file; });
      ASSERT_NE(r, std::end(kRefused));
      const Import got = ImportFile(p);
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.error, r->error);
      EXPECT_EQ(got.traced.pointCount, 0);
      ++refused;
      continue;
    }
    const auto s = sources.find(name.substr(0, name.find('.')));
    ASSERT_NE(s, sources.end());
    const Import got = ImportFile(p);
    ASSERT_TRUE(got.ok) << got.error;
    const Pixels &want = s->second.want;
    ASSERT_EQ(got.pixels.w, want.w);
    ASSERT_EQ(got.pixels.h, want.h);
    const bool jpeg = p.extension() == ".jpg";
    // Quality 100 without chroma subsampling keeps every component within 4 of the source.
    const Difference d = Compare(got.pixels, want, jpeg ? 4 : 0);
    EXPECT_EQ(d.pixels, 0) << "the first at " << d.x << ", " << d.y << " is " << std::hex << d.got
                           << " for " << d.want << std::dec << "; largest difference " << d.largest;
    const LPic &ref = s->second.png.traced;
    const double near = NearShare(got.traced, ref), covered = NearShare(ref, got.traced);
    EXPECT_GE(near, 0.95) << LitRuns(got.traced) << " runs against the PNG's " << LitRuns(ref);
    EXPECT_GE(covered, 0.95) << LitRuns(got.traced) << " runs against the PNG's " << LitRuns(ref);
  }
  EXPECT_EQ(refused, std::size(kRefused));
}

}  // namespace file_reader_layouts_test
}  // namespace
