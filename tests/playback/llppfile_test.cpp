/*
 * Tests saving and loading of .lpp parameter files against a Host that stands in for the window.
 * Saving is checked byte by byte; loading is checked with files that MakeFile assembles from a
 * version pair, a parameter record and a tail supplied by each test. Results are read back from
 * Host, which keeps the written parameters, picture slots, message boxes and call counts. A failed
 * load has to leave all of that untouched except for one message box, so several tests fill a slot
 * beforehand and look at it afterwards.
 */
#include "superpreview/playback/llppfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/dir.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_llppfile_test {

// The twelve bytes that close a saved file in these tests, with or without pictures before them.
const std::string kTrailer = "FF FF FF FF FF 00 00 00 00 00 00 00";

struct Host : LLppFileHost {
  // Handed out by reference, so the code under test changes busy itself. Tests check that it is
  // false again after success, failure and cancelling.
  bool &FileOperationFlag() override { return busy; }
  const LSuperPreviewPars &CurrentParameters() override { return current; }
  LLaserPreviewBitmap *BackgroundSlots() override { return slots; }
  LAviSettings &AviSettings() override { return avi; }
  // An empty chosen plays the part of a cancelled dialog. onDialog runs while the dialog counts as
  // open, which lets a test start a second operation from inside the first.
  bool RunParameterFileDialog(XAString &name, bool save) override {
    ++dialogs;
    if (onDialog) onDialog();
    if (chosen.empty()) return false;
    name = chosen.c_str();
    (void)save;
    return true;
  }
  // Caption and text are joined with "|" so that one string comparison covers both.
  void ShowError(const char *caption, const XAString &text) override {
    boxes.push_back(std::string(caption) + "|" + text.Text());
  }
  // The limit for stored window sizes: 640 x 480 fits, a width of 0x7FFFFFFF does not.
  void AvailableClientArea(int32_t &w, int32_t &h) override {
    w = 1920;
    h = 1040;
  }
  void ResizeClient(int32_t w, int32_t h) override {
    resized = std::to_string(w) + "x" + std::to_string(h);
  }
  // Goes to written and leaves current alone, so a test can tell what a load delivered from what
  // was there before.
  void WriteParameters(const LSuperPreviewPars &p) override {
    written = p;
    ++writes;
  }
  void RebuildBackgrounds() override { ++rebuilds; }

  bool busy = false;
  LSuperPreviewPars current, written;
  LLaserPreviewBitmap slots[kLppBitmapSlots];
  LAviSettings avi;
  std::string chosen;
  std::function<void()> onDialog;
  std::vector<std::string> boxes;
  std::string resized;
  int dialogs = 0, writes = 0, rebuilds = 0;
};

// The data is plain text, not a decodable picture. The name has to be set before FormatFromName,
// which derives the format from it.
LLaserPreviewBitmap Bitmap(const char *name, const char *data) {
  LLaserPreviewBitmap b;
  b.name = name;
  b.data = data;
  b.FormatFromName();
  b.sizeX = 1.0f;
  return b;
}

// The expected record, written with kLppMask. It lets the tests compare a file's record without
// spelling out its fields.
std::string RecordBytes(const LSuperPreviewPars &p) {
  LArchiveXString a(0);
  p.Write(a, kLppMask);
  return vztest::Str(a.GetContents());
}

std::string BitmapBytes(const LLaserPreviewBitmap &b) {
  LArchiveXString a(0);
  b.Write(a);
  return vztest::Str(a.GetContents());
}

class LppTest : public ::testing::Test {
 protected:
  // A file of the given version pair, the current parameters' record, then what tail writes.
  std::string MakeFile(int version, int oldest, const std::function<void(LArchiveBase &)> &tail) {
    LArchiveXString a(0);
    a.WriteVersion(version, oldest);
    LSuperPreviewPars p;
    // A recognisable value: a load that really read this record delivers 2.5.
    p.fog_intensity = 2.5f;
    p.Write(a, kLppMask);
    tail(a);
    // The name is fixed, so each call within a test replaces the file of the call before.
    const std::string path = dir.File("in.lpp");
    vztest::PutFile(path, vztest::Str(a.GetContents()));
    return path;
  }

  vztest::TempDir dir;
  Host host;
};

