/*
 * Builds small preview recordings for the playback tests: pictures one second apart, then optional
 * sound and an optional bitmap, then the time range and the close. Status messages are silenced
 * while a recording is written, and the failures checked here surface as fatal test assertions.
 */
#include "tests/playback/playback_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "picture/lpic.h"
#include "superpreview/recording/lpveditor.h"
#include "superpreview/recording/lpvstatus.h"
#include "tests/superpreview/vorbis_test_util.h"
#include "tests/support/picture_test_support.h"

namespace vztest {

namespace {
void Quiet(const char *) {}
}  // namespace

void RecordingFrame(const RecordingSpec &spec, int f, LLaserPreviewImage &image) {
  // Widened before multiplying, since f * 1000000 would overflow an int from frame 2148 on.
  const int64_t t = spec.first + int64_t{f} * 1000000;
  LPic pic;  // every frame differs, so none is dropped as a repeat
  for (int i = 0; i < 50; ++i)
    pic.AddPoint(LPicPoint(spec.pictureLeft + i * 0.01, 0.1 + f * 0.01, 0, Colour(255, 0, 0)));
  image.FromPic(pic, t, 30000, 0, 0, 0, 0, 0);
}

void WriteRecording(const std::string &path, const RecordingSpec &spec) {
  SetLpvStatusSink(Quiet);
  LLaserPreviewImage image;
  LLaserPreviewStream out;
  ASSERT_TRUE(out.Create(path.c_str()));
  for (int f = 0; f < spec.frames; ++f) {
    const int64_t t = spec.first + int64_t{f} * 1000000;
    RecordingFrame(spec, f, image);
    ASSERT_TRUE(out.AddImage(0, 0, t, &image, 0, 0));
  }
  if (spec.soundRate > 0) {
    // The silence is worked out in whole numbers, division first: 44100 Hz and 500 ms give 44 *
    // 500 = 22,000 samples.
    const std::string ogg = EncodeVorbis(2, spec.soundRate, spec.soundRate * spec.soundSeconds, 1,
                                         spec.soundRate / 1000 * spec.soundSilentMs);
    ASSERT_FALSE(ogg.empty());
    ASSERT_TRUE(out.AddSound(0, ogg.data(), static_cast<int32_t>(ogg.size())));
  }
  if (!spec.bitmapPng.empty()) {
    LLaserPreviewBitmap bitmap;
    bitmap.name = "spot.png";
    bitmap.FormatFromName();
    bitmap.sizeX = bitmap.sizeY = bitmap.intensity = 1.0f;
    const int32_t n = static_cast<int32_t>(spec.bitmapPng.size());
    char *bytes = bitmap.data.NewBuffer(n);
    ASSERT_NE(bytes, nullptr);
    std::copy(spec.bitmapPng.begin(), spec.bitmapPng.end(), bytes);
    ASSERT_TRUE(out.AddBitmap(bitmap, 0));
  }
  // The range comes from the spec and not from the frames: by default it spans 8 seconds although
  // the last picture is at second 1.
  out.SetTimeRange(spec.first, spec.first + spec.length);
  const CError closed = LpvCloseRecording(out);
  SetLpvStatusSink(nullptr);
  ASSERT_FALSE(closed.IsError()) << closed.Text().Text();
}

}  // namespace vztest
