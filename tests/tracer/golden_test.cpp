// The traced pictures and stage images of synthetic and real bitmaps under many parameter sets,
// pinned as hashes. The tracer's steps are tuned for speed (bounding boxes, pixel lists, reused
// buffers); none of that may change a single bit of what it delivers. The pipeline steps the
// tracer calls at its end are left out (as raw as possible), so that their own changes do not
// show here.
//
// After a deliberate change of the tracer's results, run with VZ_PRINT_TRACE_HASHES=1 to print
// the new table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/bitmap/lhbitmap.h"
#include "picture/lpic.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/pngreader.h"
#include "picture/readers/tiffreader.h"
#include "tests/support/temp_dir.h"
#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_golden_test {

// Builds bitmaps from pixel formulas and corpus files, traces each under each parameter set, and
// compares 64-bit hashes of the results with a table. Trace makes a new context and tracer per
// run; the context folds stage images into one hash as the tracer hands them over, and PictureHash
// covers the finished picture and its boxes. The test runs each pair twice, with and without stage
// images, and walks the table with a single running index. Inputs, parameter sets and table rows
// must therefore stay in the same order.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  // Hashes the value's bytes as they lie in memory, so the type's width and the machine's byte
  // order are part of the result. Pass scalars only: a struct with padding would bring in bytes
  // that have no defined value.
  template <class T>
  void Add(T v) {
    Bytes(&v, sizeof v);
  }
};

// The size goes in first, so that two images with the same bytes in another shape differ. The
// pixels are taken as one byte each.
void HashBitmap(Hash &hash, const LHMemPtr &bitmap) {
  const auto *b = bitmap.As<LHBitmap>();
  hash.Add(b->width);
  hash.Add(b->height);
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  const auto *bytes = pixels.As<const uint8_t>();
  // The stride counts 16-bit words, hence the factor 2, and only the first width bytes of a row
  // are hashed, so the padding at its end cannot matter. With width 7 and stride 4, row 1 starts
  // at byte 8 and byte 7 is skipped.
  for (int y = 0; y < b->height; ++y)
    hash.Bytes(bytes + size_t{2} * static_cast<size_t>(b->stride) * y, b->width);
}

// Hashes every stage image (all are wanted) in the order they arrive.
class HashingCtx : public LCvtCtx {
 public:
  bool wantStages = true;
  Hash stages;
  bool WantsStageImage(int) override { return wantStages; }
  void OnStageImage(int stage, const LHMemPtr &image) override {
    // The stage number is hashed ahead of its image, so an image delivered under another number,
    // or in another order, changes the result.
    stages.Add(stage);
    HashBitmap(stages, image);
  }
};

// Takes the points field by field rather than as a block, which keeps any padding inside LPicPoint
// out of the hash. The values go in as bits, without rounding: even 0.0 and -0.0 count as
// different.
uint64_t PictureHash(bool ok, const LPic &pic, const LTraceBoxes &boxes) {
  Hash h;
  // The outcome of the trace is hashed too, so a trace that starts or stops failing shows even if
  // the points stay the same.
  h.Add(ok);
  h.Add(pic.pointCount);
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    h.Add(p.x);
    h.Add(p.y);
    h.Add(p.z);
    h.Add(p.color.r);
    h.Add(p.color.g);
    h.Add(p.color.b);
    h.Add(p.color.index);
    h.Add(p.blank);
    h.Add(p.repeatCount);
    h.Add(p.attributes);
  }
  for (double v : boxes.frameBox) h.Add(v);
  for (double v : boxes.boundsBox) h.Add(v);
  return h.h;
}

// ---- Inputs
// ---------------------------------------------------------------------------------------