TEST_F(LppTest, WrittenBytes) {
  const std::string path = dir.File("plain.lpp");
  ASSERT_TRUE(SaveLppParameters(host, path.c_str()));
  std::string bytes = vztest::FileBytes(path);
  const std::string record = RecordBytes(host.current);
  ASSERT_EQ(record.size(), 686u);
  // Version pair, parameter record and trailer: 2 + 686 + 12 = 700 bytes. The picture list
  // therefore starts at offset 688, which the later offsets rely on.
  ASSERT_EQ(bytes.size(), 2u + 686u + 12u);
  EXPECT_EQ(vztest::Hex(bytes.substr(0, 2)), "03 00");
  EXPECT_EQ(bytes.substr(2, 686), record);
  EXPECT_EQ(vztest::Hex(bytes.substr(688)), kTrailer);

  host.slots[0] = Bitmap("a.png", "PNGBYTES");
  host.slots[2] = Bitmap("c.jpg", "JPEGBYTES");
  ASSERT_TRUE(SaveLppParameters(host, path.c_str()));
  bytes = vztest::FileBytes(path);
  const std::string b0 = BitmapBytes(host.slots[0]), b2 = BitmapBytes(host.slots[2]);
  // Each filled slot is stored as its number and then its picture. Empty slot 1 is skipped, so the
  // numbers go from 0 straight to 2. The last twelve bytes are copied from the file itself here
  // and checked on their own below.
  EXPECT_EQ(bytes.substr(688),
            std::string(1, '\0') + b0 + '\x02' + b2 + bytes.substr(bytes.size() - 12));
  EXPECT_EQ(vztest::Hex(bytes.substr(bytes.size() - 12)), kTrailer);
  EXPECT_FALSE(host.busy);
}

TEST_F(LppTest, LoadTakesOnlyTheFileGroups) {
  LSuperPreviewPars saved;
  saved.fog_intensity = 3.25f;
  saved.enhanced_lines = false;  // OpenGL set-up: never stored, never loaded
  host.current = saved;
  host.slots[1] = Bitmap("b.png", "PNG1");
  const std::string path = dir.File("show.lpp");
  ASSERT_TRUE(SaveLppParameters(host, path.c_str()));

  host.current = LSuperPreviewPars();
  // The opposite of the value at saving time, so a flag wrongly taken from the file would show up
  // as false.
  host.current.enhanced_lines = true;
  for (auto &s : host.slots) s.Clear();
  // Filled after the save, so the file knows nothing of slot 5 and loading has to empty it.
  host.slots[5] = Bitmap("old.png", "OLD");
  ASSERT_TRUE(LoadLppParameters(host, path.c_str()));
  EXPECT_EQ(host.writes, 1);
  EXPECT_FLOAT_EQ(host.written.fog_intensity, 3.25f);
  EXPECT_TRUE(host.written.enhanced_lines);
  EXPECT_STREQ(host.slots[1].data.Text(), "PNG1");
  EXPECT_FALSE(host.slots[5].HasData());  // slots the file does not list become empty
  EXPECT_EQ(host.rebuilds, 1);
  EXPECT_TRUE(host.boxes.empty());
}

