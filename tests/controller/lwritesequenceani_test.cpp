// The sequence writer: runs of numbered frames become one "ani" file one folder above the
// catalog and one command 17, short runs leave nothing, and an existing "ani" file is never
// replaced when unique names are asked for.
#include "controller/lwritesequenceani.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controller/lqzdspdll.h"
#include "platform/posix/dir.h"
#include "system/larchivexstring.h"
#include "system/sysclock.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_lwritesequenceani_test {

// A file that cannot be opened comes back as an empty vector, not as an error, so the tests check
// the size before they take iterators at fixed offsets.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pads the number to two digits: title "Intro" and n = 3 give folder + "/Intro03". An empty folder
// still leaves the leading slash.
std::string Frame(const std::string &folder, const char *title, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%02d", title, n);
  return folder + "/" + name;
}

// Announces and reports frames first..last of a run as the row and the engine do.
void RunFrames(LWriteSequenceAni &writer, LCvtCtx &ctx, const std::string &folder,
               const char *title, int first, int last, int minimum, bool writeAni, bool keepName,
               const char *controller = "") {
  // Each frame is announced before it is reported, since the writer refuses a report it does not
  // expect. The run is still open when the loop ends: it takes a later announcement that does not
  // continue it, or Flush, to write it out.
  for (int n = first; n <= last; ++n) {
    const std::string path = Frame(folder, title, n);
    EXPECT_FALSE(
        writer.ExpectFile(path.c_str(), minimum, writeAni, keepName, controller).IsError());
    writer.WriteAni(path.c_str(), ctx);
    EXPECT_FALSE(ctx.error.IsError()) << ctx.error.GetErrorText().Text();
  }
}

class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { dspsim::UseLoopbackNetwork(); }

  // The controller is found only once its announcement has arrived, some time after Start. Waiting
  // here keeps the writer's own lookup by name from running too early and failing.
  void StartController() {
    ASSERT_TRUE(dsp_.Start(dspsim::LoopbackOptions("Sequencer", 131)));
    LQZDspDll link;
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      uint32_t a;
      XAString n;
      return link.FindDsp("127.0.0.131", a, n);
    }));
  }

  vztest::TempDir dir_;
  dspsim::Controller dsp_;
  // Receives the errors of WriteAni, which returns none itself; RunFrames checks it after each
  // report.
  LCvtCtx ctx_;
};

TEST_F(SequenceTest, TwentyFourFramesGiveOneAniFileAndOneFileList) {
  StartController();
  const std::string catalog = dir_.File("Show.CATL");
  LWriteSequenceAni writer;
  // Taken before the run because midnight may pass while the file is written; the check below
  // accepts the day before or the day after.
  const uint16_t dateBefore = GetPackedDate();
  RunFrames(writer, ctx_, catalog, "Intro", 1, 24, 5, true, true, "Sequencer");
  EXPECT_EQ(writer.GetPendingCount(), 24);
  // The next unrelated file ends the run.
  EXPECT_FALSE(writer.ExpectFile(Frame(catalog, "Other", 1).c_str(), 5, true, true, "").IsError());
  // The frame that ended the run is announced but not yet reported, so it does not count as
  // pending.
  EXPECT_EQ(writer.GetPendingCount(), 0);

  const std::vector<uint8_t> bytes = ReadFile(dir_.File("Intro.ani"));
  LArchiveXString archive(bytes.data(), static_cast<int32_t>(bytes.size()), true);
  // The fields are read in file order, as each read moves the position on. Both of these counts
  // are zero and take one byte each, which puts the title's length byte at offset 2 and its text
  // at offset 3.
  EXPECT_EQ(archive.ReadCount(), 0);
  EXPECT_EQ(archive.ReadCount(), 0);
  XAString text;
  archive.ReadAString(text, 255);
  EXPECT_STREQ(text.Text(), "Intro");
  EXPECT_EQ(archive.ReadU16(), 0);
  const uint16_t date = archive.ReadU16();
  EXPECT_TRUE(date == dateBefore || date == GetPackedDate());
  EXPECT_LT(archive.ReadU16(), 43200);
  ASSERT_EQ(archive.ReadCount(), 24);
  for (int n = 1; n <= 24; ++n) {
    archive.ReadAString(text, 255);
    EXPECT_STREQ(text.Text(), "Show");
    archive.ReadAString(text, 255);
    // Frame with an empty folder gives "/Intro01"; substr(1) drops the slash and leaves the bare
    // name.
    EXPECT_EQ(std::string(text.Text()), Frame("", "Intro", n).substr(1));
  }
  EXPECT_EQ(archive.ReadCount(), 0);
  EXPECT_FALSE(archive.IsError());
  // With the position at the end of the file, nothing follows the closing zero count.
  EXPECT_EQ(archive.GetPosition(), static_cast<int32_t>(bytes.size()));
  // The start of the file, byte for byte.
  const std::vector<uint8_t> head = {0x00, 0x00, 0x05, 'I', 'n', 't', 'r', 'o', 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), head);

  // The request must have arrived before Requests() is indexed, otherwise element 0 might not
  // exist.
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  const dspsim::Request r = dsp_.Requests()[0];
  EXPECT_EQ(r.command, 17);
  EXPECT_EQ(r.time, 1000);
  EXPECT_EQ(r.sequence, "Intro");
  EXPECT_EQ(r.listCatalog, "Show");
  ASSERT_EQ(r.names.size(), 24u);
  EXPECT_EQ(r.names[0], "Intro01");
  EXPECT_EQ(r.names[23], "Intro24");
}

