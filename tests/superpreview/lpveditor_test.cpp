/*
 * Checks the jobs that rewrite a finished recording: closing, sorting, making it streamable and
 * compressing. The fixture's Record writes a file with two frame channels and sound, either left
 * as recorded or coded on closing. Each test then runs a job and opens the result with
 * LLaserPreviewStream to compare frames, index entries, sound bytes or the whole file. Failing and
 * aborted jobs are checked for leaving the files as they were. Status text goes through one sink
 * shared by the process, which the fixture sets before each test and clears after it.
 */
#include "superpreview/recording/lpveditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "picture/lpic.h"
#include "superpreview/recording/loggvorbisstream.h"
#include "superpreview/recording/lpvstatus.h"
#include "superpreview/recording/lpvstream.h"
#include "tests/superpreview/vorbis_test_util.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/picture_test_support.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_lpveditor_test {

using Frame = std::unique_ptr<LLaserPreviewImage>;

// Point count, start position and colour all come from the arguments, so frames built with
// different values can be told apart after a rewrite.
Frame Points(int n, double x0, int colour) {
  LPic pic;
  for (int i = 0; i < n; ++i)
    pic.AddPoint(
        LPicPoint(x0 + i * 0.0005, -0.3, 0, vztest::Colour(colour, 255 - colour, i % 256)));
  auto image = std::make_unique<LLaserPreviewImage>();
  // The last two arguments, 1 and 2, name the channel record the frame uses. Of the records Record
  // writes, (1, 2) and (1, 5), only the first is therefore kept on closing.
  image->FromPic(pic, 0, 30000, 3, 0.5f, 0.5f, 1, 2);
  return image;
}

void DropStatus(const char *) {}

class LpvEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLpvStatusSink(DropStatus); }
  void TearDown() override { SetLpvStatusSink(nullptr); }

  vztest::TempDir dir;
  std::string path = dir.File("rec.lpv");
  std::vector<Frame> frames;
  std::string sound;

  // Two channels of frames, one of them with a run of equal frames, and sound.
  void Record(bool compressOnClose) {
    // A failed ASSERT in this helper leaves only the helper; the calling test goes on with an
    // incomplete file.
    sound = vztest::EncodeVorbis(2, 44100, 100000, 4);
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
    // This flag decides what closing does: true codes the recording and makes it streamable, false
    // keeps the layout as recorded.
    out.created = compressOnClose;
    ASSERT_TRUE(!LpvCloseRecording(out).IsError()) << out.GetLastError().Text().Text();
  }
};