// Pictures are stored under their file's name, without its folder, and with the format their
// bytes decode as, whatever the extension says; an older file that stored the whole path and
// the extension's format reads back with the bare name and is stored right on the next save.
TEST_F(LppTest, PicturesAreStoredByNameWithTheDecodedFormat) {
  const std::string png =
      vztest::FileBytes(vztest::CorpusPath("png/mathiasbynens-small/png-transparent.png"));
  const std::string picture = dir.File("picture.bmp");  // PNG bytes behind a ".bmp" name
  vztest::PutFile(picture, png);
  // Goes through the real loader, unlike Bitmap(), because the format must come from decoding the
  // bytes.
  ASSERT_FALSE(host.slots[0].LoadFromFile(picture.c_str(), nullptr, 1, 1, 0, 0, 1).IsError());
  const std::string path = dir.File("show.lpp");
  ASSERT_TRUE(SaveLppParameters(host, path.c_str()));
  const std::string bytes = vztest::FileBytes(path);
  EXPECT_EQ(bytes.find(dir.File("")), std::string::npos);  // no folder in the file
  // Slot 0, version pair (0, 0): PNG.
  EXPECT_EQ(vztest::Hex(bytes.substr(688, 3)), "00 00 00");

  Host loaded;
  ASSERT_TRUE(LoadLppParameters(loaded, path.c_str()));
  EXPECT_STREQ(loaded.slots[0].name.Text(), "picture.bmp");
  EXPECT_EQ(loaded.slots[0].format, 0);
  // The picture data comes back byte for byte; it is not encoded again.
  EXPECT_EQ(vztest::Str(loaded.slots[0].data), png);

  // As an older file holds it: the whole path and format 2 from the extension.
  LLaserPreviewBitmap old;
  old.data = vztest::XStr(png);
  old.name = "C:\\Shows\\Pictures\\picture.bmp";
  old.format = 2;
  old.sizeX = old.sizeY = old.intensity = 1.0f;
  Host reader;
  // The tail puts the old picture in slot 1, ends the list with -1 and switches off the three
  // optional parts of a version 3 file.
  ASSERT_TRUE(LoadLppParameters(reader, MakeFile(3, 0, [&](LArchiveBase &a) {
                                          a.WriteCount(1);
                                          old.Write(a);
                                          a.WriteCount(-1);
                                          for (int i = 0; i < 3; ++i) a.WriteBool(false);
                                        }).c_str()));
  EXPECT_STREQ(reader.slots[1].name.Text(), "picture.bmp");
  const std::string resaved = dir.File("resaved.lpp");
  ASSERT_TRUE(SaveLppParameters(reader, resaved.c_str()));
  const std::string after = vztest::FileBytes(resaved);
  EXPECT_EQ(after.find("Shows"), std::string::npos);
  EXPECT_EQ(vztest::Hex(after.substr(688, 3)), "01 00 00");  // slot 1, PNG
}

TEST_F(LppTest, ReadingVersionsSlotsAndSizes) {
  struct Case {
    const char *what;
    int version, oldest;
    std::function<void(LArchiveBase &)> tail;
    bool ok;
    // The size expected from ResizeClient as "WxH"; an empty string means it must not be called.
    const char *resized;
  };
  const std::string png = BitmapBytes(Bitmap("x.png", "X"));
  // Writes one list entry, the slot number followed by the picture. The picture is the same each
  // time, so only the number differs.
  auto slot = [&](LArchiveBase &a, int i) {
    a.WriteCount(i);
    a.WriteBytes(png.data(), static_cast<int32_t>(png.size()));
  };
  const std::vector<Case> cases = {
      {"slot 9 dropped, -2 ends", 0, 0,
       [&](LArchiveBase &a) {
         // No such slot exists. The entry must still be read to its end, or the one for slot 3
         // would be misread.
         slot(a, 9);
         slot(a, 3);
         // Any negative number tried here ends the list: -2 does the same as the usual -1.
         a.WriteCount(-2);
       },
       true, ""},
      {"version 1 without AVI block", 1, 0,
       [](LArchiveBase &a) {
         a.WriteCount(-1);
         a.WriteBool(false);
       },
       true, ""},
      {"640 x 480", 2, 0,
       [](LArchiveBase &a) {
         // Version 2 has two flags after the list: the first says that no AVI block follows, the
         // second that a window size does.
         a.WriteCount(-1);
         a.WriteBool(false);
         a.WriteBool(true);
         a.WriteU32(640);
         a.WriteU32(480);
       },
       true, "640x480"},
      {"0 x 480", 2, 0,
       [](LArchiveBase &a) {
         a.WriteCount(-1);
         a.WriteBool(false);
         a.WriteBool(true);
         // A zero width makes the size unusable, but the load still succeeds and only the resize
         // is left out.
         a.WriteU32(0);
         a.WriteU32(480);
       },
       true, ""},
      {"beyond the screen", 2, 0,
       [](LArchiveBase &a) {
         a.WriteCount(-1);
         a.WriteBool(false);
         a.WriteBool(true);
         a.WriteU32(0x7FFFFFFF);
         a.WriteU32(480);
       },
       true, ""},
      {"newer reader needed", 5, 4, [](LArchiveBase &a) { a.WriteCount(-1); }, false, ""},
      {"cut short", 2, 0, [](LArchiveBase &a) { a.WriteCount(0); }, false, ""},
  };
  // Every case starts with a fresh Host whose slot 6 is filled. Success must empty that slot, as
  // no file lists it, and failure must keep it. In the cut-short case the list announces slot 0
  // and then the file ends.
  for (const Case &c : cases) {
    Host h;
    h.slots[6] = Bitmap("keep.png", "KEEP");
    const std::string path = MakeFile(c.version, c.oldest, c.tail);
    EXPECT_EQ(LoadLppParameters(h, path.c_str()), c.ok) << c.what;
    EXPECT_EQ(h.resized, c.resized) << c.what;
    if (c.ok) {
      EXPECT_FLOAT_EQ(h.written.fog_intensity, 2.5f) << c.what;
      EXPECT_FALSE(h.slots[6].HasData()) << c.what;
    } else {
      // Nothing changes; one box names the file and the first error.
      EXPECT_EQ(h.writes, 0) << c.what;
      EXPECT_STREQ(h.slots[6].data.Text(), "KEEP") << c.what;
      ASSERT_EQ(h.boxes.size(), 1u) << c.what;
      // rfind with position 0 tests for a prefix, which leaves the wording of the reason open.
      EXPECT_EQ(h.boxes[0].rfind("Cannot load the parameter file|" + path + "\n\n", 0), 0u)
          << h.boxes[0];
    }
  }
  // The first case again, this time looking at the slots: 3 received its picture, and 9 did not
  // end up in slot 1.
  Host h;
  ASSERT_TRUE(LoadLppParameters(h, MakeFile(0, 0, [&](LArchiveBase &a) {
                                     slot(a, 9);
                                     slot(a, 3);
                                     a.WriteCount(-2);
                                   }).c_str()));
  EXPECT_STREQ(h.slots[3].data.Text(), "X");
  EXPECT_FALSE(h.slots[1].HasData());

  // The file stops right after its record, yet the message is about the newer format: the version
  // pair decides before the missing list is noticed.
  Host newer;
  EXPECT_FALSE(LoadLppParameters(newer, MakeFile(5, 4, [](LArchiveBase &) {}).c_str()));
  ASSERT_EQ(newer.boxes.size(), 1u);
  EXPECT_NE(newer.boxes[0].find("\n\nCannot handle incompatible (newer) format!"),
            std::string::npos);
}

