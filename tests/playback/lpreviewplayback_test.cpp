#include "superpreview/playback/lpreviewplayback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system/sysclock.h"
#include "tests/playback/playback_test_support.h"
#include "tests/superpreview/vorbis_test_util.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_lpreviewplayback_test {

constexpr int64_t kFirst = LLaserPreviewStream::kStartTime;

TEST(PlaybackClock, TruncatedSignedArithmetic) {
  struct Case {
    int64_t position;
    int32_t speed;
    uint32_t reference, now;
    int64_t expected;
  };
  for (const Case &c : {
           Case{1000, 0x10000, 100, 600, 1500},            // real time
           Case{1000, 0x8000, 100, 103, 1001},             // half speed, 1.5 truncated
           Case{1000, 0x10000, 600, 100, 500},             // now before the reference
           Case{1000, 0x10000, 0xFFFFFF00u, 0x100, 1512},  // across the 32-bit wrap
           Case{1000, -0x8000, 0, 3, 999},                 // backwards, -1.5 toward zero
           Case{-1, 0x10000, 0, 5000, -1},                 // not set: unchanged
           Case{1000, 0x10000, 77, 77, 1000},
       }) {
    LPlaybackClock clock;
    clock.Set(c.position, c.speed, c.reference);
    EXPECT_EQ(clock.Get(c.now), c.expected) << c.position << " " << c.now;
  }
  LPlaybackClock clock;
  clock.Set(1000, 0x10000, 100);
  clock.Advance(300);
  EXPECT_EQ(clock.position, 1200);
  EXPECT_EQ(clock.reference, 300);
}

class PlaybackTest : public ::testing::Test {
 protected:
  std::string Recording(const std::string &name, vztest::RecordingSpec spec = {}) {
    const std::string path = dir.File(name);
    vztest::WriteRecording(path, spec);
    return path;
  }
  void Add(const std::string &path) {
    ASSERT_TRUE(playback.playlist.Add(LPlaylistEntry{path.c_str(), XAString(), -1}));
  }
  int64_t Position() { return playback.pictureClock.Get(static_cast<uint32_t>(host.now)); }
  void Tick(int64_t microseconds) {
    host.now += static_cast<uint64_t>(microseconds);
    playback.PlaybackTick();
  }

  vztest::TempDir dir;
  vztest::FakePlaybackHost host;
  vztest::StatusLog bar;
  LPreviewPlayback playback{host};
};

TEST_F(PlaybackTest, StepsSeekAndFractions) {
  ASSERT_TRUE(playback.AddToPlaylist(Recording("a.lpv").c_str(), XAString(), -1, nullptr, true));
  ASSERT_TRUE(playback.Pause());  // the clock stands, so each step lands exactly
  struct Case {
    int flags;
    int64_t from, to;
  };
  for (const Case &c :
       {Case{0x02, 0, 6000000}, Case{0x01, 3000000, 0}, Case{0x04, 3000000, 3500000},
        Case{0x08, 3000000, 2500000}, Case{0x24, 3000000, 5000000}, Case{0x28, 3000000, 1000000},
        Case{0x44, 3000000, 3010000}, Case{0x48, 3000000, 2990000}}) {
    ASSERT_TRUE(playback.SeekAbsolute(kFirst + c.from));
    ASSERT_TRUE(playback.Step(c.flags));
    EXPECT_EQ(Position(), kFirst + c.to) << c.flags;
  }
  ASSERT_TRUE(playback.SeekToFraction(1.0f));
  EXPECT_EQ(Position(), kFirst + 8000000);
  ASSERT_TRUE(playback.SeekToFraction(0.5f));
  EXPECT_EQ(Position(), kFirst + 4000000);

  // A 40 s recording steps to 5 s before its end.
  playback.ClearPlaylist();
  vztest::RecordingSpec longOne;
  longOne.length = 40000000;
  ASSERT_TRUE(
      playback.AddToPlaylist(Recording("b.lpv", longOne).c_str(), XAString(), -1, nullptr, true));
  ASSERT_TRUE(playback.Step(0x02));
  EXPECT_EQ(playback.pictureClock.position, kFirst + 35000000);
}

