// A recording for the playback benchmarks: `seconds` of pictures at `perSecond` pictures a
// second, each a turning lissajous figure of `points` output points (every one different), and
// when soundRate is set an Ogg Vorbis tone over the whole length, stored in 64 KiB sound records.
#pragma once

#include <string>

namespace vzbench {

struct RecordingShape {
  int seconds = 60;
  int perSecond = 30;
  int points = 1000;
  int soundRate = 44100;  // 0: no sound
};

// Writes the recording to path; false when it could not be written.
[[nodiscard]] bool WriteBenchRecording(const std::string &path, const RecordingShape &shape);

}  // namespace vzbench
