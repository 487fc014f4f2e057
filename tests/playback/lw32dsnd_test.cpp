/*
 * Checks LW32DSnd first against a fake device and then against SDL's dummy and disk drivers. In
 * the fixture tests the object owns the device while the test shares its state, so cursors can be
 * moved by hand and positions, underruns and restarts compared as exact byte counts. The calls go
 * Open, CreateBuffer, Start, Write, and GetPositions then takes in how far the cursors have moved.
 * The SDL tests play in real time, so they wait for a position and check ranges.
 */
#include "platform/sound/lw32dsnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_sound_device.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_lw32dsnd_test {

using vztest::FakeSoundState;

class SoundBufferTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends only this helper; the calling test carries on with its next line.
  void OpenAt(int rate, int channels) {
    ASSERT_TRUE(snd.Open(rate, channels, 16));
    ASSERT_TRUE(snd.CreateBuffer(rate, channels, 16, 0));
  }
  // Returns what Write accepted, which may be less than n when the buffer is nearly full or n is
  // not whole frames.
  int32_t WriteBytes(int n, char value = 1) {
    const std::string data(static_cast<size_t>(n), value);
    return snd.Write(data.data(), n);
  }

  // Must stay declared above snd: members are initialised in order, and the device inside snd is
  // built from this pointer.
  std::shared_ptr<FakeSoundState> state = std::make_shared<FakeSoundState>();
  LW32DSnd snd{std::make_unique<vztest::FakeSoundDevice>(state)};
};

TEST_F(SoundBufferTest, FiveSecondBufferAndPreRoll) {
  struct Case {
    int rate, channels, buffer, preRoll;
  };
  // 44100 Hz stereo at 16 bits is 176,400 bytes a second, so five seconds are 882,000 and the
  // pre-roll of 17,640 is a tenth of a second.
  for (const Case &c : {Case{44100, 2, 882000, 17640}, Case{48000, 2, 960000, 19200},
                        Case{22050, 1, 220500, 4410}}) {
    OpenAt(c.rate, c.channels);
    EXPECT_EQ(snd.BufferSize(), c.buffer) << c.rate;
    EXPECT_EQ(snd.PreRoll(), c.preRoll) << c.rate;
    // Nine tenths of the buffer, 882,000 - 88,200 = 793,800 for the first case.
    EXPECT_EQ(snd.MaxAdvance(), c.buffer - c.buffer / 10) << c.rate;
  }
  // An odd size is raised to whole frames.
  ASSERT_TRUE(snd.CreateBuffer(44100, 2, 16, 10));
  EXPECT_EQ(snd.BufferSize(), 12);
}

TEST_F(SoundBufferTest, PlaysOncePreRollIsBufferedAndRestartsAfterAnUnderrun) {
  OpenAt(44100, 2);
  ASSERT_TRUE(snd.Start(true));
  // One 4-byte frame short of the 17,640 pre-roll, so Start has been called but the device is
  // still idle; the next frame sets it going.
  EXPECT_EQ(WriteBytes(17636), 17636);
  EXPECT_FALSE(state->playing);
  EXPECT_EQ(WriteBytes(4), 4);
  EXPECT_TRUE(state->playing);
  EXPECT_TRUE(state->looping);

  // The device plays 10,000 bytes and takes 1,000 more.
  vztest::AdvanceFakeCursors(*state, 10000);
  // Moves the device's own write cursor; the written total below still counts just the 17,640
  // bytes handed to Write.
  state->write += 1000;
  int64_t played = 0, written = 0;
  ASSERT_TRUE(snd.GetPositions(&played, &written));
  EXPECT_EQ(played, 10000);
  EXPECT_EQ(written, 17640);
  EXPECT_EQ(snd.Underruns(), 0);

  // It passes the written data: counted, stopped, and started again after the pre-roll.
  vztest::AdvanceFakeCursors(*state, 8000);
  // The cursor is now at 18,000, which is 360 bytes past the 17,640 written.
  ASSERT_TRUE(snd.GetPositions(&played, &written));
  EXPECT_EQ(snd.Underruns(), 1);
  EXPECT_FALSE(state->playing);
  // The played position is held at the end of the data instead of running on into old buffer
  // contents.
  EXPECT_EQ(played, written);
  EXPECT_EQ(WriteBytes(17000), 17000);
  EXPECT_FALSE(state->playing);
  // 17,000 + 640 is a full pre-roll again, counted from the underrun and not from the first start.
  EXPECT_EQ(WriteBytes(640), 640);
  EXPECT_TRUE(state->playing);
}

// Cursors in a ring are ambiguous, so an advance of MaxAdvance (793,800) or more is read as a step
// back and ignored, while 793,799 still counts as playback.
TEST_F(SoundBufferTest, ACursorThatMovedNinetyPercentCountsAsMovedBack) {
  OpenAt(44100, 2);
  ASSERT_TRUE(snd.Start(true));
  ASSERT_EQ(WriteBytes(800000), 800000);
  int64_t played = 0;
  vztest::AdvanceFakeCursors(*state, 793799);  // just below 90 %
  ASSERT_TRUE(snd.GetPositions(&played, nullptr));
  EXPECT_EQ(played, 793799);
  // Leaves 1,600,000 bytes written in total, so the next advance would be no underrun even if it
  // were counted; the unchanged position shows that it was ignored.
  ASSERT_EQ(WriteBytes(800000), 800000);
  vztest::AdvanceFakeCursors(*state, snd.MaxAdvance());
  ASSERT_TRUE(snd.GetPositions(&played, nullptr));
  EXPECT_EQ(played, 793799);
  EXPECT_EQ(snd.Underruns(), 0);
}