// A file that is no parameter file (random bytes, text, empty, cut short anywhere, a version pair
// that no version of the format writes) is told as such, naming the file; "newer format" stands
// only for a file whose version pair is a later version's. Nothing changes either way.
TEST_F(LppTest, AFileThatIsNoParameterFileIsToldSo) {
  const std::string whole = vztest::FileBytes(MakeFile(3, 0, [](LArchiveBase &a) {
    a.WriteCount(-1);
    for (int i = 0; i < 3; ++i) a.WriteBool(false);
  }));
  std::string random(4096, '\0');
  // A fixed seed gives the same 4096 bytes on every run, so a failure can be repeated. It must not
  // be zero, since the shifts and XORs below would then yield nothing but zeros.
  uint32_t x = 2463534242u;
  for (char &c : random) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  // Strings with bytes such as \x00 inside need an explicit length, or they would end at the first
  // zero. The "no version" pair claims version 5 but demands a reader of version 9, which
  // contradicts itself.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"random bytes", random},
      {"text", "[Parameters]\nFog=2.5\n"},
      {"empty", ""},
      {"no version", std::string("\x05\x09", 2) + whole.substr(2)},
      {"beyond any version", std::string("\xFE\x00\x01\x10\x00", 5) + whole.substr(2)},
  };
  // The step grows with the file, which gives at most 23 cuts spread over its whole length, each
  // at least one byte long and shorter than the file.
  for (size_t n = 1; n < whole.size(); n += 1 + whole.size() / 23) {
    cases.push_back({"cut to " + std::to_string(n), whole.substr(0, n)});
  }
  // Version 5 that needs a reader of at least 4: a consistent pair, and so the one case that earns
  // the newer-format message.
  cases.push_back({"newer", std::string("\x05\x04", 2) + whole.substr(2)});
  for (const auto &[what, bytes] : cases) {
    Host h;
    h.slots[6] = Bitmap("keep.png", "KEEP");
    const std::string path = dir.File("junk.lpp");
    vztest::PutFile(path, bytes);
    EXPECT_FALSE(LoadLppParameters(h, path.c_str())) << what;
    EXPECT_EQ(h.writes, 0) << what;
    EXPECT_STREQ(h.slots[6].data.Text(), "KEEP") << what;
    const std::string why = what == "newer" ? kLppNewerFormat : kLppNotAParameterFile;
    // Comparing the whole list checks the number of boxes along with the text.
    EXPECT_EQ(h.boxes,
              std::vector<std::string>{"Cannot load the parameter file|" + path + "\n\n" + why})
        << what;
  }
  // The whole file loads.
  Host h;
  vztest::PutFile(dir.File("whole.lpp"), whole);
  EXPECT_TRUE(LoadLppParameters(h, dir.File("whole.lpp").c_str())) << h.boxes.size();
}