// Line art with everything the steps act on: circles, crossing diagonals, a frame, a zig-zag, a
// "T", a ring, a thick blob with small holes (outline, hole filling), specks, a stroke with a
// one-pixel gap, grey anti-aliasing, and ink touching the picture's edge.
int32_t LineArt(int x, int y) {
  // The coordinates become doubles so that the distances below are not cut to whole pixels. The
  // shapes are laid out for a picture of 320 x 240.
  const double px = x, py = y;
  auto near = [](double d, double half) { return std::fabs(d) < half; };
  bool ink = false;
  // Three circles with centres at x = 80, 130 and 180 and radii 20, 26 and 32. The second and
  // third overlap, which gives crossings of curves.
  for (int k = 0; k < 3 && !ink; ++k)
    ink = near(std::hypot(px - 80 - 50 * k, py - 60) - 20 - 6 * k, 1.6);
  // The slope 0.75 is 240 / 320, so the lines run from corner to corner and cross at (160, 120).
  // The 1.2 is measured vertically: in column 160 the rows 119 to 121 are ink.
  ink = ink || near(py - px * 0.75, 1.2) || near(py - (240 - px * 0.75), 1.2);
  ink = ink || (x >= 5 && x < 315 && (near(py - 6, 1.5) || near(py - 233, 1.5)));
  ink = ink || (y >= 6 && y < 233 && (near(px - 6, 1.5) || near(px - 313, 1.5)));
  // The fmod term runs from 10 down to 0 and back within 20 columns, so the line swings between y
  // = 215 (x = 40) and y = 200 (x = 50).
  const double zig = 200 + 1.5 * std::fabs(std::fmod(px, 20.0) - 10);
  ink = ink || (x > 30 && x < 290 && near(py - zig, 1.2));
  ink = ink || (x >= 200 && x < 240 && y >= 150 && y < 154) ||
        (x >= 218 && x < 222 && y >= 150 && y < 185);
  ink = ink || near(std::hypot(px - 270, py - 150) - 14, 2.5);
  const bool blob = x >= 30 && x < 70 && y >= 140 && y < 180;
  // One hole of a single pixel and one of 2 x 2, so that hole filling meets two sizes.
  const bool hole = (x == 40 && y == 150) || (x >= 50 && x < 52 && y >= 160 && y < 162);
  ink = ink || (blob && !hole);
  ink = ink || (x == 120 && y == 170) || (x >= 130 && x < 132 && y == 172);
  // The stroke is two rows high, and column 130 is left out in both rows, so the gap cuts it
  // fully.
  ink = ink || (y >= 120 && y < 122 && x >= 100 && x < 160 && x != 130);
  ink = ink || (x == 0 && y > 100 && y < 140) || (y == 239 && x > 150);
  if (ink) return 0;
  // A grey halo around the circles.
  const double d = std::fabs(std::hypot(px - 130, py - 60) - 26);
  // Ink has already returned above, so grey is left only where the distance from the radius 26 of
  // the middle circle is at least 1.6 and below 3.
  if (d < 3) return 0x808080;
  return 0xFFFFFF;
}

// Coloured strokes on an off-white page.
int32_t Colours(int x, int y) {
  // The first match wins, so the order of these tests is the order of painting: where the
  // horizontal red bar crosses the blue one (x 20 to 23, y 10 to 13), the pixel is red.
  if (y >= 10 && y < 14 && x >= 5 && x < 150) return 0xE01010;
  if (x >= 20 && x < 24 && y >= 5 && y < 110) return 0x1010E0;
  if (std::fabs(std::hypot(x - 100.0, y - 70.0) - 25) < 2) return 0x10C010;
  if (x >= 60 && x < 64 && y >= 40 && y < 100) return 0xE01010;
  // Scatters single pixels of a slightly different paper tone, one in every 97 columns of a row
  // and shifted from row to row: row 0 has them at x = 0 and 97, row 1 at x = 12 and 109.
  if ((x * 7 + y * 13) % 97 == 0) return 0xF0F0E0;
  return 0xF8F8F0;
}

