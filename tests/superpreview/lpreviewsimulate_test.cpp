/*
 * Checks how Simulate turns the words of a preview image into samples with position, colour,
 * intensity and speed. Images come either from a picture through FromPic or from raw words through
 * MakeSimImage, which gives a test exact control over delays and ramps. Interpret runs the
 * simulation into a buffer and cuts it to the returned count. The cases go from plain playback
 * through colour delay and intensity ramps to output limits and extreme settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "picture/lpic.h"
#include "superpreview/recording/lpreviewimage.h"
#include "superpreview/recording/lpreviewparams.h"
#include "tests/support/picture_test_support.h"

namespace {
namespace file_lpreviewsimulate_test {

// Copies the words in unchecked, so the list must fit the image's word array.
std::unique_ptr<LLaserPreviewImage> MakeSimImage(const std::vector<uint32_t> &words) {
  auto image = std::make_unique<LLaserPreviewImage>();
  for (uint32_t w : words) image->words[image->count++] = w;
  return image;
}

std::vector<LLaserPreviewSample> Interpret(const LLaserPreviewImage &image,
                                           const LLaserPreviewSimulation &settings,
                                           LLaserPreviewImageInfo *info = nullptr, int max = 4096,
                                           uint8_t *rate = nullptr) {
  std::vector<LLaserPreviewSample> samples(max);
  // The buffer has its full size before the call and shrinks to the number of samples written
  // afterwards.
  samples.resize(image.Simulate(samples.data(), max, info, settings, rate));
  return samples;
}

TEST(FrameInterpreter, LitPointsWithoutSimulation) {
  LPic pic;
  for (int i = 0; i < 100; ++i)
    pic.AddPoint(LPicPoint(0.5, 0.25, 0, vztest::Colour(255, 255, 255)));
  auto image = std::make_unique<LLaserPreviewImage>();
  image->FromPic(pic, 0, 30000, 0, 0, 0, 0, 0);
  LLaserPreviewImageInfo info;
  uint8_t rate = 0;
  auto s = Interpret(*image, LLaserPreviewSimulation(), &info, 4096, &rate);
  ASSERT_EQ(s.size(), 100u);
  // The first sample is dark although its point is lit; light starts with the second.
  EXPECT_EQ(s[0].blank, 1);
  EXPECT_EQ(s[0].intensityEnd, 0.0f);
  for (size_t i = 0; i < s.size(); ++i) {
    // Coordinates are cut, not rounded: 0.5 * 32767 is 16383.5 and 0.25 * 32767 is 8191.75.
    EXPECT_EQ(s[i].x, 16383);
    EXPECT_EQ(s[i].y, 8191);
    EXPECT_EQ(s[i].speed, 1.0f);
    if (i > 0) {
      EXPECT_EQ(s[i].blank, 0);
      EXPECT_EQ(s[i].intensityStart, 1.0f);
      EXPECT_EQ(s[i].red, 255);
    }
  }
  EXPECT_EQ(info.hasTime, 1);
  EXPECT_EQ(info.start, 0);
  // 100 points at 30000 per second last 3333.3 microseconds, and the fraction is dropped.
  EXPECT_EQ(info.end, 3333);
  EXPECT_EQ(info.meanSpeed, 1.0f);
  // The rate is given in thousands of points per second.
  EXPECT_EQ(rate, 30);
}

TEST(FrameInterpreter, ColourDelayReadsDarkHistory) {
  // Colour delay 10, then 30 lit white points moving right.
  std::vector<uint32_t> words = {0x22, 0x0F0000, 10u << 16, 0x000101, 0xFFFFFF};
  for (int i = 1; i < 30; ++i) words.insert(words.end(), {((i * 100u) << 8) | 0x11, 0});
  auto image = MakeSimImage(words);
  LLaserPreviewSimulation sim;
  sim.simulate = sim.simulatePosition = true;
  sim.colourDelayFactor = 1;
  sim.oversampling = 2;
  auto s = Interpret(*image, sim);
  // 30 points with oversampling 2 give 60 samples. The delay of 10 counts in points, so it covers
  // the first 20 samples.
  ASSERT_EQ(s.size(), 60u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(s[i].blank, 1) << i;
    EXPECT_EQ(s[i].red, 0) << i;
  }
  for (int i = 20; i < 60; ++i) EXPECT_EQ(s[i].blank, 0) << i;
  // Without position simulation the delay has no effect, and speeds move lag samples earlier.
  sim.simulatePosition = false;
  s = Interpret(*image, sim);
  EXPECT_EQ(s[0].blank, 0);
  EXPECT_EQ(s[1].x, 0);
  // Point i sits at sample 2 * i + 1, and the sample between two points is their midpoint: 0 at
  // sample 1, 50 at sample 2, 100 at sample 3.
  EXPECT_EQ(s[3].x, 100);
  EXPECT_EQ(s[2].x, 50);
  for (size_t i = s.size() - 4; i < s.size(); ++i) EXPECT_EQ(s[i].speed, 1.0f) << i;  // lag 4
  EXPECT_NE(s[s.size() - 5].speed, 1.0f);
}

TEST(FrameInterpreter, SoftRampTakes28Samples) {
  auto image = MakeSimImage({0x030322, 0x0F0000, 0, 0x120, 0x000101, 0xFFFFFF, 0x2700});
  auto s = Interpret(*image, LLaserPreviewSimulation());
  ASSERT_EQ(s.size(), 1u + 40u);
  // Each sample adds about 0.037037. After 27 of them the sum is 0.999999, still short of 1, so
  // full intensity takes a 28th.
  for (int i = 1; i <= 27; ++i) EXPECT_LT(s[i].intensityEnd, 1.0f) << i;
  EXPECT_EQ(s[28].intensityEnd, 1.0f);
  EXPECT_NEAR(s[1].intensityEnd, 0.037037f, 1e-6);
  // Rates of 255 switch at once.
  auto instant = MakeSimImage({0xFFFF22, 0x0F0000, 0, 0x120, 0x000101, 0xFFFFFF, 0x400101, 0});
  s = Interpret(*instant, LLaserPreviewSimulation());
  // Sample 1 is fully lit from its start and sample 2 fully dark, with no value in between.
  EXPECT_EQ(s[1].intensityStart, 1.0f);
  EXPECT_EQ(s[2].intensityStart, 0.0f);
  EXPECT_EQ(s[2].intensityEnd, 0.0f);
}

TEST(FrameInterpreter, OutputStopsAtTheMaximumAndRatesClamp) {
  auto image = MakeSimImage({0x22, 0xFFFFFF, 0, 0xFF00, 0xFF00});
  uint8_t rate = 0;
  EXPECT_EQ(Interpret(*image, LLaserPreviewSimulation(), nullptr, 300, &rate).size(), 300u);
  // The rate is returned in one byte, so a larger one stops at 255 instead of wrapping round.
  EXPECT_EQ(rate, 255);
  // A null sample buffer gives a count of 0, even with a maximum of 10.
  EXPECT_EQ(image->Simulate(nullptr, 10, nullptr, LLaserPreviewSimulation(), nullptr), 0);
}

TEST(FrameInterpreter, SimulationNeverGivesNaN) {
  std::vector<uint32_t> words = {0x22, 0x0F0000, 0};
  for (int i = 0; i < 200; ++i)
    words.insert(words.end(), {((i % 2 ? 30000u : 0x8000u) << 8) | 0x11, 0});
  auto image = MakeSimImage(words);
  LLaserPreviewChannelParams channels[96];
  // The points jump between far ends of the range, which drives the simulation hard. The settings
  // add zero, negative and NaN frequencies, negative spring and damping, and oversampling 0, which
  // must still produce samples.
  struct Case {
    float freq, spring, damping;
    int over;
  } cases[] = {{0, 1, 1, 1},    {-1, 1, 1, 2},  {1, -10, -10, 4},
               {1, 10, -10, 1}, {NAN, 1, 1, 1}, {1, 1, 1, 0}};
  for (const Case &c : cases) {
    LLaserPreviewSimulation sim;
    sim.simulate = sim.simulatePosition = true;
    sim.freqFactor = c.freq;
    sim.springFactor = c.spring;
    sim.dampingFactor = c.damping;
    sim.oversampling = c.over;
    sim.channels = channels;
    LLaserPreviewImageInfo info;
    auto s = Interpret(*image, sim, &info);
    EXPECT_FALSE(s.empty());
    for (const LLaserPreviewSample &x : s) {
      ASSERT_TRUE(std::isfinite(x.speed) && std::isfinite(x.intensityEnd)) << c.freq;
    }
    // The mean is only required not to be NaN, while the sample values above must be finite.
    EXPECT_FALSE(std::isnan(info.meanSpeed)) << c.freq << " " << c.spring;
  }
}

}  // namespace file_lpreviewsimulate_test
}  // namespace
