#include "superpreview/recording/lpvstream.h"
#include "superpreview/recording/lpveditor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "picture/lpic.h"
#include "superpreview/recording/lpvstatus.h"
#include "system/larchivecrypt.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/picture_test_support.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_lpvstream_test {

using Frame = std::unique_ptr<LLaserPreviewImage>;

// A frame of n points moving right from x0, at 30000 points per second.
Frame Points(int n, double x0, int64_t time = 0) {
  LPic pic;
  for (int i = 0; i < n; ++i)
    pic.AddPoint(LPicPoint(x0 + i * 0.001, 0.1, 0, vztest::Colour(255, i % 256, 0)));
  auto image = std::make_unique<LLaserPreviewImage>();
  image->FromPic(pic, time, 30000, 0, 0, 0, 0, 0);
  return image;
}

std::vector<uint32_t> Words(const LLaserPreviewImage &image) {
  return std::vector<uint32_t>(image.words, image.words + image.count);
}

// The file of a payload, written through the container as a writer would.
std::string FileOf(const std::string &payload, int plainVersion = 2) {
  LArchiveXString raw(0);
  for (int b : {0x4C, 0x50, 0x56, 0x00}) raw.WriteU8(static_cast<uint8_t>(b));
  raw.WriteVersion(plainVersion, 0);
  raw.WriteCString("");
  raw.WriteCount(0);
  LArchiveCrypt container;
  EXPECT_TRUE(container.Attach(&raw, false));
  container.WriteBytes(payload.data(), static_cast<int32_t>(payload.size()));
  EXPECT_TRUE(container.Flush());
  return vztest::Str(raw.GetContents());
}

// Payload bytes: block A and B for an index at 42 running to the end (or the file running to
// fileEnd), then the index.
std::string Payload(const std::string &index, uint64_t firstTime = 1000, uint64_t lastTime = 2000,
                    uint32_t fileEnd = 0) {
  LArchiveXString a(0);
  const uint32_t end = 42 + static_cast<uint32_t>(index.size());
  a.WriteU32(42);
  a.WriteU64(firstTime);
  a.WriteU64(lastTime);
  a.WriteVersion(1, 0);
  for (uint32_t p : {42u, end, end, end, fileEnd ? fileEnd : end}) a.WriteU32(p);
  a.WriteBytes(index.data(), static_cast<int32_t>(index.size()));
  return vztest::Str(a.GetContents());
}

class LpvStreamTest : public ::testing::Test {
 protected:
  // A recording at path of frames of n points 40 ms apart, coded (streamable) or as recorded.
  void Record(int points, int frames, bool coded) {
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    Frame frame = Points(points, -0.5);
    for (int f = 0; f < frames; ++f) ASSERT_TRUE(out.AddImage(0, 0, f * 40000, frame.get(), 0, 0));
    out.created = coded;
    ASSERT_FALSE(LpvCloseRecording(out).IsError()) << out.GetLastError().Text().Text();
  }
  vztest::TempDir dir;
  std::string path = dir.File("rec.lpv");
};

std::string streamStatusLines;
void CaptureStreamStatus(const char *line) {
  streamStatusLines += line;
}