// Chooses the reader by the text after the last dot; whatever is neither .png nor .jpg goes to the
// TIFF reader. The name must contain a dot, since strcmp may not be given a null pointer. A read
// error is reported here but does not stop the test; the caller checks for a missing bitmap.
LHMemPtr ReadCorpus(const char *file) {
  const std::string path = vztest::CorpusPath(file);
  LHMemPtr bitmap;
  const char *dot = std::strrchr(file, '.');
  CError e;
  if (std::strcmp(dot, ".png") == 0) {
    LPngReader reader(false);
    e = reader.ReadFile(bitmap, path.c_str());
  } else if (std::strcmp(dot, ".jpg") == 0) {
    LJPegReader reader;
    e = reader.ReadFile(bitmap, path.c_str(), kTraceMaxPicture, kTraceMaxPicture);
  } else {
    LTiffReader reader;
    e = reader.ReadFile(bitmap, path.c_str());
  }
  EXPECT_FALSE(e.IsError()) << file;
  return bitmap;
}

// ---- Parameter sets
// --------------------------------------------------------------------------------

struct ParamSet {
  // Must equal the name in the table rows, and is printed unescaped into new rows, so it may not
  // hold quotes or backslashes.
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*set)(LCvtCtx &);
};

// Each entry changes only the options it names; the others keep what LCvtCtx starts with. A
// changed default there can therefore move the hashes of many rows, not just those of "default".
const ParamSet kParams[] = {
    {"default", [](LCvtCtx &) {}},
    {"dm", [](LCvtCtx &c) { c.o_trace_with_dm = true; }},
    {"bridges", [](LCvtCtx &c) { c.o_trace_mode = 1; }},
    {"edges", [](LCvtCtx &c) { c.o_cedge = true; }},
    {"thinnings",
     [](LCvtCtx &c) {
       c.o_thin_xforce = true;
       c.o_thin_xforce_passes = 2;
       c.o_thin_manzanera = true;
     }},
    {"early xforce, no gaps",
     [](LCvtCtx &c) {
       c.o_thin_xforce = true;
       c.o_thin_xforce_late = false;
       c.o_fill_gaps = false;
     }},
    {"plain",
     [](LCvtCtx &c) {
       c.o_gaussian_en = false;
       c.o_auto_invers = false;
       c.o_invers = false;
       c.o_thresh = 100;
       c.o_outline = 3;
       c.o_fgnoise = 5;
       c.o_bgnoise = 9;
     }},
    {"no cleanup, aspect",
     [](LCvtCtx &c) {
       c.o_gaussian = 1.7;
       c.o_fgnoise_en = false;
       c.o_bgnoise_en = false;
       c.o_outline_en = false;
       c.o_aspect_en = true;
       c.o_aspect_x = -3;
       c.o_auto_maximize = true;
     }},
    {"colour",
     [](LCvtCtx &c) {
       // This option also makes Trace create the second LTraceBitmap, which the other sets run
       // without.
       c.o_trace_multipass_color_mode = true;
       c.o_trace_with_dm = true;
     }},
    {"colour hsv",
     [](LCvtCtx &c) {
       c.o_trace_multipass_color_mode = true;
       c.o_trace_color_hsv_mode = true;
       c.o_trace_color_min_block_hsv = true;
       c.o_trace_color_min_pixels = 8;
     }},
};

struct TraceRun {
  uint64_t picture, stages;
};

// Runs one whole trace with its own context, tracer and picture. The options must be set before
// LoadBitmap, which already receives the context, and the stage hash is read only once the trace
// has returned.
TraceRun Trace(const LHMemPtr &bitmap, const ParamSet &params, bool wantStages) {
  HashingCtx ctx;
  ctx.o_as_raw_as_possible = true;
  // Runs after the raw option is set, so a parameter set could switch that option off again; none
  // of them does.
  params.set(ctx);
  ctx.wantStages = wantStages;
  auto t = LTraceBitmap::Make();
  std::unique_ptr<LTraceBitmap> c;
  if (ctx.o_trace_multipass_color_mode) c = LTraceBitmap::Make();
  // An ASSERT cannot be used in a function that returns a value, so a failed load is reported and
  // the run goes on.
  EXPECT_TRUE(t->LoadBitmap(ctx, bitmap, c.get()));
  LPic pic;
  LTraceBoxes boxes;
  // The result is kept for the hash instead of being expected true.
  const bool ok = TraceBitmapInto(ctx, *t, c.get(), pic, boxes);
  return TraceRun{PictureHash(ok, pic, boxes), ctx.stages.h};
}