TEST_F(SoundBufferTest, WritesWrapAndKeepWholeFrames) {
  OpenAt(44100, 2);
  ASSERT_EQ(WriteBytes(881990), 881988);  // 881990 is not a whole number of frames
  EXPECT_EQ(WriteBytes(100), 12);         // only what is free
  EXPECT_EQ(WriteBytes(4), 0);            // full
  vztest::AdvanceFakeCursors(*state, 400);
  // The full ring has wrapped to offset 0, so the 400 bytes freed at its front are the ones filled
  // here.
  EXPECT_EQ(WriteBytes(1000, 7), 400);
  EXPECT_EQ(state->ring.substr(0, 400), std::string(400, '\7'));
  EXPECT_EQ(snd.Write(nullptr, 0), 0);
}

TEST_F(SoundBufferTest, SoftSeekWritesAFifthOfASecondBeyondTheWriteCursor) {
  OpenAt(44100, 2);
  ASSERT_TRUE(snd.Start(true));
  ASSERT_EQ(WriteBytes(100000), 100000);
  vztest::AdvanceFakeCursors(*state, 20000);
  state->write += 4096;
  ASSERT_TRUE(snd.Seek(5000000, false, false));
  EXPECT_EQ(snd.PlayedTotal(), 5000000);
  // The new data starts after the 4,096 bytes between the cursors plus a margin of 8,820 bytes, so
  // what the device has already taken is not overwritten.
  EXPECT_EQ(snd.WrittenTotal(), 5000000 + 4096 + 8820);
  EXPECT_TRUE(state->playing);  // a soft seek keeps playing
  // A hard seek restarts there with nothing buffered.
  ASSERT_TRUE(snd.Seek(-176400, true, false));
  EXPECT_FALSE(state->playing);
  // Negative positions are valid: -176,400 is one second before zero in this format.
  EXPECT_EQ(snd.PlayedTotal(), -176400);
  EXPECT_EQ(snd.WrittenTotal(), -176400);
}

TEST_F(SoundBufferTest, WithoutAnOutputEverythingFails) {
  state->openFails = true;
  EXPECT_FALSE(snd.Open(44100, 2, 16));
  EXPECT_FALSE(snd.CreateBuffer(44100, 2, 16, 0));
  // Failure is -1, distinct from the 0 that a full buffer returns.
  EXPECT_EQ(snd.Write("abcd", 4), -1);
  EXPECT_FALSE(snd.Start(true));
  EXPECT_EQ(snd.FrameSize(), LW32DSnd::kClosedFrameSize);
  LW32DSnd none;
  EXPECT_FALSE(none.Open(44100, 2, 16));
}

// The SDL path, on the driver that plays into nothing (never a sound card).
TEST(SdlSoundDevice, PlaysTheBufferOnTheDummyDriver) {
  // Set before the device is opened, because SDL picks its driver from the environment when audio
  // starts.
  vztest::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  LW32DSnd snd(plat::MakeSdlSoundDevice());
  ASSERT_TRUE(snd.Open(44100, 2, 16));
  ASSERT_TRUE(snd.CreateBuffer(44100, 2, 16, 0));
  ASSERT_TRUE(snd.Start(true));
  const std::vector<char> second(176400, 1);
  ASSERT_EQ(snd.Write(second.data(), 176400), 176400);
  EXPECT_TRUE(snd.Playing());
  int64_t played = 0;
  EXPECT_TRUE(vztest::WaitFor([&] { return snd.GetPositions(&played, nullptr) && played > 0; }));
  EXPECT_LE(played, 176400);
  snd.Close();
  EXPECT_FALSE(snd.IsOpen());
}

// The file-writing driver: what was played lands in the file.
TEST(SdlSoundDevice, DiskDriverWritesWhatIsPlayed) {
  vztest::TempDir dir;
  const std::string out = dir.File("out.raw");
  vztest::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  vztest::ScopedEnv file("SDL_DISKAUDIOFILE", out.c_str());
  vztest::ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
  {
    // The inner scope destroys the device before the file is read back.
    LW32DSnd snd(plat::MakeSdlSoundDevice());
    ASSERT_TRUE(snd.Open(44100, 2, 16));
    ASSERT_TRUE(snd.CreateBuffer(44100, 2, 16, 0));
    ASSERT_TRUE(snd.Start(true));
    const std::vector<char> data(40000, 0x11);
    ASSERT_EQ(snd.Write(data.data(), 40000), 40000);
    int64_t played = 0;
    EXPECT_TRUE(
        vztest::WaitFor([&] { return snd.GetPositions(&played, nullptr) && played >= 20000; }));
  }
  const std::string bytes = vztest::FileBytes(out);
  // Looks for a run of 4,096 equal bytes, so the test does not depend on where in the file the
  // sound begins.
  EXPECT_NE(bytes.find(std::string(4096, 0x11)), std::string::npos);
}

}  // namespace file_lw32dsnd_test
}  // namespace
