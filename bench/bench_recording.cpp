/*
 * Writes a synthetic recording: first the pictures at evenly spaced times, then the encoded sound
 * cut into records, then the time range and the close. The first failure stops the writing through
 * ok, yet the stream is still closed and the status sink reset.
 */
#include "bench/bench_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "picture/lpic.h"
#include "superpreview/recording/lpreviewimage.h"
#include "superpreview/recording/lpveditor.h"
#include "superpreview/recording/lpvstatus.h"
#include "superpreview/recording/lpvstream.h"
#include "tests/superpreview/vorbis_test_util.h"

namespace vzbench {

namespace {
void Quiet(const char *) {}
}  // namespace

bool WriteBenchRecording(const std::string &path, const RecordingShape &shape) {
  SetLpvStatusSink(Quiet);
  LLaserPreviewStream out;
  if (!out.Create(path.c_str())) return false;
  const int64_t first = LLaserPreviewStream::kStartTime;
  const int frames = shape.seconds * shape.perSecond;
  LLaserPreviewImage image;
  LPicColor c;
  bool ok = true;
  for (int f = 0; ok && f < frames; ++f) {
    // Multiplied before dividing, so rounding does not add up: at 30 a second, picture 1 is at
    // 33333 and picture 30 at exactly 1000000 microseconds. In 32 bits the product would overflow
    // from f = 2148.
    const int64_t t = first + int64_t{f} * 1000000 / shape.perSecond;
    LPic pic;
    for (int i = 0; i < shape.points; ++i) {
      const double a = i * 2 * M_PI / shape.points;
      c.Set(255, (i * 3 + f) % 256, (i * 7) % 256);
      pic.AddPoint(
          LPicPoint(0.8 * std::sin(3 * a + f * 0.01), 0.8 * std::sin(2 * a), 0, c, i % 97 == 0));
    }
    image.FromPic(pic, t, 30000, 0, 0, 0, 0, 0);
    ok = out.AddImage(0, 0, t, &image, 0, 0);
  }
  if (ok && shape.soundRate > 0) {
    const std::string ogg =
        vztest::EncodeVorbis(2, shape.soundRate, shape.soundRate * shape.seconds, 1);
    ok = !ogg.empty();
    constexpr size_t kRecord = 65536;
    for (size_t at = 0; ok && at < ogg.size(); at += kRecord) {
      // The last record takes the rest: 150000 bytes make two of 65536 and one of 18928.
      const size_t n = std::min(kRecord, ogg.size() - at);
      ok = out.AddSound(static_cast<int32_t>(at), ogg.data() + at, static_cast<int32_t>(n));
    }
  }
  out.SetTimeRange(first, first + int64_t{shape.seconds} * 1000000);
  const bool closed = ok ? !LpvCloseRecording(out).IsError() : out.Close(true);
  SetLpvStatusSink(nullptr);
  return ok && closed;
}

}  // namespace vzbench
