/*
 * Decodes Vorbis data made by EncodeVorbis and checks format, length, position and samples. Most
 * tests serve the data through a MemorySoundSource, which counts seeks and closes; the last one
 * reads it out of a recording. Samples are 16 bits wide, so a frame takes two bytes per channel,
 * and times are in microseconds. Where content matters, the bytes are compared with a second
 * decode of the same data.
 */
#include "superpreview/recording/loggvorbisstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "superpreview/recording/lpveditor.h"
#include "superpreview/recording/lpvstream.h"
#include "tests/superpreview/vorbis_test_util.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_loggvorbisstream_test {

using vztest::EncodeVorbis;
using vztest::MemorySoundSource;

// Every byte the stream decodes from where it stands, and the number of link changes seen.
std::string DecodeAll(LOggVorbisStream &s, int *changes = nullptr) {
  std::string out;
  std::vector<char> buffer(4096);
  for (;;) {
    bool changed = false;
    const int32_t n = s.ReadFully(buffer.data(), static_cast<int32_t>(buffer.size()), &changed);
    // An error ends the loop just as the end of the stream does, so callers check the size or
    // content of the result. A short count does not end it, since ReadFully also returns early at
    // a new link.
    if (n <= 0) break;
    if (changed && changes) ++*changes;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

TEST(OggVorbisStream, StreamInformationAndFullDecode) {
  struct Case {
    int channels, rate, frames;
  };
  // The second case gives 30000 * 1000000 / 44100 = 680272 microseconds and 30000 * 4 = 120000
  // bytes.
  for (const Case c : {Case{1, 22050, 22050}, Case{2, 44100, 30000}}) {
    SCOPED_TRACE(c.channels);
    const std::string ogg = EncodeVorbis(c.channels, c.rate, c.frames, 7);
    ASSERT_FALSE(ogg.empty());
    MemorySoundSource source(ogg);
    LOggVorbisStream s;
    ASSERT_TRUE(s.Open(&source));
    EXPECT_TRUE(s.seekable);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.rate, c.rate);
    EXPECT_EQ(s.bytesPerFrame, 2 * c.channels);
    EXPECT_EQ(s.pcmLength, c.frames);
    EXPECT_EQ(s.duration, int64_t{c.frames} * 1000000 / c.rate);
    EXPECT_EQ(s.pcmBytes, int64_t{c.frames} * 2 * c.channels);
    // libvorbisfile counts up to the last page.
    EXPECT_GT(s.rawLength, 0);
    EXPECT_LE(s.rawLength, static_cast<int64_t>(ogg.size()));
    EXPECT_GT(s.nominalBitrate, 0);
    EXPECT_EQ(s.TellTime(), 0);
    int changes = 0;
    const std::string pcm = DecodeAll(s, &changes);
    EXPECT_EQ(static_cast<int64_t>(pcm.size()), s.pcmBytes);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(s.TellTime(), s.duration);
    // The tone is there: not all silence.
    EXPECT_NE(pcm.find_first_not_of('\0'), std::string::npos);
  }
}

TEST(OggVorbisStream, SeekingLandsOnTheSampleFrame) {
  const std::string ogg = EncodeVorbis(2, 44100, 44100, 3);
  MemorySoundSource source(ogg);
  LOggVorbisStream s;
  ASSERT_TRUE(s.Open(&source));
  const std::string whole = DecodeAll(s);
  ASSERT_EQ(whole.size(), 44100u * 4);

  // The order makes the decoder go forward first, then back, then to the very start. For frame
  // 30000 the 4000 bytes read, 1000 frames, must equal those at offset 120000 of the full decode.
  for (const int64_t frame : {int64_t{30000}, int64_t{1000}, int64_t{0}}) {
    ASSERT_TRUE(s.SeekPcm(frame)) << frame;
    EXPECT_EQ(s.TellTime(), frame * 1000000 / 44100);
    std::vector<char> buffer(4000);
    ASSERT_EQ(s.ReadFully(buffer.data(), 4000, nullptr), 4000);
    EXPECT_EQ(std::string(buffer.data(), 4000), whole.substr(static_cast<size_t>(frame) * 4, 4000))
        << frame;
  }
  // Where the decoder already stands, nothing is sought.
  ASSERT_TRUE(s.SeekPcm(12345));
  // Taken after the first seek, so that only the repeated one is measured.
  const int seeks = source.seeks;
  EXPECT_TRUE(s.SeekPcm(12345));
  EXPECT_EQ(source.seeks, seeks);
  EXPECT_FALSE(s.SeekPcm(44100 * 10));  // past the end
}

TEST(OggVorbisStream, ChainedStreamReportsEachNewLinkOnce) {
  const std::string first = EncodeVorbis(1, 22050, 11025, 1);
  const std::string second = EncodeVorbis(2, 44100, 22050, 2);
  MemorySoundSource source(first + second);
  LOggVorbisStream s;
  ASSERT_TRUE(s.Open(&source));
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.rate, 22050);
  // The length adds up the frames of both links, 33075, although their rates differ, while
  // channels and rate describe the first link only.
  EXPECT_EQ(s.pcmLength, 11025 + 22050);

  std::vector<char> buffer(2048);
  int64_t bytes = 0;
  int changes = 0;
  for (;;) {
    bool changed = false;
    const int32_t n = s.Read(buffer.data(), 2048, &changed);
    if (n <= 0) {
      EXPECT_EQ(n, 0);
      break;
    }
    bytes += n;
    // When a read reports the change, the fields already describe the new link. A caller has to
    // look at the flag before it interprets the bytes by channels or rate.
    if (changed) {
      ++changes;
      EXPECT_EQ(s.logicalStream, 1);
      EXPECT_EQ(s.channels, 2);
      EXPECT_EQ(s.rate, 44100);
      EXPECT_EQ(s.bytesPerFrame, 4);
    }
  }
  EXPECT_EQ(changes, 1);
  // Mono frames take 2 bytes and stereo frames 4: 22050 + 88200 = 110250 bytes over both links.
  EXPECT_EQ(bytes, 11025 * 2 + 22050 * 4);

  // ReadFully stops with the read that entered the new link.
  ASSERT_TRUE(s.Reopen(&source));
  EXPECT_EQ(s.channels, 1);
  std::vector<char> big(1 << 20);
  bool changed = false;
  const int32_t n = s.ReadFully(big.data(), static_cast<int32_t>(big.size()), &changed);
  // The buffer could hold both links, yet the call stops shortly after the 22050 bytes of the
  // first. The result thus contains mono data followed by a little stereo data.
  EXPECT_GT(n, 11025 * 2);
  EXPECT_LT(n, 11025 * 2 + 8192);
  EXPECT_TRUE(changed);
  EXPECT_EQ(s.channels, 2);
}