TEST_F(PlaybackTest, PauseAndPlayResumeAtTheSameMicrosecond) {
  playback.SetStatusCallback(&bar);
  EXPECT_FALSE(playback.Play());
  ASSERT_TRUE(playback.AddToPlaylist(Recording("a.lpv").c_str(), XAString(), -1, nullptr, true));
  EXPECT_EQ(bar.lastState, kPlaybackPlaying);
  Tick(1234567);
  EXPECT_EQ(playback.pictureClock.position, kFirst + 1234567);
  ASSERT_TRUE(playback.Pause());
  Tick(5000000);
  EXPECT_EQ(bar.lastState, kPlaybackPaused);
  ASSERT_TRUE(playback.Play());
  EXPECT_EQ(playback.pictureClock.position, kFirst + 1234567);
  Tick(1);
  EXPECT_EQ(playback.pictureClock.position, kFirst + 1234568);
  ASSERT_TRUE(playback.Stop());
  Tick(100);
  EXPECT_EQ(bar.lastState, kPlaybackStopped);
  EXPECT_EQ(bar.lastPosition, 0.0f);
  playback.ClosePlayback();
  EXPECT_EQ(bar.lastState, kPlaybackNone);
  EXPECT_FALSE(playback.Pause());
  EXPECT_FALSE(playback.Seek(0, true, true));
}

TEST_F(PlaybackTest, InformationLines) {
  ASSERT_TRUE(playback.AddToPlaylist(Recording("a.lpv").c_str(), XAString(), -1, nullptr, true));
  ASSERT_TRUE(playback.AddToPlaylist(Recording("b.lpv").c_str(), XAString(), -1, nullptr, true));
  ASSERT_TRUE(playback.Pause());
  ASSERT_TRUE(playback.SeekAbsolute(kFirst + 61 * 1000000 / 10));
  XAString text("fps");
  playback.AppendInfoLines(text, true);
  EXPECT_STREQ(text.Text(), "fps\r1:00:06,02  a (1 of 2) PAUSED");
  ASSERT_TRUE(playback.Play());
  XAString plain;
  playback.AppendInfoLines(plain, false);
  EXPECT_STREQ(plain.Text(), "");
}

TEST_F(PlaybackTest, EndsSwitchRecordings) {
  playback.SetStatusCallback(&bar);
  // One recording without sound wraps onto itself 10 ms past its end.
  ASSERT_TRUE(playback.AddToPlaylist(Recording("a.lpv").c_str(), XAString(), -1, nullptr, true));
  Tick(8000000 + 9999);
  EXPECT_EQ(playback.pictureClock.position, kFirst + 8009999);
  Tick(1);
  EXPECT_EQ(playback.pictureClock.position, kFirst);
  EXPECT_EQ(bar.switchesAtEnd, 1);
  // 10 ms before the start opens it one second before its end.
  ASSERT_TRUE(playback.Seek(-10001, false, false));
  EXPECT_EQ(playback.pictureClock.position, kFirst + 7000000);

  // With two entries the margin is a second, and the next entry opens from its start.
  vztest::RecordingSpec other;
  other.first = kFirst + 100000000;
  ASSERT_TRUE(
      playback.AddToPlaylist(Recording("b.lpv", other).c_str(), XAString(), -1, nullptr, true));
  EXPECT_EQ(playback.currentIndex, 0);
  ASSERT_TRUE(playback.SeekAbsolute(kFirst + 8000000));
  Tick(999999);
  EXPECT_EQ(playback.currentIndex, 0);
  Tick(1);
  EXPECT_EQ(playback.currentIndex, 1);
  EXPECT_EQ(playback.pictureClock.position, other.first);
  EXPECT_EQ(bar.lastIndex, 1);
  EXPECT_EQ(bar.lastCount, 2);
  // Forward from the last entry wraps to the first; backward from the first to the last.
  ASSERT_TRUE(playback.StepFile(true, false));
  EXPECT_EQ(playback.currentIndex, 0);
  ASSERT_TRUE(playback.OpenLpv(-1, false, true, nullptr, true));
  EXPECT_EQ(playback.currentIndex, 1);
  ASSERT_TRUE(playback.OpenLpv(2, false, true, nullptr, true));
  EXPECT_EQ(playback.currentIndex, 0);
}