TEST_F(LpvStreamTest, WrittenRecordingReadsBack) {
  streamStatusLines.clear();
  SetLpvStatusSink(CaptureStreamStatus);
  std::vector<Frame> frames;
  std::string sound(20000, '\0');
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>(i * 7);
  {
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    EXPECT_EQ(out.firstTime, LLaserPreviewStream::kStartTime);
    LLaserPreviewChannelParams params;
    params.scannerSpeed = 50;
    EXPECT_TRUE(out.SetChannelParams(0, 1, 2, params));
    SetLpvStatusSink(nullptr);
    EXPECT_EQ(streamStatusLines, " 0:00:00,00, Params Srv: 0, Ch: 1, SubCh: 2   \r");
    for (int f = 0; f < 5; ++f) {
      frames.push_back(Points(100 + f * 50, -0.5 + f * 0.1));
      EXPECT_TRUE(out.AddImage(0, 0, 1000000 + f * 40000, frames.back().get(), 0, 0));
    }
    EXPECT_TRUE(out.AddSound(0, sound.data(), static_cast<int32_t>(sound.size())));
    LLaserPreviewBitmap bitmap;
    bitmap.data = "PNGDATA";
    bitmap.name = "b.png";
    EXPECT_TRUE(out.AddBitmap(bitmap, 2));
    EXPECT_TRUE(out.SetUserData(1, "user"));
    out.SetTimeRange(1000000, 1200000);
    out.created = false;  // keep the recorded layout
    ASSERT_TRUE(!LpvCloseRecording(out).IsError()) << out.GetLastError().Text().Text();
  }
  const std::string bytes = vztest::FileBytes(path);
  ASSERT_GT(bytes.size(), 96u);
  EXPECT_EQ(vztest::Hex(bytes.substr(0, 8)), "4C 50 56 00 02 00 00 00");
  EXPECT_EQ(bytes.substr(8, 56), std::string(56, '\0'));

  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(path.c_str())) << in.GetLastError().Text().Text();
  EXPECT_EQ(in.headerEnd, 42);
  EXPECT_EQ(in.dataStart, 42);
  EXPECT_EQ(in.indexPosition, in.dataEnd);
  EXPECT_EQ(in.indexEnd, in.fileEnd);
  EXPECT_EQ(in.firstTime, 1000000);
  EXPECT_EQ(in.lastTime, 1200000);
  EXPECT_EQ(in.indexChannelCount, 1);
  EXPECT_EQ(in.indexChannelOwner[0], 0);
  EXPECT_TRUE(in.endsEmpty[0]);
  ASSERT_EQ(in.index[0].Count(), 6);
  EXPECT_EQ(in.index[0].entries[5].value, 1000000 + 4 * 40000 + 100000);
  EXPECT_EQ(in.userData[1].EqualsText("user"), true);
  EXPECT_EQ(in.bitmapCount, 1);  // renumbered from slot 2
  EXPECT_TRUE(in.bitmaps[0].data.EqualsText("PNGDATA"));
  ASSERT_TRUE(in.channelParams[0]);
  EXPECT_EQ(in.channelParams[0].Get()[1 * 24 + 2].scannerSpeed, 50);

  auto image = std::make_unique<LLaserPreviewImage>();
  for (int f = 0; f < 5; ++f) {
    const int64_t t = 1000000 + f * 40000;
    ASSERT_TRUE(in.GetImageAt(0, t, *image));
    EXPECT_EQ(Words(*image), Words(*frames[f])) << f;
    ASSERT_TRUE(in.GetImageAt(0, t + 39999, *image));
    EXPECT_EQ(Words(*image), Words(*frames[f])) << f;
    if (f > 0) {
      ASSERT_TRUE(in.GetImageAt(0, t - 1, *image));
      EXPECT_EQ(Words(*image), Words(*frames[f - 1])) << f;
    }
  }
  EXPECT_FALSE(in.GetImageAt(0, 999999, *image));
  EXPECT_FALSE(in.GetImageAt(32, 1000000, *image));
  ASSERT_TRUE(in.GetImageAt(0, 2000000, *image));
  EXPECT_EQ(image->count, 0);  // the closing empty frame

  // Sound: chunk offsets, then the bytes through the data interface.
  ASSERT_EQ(in.soundIndex.Count(), 3);
  EXPECT_EQ(in.soundIndex.entries[1].value, 8192);
  EXPECT_EQ(in.soundIndex.entries[2].value, 16384);
  EXPECT_EQ(in.soundLength, 20000);
  std::string got;
  char buffer[5000];
  for (int n; (n = in.SoundRead(buffer, 1, sizeof buffer)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, sound);
  EXPECT_EQ(in.SoundSeek(0, 2), 0);
  EXPECT_EQ(in.SoundTell(), 20000);
  EXPECT_EQ(in.SoundSeek(-5, 0), -1);
  EXPECT_EQ(in.SoundTell(), 0);
  EXPECT_EQ(in.SoundSeek(100, 0), 0);
  EXPECT_EQ(in.SoundSeek(0, 3), -1);
  EXPECT_EQ(in.SoundTell(), 100);
  EXPECT_EQ(in.SoundSeek(19993, 0), 0);
  EXPECT_EQ(in.SoundRead(buffer, 4, 10), 1);  // 7 bytes copied
  EXPECT_EQ(in.SoundTell(), 20000);
  EXPECT_EQ(in.SoundRead(buffer, 1, 10), 0);
  EXPECT_EQ(in.SoundClose(), 0);
  EXPECT_EQ(in.SoundTell(), 0);
}

