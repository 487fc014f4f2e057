// The threshold's classes of drawings of two greys, made by words, against the general road.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

namespace {
namespace file_blur_classes_test {

struct Size {
  int w, h;
};

// A random image of the greys a and b: each row has its own density of b, so that rows and
// words of one grey occur beside mixed ones. With third >= 0, one pixel of the last row holds it.
std::vector<uint8_t> TwoGreys(Size size, uint8_t a, uint8_t b, unsigned seed, int third = -1) {
  std::mt19937 random(seed);
  const double densities[] = {0.0, 0.02, 0.5, 0.97, 1.0};
  std::vector<uint8_t> grey(static_cast<size_t>(size.w) * size.h);
  for (int y = 0; y < size.h; ++y) {
    const double p = densities[random() % 5];
    std::bernoulli_distribution isB(p);
    for (int x = 0; x < size.w; ++x)
      grey[static_cast<size_t>(y) * size.w + x] = isB(random) ? b : a;
  }
  if (third >= 0) grey[grey.size() - 1 - random() % size.w] = static_cast<uint8_t>(third);
  return grey;
}

std::unique_ptr<LTraceBitmap> Load(Size size, const std::vector<uint8_t> &grey, bool byWords) {
  auto image = LTraceBitmap::Make();
  EXPECT_TRUE(image);
  image->width = size.w;
  image->height = size.h;
  image->blurClassesByWords = byWords;
  for (int y = 0; y < size.h; ++y)
    for (int x = 0; x < size.w; ++x) {
      image->Pixel(x, y) = grey[static_cast<size_t>(y) * size.w + x];
      image->Level(x, y) = 77;
    }
  return image;
}

// Both roads on the same image: levels and listed runs must agree for every polarity (the light
// class, the dark class, and the one the counts choose).
void ExpectSameRoads(Size size, const std::vector<uint8_t> &grey, double sigma, int thresh,
                     const std::string &where) {
  LCvtCtx ctx;
  for (const int mode : {0, 1, 2}) {
    auto words = Load(size, grey, true), general = Load(size, grey, false);
    const bool invert = mode == 1, autoInvert = mode == 2;
    ASSERT_TRUE(words->BlurThreshold(ctx, sigma, thresh, invert, autoInvert));
    ASSERT_TRUE(general->BlurThreshold(ctx, sigma, thresh, invert, autoInvert));
    const std::string at = where + " mode " + std::to_string(mode);
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x)
        ASSERT_EQ(words->Level(x, y), general->Level(x, y)) << at << " at " << x << "," << y;
    ASSERT_EQ(words->work.runs.size(), general->work.runs.size()) << at;
    for (size_t k = 0; k < words->work.runs.size(); ++k) {
      EXPECT_EQ(words->work.runs[k].y, general->work.runs[k].y) << at;
      EXPECT_EQ(words->work.runs[k].x0, general->work.runs[k].x0) << at;
      EXPECT_EQ(words->work.runs[k].x1, general->work.runs[k].x1) << at;
    }
  }
}

TEST(BlurClasses, TwoGreysByWordsMatchTheGeneralRoad) {
  const uint8_t pairs[][2] = {{0, 255}, {255, 0}, {0, 1}, {100, 101}, {3, 250}};
  const int thresholds[] = {0, 1, 127, 170, 254, 255};
  const Size sizes[] = {{1, 1},  {2, 3},   {3, 2},   {3, 3},    {63, 5}, {64, 4},
                        {65, 6}, {127, 9}, {128, 3}, {2046, 4}, {5, 70}};
  unsigned seed = 1;
  for (const auto &pair : pairs)
    for (const int thresh : thresholds)
      for (const Size size : sizes)
        for (const double sigma : {0.5, 0.3}) {
          const std::string where = std::to_string(pair[0]) + "/" + std::to_string(pair[1]) +
                                    " threshold " + std::to_string(thresh) + " " +
                                    std::to_string(size.w) + "x" + std::to_string(size.h) +
                                    " sigma " + std::to_string(sigma);
          ExpectSameRoads(size, TwoGreys(size, pair[0], pair[1], seed++), sigma, thresh, where);
          if (testing::Test::HasFatalFailure()) return;
        }
}

// One grey alone, and a third grey met only in the last row (after the rows above were made by
// words), take the same classes as the general road.
TEST(BlurClasses, OneGreyAndALateThirdGreyMatchTheGeneralRoad) {
  const Size sizes[] = {{65, 7}, {200, 40}};
  unsigned seed = 100;
  for (const Size size : sizes)
    for (const int thresh : {1, 170, 255}) {
      const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) +
                                " threshold " + std::to_string(thresh);
      ExpectSameRoads(size, TwoGreys(size, 40, 40, seed++), 0.5, thresh, where + " one grey");
      ExpectSameRoads(size, TwoGreys(size, 0, 255, seed++, 128), 0.5, thresh, where + " third");
      if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace file_blur_classes_test
}  // namespace
