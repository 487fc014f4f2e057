// Trace planes, smoothing, threshold and the edge detector on small synthetic planes.
#include <cmath>
#include <vector>

#include "tests/tracer/tracer_test_support.h"

TEST(TracePlanes, LevelsToPixelsClampsAndCopiesStayInsideTheSize) {
  auto image = BlankImage(3, 1, 0, 0);
  image->Level(0, 0) = -5, image->Level(1, 0) = 300, image->Level(2, 0) = 77;
  image->LevelsToPixels();
  EXPECT_EQ(image->Pixel(0, 0), 0);
  EXPECT_EQ(image->Pixel(1, 0), 255);
  EXPECT_EQ(image->Pixel(2, 0), 77);

  auto small = BlankImage(10, 7, 5, 0);
  auto big = BlankImage(50, 50, 9, 0);
  big->CopyLevels(*small);
  EXPECT_EQ(big->width, 10);
  EXPECT_EQ(big->height, 7);
  EXPECT_EQ(big->Level(9, 6), 5);
  EXPECT_EQ(big->Level(10, 6), 9);
  EXPECT_EQ(big->Level(9, 7), 9);
}

TEST(TracePlanes, OverlayAndBorders) {
  auto target = BlankImage(3, 1, 50, 0);
  auto src = BlankImage(3, 1, 0, 0);
  src->Level(1, 0) = 255, src->Level(2, 0) = 1;
  target->OverlayLevels(*src, 1);
  EXPECT_EQ(target->Level(0, 0), 0);
  EXPECT_EQ(target->Level(1, 0), 255);
  EXPECT_EQ(target->Level(2, 0), 50);

  auto image = BlankImage(3, 3, 0, 0);
  image->Pixel(1, 1) = 77;
  image->ExtendPixelsBorder();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image->Pixel(x, y), 77);
  image->Level(1, 1) = 4;
  image->SetLevelsBorder(9);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image->Level(x, y), (x == 1 && y == 1) ? 4 : 9);
}

// The inner columns' words of a bit plane's row, made from the two bounds: bit by bit the same
// for every width a plane takes (the bounds fall on every bit of a word, on word edges, past the
// first word and into the last).
TEST(TracePlanes, InnerColumnWordsHoldExactlyTheInnerColumns) {
  for (int width = 1; width <= kTraceMaxSize; ++width) {
    uint64_t words[kTracePitchWords];
    InnerColumnWords(words, width);
    for (int x = 0; x < kTracePitch; ++x) {
      const bool inner = x >= 1 && x <= width - 2;
      ASSERT_EQ((words[x / 64] >> (x % 64) & 1) != 0, inner) << "width " << width << " x " << x;
    }
  }
}