TEST_F(LpvStreamTest, CodedFramesReadBack) {
  std::vector<Frame> frames;
  for (int f = 0; f < 4; ++f) frames.push_back(Points(200 + f, -0.2 * f));
  {
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    ASSERT_TRUE(out.codec.InitFrequencyTables());
    for (const Frame &f : frames) f->Encode(out.codec, nullptr);
    ASSERT_TRUE(out.codec.BuildTables());
    for (int f = 0; f < 4; ++f)
      EXPECT_TRUE(out.AddImage(3, 1, 1999999 + f * 50000, frames[f].get(), 0, 0));
    ASSERT_TRUE(!LpvCloseRecording(out).IsError());
  }
  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(path.c_str())) << in.GetLastError().Text().Text();
  EXPECT_TRUE(in.codec.IsPresent());
  EXPECT_EQ(in.index[0].entries[0].value, 1999000);  // stored in milliseconds
  EXPECT_EQ(in.indexChannelOwner[0], 3);
  auto image = std::make_unique<LLaserPreviewImage>();
  for (int f = 0; f < 4; ++f) {
    ASSERT_TRUE(in.GetImageAt(0, 1999999 + f * 50000, *image));
    EXPECT_TRUE(image->IsSameImage(*frames[f])) << f;
  }
}

TEST_F(LpvStreamTest, WriterRules) {
  LLaserPreviewStream out;
  ASSERT_TRUE(out.Create(path.c_str()));
  Frame frame = Points(10, 0);
  // Sequence losses: 10, 11, 15 -> 3; 65535 then 2 -> 2; 0 resets.
  for (int s : {10, 11, 15}) EXPECT_TRUE(out.AddImage(0, 0, 1000, frame.get(), s, 0));
  EXPECT_EQ(out.lostA, 3);
  for (int s : {65535, 2}) EXPECT_TRUE(out.AddImage(0, 1, 1000, frame.get(), s, 0));
  EXPECT_EQ(out.lostA, 5);
  EXPECT_TRUE(out.AddImage(0, 1, 1000, frame.get(), 0, 0));
  EXPECT_TRUE(out.AddImage(0, 1, 1000, frame.get(), 9, 0));
  EXPECT_EQ(out.lostA, 5);
  // The same time replaces the entry; an empty frame not later writes nothing.
  EXPECT_EQ(out.index[0].Count(), 1);
  const int32_t before = out.index[0].entries[0].position;
  EXPECT_TRUE(out.AddImage(0, 0, 1000, nullptr, 0, 0));
  EXPECT_EQ(out.index[0].Count(), 1);
  EXPECT_EQ(out.index[0].entries[0].position, before);
  // A frame 3 s earlier starts new index channels.
  EXPECT_TRUE(out.AddImage(0, 0, 5000000, frame.get(), 0, 0));
  EXPECT_TRUE(out.AddImage(0, 0, 2000000, frame.get(), 0, 0));
  EXPECT_EQ(out.indexChannelCount, 3);
  // At most 32 index channels.
  for (int s = 2; s < 31; ++s) EXPECT_TRUE(out.AddImage(1, s, 2000000, frame.get(), 0, 0)) << s;
  EXPECT_EQ(out.indexChannelCount, 32);
  EXPECT_FALSE(out.AddImage(2, 0, 2000000, frame.get(), 0, 0));
  EXPECT_FALSE(out.AddImage(32, 0, 2000000, frame.get(), 0, 0));
  // Bitmap slots.
  LLaserPreviewBitmap bitmap;
  bitmap.data = "x";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(out.AddBitmap(bitmap, -1));
  EXPECT_FALSE(out.AddBitmap(bitmap, -1));
  EXPECT_FALSE(out.SetUserData(4, "x"));
  EXPECT_TRUE(!LpvCloseRecording(out).IsError());
}