TEST_F(SequenceTest, ShortRunsJumpsAndTheLastFrameMark) {
  const std::string catalog = dir_.File("Show.CATL");
  LWriteSequenceAni writer;
  // Three frames against a minimum of five: Flush drops the run without an error and without a
  // file.
  RunFrames(writer, ctx_, catalog, "Short", 1, 3, 5, true, false);
  EXPECT_FALSE(writer.Flush(false).IsError());
  EXPECT_FALSE(plat::PathExists(dir_.File("Short.ani")));

  // A jump in the numbering ends a one-frame sequence, titled after its frame.
  RunFrames(writer, ctx_, catalog, "Jump", 1, 1, 1, true, false);
  // Announcing frame 3 where 2 would follow closes the run of frame 1. Frame 3 itself stays
  // pending and is joined by frame 4 below.
  RunFrames(writer, ctx_, catalog, "Jump", 3, 3, 1, true, false);
  EXPECT_TRUE(plat::PathExists(dir_.File("Jump01.ani")));
  EXPECT_FALSE(plat::PathExists(dir_.File("Jump01(2).ani")));

  // Marked as the last of its run: written right after its report.
  const std::string last = Frame(catalog, "Jump", 4);
  EXPECT_FALSE(writer.ExpectFile(last.c_str(), 1, true, false, "").IsError());
  // Applies to the frame just announced, so it belongs between ExpectFile and WriteAni.
  writer.EndAfterExpected();
  writer.WriteAni(last.c_str(), ctx_);
  EXPECT_TRUE(plat::PathExists(dir_.File("Jump.ani")));  // Jump03 and Jump04
  EXPECT_EQ(writer.GetPendingCount(), 0);

  // Frame 5 was never announced, so the report is refused through the context's error.
  writer.WriteAni(Frame(catalog, "Jump", 5).c_str(), ctx_);
  EXPECT_STREQ(ctx_.error.GetErrorText().Text(), "Unexpected WriteAni()!");
}

TEST_F(SequenceTest, ExistingAniFileIsKeptUnderUniqueNames) {
  const std::string existing = dir_.File("Intro.ani");
  ASSERT_TRUE(plat::WriteFileSafely(existing, "old", 3));
  LWriteSequenceAni writer;
  RunFrames(writer, ctx_, dir_.File("Show.CATL"), "Intro", 1, 2, 1, true, false);
  EXPECT_FALSE(writer.Flush(false).IsError());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(ReadFile(existing), (std::vector<uint8_t>{'o', 'l', 'd'}));
  const std::vector<uint8_t> bytes = ReadFile(dir_.File("Intro(2).ani"));
  // Guards the iterators below: the title starts at offset 3, after two counts and a length byte,
  // and "Intro(2)" has eight characters, so it ends before offset 11. The title inside the file
  // carries the same suffix as the file name.
  ASSERT_GT(bytes.size(), 11u);
  EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 11), "Intro(2)");

  // Keep-name replaces it.
  RunFrames(writer, ctx_, dir_.File("Show.CATL"), "Intro", 1, 2, 1, true, true);
  EXPECT_FALSE(writer.Flush(false).IsError());
  EXPECT_GT(ReadFile(existing).size(), 3u);
}