TEST(Smoothing, KernelsOfTheWorkedExamples) {
  auto image = BlankImage(3, 3, 0, 0);
  image->MakeGaussKernel(1.0);
  ASSERT_EQ(image->gaussSize, 7);
  const int expected[7] = {1, 13, 61, 102, 61, 13, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(image->gaussKernel[i], expected[i]);
  EXPECT_EQ(image->gaussSum, 252);
  image->MakeGaussKernel(0.5);
  EXPECT_EQ(image->gaussSize, 5);
  EXPECT_EQ(image->gaussSum, 258);
  image->MakeGaussKernel(9.9);
  EXPECT_EQ(image->gaussSize, 11);
  EXPECT_EQ(image->gaussSum, 104);
  for (int i = 0; i < 11; ++i) {
    EXPECT_GE(image->gaussKernel[i], 9);
    EXPECT_LE(image->gaussKernel[i], 10);
  }
}

TEST(Smoothing, ConstantPictureStaysConstantAndSigmaZeroCopies) {
  LCvtCtx ctx;
  for (double sigma : {0.0, 0.5, 1.0, 2.0, 9.9}) {
    auto image = BlankImage(20, 13, 0, 93);
    image->GaussFilter(ctx, sigma);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(image->Level(x, y), 93) << sigma;
  }
}

TEST(Threshold, FixedAndAutomaticInversion) {
  LCvtCtx ctx;
  auto ramp = BlankImage(256, 1, 0, 0);
  for (int x = 0; x < 256; ++x) ramp->Level(x, 0) = x;
  ramp->Threshold(ctx, 0, true, false);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(ramp->Level(x, 0), 0);
  for (int x = 0; x < 256; ++x) ramp->Level(x, 0) = x;
  ramp->Threshold(ctx, 128, false, false);
  EXPECT_EQ(ramp->Level(127, 0), 0);
  EXPECT_EQ(ramp->Level(128, 0), 255);

  // A white page with a thin black line: the line is the ink.
  auto page = BlankImage(10, 10, 255, 0);
  for (int x = 0; x < 10; ++x) page->Level(x, 4) = 0;
  page->Threshold(ctx, 170, false, true);
  EXPECT_EQ(page->Level(3, 4), 255);
  EXPECT_EQ(page->Level(3, 3), 0);
}

// The page, the colour that fills the border, is never the ink: a light disk filling most of the
// picture on black is the ink, so no line runs along the picture's edge, whether the ink is traced
// by its outline or thinned. Where the disk fills most of the border it is the page, and the black
// corners are the ink. A grey page that is dark and light at once (169 under 170) leaves the disk
// lighter than it as the ink, and a disk that fills the border is the page over grey corners. Both
// threshold roads agree.
TEST(Threshold, AMarginAlongTheWholeBorderIsNotTheInk) {
  const struct {
    int radius;
    bool outline;
    bool diskIsInk;
    int page = 0, disk = 220;
  } cases[] = {{13, true, true},
               {19, true, false},
               {13, false, true},
               {13, true, true, 169, 210},
               {19, true, false, 169, 210}};
  for (const auto &c : cases) {
    LCvtCtx ctx;
    ctx.o_outline_en = c.outline;
    auto load = [&] {
      auto image = BlankImage(30, 30, 0, 0);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
          const int dx = x - 15, dy = y - 15;
          image->Pixel(x, y) = dx * dx + dy * dy <= c.radius * c.radius ? c.disk : c.page;
        }
      return image;
    };
    auto apart = load(), fused = load();
    apart->GaussFilter(ctx, 0.0);
    apart->Threshold(ctx, 170, false, true);
    ASSERT_TRUE(fused->BlurThreshold(ctx, 0.0, 170, false, true));
    fused->WriteListedLevels();
    for (const auto *image : {apart.get(), fused.get()}) {
      EXPECT_EQ(image->Level(15, 15), c.diskIsInk ? 255 : 0) << c.radius;
      EXPECT_EQ(image->Level(1, 1), c.diskIsInk ? 0 : 255) << c.radius;
    }
  }
}

// A transparent border's paper is the page whatever its share, but for a margin along a whole
// side, under a pixel deep, beside an opaque page of the other side (a white page rendered a
// fraction of a pixel short, its last row transparent on black paper): there the white page
// decides and the dark drawing stays the ink. Transparent corners beside a dark body, however
// thin, are paper: the body is the ink. Both threshold roads agree.
TEST(Threshold, ATransparentBordersPaperIsThePage) {
  const struct {
    const char *what;
    uint8_t page, paper, square;
    bool lastRow;  // the paper fills the last row, else the four corners
    bool squareIsInk;
  } cases[] = {{"a white page a row short", 255, 0, 0, true, true},
               {"a dark body with transparent corners", 30, 255, 230, false, false}};
  for (const auto &c : cases) {
    LCvtCtx ctx;
    int64_t transparent = 0;
    auto load = [&] {
      auto image = BlankImage(30, 30, 0, c.page);
      transparent = 0;
      // The picture lies in rows and columns 1 to 28 (the plane's border repeats it).
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
          const bool corner = (x < 3 || x > 26) && (y < 3 || y > 26);
          const bool paper = c.lastRow ? y >= 28 : corner;
          if (x >= 12 && x < 18 && y >= 12 && y < 18) image->Pixel(x, y) = c.square;
          if (paper) image->Pixel(x, y) = c.paper;
          transparent += paper && x >= 1 && x <= 28 && y >= 1 && y <= 28;
        }
      image->borderPaper = c.paper;
      image->paperPixels = transparent;
      return image;
    };
    auto apart = load(), fused = load();
    apart->GaussFilter(ctx, 0.0);
    apart->Threshold(ctx, 170, false, true);
    ASSERT_TRUE(fused->BlurThreshold(ctx, 0.0, 170, false, true));
    fused->WriteListedLevels();
    for (const auto *image : {apart.get(), fused.get()}) {
      EXPECT_EQ(image->Level(15, 15), c.squareIsInk ? 255 : 0) << c.what;
      EXPECT_EQ(image->Level(6, 6), c.squareIsInk ? 0 : 255) << c.what;
      if (!c.lastRow) {
        EXPECT_EQ(image->Level(1, 1), 0) << c.what;  // the paper
      }
    }
  }
}