TEST_F(LpvStreamTest, RecordingNeverGrowsPastItsLimit) {
  LLaserPreviewStream out;
  ASSERT_TRUE(out.Create(path.c_str()));
  out.SetPayloadLimit(300000);
  Frame frame = Points(1000, -0.5);
  int added = 0;
  while (out.AddImage(0, 0, 1000000 + added * 1000, frame.get(), 0, 0)) ++added;
  EXPECT_GT(added, 1);
  EXPECT_TRUE(LpvCloseRecording(out).IsError());
  EXPECT_TRUE(out.GetLastError().Text().EqualsText("Recording too large!"));
  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(path.c_str())) << in.GetLastError().Text().Text();
  EXPECT_EQ(in.index[0].Count(), added + 1);
  EXPECT_LE(in.fileEnd, 300000);
  auto image = std::make_unique<LLaserPreviewImage>();
  ASSERT_TRUE(in.GetImageAt(0, 1000000 + (added - 1) * 1000, *image));
  EXPECT_EQ(Words(*image), Words(*frame));
}

TEST_F(LpvStreamTest, PartlyPresentRecordings) {
  {
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    Frame frame = Points(2000, -0.5);
    for (int f = 0; f < 40; ++f) ASSERT_TRUE(out.AddImage(0, 0, f * 40000, frame.get(), 0, 0));
    out.created = false;  // keep the recorded layout
    ASSERT_TRUE(!LpvCloseRecording(out).IsError());
  }
  const XAString bytes = vztest::XStr(vztest::FileBytes(path));
  LLaserPreviewStream in;
  int needed = -1;
  EXPECT_FALSE(in.OpenFromMemory(bytes, 100, &needed, true));
  EXPECT_EQ(needed, 256);
  EXPECT_FALSE(in.GetLastError().IsError());
  EXPECT_FALSE(in.OpenFromMemory(bytes, bytes.Length() / 2, &needed, true));
  ASSERT_TRUE(in.OpenFromMemory(bytes, -1, nullptr, true));
  const int32_t indexEnd = in.indexEnd;
  EXPECT_FALSE(in.OpenFromMemory(bytes, bytes.Length() / 2, &needed, true));
  EXPECT_EQ(needed, indexEnd + 256);
  EXPECT_FALSE(in.GetLastError().IsError());
  EXPECT_FALSE(in.OpenFromMemory(bytes, bytes.Length() / 2, nullptr, true));
  EXPECT_TRUE(in.GetLastError().Text().EqualsText("File too short!"));
}