TEST_F(PlaybackTest, PaintsShowThePictureOfTheMomentDecodedOnce) {
  // Two recordings of the same layout whose pictures differ: the first picture of each lies at
  // the same place of its file, so a picture kept from the first must not show in the second.
  vztest::RecordingSpec spec;
  spec.frames = 3;
  const std::string a = Recording("a.lpv", spec);
  spec.pictureLeft = -0.4;
  const std::string b = Recording("b.lpv", spec);
  auto picture = [](const std::string &path, int64_t time) {
    LLaserPreviewStream in;
    auto image = std::make_unique<LLaserPreviewImage>();
    EXPECT_TRUE(in.Open(path.c_str()));
    EXPECT_TRUE(in.GetImageAt(0, time, *image));
    LpvIndexEntry entry;
    EXPECT_TRUE(in.FindImageAt(0, time, entry));
    return std::make_pair(std::vector<uint32_t>(image->words, image->words + image->count),
                          entry.position);
  };
  ASSERT_EQ(picture(a, kFirst).second, picture(b, kFirst).second);
  ASSERT_NE(picture(a, kFirst).first, picture(b, kFirst).first);

  Add(a);
  Add(b);
  ASSERT_TRUE(playback.OpenLpv(0, false, true, nullptr, true));
  // Paints 1/60 s apart show each picture for a second, then the next one.
  for (const int64_t at : {0, 16667, 500000, 999999, 1000000, 1500000, 2000000}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(playback.SeekAbsolute(kFirst + at));
    playback.DrawPlayback();
    EXPECT_EQ(host.lastWords, picture(a, kFirst + at).first);
  }
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "opened again" : "next recording");
    ASSERT_TRUE(playback.OpenLpv(reopened ? 0 : 1, false, true, nullptr, true));
    playback.DrawPlayback();
    EXPECT_EQ(host.lastWords, picture(reopened ? a : b, kFirst).first);
  }
  playback.ClosePlayback();
  const int drawn = host.frames;
  playback.DrawPlayback();
  EXPECT_EQ(host.frames, drawn);
}

TEST_F(PlaybackTest, BrokenRecordingsAreRemovedWithOneMessage) {
  for (const char *name : {"x1.lpv", "x2.lpv", "x3.lpv"}) {
    vztest::PutFile(dir.File(name), "not a recording");
    Add(dir.File(name));
  }
  Add(Recording("good.lpv"));
  EXPECT_FALSE(playback.OpenLpv(0, false, true, nullptr, true));
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].rfind("Cannot open the recording|" + dir.File("x1.lpv") + "\n\n", 0), 0u)
      << host.boxes[0];
  ASSERT_EQ(playback.playlist.Count(), 1);
  EXPECT_EQ(playback.currentIndex, 0);
  EXPECT_TRUE(playback.HasRecording());

  // A playlist of broken recordings only ends empty, also when opened from the end.
  playback.ClearPlaylist();
  host.boxes.clear();
  for (int i = 0; i < 300; ++i) Add(dir.File("x1.lpv"));
  EXPECT_FALSE(playback.OpenLpv(-1, true, true, nullptr, true));
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(playback.playlist.Count(), 0);
  EXPECT_FALSE(playback.HasRecording());
}