TEST(OggVorbisStream, SourceThatCannotSeekIsReadAsAPlainStream) {
  const std::string ogg = EncodeVorbis(2, 44100, 20000, 5);
  // With false the source refuses to seek. Opening and reading to the end still work, but the
  // length stays 0 and seeking fails.
  MemorySoundSource source(ogg, false);
  LOggVorbisStream s;
  ASSERT_TRUE(s.Open(&source));
  EXPECT_FALSE(s.seekable);
  EXPECT_EQ(s.pcmLength, 0);  // unknown
  EXPECT_FALSE(s.SeekPcm(1000));
  EXPECT_EQ(DecodeAll(s).size(), 20000u * 4);
}

TEST(OggVorbisStream, ClosedAndUnreadableStreamsKeepTheDefaults) {
  LOggVorbisStream s;
  char buffer[64];
  EXPECT_EQ(s.Read(buffer, 64, nullptr), -1);
  EXPECT_EQ(s.ReadFully(buffer, 64, nullptr), -1);
  // A request for no bytes succeeds even on a closed stream.
  EXPECT_EQ(s.ReadFully(buffer, 0, nullptr), 0);
  EXPECT_FALSE(s.SeekPcm(0));
  EXPECT_EQ(s.TellTime(), -1);

  // A failed Open leaves the object closed with its default format, and the same object can be
  // opened again below.
  MemorySoundSource junk(std::string(5000, 'x'));
  EXPECT_FALSE(s.Open(&junk));
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.rate, 44100);
  EXPECT_EQ(s.pcmLength, 0);
  EXPECT_EQ(s.TellTime(), -1);

  // Closing the decoder closes its source, once.
  MemorySoundSource source(EncodeVorbis(1, 22050, 5000, 9));
  ASSERT_TRUE(s.Open(&source));
  s.Close();
  EXPECT_EQ(source.closes, 1);
  s.Close();
  EXPECT_EQ(source.closes, 1);
  // The source was mono, so 2 shows that Close put the default back.
  EXPECT_EQ(s.channels, 2);
}

TEST(OggVorbisStream, DecodesTheSoundOfARecording) {
  vztest::TempDir dir;
  const std::string ogg = EncodeVorbis(2, 44100, 50000, 11);
  const std::string oggPath = dir.File("tone.ogg");
  const std::string path = dir.File("rec.lpv");
  vztest::PutFile(oggPath, ogg);
  {
    LLaserPreviewStream out;
    ASSERT_TRUE(out.Create(path.c_str()));
    ASSERT_TRUE(out.SetSoundFile(oggPath.c_str()));
    LLaserPreviewImage empty;
    ASSERT_TRUE(out.AddImage(0, 0, LLaserPreviewStream::kStartTime, &empty, 0, 0));
    ASSERT_TRUE(!LpvCloseRecording(out).IsError());  // coded and made streamable
  }
  LLaserPreviewStream in;
  ASSERT_TRUE(in.Open(path.c_str()));
  EXPECT_EQ(in.soundLength, static_cast<int32_t>(ogg.size()));
  LOggVorbisStream s;
  // The recording itself serves as the sound source here, and its sound length equals the size of
  // the Ogg file.
  ASSERT_TRUE(s.Open(&in));
  EXPECT_EQ(s.pcmLength, 50000);
  const std::string fromRecording = DecodeAll(s);

  MemorySoundSource direct(ogg);
  LOggVorbisStream reference;
  ASSERT_TRUE(reference.Open(&direct));
  EXPECT_EQ(fromRecording, DecodeAll(reference));
  // Seeking works inside the recording too: frame 25000 lies at 566893 microseconds.
  ASSERT_TRUE(s.SeekPcm(25000));
  EXPECT_EQ(s.TellTime(), 25000 * int64_t{1000000} / 44100);
}

}  // namespace file_loggvorbisstream_test
}  // namespace