// The number with "," between groups of three digits.
std::string Grouped(size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// A recording file cut short is refused wherever it is cut, in either layout (as recorded, index
// last; coded and streamable, index first): it had opened and played its first part as if it were
// all. Once the header's sizes are in the file, the refusal says how much of it is there.
TEST_F(LpvStreamTest, ARecordingCutShortIsRefused) {
  // The plain and the container's headers, then block A and block B in whole blocks of 8 bytes.
  constexpr size_t kSizesKnown = 96 + 48;
  for (const bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded" : "as recorded");
    ASSERT_NO_FATAL_FAILURE(Record(500, 20, coded));
    const std::string whole = vztest::FileBytes(path);
    LLaserPreviewStream in;
    ASSERT_TRUE(in.Open(path.c_str())) << in.GetLastError().Text().Text();
    (void)in.Close(false);
    const std::string cut = dir.File("cut.lpv");
    std::vector<size_t> lengths = {0, 1, 4, 95, 96, kSizesKnown - 1, whole.size() - 1};
    for (size_t n = kSizesKnown; n < whole.size(); n += whole.size() / 37) lengths.push_back(n);
    for (const size_t n : lengths) {
      vztest::PutFile(cut, whole.substr(0, n));
      EXPECT_FALSE(in.Open(cut.c_str())) << n << " of " << whole.size();
      if (n < kSizesKnown) continue;
      EXPECT_EQ(std::string(in.GetLastError().Text().Text()),
                "The recording is cut short: the file holds " + Grouped(n) + " of the " +
                    Grouped(whole.size()) + " bytes its header gives!")
          << n;
    }
  }
}

// Bytes zeroed or flipped anywhere after the file's own version, in either layout: a recording
// refused on opening, or a frame that cannot be read, is called damaged, never newer (which sends
// the user looking for an update), and always with a reason (a box naming only the file told
// nothing); only a newer version in the file's header is told as newer. Every place of the
// header and the index is damaged (where a section's tag lies), the frames at intervals.
TEST_F(LpvStreamTest, ADamagedRecordingIsCalledDamagedNotNewer) {
  const std::string newer = "Cannot handle incompatible (newer) format!";
  for (const bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded" : "as recorded");
    ASSERT_NO_FATAL_FAILURE(Record(300, 12, coded));
    const std::string whole = vztest::FileBytes(path);
    const std::string damaged = dir.File("damaged.lpv");
    // The file offsets of the payload's header and of its index.
    size_t headerEnd = 0, indexStart = 0, indexEnd = 0;
    {
      LLaserPreviewStream in;
      ASSERT_TRUE(in.Open(path.c_str())) << in.GetLastError().Text().Text();
      constexpr size_t kPayload = LArchiveCrypt::kRawPayloadOffset;
      headerEnd = kPayload + static_cast<size_t>(std::max(in.headerEnd, 48));
      indexStart = kPayload + static_cast<size_t>(in.indexPosition);
      indexEnd = kPayload + static_cast<size_t>(in.indexEnd);
    }
    std::map<std::string, int> texts;
    const size_t sparse = std::max<size_t>(1, whole.size() / 120);
    const auto next = [&](size_t at) {
      const bool dense = at < headerEnd || (at + 16 >= indexStart && at < indexEnd);
      return at + (dense ? 2 : sparse);
    };
    for (size_t at = 6; at < whole.size(); at = next(at)) {
      for (const int kind : {0, 1}) {
        std::string bytes = whole;
        if (kind == 0) {
          for (size_t i = at; i < std::min(at + 16, bytes.size()); ++i) bytes[i] = '\0';
        } else {
          bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        }
        vztest::PutFile(damaged, bytes);
        LLaserPreviewStream in;
        std::string text;
        if (!in.Open(damaged.c_str())) {
          text = in.GetLastError().Text().Text();
          EXPECT_FALSE(text.empty()) << (kind == 0 ? "zeroed at " : "flipped at ") << at;
        } else {
          auto image = std::make_unique<LLaserPreviewImage>();
          for (int64_t t = 0; t < 12 * 40000 && text.empty(); t += 40000) {
            if (!in.GetImageAt(0, t, *image) && in.GetLastError().IsError()) {
              text = in.GetLastError().Text().Text();
            }
          }
          (void)in.Close(false);
        }
        if (!text.empty()) ++texts[text];
        EXPECT_NE(text, newer) << (kind == 0 ? "zeroed at " : "flipped at ") << at << " of "
                               << whole.size();
      }
    }
    EXPECT_FALSE(texts.empty());
    // The header's own version still tells a newer file.
    std::string bytes = whole;
    bytes[5] = '\x03';
    vztest::PutFile(damaged, bytes);
    LLaserPreviewStream in;
    EXPECT_FALSE(in.Open(damaged.c_str()));
    EXPECT_EQ(std::string(in.GetLastError().Text().Text()), newer);
  }
}

TEST(LpvStreamReader, RefusesDamagedFiles) {
  auto index = [](std::initializer_list<int> bytes) { return vztest::ByteString(bytes); };
  struct Case {
    const char *name;
    std::string file;
    const char *error;  // null: any
  } cases[] = {
      {"magic", "LPX" + std::string(200, '\0'), "Invalid Lpv file!"},
      {"newer", FileOf(Payload(index({0}))).replace(5, 1, "\x03"),
       "Cannot handle incompatible (newer) format!"},
      {"unknown section", FileOf(Payload(index({10, 0}))), kLpvDamagedText},
      {"huge entry count", FileOf(Payload(index({2, 0, 0, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0}))),
       "Invalid Lpv index!"},
      {"entry beyond payload",
       FileOf(Payload(index({2, 0, 0, 1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))),
       "Invalid Lpv index!"},
      {"index without end", FileOf(Payload(index({9, 1, 2}))), "File too short!"},
  };
  for (const Case &c : cases) {
    LLaserPreviewStream in;
    EXPECT_FALSE(in.OpenFromMemory(vztest::XStr(c.file), -1, nullptr, true)) << c.name;
    if (c.error) {
      EXPECT_STREQ(in.GetLastError().Text().Text(), c.error) << c.name;
    }
  }
  // Reserved sections are skipped; out-of-range sections are read and dropped.
  LLaserPreviewStream in;
  const std::string ok = FileOf(Payload(index({9, 1, 2, 2, 40, 0, 0, 32, 7, 1, 'x', 0})));
  ASSERT_TRUE(in.OpenFromMemory(vztest::XStr(ok), -1, nullptr, true))
      << in.GetLastError().Text().Text();
  EXPECT_EQ(in.indexChannelCount, 0);
  auto image = std::make_unique<LLaserPreviewImage>();
  EXPECT_FALSE(in.GetImageAt(0, 0, *image));
  char buffer[4];
  EXPECT_EQ(in.SoundRead(buffer, 1, 4), 0);
}

// A partly present recording whose times span the whole 64-bit range: the available fraction is
// worked out without overflow.
TEST(LpvStreamReader, ExtremeTimesOfAPartlyPresentFile) {
  LArchiveXString idx(0);
  idx.WriteCount(3);
  idx.WriteCount(0);
  idx.WriteCount(0);
  idx.WriteCount(1);
  idx.WriteU32(42);
  idx.WriteU64(0);
  idx.WriteCount(0);
  const std::string file = FileOf(
      Payload(vztest::Str(idx.GetContents()), 0x8000000000000000u, 0x7FFFFFFFFFFFFFFFu, 100000));
  LLaserPreviewStream in;
  ASSERT_TRUE(in.OpenFromMemory(vztest::XStr(file), -1, nullptr, false))
      << in.GetLastError().Text().Text();
  EXPECT_NEAR(in.availableFraction, 0.5f, 1e-3f);
}

TEST(LpvStreamReader, RawFrameKeepsTheWordLimit) {
  // Index channel 0 with one entry at position 42 + index size; a raw record of 30000 words.
  LArchiveXString record(0);
  record.WriteCount(2);
  record.WriteCount(30000);
  for (int i = 0; i < 30000; ++i) record.WriteU32(0x100);
  const std::string body = vztest::Str(record.GetContents());
  LArchiveXString idx(0);
  idx.WriteCount(3);
  idx.WriteCount(0);
  idx.WriteCount(0);
  idx.WriteCount(1);
  idx.WriteU32(42 + 17);
  idx.WriteU64(5);
  idx.WriteCount(0);
  const std::string indexBytes = vztest::Str(idx.GetContents());
  ASSERT_EQ(indexBytes.size(), 17u);
  LLaserPreviewStream in;
  ASSERT_TRUE(
      in.OpenFromMemory(vztest::XStr(FileOf(Payload(indexBytes) + body)), -1, nullptr, true))
      << in.GetLastError().Text().Text();
  EXPECT_FALSE(in.endsEmpty[0]);
  auto image = std::make_unique<LLaserPreviewImage>();
  ASSERT_TRUE(in.GetImageAt(0, 5, *image));
  EXPECT_EQ(image->count, LLaserPreviewImage::kMaxWords);
}

}  // namespace file_lpvstream_test
}  // namespace
