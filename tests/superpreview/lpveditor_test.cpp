#include "superpreview/recording/lpveditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "picture/lpic.h"
#include "superpreview/recording/lpvstream.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/picture_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using Frame = std::unique_ptr<LLaserPreviewImage>;

Frame Points(int n, double x0, int colour) {
  LPic pic;
  for (int i = 0; i < n; ++i)
    pic.AddPoint(
        LPicPoint(x0 + i * 0.0005, -0.3, 0, vztest::Colour(colour, 255 - colour, i % 256)));
  auto image = std::make_unique<LLaserPreviewImage>();
  image->FromPic(pic, 0, 30000, 3, 0.5f, 0.5f, 1, 2);
  return image;
}

class LpvEditorTest : public ::testing::Test {
 protected:
  vztest::TempDir dir;
  std::string path = dir.File("rec.lpv");
  std::vector<Frame> frames;
  std::string sound;

  // Two channels of frames, one of them with a run of equal frames, and sound.
  void Record(bool compressOnClose) {
    sound.assign(50000, '\0');
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>(i * 13 + (i >> 8));
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    LLaserPreviewChannelParams params;
    for (int sub : {2, 5}) ASSERT_TRUE(out.SetChannelParams(0, 1, sub, params));
    for (int f = 0; f < 30; ++f) {
      frames.push_back(Points(300 + f, -0.8 + f * 0.05, f * 8));
      ASSERT_TRUE(out.AddImage(0, 0, 1000000 + f * 33333, frames.back().get(), 0, 0));
      ASSERT_TRUE(out.AddImage(4, 1, 1000000 + f * 33333, frames[f / 10 * 10].get(), 0, 0));
    }
    ASSERT_TRUE(out.AddSound(0, sound.data(), static_cast<int32_t>(sound.size())));
    out.created = compressOnClose;
    ASSERT_TRUE(out.Close(false)) << out.GetLastError().Text().Text();
  }
};

TEST_F(LpvEditorTest, ClosedRecordingIsCodedStreamableAndGivesItsFrames) {
  Record(true);
  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(path.c_str())) << in.GetLastError().Text().Text();
  EXPECT_TRUE(in.codec.IsPresent());
  EXPECT_EQ(in.indexPosition, 42);
  EXPECT_GE(in.dataStart, in.indexEnd);
  ASSERT_EQ(in.indexChannelCount, 2);
  // Index channel 0: every frame; index channel 1: runs of ten equal frames keep their first.
  ASSERT_EQ(in.index[0].Count(), 31);
  ASSERT_EQ(in.index[1].Count(), 4);
  EXPECT_TRUE(in.endsEmpty[0]);
  auto image = std::make_unique<LLaserPreviewImage>();
  for (int f = 0; f < 30; ++f) {
    ASSERT_TRUE(in.GetImageAt(0, 1000000 + f * 33333, *image));
    EXPECT_TRUE(image->IsSameImage(*frames[f])) << f;
    ASSERT_TRUE(in.GetImageAt(1, 1000000 + f * 33333 + 100, *image));
    EXPECT_TRUE(image->IsSameImage(*frames[f / 10 * 10])) << f;
  }
  // Only the channel record the frames use stays (server 1, sub-channel 2).
  ASSERT_TRUE(in.channelParamsPresent[0]);
  int present = 0;
  for (int r = 0; r < 96; ++r) present += in.channelParamsPresent[0].Get()[r];
  EXPECT_EQ(present, 1);
  std::string got;
  char buffer[3000];
  for (int n; (n = in.SoundRead(buffer, 1, sizeof buffer)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, sound);

  // The first part of the streamable file already opens.
  const XAString bytes = vztest::XStr(vztest::FileBytes(path));
  LLaserPreviewStream part;
  int needed = 0;
  bool opened = false;
  for (int length = 256; length < bytes.Length() && !opened; length = needed) {
    opened = part.OpenFromMemory(bytes, length, &needed, false);
    if (!opened) {
      ASSERT_GT(needed, length);
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_GT(part.availableBytes, 0);
  EXPECT_GT(part.availableTime, 1000000);
}

TEST_F(LpvEditorTest, FrameRateLimitAndStreamableCopies) {
  Record(false);
  const std::string limited = dir.File("limited.lpv");
  LpvSortOptions options;
  options.reduceFps = true;
  options.fpsLimit = 10;  // 100 ms
  options.dropBitmaps = true;
  ASSERT_FALSE(LpvSortFile(nullptr, path.c_str(), limited.c_str(), options).IsError());
  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(limited.c_str()));
  EXPECT_FALSE(in.codec.IsPresent());  // raw in, raw out
  for (int i = 0; i < 2; ++i) {
    const LpvFrameIndex &idx = in.index[i];
    for (int e = 0; e + 2 < idx.Count(); ++e)
      EXPECT_GT(idx.entries[e + 2].value - idx.entries[e].value, 100000) << i << " " << e;
  }
  (void)in.Close(false);
  // An already streamable file copied to another destination.
  const std::string copy = dir.File("copy.lpv");
  ASSERT_FALSE(LpvMakeStreamable(nullptr, 0, 1, limited.c_str(), copy.c_str()).IsError());
  EXPECT_EQ(vztest::FileBytes(copy), vztest::FileBytes(limited));
  // A source that cannot be opened leaves the destination alone.
  EXPECT_TRUE(LpvCompress(nullptr, dir.File("none.lpv").c_str(), copy.c_str(), 100, true, false, 20)
                  .IsError());
  EXPECT_EQ(vztest::FileBytes(copy), vztest::FileBytes(limited));
}

}  // namespace