TEST_F(LppTest, AviSettingsAreReadFromTheFile) {
  const std::string path = MakeFile(3, 0, [](LArchiveBase &a) {
    a.WriteCount(-1);
    // Announces the AVI block, whose parts follow in exactly this order; the reader has nothing
    // but the order to go by.
    a.WriteBool(true);
    a.WriteFloat(30.0f);
    a.WriteVersion(0, 0);  // options record of 12 bytes: skipped whole
    a.WriteCount(12);
    a.WriteBytes("123456789012", 12);
    a.WriteCount(2);
    a.WriteBytes("pp", 2);
    a.WriteCount(0);
    a.WriteCount(0);
    a.WriteCString("text");
    a.WriteCount(3);
    a.WriteBytes("abc", 3);
    a.WriteBool(false);
    a.WriteBool(true);
    a.WriteBool(true);
    a.WriteBool(false);
  });
  ASSERT_TRUE(LoadLppParameters(host, path.c_str())) << (host.boxes.empty() ? "" : host.boxes[0]);
  EXPECT_FLOAT_EQ(host.avi.frameRate, 30.0f);
  EXPECT_STREQ(host.avi.text.Text(), "text");
  ASSERT_EQ(host.avi.blockSize, 3);
  // The block is raw bytes with a separate size, so the length is passed instead of relying on a
  // closing zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(host.avi.block.Get()), 3), "abc");
  // The two flags are expected to differ, so reading them in swapped order would fail.
  EXPECT_EQ(host.avi.firstFlag, 1);
  EXPECT_EQ(host.avi.secondFlag, 0);
  // Still zero although the stored record begins with "1234": none of its bytes reached the
  // options.
  EXPECT_EQ(host.avi.options.fields[0], 0u);
}

TEST_F(LppTest, AFailedSaveKeepsTheOldFile) {
  const std::string path = dir.File("kept.lpp");
  vztest::PutFile(path, "the old file");
  {
    // Makes closing fail as on a full disk, after the writing itself went through. The braces end
    // the fault before the file is read back.
    vztest::ScopedFault full(plat::FaultPoint::kClose, ENOSPC);
    EXPECT_FALSE(SaveLppParameters(host, path.c_str()));
  }
  EXPECT_EQ(vztest::FileBytes(path), "the old file");
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].rfind("Saving failed|" + path + "\n\n", 0), 0u);
  EXPECT_FALSE(host.busy);
  // A failure without an injected fault: the folder does not exist. It adds a second box to the
  // first.
  EXPECT_FALSE(SaveLppParameters(host, dir.File("no/such/folder/x.lpp").c_str()));
  EXPECT_EQ(host.boxes.size(), 2u);
}

TEST_F(LppTest, OneFileOperationAtATime) {
  // A save asked for while the load dialog is open does nothing.
  bool nested = true;
  // nested starts as true, so finding it false proves both that the dialog ran this code and that
  // the save was refused.
  host.onDialog = [&] { nested = SaveLppParameters(host, dir.File("x.lpp").c_str()); };
  EXPECT_FALSE(LoadLppParameters(host, XAString()));  // cancelled
  EXPECT_FALSE(nested);
  // One dialog for two requests: the inner save is turned away without asking or reporting
  // anything.
  EXPECT_EQ(host.dialogs, 1);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_FALSE(plat::PathExists(dir.File("x.lpp")));
  // Cancelling releases the flag too; otherwise every later load or save would be refused.
  EXPECT_FALSE(host.busy);
}

}  // namespace file_llppfile_test
}  // namespace