TEST(Edges, StepEdgeGivesOneLineAndUniformGivesNone) {
  LCvtCtx ctx;
  auto image = BlankImage(22, 12, 0, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 11; x < 22; ++x) image->Pixel(x, y) = 255;
  ASSERT_TRUE(image->DetectEdges(ctx, 10, 200, true));
  for (int y = 1; y < 11; ++y) {
    int edges = 0;
    for (int x = 1; x < 21; ++x) edges += image->Pixel(x, y) == 255;
    EXPECT_EQ(edges, 1) << y;
  }

  auto uniform = BlankImage(12, 12, 0, 80);
  ASSERT_TRUE(uniform->DetectEdges(ctx, 10, 200, true));
  for (int y = 1; y < 11; ++y)
    for (int x = 1; x < 11; ++x) EXPECT_EQ(uniform->Pixel(x, y), 0);

  // No seed above high: candidates stay 128, nothing becomes 255.
  auto weak = BlankImage(22, 12, 0, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 11; x < 22; ++x) weak->Pixel(x, y) = 60;
  ASSERT_TRUE(weak->DetectEdges(ctx, 10, 200, true));
  int candidates = 0;
  for (int y = 1; y < 11; ++y)
    for (int x = 1; x < 21; ++x) {
      EXPECT_NE(weak->Pixel(x, y), 255);
      candidates += weak->Pixel(x, y) == 128;
    }
  EXPECT_GT(candidates, 0);
}

TEST(Smoothing, MatchesThePlainRenormalisedSums) {
  LCvtCtx ctx;
  for (double sigma : {0.5, 1.0, 2.0, 9.9}) {
    auto image = BlankImage(37, 23, 0, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        seed = seed * 1103515245u + 12345u;
        image->Pixel(x, y) = static_cast<uint8_t>(seed >> 24);
      }
    // The reference: both passes with the taps cut and renormalised everywhere.
    std::vector<int> source(37 * 23), horizontal(37 * 23), expected(37 * 23);
    for (int i = 0; i < 37 * 23; ++i) source[i] = image->Pixel(i % 37, i / 37);
    image->MakeGaussKernel(sigma);
    auto pass = [&](const std::vector<int> &in, std::vector<int> &out, bool across) {
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
          int sum = 0, weights = 0;
          for (int k = 0; k < image->gaussSize; ++k) {
            const int c = (across ? x : y) - image->gaussHalf + k;
            if (c < 0 || c >= (across ? 37 : 23)) continue;
            sum += image->gaussKernel[k] * in[across ? y * 37 + c : c * 37 + x];
            weights += image->gaussKernel[k];
          }
          out[y * 37 + x] = sum / weights;
        }
    };
    pass(source, horizontal, true);
    pass(horizontal, expected, false);
    image->GaussFilter(ctx, sigma);
    for (int i = 0; i < 37 * 23; ++i) {
      ASSERT_EQ(image->Level(i % 37, i / 37), expected[i]) << sigma << " at " << i;
      ASSERT_EQ(image->Pixel(i % 37, i / 37), horizontal[i]) << sigma << " at " << i;
    }
  }
}

