#include "app/clipboard_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {
namespace file_clipboard_input_test {

std::string Hex(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

class FakeClipboard : public IClipboardSource {
 public:
  bool Has(LClipFormat f) override { return data.count(f) != 0; }
  std::string Get(LClipFormat f) override { return data[f]; }
  bool GetWmfExtent(int32_t &x, int32_t &y) override {
    x = 21000;
    y = 29700;
    return true;
  }
  std::map<LClipFormat, std::string> data;
};

// A list of one row that watches the clipboard, and its clipboard input.
struct WatchingRow {
  WatchingRow() {
    row->clipboardWatch = true;
    row->destination = dir.Path().c_str();
    list.AddRow(row);
  }
  vztest::TempDir dir;  // the row's destination, so that no earlier picture counts
  LConverterList list;
  std::shared_ptr<LConverterListElement> row = std::make_shared<LConverterListElement>();
  LClipboardInput input{list};
};

TEST(Clipboard, PlaceableHeaderBytes) {
  EXPECT_EQ(Hex(WmfPlaceableHeader(21000, 29700)),
            "D7 CD C6 9A 00 00 00 00 00 00 08 52 04 74 EC 09 00 00 00 00 00 00");
}

TEST(Clipboard, PreferenceOrders) {
  using F = LClipFormat;
  EXPECT_EQ(ClipboardPreferenceOrder(0), (std::vector<F>{F::kPng, F::kBmp, F::kAi, F::kEmf}));
  EXPECT_EQ(ClipboardPreferenceOrder(1), (std::vector<F>{F::kWmf, F::kAi, F::kPng, F::kBmp}));
  EXPECT_EQ(ClipboardPreferenceOrder(2), (std::vector<F>{F::kEmf, F::kAi, F::kPng, F::kBmp}));
  EXPECT_EQ(ClipboardPreferenceOrder(3), (std::vector<F>{F::kAi, F::kEmf, F::kPng, F::kBmp}));
}

// A picture offered as PNG too is taken as PNG, which keeps its transparency (the "Bitmap (BMP)"
// setting names the bitmaps); a format offered without bytes gives way to the next.
TEST(Clipboard, APictureIsTakenAsPngWhereTheClipboardOffersIt) {
  WatchingRow watching;
  FakeClipboard clip;
  clip.data[LClipFormat::kBmp] = "BM flattened";
  clip.data[LClipFormat::kPng] = "\x89PNG with alpha";
  const struct {
    int32_t setting;
    const char *name;
  } cases[] = {{0, "Clipboard-0000.PNG"}, {1, "Clipboard-0000.PNG"}, {3, "Clipboard-0000.PNG"}};
  for (const auto &c : cases) {
    ASSERT_TRUE(watching.input.TakeClipboard(clip, c.setting, true));
    const auto job = watching.list.GetNextJob();
    EXPECT_STREQ(job->sourceName.Text(), c.name) << c.setting;
    EXPECT_STREQ(job->jobData.Text(), "\x89PNG with alpha");
  }
  clip.data[LClipFormat::kPng] = "";
  ASSERT_TRUE(watching.input.TakeClipboard(clip, 0, true));
  const auto job = watching.list.GetNextJob();
  EXPECT_STREQ(job->sourceName.Text(), "Clipboard-0000.BMP");
  EXPECT_STREQ(job->jobData.Text(), "BM flattened");
}

TEST(Clipboard, AiTextStaysInsideTheBlock) {
  EXPECT_EQ(ExtractClipboardAi(std::string("\0\0\0\0\x06\0%!PS\0tail", 15)), "%!PS");
  EXPECT_EQ(ExtractClipboardAi(std::string("\0\0\0\0\x05no-nul", 11)), "no-nul");
  EXPECT_EQ(ExtractClipboardAi(std::string("\0\0\0\0\xFF\0", 6)), "");
  EXPECT_EQ(ExtractClipboardAi("abc"), "");
}

TEST(Clipboard, JobsNamesCounterAndFormatChoice) {
  WatchingRow watching;
  LConverterList &list = watching.list;
  const auto &row = watching.row;
  LClipboardInput &input = watching.input;
  FakeClipboard clip;
  clip.data[LClipFormat::kAi] = std::string("\0\0\0\0\x05%!PS", 9);
  clip.data[LClipFormat::kWmf] = "wmfbits";

  // Only the editor output: the number does not advance.
  row->clipboardToEditor = true;
  ASSERT_TRUE(input.TakeClipboard(clip, 0, true));
  auto job = list.GetNextJob();
  EXPECT_STREQ(job->sourceName.Text(), "Clipboard-0000.AI");
  ASSERT_TRUE(input.TakeClipboard(clip, 1, true));
  job = list.GetNextJob();
  EXPECT_STREQ(job->sourceName.Text(), "Clipboard-0000.WMF");
  EXPECT_EQ(Hex(std::string(job->jobData.Text(), 4)), "D7 CD C6 9A");
  // The whole file, zero bytes of the header included.
  ASSERT_EQ(job->jobData.Length(), 22 + 7);
  EXPECT_EQ(std::string(job->jobData.Text() + 22, 7), "wmfbits");

  // To disk: two changes before the worker takes the first: only the second is converted, named
  // when the worker takes it.
  row->clipboardToDisk = true;
  ASSERT_TRUE(input.TakeClipboard(clip, 3, true));
  clip.data[LClipFormat::kAi] = std::string("\0\0\0\0\x05%!PS second", 16);
  ASSERT_TRUE(input.TakeClipboard(clip, 3, true));
  job = list.GetNextJob();
  EXPECT_STREQ(job->sourceName.Text(), "Clipboard-0000.AI");
  EXPECT_STREQ(job->jobData.Text(), "%!PS second");
  EXPECT_FALSE(list.GetNextJob());
  // A refused attempt does not use up its name; a picture kept on disk does.
  list.OnConversionDone(job, CError::MakeError("Nothing to draw"));
  EXPECT_EQ(input.Counter(), 0);
  ASSERT_TRUE(input.TakeClipboard(clip, 3, true));
  job = list.GetNextJob();
  EXPECT_STREQ(job->sourceName.Text(), "Clipboard-0000.AI");
  list.OnConversionDone(job, CError());
  EXPECT_EQ(input.Counter(), 1);
  ASSERT_TRUE(input.TakeClipboard(clip, 3, true));
  EXPECT_STREQ(list.GetNextJob()->sourceName.Text(), "Clipboard-0001.AI");

  for (int i = 1; i < 9999; ++i) {
    input.AddClipboardJob(row, "BMP", "BM");
    list.OnConversionDone(list.GetNextJob(), CError());
  }
  input.AddClipboardJob(row, "BMP", "BM");
  job = list.GetNextJob();
  EXPECT_STREQ(job->sourceName.Text(), "Clipboard-9999.BMP");
  list.OnConversionDone(job, CError());
  // Past 9999 a fifth digit: 0000 is an earlier picture of this run.
  EXPECT_EQ(input.Counter(), 10000);
  input.AddClipboardJob(row, "BMP", "BM");
  EXPECT_STREQ(list.GetNextJob()->sourceName.Text(), "Clipboard-10000.BMP");

  // No watching row: nothing, and the clipboard is not marked usable.
  row->clipboardWatch = false;
  EXPECT_FALSE(input.TakeClipboard(clip, 0, true));
  EXPECT_FALSE(input.IsUsable());
}

// A number is used up for good: after a restart (a new list) the names go on after the highest
// "Clipboard-NNNN" (past 9999 "Clipboard-NNNNN", or the "ClipboardNNNNN" earlier releases wrote
// there) picture in the folder the row's clipboard pictures go to, whatever the case or a "(2)"
// the keep-both rule gave it; names that only look alike do not count.
TEST(Clipboard, NumbersGoOnAfterThePicturesOfEarlierRuns) {
  const struct {
    const char *label;
    std::vector<std::string> files;
    int32_t namingMode;
    const char *next;
  } cases[] = {
      {"empty catalog", {}, 1, "Clipboard-0000.BMP"},
      {"first run's 43",
       {"Clipboard-0000.PIC", "Clipboard-0042.PIC", "Clipboard-0017.PIC"},
       1,
       "Clipboard-0043.BMP"},
      {"any case, (2)", {"CLIPBOARD-0007.pic", "Clipboard-0009 (2).PIC"}, 1, "Clipboard-0010.BMP"},
      {"look-alikes",
       {"Clipboard-12.PIC", "Clipboard-00420.PIC", "Other-0050.PIC", "Clipboard-"},
       1,
       "Clipboard-0000.BMP"},
      {"past 9999: a fifth digit, never 0000 again",
       {"Clipboard-0000.PIC", "Clipboard-9999.PIC"},
       1,
       "Clipboard-10000.BMP"},
      {"five digits", {"clipboard-10041 (2).pic", "Clipboard-9999.PIC"}, 1, "Clipboard-10042.BMP"},
      {"earlier releases' form past 9999",
       {"Clipboard-9999.PIC", "Clipboard10000.PIC", "CLIPBOARD10007 (2).PIC",
        "Clipboard-10003.PIC"},
       1,
       "Clipboard-10008.BMP"},
      {"look-alikes without the hyphen",
       {"Clipboard0042.PIC", "Clipboard010000.PIC", "Clipboard10000x.PIC", "Clipboard-1000O.PIC"},
       1,
       "Clipboard-0000.BMP"},
      {"catalog by name", {"Clipboard-0005.PIC"}, 0, "Clipboard-0006.BMP"},
      {"one catalog", {"Clipboard-0005.PIC"}, 2, "Clipboard-0006.BMP"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    WatchingRow watching;
    watching.row->namingMode = c.namingMode;
    watching.row->clipboardToDisk = true;
    watching.row->MakeCatalogAndPictureNames("Clipboard-0000.BMP");
    const std::filesystem::path catalog =
        std::filesystem::path(watching.dir.Path()) /
        (std::string(watching.row->catalogFolderName.Text()) + ".CATL");
    std::filesystem::create_directories(catalog);
    for (const std::string &f : c.files) vztest::PutFile((catalog / f).string());
    watching.input.AddClipboardJob(watching.row, "BMP", "BM");
    const auto job = watching.list.GetNextJob();
    ASSERT_TRUE(job);
    EXPECT_STREQ(job->sourceName.Text(), c.next);
    // The run goes on from there (the picture lies where the row said it goes); a counter ahead
    // of the folder is kept.
    watching.list.OnConversionDone(job, CError());
    ASSERT_FALSE(job->outputs.localFile.IsEmpty());
    vztest::PutFile(job->outputs.localFile.Text());
    watching.input.AddClipboardJob(watching.row, "BMP", "BM");
    const int32_t expected = std::atoi(c.next + 10) + 1;
    const auto second = watching.list.GetNextJob();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->clipboardNumber, expected);
  }
}

// Runs of the program one after another on one catalog, across 9999: every clipboard picture is
// written under the job's own title ("Clipboard-" and its number, also past 9999), and no run
// writes over a picture an earlier run (or itself) wrote, whatever "Overwrite existing file" says.
TEST(Clipboard, EveryNumberHasOneFormAndNoPictureIsWrittenTwice) {
  vztest::TempDir dir;
  std::set<std::string> written;
  for (const int32_t startAt : {0, 9997, 99998}) {
    SCOPED_TRACE(startAt);
    if (startAt > 0) {
      // An earlier run's last picture, found by the next start.
      LConverterListElement namer;
      namer.destination = dir.Path().c_str();
      namer.lastKind = 3;
      namer.MakeCatalogAndPictureNames(ClipboardJobTitle(startAt - 1).AppendExtension("PNG"));
      const std::string path =
          namer.MakeOutputPath(namer.catalogFolderName, namer.pictureName).Text();
      vztest::PutFile(path);
      written.insert(path);
    }
    for (int run = 0; run < 3; ++run) {
      LConverterList list;
      auto row = std::make_shared<LConverterListElement>();
      row->clipboardWatch = true;
      row->clipboardToDisk = true;
      row->existingFileRule = 0;  // overwrite
      row->destination = dir.Path().c_str();
      list.AddRow(row);
      LClipboardInput input{list};
      for (int n = 0; n < 2; ++n) {
        input.AddClipboardJob(row, "PNG", "\x89PNG");
        const auto job = list.GetNextJob();
        ASSERT_TRUE(job);
        ASSERT_FALSE(job->buildError.IsError()) << job->buildError.GetErrorText().Text();
        const std::string path = job->outputs.localFile.Text();
        EXPECT_STREQ(job->outputs.localFile.GetFileTitle().Text(),
                     job->sourceName.GetFileTitle().Text());
        EXPECT_EQ(ClipboardNumberOfTitle(job->sourceName.GetFileTitle().Text()),
                  job->clipboardNumber);
        EXPECT_TRUE(written.insert(path).second) << path << " written again";
        vztest::PutFile(path);
        list.OnConversionDone(job, CError());
      }
    }
  }
  // The runs went on past each start and past 9999 without a gap in the form.
  EXPECT_EQ(written.count(dir.File("Vedidoz.CATL/Clipboard-10000.PIC")), 1u);
  EXPECT_EQ(written.count(dir.File("Vedidoz.CATL/Clipboard-100000.PIC")), 1u);
}

TEST(Clipboard, TitlesAndTheirNumbers) {
  for (const int32_t n : {0, 7, 9999, 10000, 123456, 999999999}) {
    EXPECT_EQ(ClipboardNumberOfTitle(ClipboardJobTitle(n).Text()), n) << n;
  }
  EXPECT_STREQ(ClipboardJobTitle(42).Text(), "Clipboard-0042");
  EXPECT_STREQ(ClipboardJobTitle(10000).Text(), "Clipboard-10000");
  EXPECT_EQ(ClipboardNumberOfTitle("Clipboard10000"), 10000);
  for (const char *other :
       {"Clipboard", "Clipboard-", "Clipboard-123", "Clipboard0042", "Clipboard-00420",
        "Clipboard-1234567890", "Clip-0042", "Clipboard--0042"}) {
    EXPECT_EQ(ClipboardNumberOfTitle(other), -1) << other;
  }
}

}  // namespace file_clipboard_input_test
}  // namespace