TEST_F(PlaybackTest, CompleteDataOpenedAsArrivingNeverFreezes) {
  const std::string bytes = vztest::FileBytes(Recording("a.lpv"));
  const XAString data = vztest::XStr(bytes);
  ASSERT_TRUE(playback.AddToPlaylist(XAString(), data, -1, nullptr, false));
  EXPECT_STREQ(playback.playlist[0].name.Text(), "<lpv>");
  EXPECT_TRUE(playback.waiting);
  Tick(10000);
  EXPECT_FALSE(playback.waiting);
  Tick(500000);
  EXPECT_EQ(playback.pictureClock.position, kFirst + 500000);
  host.frames = 0;
  playback.DrawPlayback();
  EXPECT_EQ(host.frames, 1);
}

TEST_F(PlaybackTest, ArrivingDataHoldsPlaybackUntilTenSecondsBeyond) {
  vztest::RecordingSpec spec;
  spec.frames = 31;
  spec.length = 30000000;
  const std::string bytes = vztest::FileBytes(Recording("a.lpv", spec));
  const XAString data = vztest::XStr(bytes);
  LLaserPreviewStream probe;
  ASSERT_TRUE(probe.OpenFromMemory(data, -1, nullptr, true));
  // The file bytes up to the record of frame k (payload positions start at file byte 96).
  auto upTo = [&](int k) { return 96 + probe.index[0].entries[k].position; };

  ASSERT_TRUE(playback.playlist.Add(LPlaylistEntry{"a", data, upTo(5)}));
  int32_t needed = 0;
  ASSERT_TRUE(playback.OpenLpv(0, false, false, &needed, false));
  EXPECT_TRUE(playback.waiting);
  for (int i = 0; i < 3; ++i) Tick(1000000);
  EXPECT_TRUE(playback.waiting);
  EXPECT_EQ(playback.pictureClock.position, kFirst);

  // Once 10 s beyond the waiting position have arrived, playback runs up to what is there.
  playback.playlist[0].tag = upTo(12);
  ASSERT_TRUE(playback.OpenLpv(0, false, false, &needed, false));
  Tick(10000);
  EXPECT_FALSE(playback.waiting);
  Tick(2000000);
  EXPECT_EQ(playback.pictureClock.position, kFirst + 2000000);
  Tick(20000000);
  EXPECT_TRUE(playback.waiting);
  EXPECT_EQ(playback.pictureClock.position, playback.stream.availableTime - 1);
}

TEST_F(PlaybackTest, SoundDrivesTheClockAndStartsWithSilenceBeforeSampleZero) {
  host.withSound = true;
  vztest::RecordingSpec spec;
  spec.first = kFirst - 1000000;  // one second before sound sample 0
  spec.soundRate = 44100;
  ASSERT_TRUE(
      playback.AddToPlaylist(Recording("s.lpv", spec).c_str(), XAString(), -1, nullptr, true));
  ASSERT_TRUE(playback.SoundOpen());
  EXPECT_EQ(playback.chunkSize, 35280);
  LW32DSnd &out = *playback.Output();
  EXPECT_EQ(out.BufferSize(), 882000);
  EXPECT_EQ(out.PreRoll(), 17640);
  // The output stands at sample -44,100: everything written before byte 0 of the sound is
  // silence, the sound follows.
  EXPECT_EQ(out.PlayedTotal(), -176400);
  for (int i = 0; i < 8; ++i) playback.PumpAudio();
  const std::string &heard = host.sound->written;
  const size_t zeroAt =
      static_cast<size_t>(-(out.WrittenTotal() - static_cast<int64_t>(heard.size())));
  ASSERT_GT(heard.size(), zeroAt + 35280);
  EXPECT_EQ(heard.find_first_not_of('\0'), zeroAt);
  EXPECT_TRUE(host.sound->playing);

  // The picture clock follows the card's play position.
  vztest::AdvanceFakeCursors(*host.sound, 44100 * 4);
  Tick(100);
  EXPECT_EQ(playback.pictureClock.position, kFirst);
  // Muted, the sound is silence and the clock still runs.
  ASSERT_TRUE(playback.SetMute(true));
  const size_t before = heard.size();
  for (int i = 0; i < 4; ++i) playback.PumpAudio();
  ASSERT_GT(heard.size(), before);
  EXPECT_EQ(heard.find_first_not_of('\0', before), std::string::npos);
  vztest::AdvanceFakeCursors(*host.sound, 4410 * 4);
  Tick(100);
  EXPECT_EQ(playback.pictureClock.position, kFirst + 100000);
  // With sound the end margin is a tenth of a second.
  ASSERT_TRUE(playback.Pause());
  ASSERT_TRUE(playback.Seek(kFirst + 7000000 + 99999, true, false));
  EXPECT_EQ(playback.pictureClock.position, kFirst + 7099999);
  ASSERT_TRUE(playback.Seek(kFirst + 7100000, true, false));
  EXPECT_EQ(playback.pictureClock.position, spec.first);
}