// One row of the table, found by position; the two names serve only to check that the row belongs
// to the pair being traced.
struct Expected {
  const char *input;
  const char *params;
  uint64_t picture, stages;
};

// clang-format off
const std::vector<Expected> kExpected = {
    {"line art", "default", 0x2c10623900a5892dull, 0x4d0ab49194bce175ull},
    {"line art", "dm", 0xe78fc6e641b3f173ull, 0x8aecab78addf4f89ull},
    {"line art", "bridges", 0xa23575c9bc6540f1ull, 0x2a8c1c4cc1b05aa9ull},
    {"line art", "edges", 0x4c0532a9d88bf7c3ull, 0x4bed127a65fb2566ull},
    {"line art", "thinnings", 0xb62b5c816a9ba8ffull, 0x44af6b92eca08d05ull},
    {"line art", "early xforce, no gaps", 0x717265d4a6f29efaull, 0xe34071968fe79a88ull},
    {"line art", "plain", 0xef9fb2a58965da59ull, 0x34c9b2c275e38505ull},
    {"line art", "no cleanup, aspect", 0xe5ffaee2cff6c932ull, 0xd12a25b2c3e59653ull},
    {"line art", "colour", 0xc73dbb0524e6ea4bull, 0xbf0e15582b52e690ull},
    {"line art", "colour hsv", 0xad4d7a3b267bcf99ull, 0x9e91f3502a8aa182ull},
    {"colours", "default", 0x7a2116ff7ff46c38ull, 0xcaeb2692a456beb5ull},
    {"colours", "dm", 0x19e232ded84dfe85ull, 0x6c194b761c147942ull},
    {"colours", "bridges", 0x20da71d140c36909ull, 0xcb9aa70da187b0e2ull},
    {"colours", "edges", 0xd85dacc3576e667cull, 0xaa02a3ea35281dd0ull},
    {"colours", "thinnings", 0x51acb3a9f399a2c0ull, 0x00afc67c6abe0f54ull},
    {"colours", "early xforce, no gaps", 0xdcaeb20b2bb81d8dull, 0x6068d4fc1784e666ull},
    {"colours", "plain", 0xeb2781315e13475full, 0xca8051be7b6faedcull},
    {"colours", "no cleanup, aspect", 0x477cad4574dcb65cull, 0xe36f9b6c969601dfull},
    {"colours", "colour", 0xeae01a30dcbb7c6full, 0xd32f88d4bf7d4aebull},
    {"colours", "colour hsv", 0xf1f299780ad0be3bull, 0xca9f49887c5450fbull},
    {"pngsuite basn2c08", "default", 0x0b365411bed137d1ull, 0x2e7d7e44992f1788ull},
    {"pngsuite basn2c08", "dm", 0x0b365411bed137d1ull, 0x3610a4e6965dc3cdull},
    {"pngsuite basn2c08", "bridges", 0x0b365411bed137d1ull, 0x9e7254fed473e2adull},
    {"pngsuite basn2c08", "edges", 0x5fae6da7116edda6ull, 0x2790a01a147c3734ull},
    {"pngsuite basn2c08", "thinnings", 0x5fae6da7116edda6ull, 0xb82d0d9e77d58a6bull},
    {"pngsuite basn2c08", "early xforce, no gaps", 0xdc3d1aadff898038ull, 0x041413351c6bd613ull},
    {"pngsuite basn2c08", "plain", 0x7528f3d62f701e89ull, 0xe030c1a4bec9ecffull},
    {"pngsuite basn2c08", "no cleanup, aspect", 0xeb8eb892f27da3a6ull, 0x75b6f162201859d0ull},
    {"pngsuite basn2c08", "colour", 0x0b365411bed137d1ull, 0x3610a4e6965dc3cdull},
    {"pngsuite basn2c08", "colour hsv", 0xc172cb0244b86119ull, 0x69876e274660776bull},
    {"jpeg testorig", "default", 0xfe98ee764d1f4994ull, 0xeccda2b2a2cd8361ull},
    {"jpeg testorig", "dm", 0xc6fda91c8d21c258ull, 0xe00265c62a014e1bull},
    {"jpeg testorig", "bridges", 0x01853cdabeeb4746ull, 0xd5f6e40c184deb9bull},
    {"jpeg testorig", "edges", 0x9e00f0e127b33828ull, 0x69cb4be32c76b207ull},
    {"jpeg testorig", "thinnings", 0xb82b76c29bd4b501ull, 0xc0ac83f4904e5d2aull},
    {"jpeg testorig", "early xforce, no gaps", 0x8677b0e486390c08ull, 0x0f63d7bc8a0045faull},
    {"jpeg testorig", "plain", 0x0a774042a79898e3ull, 0x8009c0aaeb32e436ull},
    {"jpeg testorig", "no cleanup, aspect", 0x922280c70a6e62e8ull, 0x94e6c96a0540617bull},
    {"jpeg testorig", "colour", 0x91cb7d4696ae0d79ull, 0x9f231ee0bfe6ba14ull},
    {"jpeg testorig", "colour hsv", 0xa89556190251da73ull, 0xc22887480abe5a17ull},
    {"svg path M-C-S", "default", 0xb53c74f75dceb33dull, 0x7a2ab4ce2a569581ull},
    {"svg path M-C-S", "dm", 0xb53c74f75dceb33dull, 0xb41e68fbca4da0c8ull},
    {"svg path M-C-S", "bridges", 0xb53c74f75dceb33dull, 0xb41e68fbca4da0c8ull},
    {"svg path M-C-S", "edges", 0x996d6bfc95ad856full, 0x7c38a2a003189857ull},
    {"svg path M-C-S", "thinnings", 0x5fae6da7116edda6ull, 0x3e2b540784a6555bull},
    {"svg path M-C-S", "early xforce, no gaps", 0x7c3d0dbaa2dc2055ull, 0xcc9207e23573cb24ull},
    {"svg path M-C-S", "plain", 0x6b217888e31aa42aull, 0xfaa35c18461d0ab2ull},
    {"svg path M-C-S", "no cleanup, aspect", 0xe167c0ac24aef773ull, 0xb44fc91db446cfe8ull},
    {"svg path M-C-S", "colour", 0x2f6c818f9e10f141ull, 0x7eabce2d44bd73eeull},
    {"svg path M-C-S", "colour hsv", 0x565abc4543ea3494ull, 0x5f2a89a89ee84b11ull},
    {"svg miter", "default", 0xbb20ad95269d8534ull, 0x79681ddd520b0d26ull},
    {"svg miter", "dm", 0xe4f209fde16528b9ull, 0xad802f92ad4dac35ull},
    {"svg miter", "bridges", 0xd0c578ef6b8319f7ull, 0x62576e19a5aa5935ull},
    {"svg miter", "edges", 0x700d2efa2b109279ull, 0x0f3b53f8652f3265ull},
    {"svg miter", "thinnings", 0x5fae6da7116edda6ull, 0xfe976274bdba45b8ull},
    {"svg miter", "early xforce, no gaps", 0xbf0b8e2b27867d27ull, 0xc260ca26ce8c28a2ull},
    {"svg miter", "plain", 0x0141a5aa1fc6aaf7ull, 0x2097fe8272434ca2ull},
    {"svg miter", "no cleanup, aspect", 0x110769d160cb7f76ull, 0x4ea55cb376c07081ull},
    {"svg miter", "colour", 0xd85eb102f86bcceeull, 0xe3d57b5badc5ca3eull},
    {"svg miter", "colour hsv", 0xdbf38995cf8818ceull, 0x7e7cabd5795a1517ull},
    {"tiff palette", "default", 0xe72b5a8eb1f12e66ull, 0x3c805c9304d6bb56ull},
    {"tiff palette", "dm", 0x28d6da4ae0f72302ull, 0x3d3c79f055eabdf6ull},
    {"tiff palette", "bridges", 0xa1254ce5dab6335dull, 0x900cd1e3c4ba6f16ull},
    {"tiff palette", "edges", 0xcf78fdfc48eb539full, 0x0aa16f1c417e4e60ull},
    {"tiff palette", "thinnings", 0xee244609804bf6acull, 0x67578001787c44e8ull},
    {"tiff palette", "early xforce, no gaps", 0x944de6e4af41c358ull, 0xdc2e5c08d19da2b2ull},
    {"tiff palette", "plain", 0xec44b8f411d5abefull, 0x190807a8d8a8503full},
    {"tiff palette", "no cleanup, aspect", 0x5e6e04751f7b9f33ull, 0x0d7dbce6c85adab9ull},
    {"tiff palette", "colour", 0xf2e66e65162b2de2ull, 0x176ed9e9ba813e5bull},
    {"tiff palette", "colour hsv", 0xbf2e44627c7a43e9ull, 0xb35107889ab054caull},
};
// clang-format on