// A link where the sequence file belongs is replaced by it, never written through.
TEST_F(SequenceTest, ALinkInTheSequenceFilesPlaceIsReplaced) {
  const std::string outside = dir_.File("notes.txt"), ani = dir_.File("Intro.ani");
  ASSERT_TRUE(plat::WriteFileSafely(outside, "keep", 4));
  std::filesystem::create_symlink(outside, ani);
  LWriteSequenceAni writer;
  RunFrames(writer, ctx_, dir_.File("Show.CATL"), "Intro", 1, 2, 1, true, true);
  EXPECT_FALSE(writer.Flush(false).IsError());
  // symlink_status looks at the entry itself; status would follow a link and report a regular file
  // even if the link were still there.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(ani)));
  EXPECT_GT(ReadFile(ani).size(), 11u);
  EXPECT_EQ(ReadFile(outside), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(SequenceTest, FolderWithoutCatalogExtensionAndControllerOnly) {
  StartController();
  // The output wrote into "Plain.CATL" although the frames are reported below "Plain".
  LWriteSequenceAni writer;
  RunFrames(writer, ctx_, dir_.File("Plain"), "Loop", 1, 2, 1, true, false);
  EXPECT_FALSE(writer.Flush(false).IsError());
  const std::vector<uint8_t> bytes = ReadFile(dir_.File("Loop.ani"));
  ASSERT_GT(bytes.size(), 20u);
  // The catalog name starts at offset 15: two counts, a length byte, "Loop" at 3 to 6, three
  // 16-bit values at 7 to 12, the frame count at 13 and the name's length at 14.
  EXPECT_EQ(std::string(bytes.begin() + 15, bytes.begin() + 20), "Plain");

  // A controller and no "ani" file: only command 17.
  RunFrames(writer, ctx_, dir_.File("Plain"), "Solo", 1, 2, 1, false, false, "Sequencer");
  EXPECT_FALSE(writer.Flush(false).IsError());
  EXPECT_FALSE(plat::PathExists(dir_.File("Solo.ani")));
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  // The "Loop" run named no controller and sent nothing, so the first request is the one for
  // "Solo".
  EXPECT_EQ(dsp_.Requests()[0].sequence, "Solo");
  EXPECT_EQ(dsp_.Requests()[0].listCatalog, "Plain");
}

TEST_F(SequenceTest, FailedFlushKeepsTheFramesAndIsRetried) {
  const std::string catalog = dir_.File("Show.CATL");
  LWriteSequenceAni writer;
  // No controller is started in this test, so the name cannot be found. These two frames only
  // wait; the lookup fails when the run ends.
  RunFrames(writer, ctx_, catalog, "Miss", 1, 2, 1, false, false, "Nobody");
  const std::string last = Frame(catalog, "Miss", 3);
  // The third frame is handled by hand because RunFrames expects each report to succeed, and this
  // one ends the run and fails.
  EXPECT_FALSE(writer.ExpectFile(last.c_str(), 1, false, false, "Nobody").IsError());
  writer.EndAfterExpected();
  writer.WriteAni(last.c_str(), ctx_);
  // The message names the "ani" path even though this run asked for no such file.
  const std::string expected =
      "Error while writing '" + dir_.File("Miss.ani") + "':\r\n\r\nCannot find DSP 'Nobody'!";
  EXPECT_EQ(std::string(ctx_.error.GetErrorText().Text()), expected);
  EXPECT_EQ(writer.GetPendingCount(), 3);
  // The next announcement tries again and reports the failure once more.
  EXPECT_TRUE(writer.ExpectFile(Frame(catalog, "New", 1).c_str(), 1, false, false, "").IsError());
  // The failed announcement neither drops the three old frames nor adds a new one.
  EXPECT_EQ(writer.GetPendingCount(), 3);
  // Discards the frames that could not be delivered, which would otherwise make the next
  // announcement fail again.
  writer.Reset();
  EXPECT_EQ(writer.GetPendingCount(), 0);
}

}  // namespace file_lwritesequenceani_test
}  // namespace
