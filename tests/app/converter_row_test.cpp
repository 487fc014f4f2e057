/*
 * Checks the rules of a converter row that need no conversion to run: how source names become
 * picture, catalog and output names, how pending files are queued, split into video frames and
 * taken off again, and how a row is saved and loaded. Each test builds its own objects, so none
 * relies on another's result or order. Where the answer depends on what exists on disk, the test
 * first puts files or folders into a temporary directory. Videos are played by a fake source of
 * frame ranges, so no AVI file has to exist.
 */
#include "app/converter_row.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/reader_formats.h"
#include "system/larchivexstring.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_converter_row_test {

std::vector<XAString> Names(std::initializer_list<const char *> texts) {
  std::vector<XAString> out;
  for (const char *t : texts) out.emplace_back(t);
  return out;
}

// Spaces become hyphens, and a name of at most 14 characters keeps its number as written:
// "My-Pic-0001" has 11. "Intro-Scene-0001" would have 16, so the separator and leading zeros go,
// giving "Intro-Scene1". If that is still too long the text is cut as well: 13 letters plus "1"
// make "averyveryvery1".
TEST(ConverterRow, PictureNamesFollowTheControllerRules) {
  struct Case {
    const char *source;
    const char *picture;
  } cases[] = {
      {"/in/My Pic 0001.png", "My-Pic-0001"},
      {"/in/Intro Scene 0001.png", "Intro-Scene1"},
      {"/in/averyveryverylongname_0001.bmp", "averyveryvery1"},
      {"/in/Take_0007.dxf", "Take_0007"},
  };
  LConverterListElement row;
  for (const Case &c : cases) {
    // One row serves all cases, so each call has to replace both names left by the call before.
    row.MakeCatalogAndPictureNames(c.source);
    EXPECT_STREQ(row.pictureName.Text(), c.picture) << c.source;
    EXPECT_STREQ(row.catalogFolderName.Text(), "Vedidoz");
  }
  // Mode 0 takes the catalog from the source name, without its frame number and the separator
  // before it.
  row.namingMode = 0;
  row.MakeCatalogAndPictureNames("/in/Intro Scene 0001.png");
  EXPECT_STREQ(row.catalogFolderName.Text(), "Intro-Scene");
  row.namingMode = 7;
  row.MakeCatalogAndPictureNames("/in/x.png");
  EXPECT_STREQ(row.catalogFolderName.Text(), "Converter");
  // Mode 1 uses the row's own catalog name; when that is empty, the fallback "Converter" keeps the
  // folder from being nameless.
  row.namingMode = 1;
  row.catalogName = "";
  row.MakeCatalogAndPictureNames("/in/x.png");
  EXPECT_STREQ(row.catalogFolderName.Text(), "Converter");
}

// The folder part gets hyphens for spaces, the name is cut to 14 characters and the extension to
// 4. With several dots, the text before the first and after the last remains, so "x.y.z" gives
// "x.z". Wildcards pass through unchanged.
TEST(ConverterRow, DspPathRewritesEachPart) {
  EXPECT_STREQ(MakeDspPath("a b/averyveryverylongname.extension").Text(),
               "a-b/averyveryveryl.exte");
  EXPECT_STREQ(MakeDspPath("x.y.z").Text(), "x.z");
  EXPECT_STREQ(MakeDspPath("a?*").Text(), "a?*");
}

TEST(ConverterRow, UniqueNamesCountOnBeforeTheFrameNumber) {
  vztest::TempDir dir;
  vztest::PutFile(dir.File("Logo.PIC"));
  const XAString second = LConverterListElement::MakeUniqueName(dir.File("Logo.PIC").c_str());
  EXPECT_EQ(std::string(second.Text()), dir.File("Logo(2).PIC"));
  // The proposed name has to exist on disk before the next call moves on to (3).
  vztest::PutFile(second.Text());
  EXPECT_EQ(std::string(LConverterListElement::MakeUniqueName(dir.File("Logo.PIC").c_str()).Text()),
            dir.File("Logo(3).PIC"));
  vztest::PutFile(dir.File("Take_0007.PIC"));
  EXPECT_EQ(
      std::string(LConverterListElement::MakeUniqueName(dir.File("Take_0007.PIC").c_str()).Text()),
      dir.File("Take(2)_0007.PIC"));
  // A name that is still free comes back without a counter.
  EXPECT_EQ(std::string(LConverterListElement::MakeUniqueName(dir.File("New.PIC").c_str()).Text()),
            dir.File("New.PIC"));
}

TEST(ConverterRow, OutputPathCreatesTheCatalogFolder) {
  vztest::TempDir dir;
  LConverterListElement row;
  row.destination = dir.Path().c_str();
  row.existingFileRule = 1;
  const XAString path = row.MakeOutputPath("Vedidoz", "Logo");
  EXPECT_EQ(std::string(path.Text()), dir.Path() + "/Vedidoz.CATL/Logo.PIC");
  // With rule 1 an existing picture is not reused: once Logo.PIC is there, the same request yields
  // Logo(2).PIC.
  vztest::PutFile(path.Text());
  EXPECT_EQ(std::string(row.MakeOutputPath("Vedidoz", "Logo").Text()),
            dir.Path() + "/Vedidoz.CATL/Logo(2).PIC");
}