TEST(TraceGolden, PicturesAndStageImagesStayBitIdentical) {
  const struct {
    const char *name;
    LHMemPtr bitmap;
  } inputs[] = {
      {"line art", RgbBitmap(320, 240, LineArt)},
      {"colours", RgbBitmap(160, 120, Colours)},
      {"pngsuite basn2c08", ReadCorpus("png/pngsuite/basn2c08.png")},
      {"jpeg testorig", ReadCorpus("jpeg/libjpeg-turbo/testorig.jpg")},
      {"svg path M-C-S", ReadCorpus("svg/resvg-test-suite/shapes/path/M-C-S.png")},
      {"svg miter", ReadCorpus("svg/resvg-test-suite/painting/stroke-linejoin/miter.png")},
      {"tiff palette", ReadCorpus("tiff/libtiff/palette-1c-8b.tiff")},
  };
  // Only the presence of the variable counts, so setting it to 0 also prints.
  const bool print = std::getenv("VZ_PRINT_TRACE_HASHES") != nullptr;
  size_t next = 0;
  for (const auto &input : inputs) {
    ASSERT_FALSE(input.bitmap.IsNone()) << input.name;
    for (const ParamSet &params : kParams) {
      // Both hashes compared with the table come from this run. The second run serves only for the
      // comparison of the pictures.
      const TraceRun withStages = Trace(input.bitmap, params, true);
      const TraceRun plain = Trace(input.bitmap, params, false);
      // Making the stage images never changes the picture.
      EXPECT_EQ(withStages.picture, plain.picture) << input.name << " / " << params.name;
      if (print) {
        // Prints a row in the form the table takes. The hashes are padded to 16 digits, so one
        // that begins with zeros keeps its width.
        std::printf("    {\"%s\", \"%s\", 0x%016llxull, 0x%016llxull},\n", input.name, params.name,
                    static_cast<unsigned long long>(withStages.picture),
                    static_cast<unsigned long long>(withStages.stages));
        // Skips the comparison, so the index stays at 0 while printing and an outdated table
        // cannot stop the run.
        continue;
      }
      // Guards the access below: with more pairs than rows the test ends here instead of reading
      // past the table.
      ASSERT_LT(next, kExpected.size());
      const Expected &e = kExpected[next++];
      // A row that was moved or left out shows up as a wrong name, which tells it apart from a
      // changed result.
      EXPECT_STREQ(e.input, input.name);
      EXPECT_STREQ(e.params, params.name);
      EXPECT_EQ(withStages.picture, e.picture) << input.name << " / " << params.name;
      EXPECT_EQ(withStages.stages, e.stages) << input.name << " / " << params.name;
    }
  }
  if (!print) {
    // Finds rows left over after an input or parameter set was removed. Seven inputs with ten sets
    // each need exactly 70 rows.
    EXPECT_EQ(next, kExpected.size());
  }
}

}  // namespace file_golden_test
}  // namespace