TEST_F(LpvEditorTest, ClosedRecordingIsCodedStreamableAndGivesItsFrames) {
  Record(true);
  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(path.c_str())) << in.GetLastError().Text().Text();
  EXPECT_TRUE(in.codec.IsPresent());
  EXPECT_EQ(in.indexPosition, 42);
  // The index lies directly behind the 42-byte header and ahead of the frames, so the start of the
  // file is enough to find them.
  EXPECT_GE(in.dataStart, in.indexEnd);
  ASSERT_EQ(in.indexChannelCount, 2);
  // Index channel 0: every frame; index channel 1: runs of ten equal frames keep their first.
  ASSERT_EQ(in.index[0].Count(), 31);
  ASSERT_EQ(in.index[1].Count(), 4);
  EXPECT_TRUE(in.endsEmpty[0]);
  auto image = std::make_unique<LLaserPreviewImage>();
  for (int f = 0; f < 30; ++f) {
    // The coded index holds whole milliseconds, rounded down: 1033333 is stored as 1033000, so the
    // original time still finds its own frame.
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
  // Each refusal names the length it needs, and that becomes the next try. The loop ends before
  // the full length, so success means that a real part was enough.
  for (int length = 256; length < bytes.Length() && !opened; length = needed) {
    opened = part.OpenFromMemory(bytes, length, &needed, false);
    if (!opened) {
      // Without a growing length the loop would never end.
      ASSERT_GT(needed, length);
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_GT(part.availableBytes, 0);
  EXPECT_GE(part.availableTime, 1000000);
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
    // Entries two steps apart are compared, not neighbours, so a single gap may be shorter than
    // 100000 microseconds as long as two gaps together exceed it.
    for (int e = 0; e + 2 < idx.Count(); ++e)
      EXPECT_GT(idx.entries[e + 2].value - idx.entries[e].value, 100000) << i << " " << e;
  }
  (void)in.Close(false);
  // An already streamable file copied to another destination.
  const std::string copy = dir.File("copy.lpv");
  ASSERT_FALSE(LpvMakeStreamable(nullptr, 0, 1, limited.c_str(), copy.c_str()).IsError());
  EXPECT_EQ(vztest::FileBytes(copy), vztest::FileBytes(limited));
  // A destination that cannot be written (a folder) fails before any work.
  struct Count : LLaserPreviewProgressCallback {
    int reports = 0;
    // The answer is true on each call, so the job cannot end through an abort and the single
    // report shows how early it failed.
    bool Report(const char *, float) override { return ++reports > 0; }
  } count;
  EXPECT_TRUE(
      LpvCompress(&count, limited.c_str(), dir.Path().c_str(), 100, false, false, 20).IsError());
  EXPECT_EQ(count.reports, 1);
  // A source that cannot be opened leaves the destination alone.
  EXPECT_TRUE(LpvCompress(nullptr, dir.File("none.lpv").c_str(), copy.c_str(), 100, true, false, 20)
                  .IsError());
  EXPECT_EQ(vztest::FileBytes(copy), vztest::FileBytes(limited));
}

// Sound is stored about 5 s of play time ahead of the frames: the Ogg data in front of a frame at
// time t decodes to at least t + 5 s less one block, and not much more.
TEST_F(LpvEditorTest, SoundIsPlacedByItsPlayTime) {
  const int rate = 22050;
  sound = vztest::EncodeVorbis(1, rate, rate * 30, 6);
  {
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    // Frames each second over 20 s, while the sound lasts 30 s.
    for (int f = 0; f <= 20; ++f) {
      frames.push_back(Points(50, -0.5 + f * 0.02, f * 10));
      ASSERT_TRUE(out.AddImage(0, 0, LLaserPreviewStream::kStartTime + f * int64_t{1000000},
                               frames.back().get(), 0, 0));
    }
    ASSERT_TRUE(out.AddSound(0, sound.data(), static_cast<int32_t>(sound.size())));
    out.created = false;
    ASSERT_TRUE(!LpvCloseRecording(out).IsError());
  }
  // A null destination rewrites the source file itself.
  ASSERT_FALSE(LpvCompress(nullptr, path.c_str(), nullptr, 100, false, false, 20).IsError());
  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(path.c_str()));
  ASSERT_EQ(in.soundLength, static_cast<int32_t>(sound.size()));
  const LpvFrameIndex &frameIndex = in.index[0];
  const LpvFrameIndex &soundIndex = in.soundIndex;
  // Frames at 0 to 20 s make 21 entries, and the closing empty one makes 22. The loop below leaves
  // that last one out.
  ASSERT_EQ(frameIndex.Count(), 22);
  for (int f = 0; f <= 20; ++f) {
    // The Ogg bytes stored before this frame's record.
    const LpvIndexEntry &frame = frameIndex.entries[f];
    int32_t ahead = 0;
    for (int32_t c = 0; c < soundIndex.Count(); ++c) {
      // Chunk positions must rise for this break to be right. An entry's value is its offset in
      // the Ogg data, so the next entry's value is where the chunk ends. With chunks at 0, 8192
      // and 16384 and two of them before the frame, ahead is 16384.
      if (soundIndex.entries[c].position > frame.position) break;
      ahead = c + 1 < soundIndex.Count() ? static_cast<int32_t>(soundIndex.entries[c + 1].value)
                                         : in.soundLength;
    }
    // Their play time, decoded as a plain stream.
    vztest::MemorySoundSource prefix(sound.substr(0, static_cast<size_t>(ahead)), false);
    LOggVorbisStream s;
    ASSERT_TRUE(s.Open(&prefix)) << f;
    std::vector<char> buffer(8192);
    int64_t bytes = 0;
    for (int32_t n; (n = s.Read(buffer.data(), 8192, nullptr)) > 0;) bytes += n;
    // The decoded sound is mono with 2 bytes per sample: 220500 bytes are 110250 samples, or
    // 5000000 microseconds at 22050 Hz. The product needs 64 bits, since 30 s of samples times
    // 1000000 is far beyond 32.
    const int64_t playedUs = bytes / 2 * 1000000 / rate;
    const int64_t wanted = (frame.value - LLaserPreviewStream::kStartTime) + 5000000;
    SCOPED_TRACE(f);
    // The lower bound applies only while sound is left to store. A frame at 2 s wants 7 s of sound
    // and accepts 6.5 to 8.5 s.
    if (ahead < in.soundLength) {
      EXPECT_GE(playedUs, wanted - 500000);
    }
    EXPECT_LE(playedUs, std::min<int64_t>(wanted + 1500000, 30000000));
  }
}