// Digits compare by value, so shot9 comes before shot10, where a plain text comparison would put
// shot10 first.
TEST(ConverterRow, BatchOrderIsNaturalAndCaseInsensitive) {
  LConverterBatch batch;
  batch.names = Names({"/p/shot10.png", "/p/shot9.png", "/p/Shot8.png"});
  std::vector<std::string> order;
  XAString first, second;
  // An empty first name marks the end of the batch. GetFirstNames leaves the name in place, so
  // without the Remove below the loop would get the same one again.
  for (batch.GetFirstNames(first, second); !first.IsEmpty(); batch.GetFirstNames(first, second)) {
    order.emplace_back(first.Text());
    ASSERT_TRUE(batch.Remove(first));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/p/Shot8.png", "/p/shot9.png", "/p/shot10.png"}));
}

// Ignores the path and reports whatever range the test has set, which may change between calls.
// The range is filled in even when opens is false, so callers must go by the return value.
class FakeAvi : public IAviFrameRange {
 public:
  // Both ends count: 0 to 249 is 250 frames.
  int32_t first = 0, last = 249;
  bool opens = true;
  bool GetFrameRange(const XAString &, int32_t &f, int32_t &l) override {
    f = first;
    l = last;
    return opens;
  }
};

TEST(ConverterRow, VideoBecomesOneJobPerFrame) {
  LConverterListElement row;
  FakeAvi avi;
  ASSERT_TRUE(row.AddFiles(Names({"/v/clip.avi", "/v/a.png"}), &avi));
  const auto &names = row.addedBatches.at(0)->names;
  // 250 frames plus the single picture, which keeps its place after the video.
  ASSERT_EQ(names.size(), 251u);
  EXPECT_STREQ(names.front().Text(), "/v/clip-000.avi");
  EXPECT_STREQ(names[249].Text(), "/v/clip-249.avi");
  EXPECT_STREQ(names.back().Text(), "/v/a.png");
  // The way back from a job name: source video and frame number are both recovered from
  // "clip-017.avi", while a name that is no video frame stays as it is.
  EXPECT_STREQ(AviFrameSourceName(names[17]).Text(), "/v/clip.avi");
  EXPECT_EQ(AviFrameNumber(names[17]), 17);
  EXPECT_STREQ(AviFrameSourceName("/v/plain.png").Text(), "/v/plain.png");

  // The number is padded to the width of the last frame, so a video ending at 9 gets one digit
  // where one ending at 249 gets three.
  avi.last = 9;
  std::vector<XAString> short_ = Names({"/v/s.avi"});
  ASSERT_TRUE(row.ExpandAviFrames(short_, &avi));
  EXPECT_STREQ(short_.back().Text(), "/v/s-9.avi");

  // A video that does not open (no video frame) keeps its name; one claiming an absurd frame
  // count gives one job of frame 0.
  for (int32_t last : {0, 2000000000}) {
    avi.opens = last != 0;
    avi.last = last;
    std::vector<XAString> one = Names({"/v/bad.avi"});
    // Expansion succeeds even for a video that does not open; the job stays in the list.
    ASSERT_TRUE(row.ExpandAviFrames(one, &avi));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_STREQ(one[0].Text(), avi.opens ? "/v/bad-0.avi" : "/v/bad.avi");
  }
}

TEST(ConverterRow, WatchedFilesReplaceTheWatchedBatch) {
  LConverterListElement row;
  // An empty watch result is no failure and leaves no empty batch behind, whereas AddFiles at the
  // end of this test returns false for an empty list.
  EXPECT_TRUE(row.SetWatchedFiles({}, nullptr));
  EXPECT_TRUE(row.watchedBatches.empty());
  EXPECT_TRUE(row.SetWatchedFiles(Names({"/w/a.png", "/w/b.png"}), nullptr));
  EXPECT_TRUE(row.SetWatchedFiles(Names({"/w/c.png"}), nullptr));
  ASSERT_EQ(row.watchedBatches.size(), 1u);
  // Only c.png remains: the second call replaced the first two names instead of adding to them.
  EXPECT_EQ(row.GetWatchedCount(), 1);
  EXPECT_TRUE(row.AddFiles(Names({"/a/x.png"}), nullptr));
  EXPECT_EQ(row.GetPendingCount(), 2);
  // A copy, not a reference: RemoveFile takes the emptied batch out of addedBatches, and the batch
  // is passed in once more afterwards.
  auto added = row.addedBatches[0];
  row.RemoveFile(added, "/a/x.png");
  EXPECT_TRUE(row.addedBatches.empty());
  // A batch cleared while its file converted loses the name alone.
  row.RemoveFile(added, "/a/x.png");
  EXPECT_FALSE(row.AddFiles({}, nullptr));
}

TEST(ConverterRow, RecordRoundTripAndOlderVersionsKeepDefaults) {
  LConverterListElement row;
  row.priority = -3;
  row.watchDirectory = "/watch";
  // Set here to show that this flag does not survive the round trip: it reads back false below.
  row.reservedFlags[1] = true;
  row.minimumFrames = 9;
  row.clipboardToMemory = true;
  LArchiveXString out(4096);
  row.Save(out);
  const XAString bytes = out.GetContents();

  LConverterListElement back;
  LArchiveXString in(bytes);
  ASSERT_TRUE(back.Load(in));
  EXPECT_EQ(back.priority, -3);
  EXPECT_STREQ(back.watchDirectory.Text(), "/watch");
  EXPECT_FALSE(back.reservedFlags[1]);
  EXPECT_EQ(back.minimumFrames, 9);
  EXPECT_TRUE(back.clipboardToMemory);

  // A version-0 record: the fields up to "last folder" only.
  LConverterListElement old;
  // Both values differ from the defaults and lie in the part cut off below, so reading true and 5
  // shows that they came from the defaults and not from the record.
  old.createAni = false;
  old.minimumFrames = 2;
  LArchiveXString v0(4096);
  old.Save(v0);
  // The length is passed explicitly because the record is binary; a copy up to the first zero byte
  // could lose most of it.
  std::string data(v0.GetContents().Text(), static_cast<size_t>(v0.GetContents().Length()));
  data[0] = 0;
  data[1] = 0;
  // Takes 28 bytes off the end, the sum of the sizes of the later fields. A field added to the end
  // of the record has to be added here too, or the cut falls in the wrong place.
  data.resize(data.size() - (2 + 3 + 1 + 4 + 4 + 8 + 1 + 4 + 1));
  LArchiveXString v0in(data.data(), static_cast<int32_t>(data.size()), true);
  LConverterListElement read;
  // A value that is neither the default nor the saved one: Load must reset a field the record
  // lacks, not leave what the row held before.
  read.minimumFrames = 77;
  ASSERT_TRUE(read.Load(v0in));
  EXPECT_TRUE(read.createAni);
  EXPECT_TRUE(read.writePic);
  EXPECT_EQ(read.minimumFrames, 5);
  EXPECT_EQ(read.reservedInt1, 800);
  EXPECT_EQ(read.reservedInt2, 800);
  EXPECT_EQ(read.reservedReal, 12.0);
  EXPECT_FALSE(read.clipboardToMemory);
}

// Every road in takes exactly what the engine reads: each extension of the reader table (the
// list "Open Files" offers) in any case, nothing the engine has no reader for.
// The done folder may not be the watched folder or one inside it, however either is spelt.
TEST(ConverterRow, FolderInsideAnother) {
  vztest::TempDir dir;
  std::filesystem::create_directories(dir.File("w/sub"));
  std::filesystem::create_directories(dir.File("wx"));
  // The link gives w a second spelling, so alias/sub counts as inside w although the two paths
  // share no text beyond the parent folder.
  std::filesystem::create_directory_symlink(dir.File("w"), dir.File("alias"));
  const std::string w = dir.File("w");
  // A folder counts as inside itself, the relation does not hold in reverse, and an empty path on
  // either side gives false. Folders that do not exist yet are judged by their path.
  const struct {
    std::string folder, outer;
    bool inside;
  } cases[] = {
      {w, w, true},
      {w + "/", w, true},
      {w + "/sub", w, true},
      {w + "/sub/not-yet/deeper", w, true},
      {dir.File("alias/sub"), w, true},
      {w + "/sub/..", w, true},
      {dir.File("wx"), w, false},  // a shared start of the name is no parent
      {dir.Path(), w, false},
      {w, w + "/sub", false},
      {"/", "/", true},
      {"", w, false},
      {w, "", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FolderIsOrIsInside(c.folder.c_str(), c.outer.c_str()), c.inside)
        << c.folder << " in " << c.outer;
  }
}

TEST(ConverterRow, KnownInputExtensionsAreTheEnginesReaders) {
  std::vector<std::string> family = {"", "txt", "doc", "cvp", "cvl", "ani", "pdf", "html", "p"};
  for (const LReaderFormat &f : kReaderFormats) {
    std::string list = f.extensions;
    // Splits the list at semicolons. With no further semicolon, end becomes the list's size and
    // start then passes it, which stops the loop: "a;bc" gives "a" at 0 and "bc" at 2, then start
    // is 5.
    for (size_t start = 0; start <= list.size();) {
      const size_t end = std::min(list.find(';', start), list.size());
      std::string e = list.substr(start, end - start);
      family.push_back(e);
      std::string upper = e;
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      family.push_back(upper);
      start = end + 1;
    }
  }
  for (const std::string &e : family) {
    std::string lower = e;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The engine is asked in lower case, and the empty extension must be refused without asking
    // it.
    EXPECT_EQ(IsKnownInputExtension(e.c_str()),
              !lower.empty() && EngineReadsExtension(lower.c_str()))
        << e;
  }
  // The loop above compares two functions and would pass if both refused everything; these fixed
  // names rule that out.
  for (const char *e : {"dxf", "DXF", "gif", "eps", "dib", "pic", "PIC", "svg", "avi"})
    EXPECT_TRUE(IsKnownInputExtension(e)) << e;
}

}  // namespace file_converter_row_test
}  // namespace