TEST_F(PlaybackTest, ChunkSizesByRate) {
  host.withSound = true;
  for (int rate : {48000, 96000}) {
    vztest::RecordingSpec spec;
    spec.soundRate = rate;
    spec.soundSeconds = 1;
    ASSERT_TRUE(
        playback.AddToPlaylist(Recording("r.lpv", spec).c_str(), XAString(), -1, nullptr, true));
    ASSERT_TRUE(playback.SoundOpen()) << rate;
    EXPECT_EQ(playback.chunkSize, 38400) << rate;
    playback.ClearPlaylist();
    EXPECT_FALSE(playback.SoundOpen());
  }
}

// The whole road on SDL's file-writing driver: the recording's sound reaches the output file and
// the picture clock runs from the output's play position.
class RealClockHost : public vztest::FakePlaybackHost {
 public:
  uint64_t NowUs() override { return GetSysTimeUsNow(); }
  std::unique_ptr<plat::SoundDevice> MakeSoundDevice() override {
    return plat::MakeSdlSoundDevice();
  }
  void SleepTick() override { LPlaybackHost::SleepTick(); }
};

TEST(PlaybackOnSdl, SoundReachesTheDiskDriverInStepWithThePictures) {
  vztest::TempDir dir;
  const std::string out = dir.File("out.raw");
  vztest::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  vztest::ScopedEnv file("SDL_DISKAUDIOFILE", out.c_str());
  vztest::RecordingSpec spec;
  spec.soundRate = 22050;
  spec.soundSeconds = 2;
  const std::string path = dir.File("s.lpv");
  vztest::WriteRecording(path, spec);

  RealClockHost host;
  {
    LPreviewPlayback playback(host);
    ASSERT_TRUE(playback.AddToPlaylist(path.c_str(), XAString(), -1, nullptr, true));
    ASSERT_TRUE(playback.SoundOpen());
    // Paint until half a second of sound was played.
    EXPECT_TRUE(vztest::WaitFor([&] {
      playback.PlaybackTick();
      return playback.soundClock.position >= kFirst + 500000;
    }));
    // The picture clock is the sound clock while both run.
    EXPECT_EQ(playback.pictureClock.position,
              playback.soundClock.Get(playback.pictureClock.reference));
  }
  // What the driver wrote is the decoded sound. (The start is a soft seek: the first 50 ms
  // after the write cursor stay silent.)
  const std::string ogg = vztest::EncodeVorbis(2, 22050, 22050 * 2, 1);
  vztest::MemorySoundSource source(ogg);
  LOggVorbisStream decoder;
  ASSERT_TRUE(decoder.Open(&source));
  std::string pcm(24576, '\0');
  ASSERT_EQ(decoder.ReadFully(pcm.data(), 24576, nullptr), 24576);
  const std::string written = vztest::FileBytes(out);
  EXPECT_NE(written.find(pcm.substr(16384)), std::string::npos);
}

}  // namespace file_lpreviewplayback_test
}  // namespace