TEST_F(LpvEditorTest, SoundThatIsNotOggVorbisCannotBeRewritten) {
  {
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    frames.push_back(Points(50, 0, 0));
    ASSERT_TRUE(out.AddImage(0, 0, LLaserPreviewStream::kStartTime, frames[0].get(), 0, 0));
    // AddSound and the plain close take any bytes. Only the rewrite has to understand the sound,
    // so the error appears there and not while recording.
    const std::string junk(20000, 'j');
    ASSERT_TRUE(out.AddSound(0, junk.data(), static_cast<int32_t>(junk.size())));
    out.created = false;
    ASSERT_TRUE(!LpvCloseRecording(out).IsError());
  }
  const std::string before = vztest::FileBytes(path);
  const CError e = LpvCompress(nullptr, path.c_str(), nullptr, 100, false, false, 20);
  EXPECT_TRUE(e.IsError());
  EXPECT_TRUE(e.Text().Find("Error while creating", 0) >= 0) << e.Text().Text();
  EXPECT_EQ(vztest::FileBytes(path), before);
}

// The passes' status lines, without a progress callback.
std::string statusLines;
// The sink is a plain function without a context argument, so the lines are gathered in a global
// that the test clears first.
void CaptureStatus(const char *line) {
  statusLines += line;
}

TEST_F(LpvEditorTest, PassesWriteTheirStatusLinesOrReportProgress) {
  Record(false);
  statusLines.clear();
  SetLpvStatusSink(CaptureStatus);
  const CError e = LpvCompress(nullptr, path.c_str(), nullptr, 100, true, true, 20);
  // Capturing ends before the first check, so that a failed one cannot leave this sink in place.
  SetLpvStatusSink(DropStatus);
  ASSERT_FALSE(e.IsError());
  for (const char *line :
       {"SortFile...\r", "Removing duplicates (0) at Ch0 ", "Reducing fps (",
        "Compression Pass 1 at Ch0 ", "Was sorted!\n", "Making streamable...\r"}) {
    EXPECT_NE(statusLines.find(line), std::string::npos) << line;
  }
  // 79 spaces and a carriage return blank out a progress line on a console and put the cursor back
  // at its start.
  EXPECT_NE(statusLines.find(std::string(79, ' ') + "\r"), std::string::npos);

  // With a callback: the texts in order of the passes, fractions rising to 1; a false answer
  // stops the job and leaves the file as it was.
  struct Recorder : LLaserPreviewProgressCallback {
    std::vector<std::string> texts;
    std::vector<float> fractions;
    size_t stopAt = SIZE_MAX;
    bool Report(const char *text, float fraction) override {
      texts.emplace_back(text);
      fractions.push_back(fraction);
      // The text is added before the comparison, so stopAt 3 accepts two reports and refuses the
      // third. The default SIZE_MAX never stops the job.
      return texts.size() < stopAt;
    }
  } recorder;
  // The file was already compressed in place above, so this run starts from a coded recording.
  ASSERT_FALSE(LpvCompress(&recorder, path.c_str(), nullptr, 100, true, false, 20).IsError());
  ASSERT_FALSE(recorder.texts.empty());
  EXPECT_EQ(recorder.texts.front(), "Compressing...");
  EXPECT_EQ(recorder.texts.back(), "Compressing...");
  EXPECT_NEAR(recorder.fractions.back(), 1.0f, 1e-5);
  // The small allowance absorbs float rounding where one pass hands over to the next.
  for (size_t i = 1; i < recorder.fractions.size(); ++i)
    EXPECT_GE(recorder.fractions[i] + 1e-6f, recorder.fractions[i - 1]) << recorder.texts[i];
  for (const char *text : {"Compressing (remdup)...", "Compressing (pass1)...",
                           "Compressing (pass2)...", "Compressing (passM)..."}) {
    EXPECT_NE(std::find(recorder.texts.begin(), recorder.texts.end(), text), recorder.texts.end())
        << text;
  }
  const std::string before = vztest::FileBytes(path);
  Recorder stopper;
  stopper.stopAt = 3;
  const CError stopped = LpvCompress(&stopper, path.c_str(), nullptr, 100, true, false, 20);
  EXPECT_EQ(std::string(stopped.Text().Text()), "Aborted by user!");
  EXPECT_EQ(vztest::FileBytes(path), before);
}

}  // namespace file_lpveditor_test
}  // namespace