// The fused blur and threshold against the two steps apart, on pictures that mix flat stretches
// (wider than 64 columns, some ending inside a block of 16) with noise and steps, and on slow
// waves of grey with a little noise (most windows clear of both bounds, some across one), on small
// pictures stretched by repeated rows and columns (runs of 1 to 7 equal rows, of many greys and
// of two, and dark noise beside paper in runs of rows, whose counts choose the polarity by a
// little), at widths on and off the multiples of 64; also the inner ink's runs it lists.
TEST(Threshold, FusedStepMatchesTheBlurThenTheThreshold) {
  LCvtCtx ctx;
  struct Size {
    int w, h;
  };
  for (const Size size :
       {Size{3, 3}, Size{66, 4}, Size{100, 12}, Size{130, 9}, Size{200, 41}, Size{257, 70}}) {
    for (int picture = 0; picture < 8; ++picture) {
      std::vector<uint8_t> grey(static_cast<size_t>(size.w) * size.h);
      // Runs of 1 to 7 equal rows, their lengths in an order that puts each beside short and long
      // ones.
      std::vector<int> sourceRow(static_cast<size_t>(size.h));
      for (int y = 0, run = 0; y < size.h; ++run)
        for (int k = 0; k < 1 + run * 3 % 7 && y < size.h; ++k) sourceRow[y++] = run;
      uint32_t seed = 777u + static_cast<uint32_t>(picture);
      for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x) {
          seed = seed * 1103515245u + 12345u;
          const uint8_t noise = static_cast<uint8_t>(seed >> 24);
          uint8_t v = noise;
          if (picture == 1) v = (x / 70 + y / 9) % 2 ? 255 : 20;  // flat blocks and steps
          if (picture == 2) v = (x > 80 && x < 150 && y > 5 && y < 30) ? noise : 250;
          if (picture == 3)
            v = static_cast<uint8_t>(128 + 110 * std::sin(x / 13.0) * std::cos(y / 5.0) +
                                     noise % 7);
          if (picture >= 4) {
            // Stretched: a source cell of 5 columns and of a run of rows.
            const uint32_t cell = (static_cast<uint32_t>(sourceRow[y]) * 2654435761u) ^
                                  (static_cast<uint32_t>(x / 5) * 40503u);
            v = static_cast<uint8_t>(cell >> 7);
            if (picture == 5) v = (cell >> 9) % 3 ? 240 : 160;
          }
          if (picture >= 6) {
            // Stretched dark noise (every window of it clear of both bounds, its rows' greys
            // unlike the next run's) beside plain paper: on a little more than half the width,
            // where the counts that choose the polarity lie close (each stretched row's dark
            // pixels must count wherever its classes come from); or on more of it but not on
            // every fourth run of rows, where a window's classes are those of the rows it holds.
            const uint32_t cell = (static_cast<uint32_t>(sourceRow[y]) * 2654435761u) ^
                                  (static_cast<uint32_t>(x / 5) * 40503u);
            const bool darkNoise =
                picture == 6 ? x < size.w * 11 / 20 : x < size.w * 18 / 25 && sourceRow[y] % 4 != 3;
            v = darkNoise ? static_cast<uint8_t>(static_cast<uint8_t>(cell >> 9) % 61) : 255;
          }
          grey[static_cast<size_t>(y) * size.w + x] = v;
        }
      for (const double sigma : {0.0, 0.02, 0.05, 0.3, 0.5, 1.0, 2.5}) {
        for (const bool autoInvert : {false, true}) {
          auto load = [&] {
            auto image = BlankImage(size.w, size.h, 7, 0);
            for (int y = 0; y < size.h; ++y)
              for (int x = 0; x < size.w; ++x)
                image->Pixel(x, y) = grey[static_cast<size_t>(y) * size.w + x];
            return image;
          };
          auto apart = load();
          apart->GaussFilter(ctx, sigma);
          apart->Threshold(ctx, 170, false, autoInvert);
          // Every instruction set the processor runs tests the windows alike.
          for (const auto words : {LTraceBitmap::ThinWords::kPlain, LTraceBitmap::ThinWords::kAvx2,
                                   LTraceBitmap::ThinWords::kAvx512}) {
            if (LTraceBitmap::BlurWordsRun(words) != words) continue;
            auto fused = load();
            fused->blurWords = words;
            ASSERT_TRUE(fused->BlurThreshold(ctx, sigma, 170, false, autoInvert));
            std::vector<LTraceRun> runs;
            for (int y = 1; y < size.h - 1; ++y)
              for (int x = 1; x < size.w - 1; ++x) {
                if (apart->Level(x, y) != 255) continue;
                if (x > 1 && apart->Level(x - 1, y) == 255)
                  runs.back().x1 = x;
                else
                  runs.push_back(LTraceRun{y, x, x});
              }
            const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) +
                                      " picture " + std::to_string(picture) + " sigma " +
                                      std::to_string(sigma) + " words " +
                                      std::to_string(static_cast<int>(words));
            // The ink's levels are left to a later step, the border's with the inside's: the
            // plane holds 0 until they are written.
            ASSERT_TRUE(fused->LevelsUnwritten()) << where;
            for (int y = 0; y < size.h; ++y)
              for (int x = 0; x < size.w; ++x)
                ASSERT_EQ(fused->Level(x, y), 0) << where << " at " << x << "," << y;
            // Written on request, or when the list is forgotten.
            if (autoInvert) {
              fused->WriteListedLevels();
            } else {
              fused->ForgetListed();
            }
            for (int y = 0; y < size.h; ++y)
              for (int x = 0; x < size.w; ++x)
                ASSERT_EQ(fused->Level(x, y), apart->Level(x, y))
                    << where << " at " << x << "," << y;
            ASSERT_EQ(fused->work.runs.size(), runs.size()) << where;
            for (size_t k = 0; k < runs.size(); ++k) {
              EXPECT_EQ(fused->work.runs[k].y, runs[k].y) << where;
              EXPECT_EQ(fused->work.runs[k].x0, runs[k].x0) << where;
              EXPECT_EQ(fused->work.runs[k].x1, runs[k].x1) << where;
            }
          }
        }
      }
    }
  }
}
