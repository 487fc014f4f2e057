// The stand-in itself: it refuses addresses outside loopback, and saves the frames it receives as
// ".PIC" pictures that read back with the points sent.
#include "tools/dspsim/dspsim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "controller/lqzdspdll.h"
#include "picture/lpic.h"
#include "picture/picfile.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

TEST(DspSim, RefusesAddressesOutsideLoopback) {
  dspsim::UseLoopbackNetwork();
  dspsim::Options options = dspsim::LoopbackOptions("Out", 141);
  options.discoveryTarget = 0xFFFFFFFF;
  dspsim::Controller broadcast;
  EXPECT_FALSE(broadcast.Start(options));
  options = dspsim::LoopbackOptions("Out", 141);
  options.address = 0xC0A80001;
  dspsim::Controller lan;
  EXPECT_FALSE(lan.Start(options));
}

TEST(DspSim, SavesReceivedFramesAsPictures) {
  vztest::TempDir dir;
  dspsim::Options options = dspsim::LoopbackOptions("Saver", 142);
  options.saveFolder = dir.Path();
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(options));
  LQZDspDll link;
  ASSERT_TRUE(link.SelectDsp(0x7F00008E, LQZDspDll::kSelectTicks));
  const DevicePoint points[2] = {{0x00C0, 1000, -2000, 0}, {0x0001, -32768, 32767, 5}};
  const DeviceColor colors[2] = {{0, 10, 20, 30}, {0, 40, 50, 60}};
  ASSERT_TRUE(link.SendFrame(kDspFrameValue, points, 2, colors, 99, nullptr, 0, 0, true, false,
                             false, "", "", "", false));
  ASSERT_TRUE(dsp.WaitForRequests(1));
  LPic pic;
  ASSERT_FALSE(pic.LoadPic(dir.File("frame0001.PIC").c_str(), true).IsError());
  ASSERT_EQ(pic.pointCount, 2);
  EXPECT_EQ(pic.outputPoints, 99);
  // The point and colour records as received.
  std::ifstream in(dir.File("frame0001.PIC"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(std::string("\x00\x01\x80\x00\x7F\xFF\x00\x05", 8)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("\x00\x0A\x14\x1E\x00\x28\x32\x3C", 8)), std::string::npos);
}

// A stand-in that runs for thousands of frames keeps only the newest requests, and counts them
// all: a reader that asks from where it left off gets what it has not seen, or learns how many
// it missed.
TEST(DspSim, KeepsTheNewestRequestsAndCountsThemAll) {
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("Keeper", 143, 2)));
  LQZDspDll link;
  ASSERT_TRUE(link.SelectDsp(0x7F00008F, LQZDspDll::kSelectTicks));
  for (int16_t k = 1; k <= 5; ++k) {
    const DevicePoint point = {0x0001, k, 0, 0};
    const DeviceColor colour = {0, 10, 20, 30};
    ASSERT_TRUE(link.SendFrame(kDspFrameValue, &point, 1, &colour, 1, nullptr, 0, 0, true, false,
                               false, "", "", "", false));
    ASSERT_TRUE(dsp.WaitForRequests(static_cast<size_t>(k)));
  }
  EXPECT_EQ(dsp.RequestCount(), 5u);
  const auto xOf = [](const std::vector<dspsim::Request> &requests) {
    std::vector<int> xs;
    for (const dspsim::Request &r : requests) xs.push_back(r.points.empty() ? 0 : r.points[0].x);
    return xs;
  };
  EXPECT_EQ(xOf(dsp.Requests()), (std::vector<int>{4, 5}));
  size_t received = 0;
  EXPECT_EQ(xOf(dsp.RequestsFrom(1, &received)), (std::vector<int>{4, 5}));
  EXPECT_EQ(received, 5u);
  EXPECT_EQ(xOf(dsp.RequestsFrom(4)), (std::vector<int>{5}));
  EXPECT_TRUE(dsp.RequestsFrom(5).empty());
}
