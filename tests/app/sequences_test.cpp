// A row's outputs and the sequences it announces: where a job's result goes, when a run of
// numbered files ends, the wait for more watched or clipboard files, and the job data of files
// and video frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/converter_list.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_sequences_test {

// Records what the row tells its sequence writer.
class FakeSequenceWriter : public ISequenceWriter {
 public:
  CError ExpectFile(const XAString &path, int32_t minimumFrames, bool writeAni, bool keepName,
                    const XAString &controller) override {
    calls.push_back(std::string("expect ") + path.GetFileName().Text() + (writeAni ? " ani" : "") +
                    (keepName ? " keep" : "") + " " + controller.Text() + " " +
                    std::to_string(minimumFrames));
    if (failExpect) return CError::MakeError("Cannot write ani!");
    ++pending;
    return CError();
  }
  void EndAfterExpected() override { calls.emplace_back("end"); }
  CError Flush(bool keepOnError) override {
    calls.push_back(keepOnError ? "flush keep" : "flush");
    if (failFlushes > 0) {
      --failFlushes;
      return CError::MakeError("Disk full!");
    }
    pending = 0;
    return CError();
  }
  void Reset() override {
    calls.emplace_back("reset");
    pending = 0;
  }
  int32_t GetPendingCount() override { return pending; }
  bool Continues(const XAString &prev, const XAString &next) override {
    int32_t a = 0, b = 0, da = 0, db = 0;
    const XAString pa = prev.GetFileTitle().SplitTrailingNumber(a, da);
    const XAString pb = next.GetFileTitle().SplitTrailingNumber(b, db);
    return a >= 0 && b == a + 1 && pa.EqualsTextNoCase(pb.Text());
  }
  std::vector<std::string> calls;
  int32_t pending = 0;
  int32_t failFlushes = 0;
  bool failExpect = false;
};

struct Fixture {
  Fixture() {
    list.SetOpenRetryTicks(0);
    list.SetSequenceWriterFactory([this] {
      auto w = std::make_shared<FakeSequenceWriter>();
      writer = w.get();
      return w;
    });
    row = std::make_shared<LConverterListElement>();
    row->destination = dir.File("Out").c_str();
    row->catalogName = "Show";
    list.AddRow(row);
  }
  std::vector<std::string> Drain() {
    std::vector<std::string> seen;
    while (auto job = list.GetNextJob()) {
      seen.emplace_back(job->sourceName.GetFileName().Text());
      list.OnConversionDone(job, job->buildError);
      if (job->buildError.IsError()) break;
    }
    return seen;
  }
  vztest::TempDir dir;
  LConverterList list;
  LConverterList::RowHandle row;
  FakeSequenceWriter *writer = nullptr;
};

TEST(RowOutputs, SwitchesFollowTheKindAndTheRequest) {
  vztest::TempDir dir;
  LConverterListElement row;
  row.destination = dir.File("Out").c_str();
  row.loadIntoMemory = true;
  row.outputController = "Stage";
  row.clipboardToEditor = true;
  struct Case {
    int32_t kind;
    bool clear, memory, editor, disk;
    bool toMemory, toEditor, localFile;
  } cases[] = {
      {1, false, false, false, false, true, false, true},
      {2, false, false, false, false, true, false, true},
      // Clipboard jobs follow the clipboard switches (here only the editor).
      {3, false, false, false, false, false, true, false},
      // A request asked for again: only what it asks for.
      {1, true, false, false, false, false, false, false},
      {1, true, false, false, true, false, false, true},
      {3, true, true, false, false, true, true, false},
  };
  for (const Case &c : cases) {
    row.lastSourceName = "/in/Logo 7.png";
    row.lastKind = c.kind;
    LJobOutputs o;
    EXPECT_FALSE(row.FillOutputs(o, c.clear, c.memory, c.editor, c.disk).IsError());
    SCOPED_TRACE(c.kind * 100 + c.clear * 10 + c.disk);
    EXPECT_EQ(o.toMemory, c.toMemory);
    EXPECT_EQ(o.toEditor, c.toEditor);
    EXPECT_EQ(!o.localFile.IsEmpty(), c.localFile);
    EXPECT_STREQ(o.dspPictureName.Text(), c.toMemory ? "Logo-7" : "");
    EXPECT_STREQ(o.dspCatalogName.Text(), c.toMemory ? "Vedidoz" : "");
  }
}

TEST(RowSequences, AnAddedBatchEndsItsSequenceWithItsLastFile) {
  Fixture f;
  std::vector<XAString> files;
  for (const char *n : {"a3.bmp", "a1.bmp", "a2.bmp"}) {
    const std::string path = f.dir.File(n);
    vztest::PutFile(path);
    files.emplace_back(path.c_str());
  }
  ASSERT_TRUE(f.row->AddFiles(files, nullptr));
  EXPECT_EQ(f.Drain(), (std::vector<std::string>{"a1.bmp", "a2.bmp", "a3.bmp"}));
  EXPECT_EQ(f.writer->calls,
            (std::vector<std::string>{"expect a1.PIC ani keep  5", "expect a2.PIC ani keep  5",
                                      "expect a3.PIC ani keep  5", "end",
                                      // the written end already flushed
                                      "reset"}));
}

// Six numbered pictures make one sequence whichever road they came by: "Open Files" (and a drop,
// which adds them the same way), the command line (an entry each) or a hand-over.
TEST(RowSequences, FilesThatArriveTogetherMakeOneSequenceWhateverTheirRoad) {
  const char *const roads[] = {"open files", "command line", "hand-over"};
  for (const char *road : roads) {
    SCOPED_TRACE(road);
    Fixture f;
    std::vector<XAString> files;
    std::vector<LCommandLineEntry> entries;
    for (int i = 1; i <= 6; ++i) {
      const std::string path = f.dir.File("show" + std::to_string(i) + ".png");
      vztest::PutFile(path);
      files.emplace_back(path.c_str());
      entries.push_back({-1, path.c_str()});
    }
    if (std::string(road) == "open files") {
      ASSERT_TRUE(f.list.AddFilesToRow(0, files));
    } else if (std::string(road) == "command line") {
      f.list.AddCommandLineFiles(entries);
    } else {
      f.list.OnHandover(entries, true);
    }
    EXPECT_EQ(f.Drain().size(), 6u);
    std::vector<std::string> expected;
    for (int i = 1; i <= 6; ++i)
      expected.push_back("expect show" + std::to_string(i) + ".PIC ani keep  5");
    expected.insert(expected.end(), {"end", "reset"});
    EXPECT_EQ(f.writer->calls, expected);
  }
}

TEST(RowSequences, ANameThatDoesNotContinueTheRunEndsIt) {
  Fixture f;
  f.row->existingFileRule = 1;  // rename: the writer keeps no names
  f.row->loadIntoMemory = true;
  f.row->outputController = "Stage";
  f.row->createAni = true;
  std::vector<XAString> files;
  for (const char *n : {"b1.png", "b2.png", "c7.png"}) files.emplace_back(f.dir.File(n).c_str());
  for (const XAString &n : files) vztest::PutFile(n.Text());
  ASSERT_TRUE(f.row->AddFiles(files, nullptr));
  f.Drain();
  EXPECT_EQ(f.writer->calls, (std::vector<std::string>{
                                 "expect b1.PIC ani Stage 5", "expect b2.PIC ani Stage 5", "end",
                                 "reset", "expect c7.PIC ani Stage 5", "end", "reset"}));
}

// A catalog folder that cannot be made fails the job with the folder's name; the error box names
// the source, the description the destination that refused.
TEST(RowOutputs, ACatalogFolderThatCannotBeMadeIsNamed) {
  Fixture f;
  vztest::PutFile(f.dir.File("Out"));  // a file where the destination folder should be
  ASSERT_TRUE(f.row->AddFiles({"/in/x1.png"}, nullptr));
  auto job = f.list.GetNextJob();
  ASSERT_TRUE(job);
  const std::string text = job->buildError.GetErrorText().Text();
  EXPECT_EQ(
      text.rfind("Cannot create the catalog folder '" + f.dir.File("Out/Show.CATL") + "'!\n", 0),
      0u)
      << text;
  // and what is in the way
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "'" + f.dir.File("Out") + "' is a file, not a folder.");
}

TEST(RowSequences, AFailedAnnouncementFailsTheJobUnconverted) {
  Fixture f;
  const std::string path = f.dir.File("x1.png");
  vztest::PutFile(path);
  ASSERT_TRUE(f.row->AddFiles({path.c_str()}, nullptr));
  f.writer->failExpect = true;
  auto job = f.list.GetNextJob();
  ASSERT_TRUE(job);
  EXPECT_STREQ(job->buildError.GetErrorText().Text(), "Cannot write ani!");
  EXPECT_STREQ(f.row->sequenceEndFile.Text(), path.c_str());
  // Without ani files nothing is announced.
  f.writer->calls.clear();
  f.row->createAni = false;
  LJobOutputs o;
  EXPECT_FALSE(f.row->FillOutputs(o, false, false, false, false).IsError());
  EXPECT_TRUE(f.writer->calls.empty());
  EXPECT_FALSE(o.reportWritten);
}

TEST(RowSequences, AWatchedRunWaits500TicksForMoreFiles) {
  Fixture f;
  int64_t now = 1000;
  f.list.SetTickSource([&] { return now; });
  const std::string path = f.dir.File("w1.png");
  vztest::PutFile(path);
  ASSERT_TRUE(f.row->SetWatchedFiles({path.c_str()}, nullptr));
  EXPECT_EQ(f.Drain().size(), 1u);
  EXPECT_TRUE(f.row->sequenceEndPending);
  EXPECT_EQ(f.writer->pending, 1);

  f.list.CheckSequenceEnds();  // starts the wait
  now += 499;
  f.list.CheckSequenceEnds();
  EXPECT_EQ(f.writer->pending, 1);
  now += 1;
  f.list.CheckSequenceEnds();
  EXPECT_EQ(f.writer->pending, 0);
  EXPECT_FALSE(f.row->sequenceEndPending);
  EXPECT_EQ(f.writer->calls.back(), "reset");

  // Watched files that come meanwhile call the wait off; the last of them starts it again.
  f.row->sequenceEndPending = true;
  f.row->sequenceEndTick = 0;
  ASSERT_TRUE(f.row->SetWatchedFiles({path.c_str()}, nullptr));
  f.list.Select(0);
  EXPECT_FALSE(f.row->CheckSequenceEnd(now, nullptr).IsError());
  EXPECT_FALSE(f.row->sequenceEndPending);
}

// A clipboard conversion has no pending file to keep its row busy: however long it takes (a very
// large picture), the housekeeping's wait for the end of its sequence starts only once the worker
// has let the job go, so that the frame still finds the sequence that expects it.
TEST(RowSequences, NoSequenceEndsUnderAConversionThatBelongsToIt) {
  Fixture f;
  int64_t now = 1000;
  f.list.SetTickSource([&] { return now; });
  f.row->clipboardToDisk = true;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    f.list.SetClipboardJob(f.row, "PNG", "png bytes");
    auto job = f.list.GetNextJob();
    ASSERT_TRUE(job);
    ASSERT_FALSE(job->buildError.IsError());
    EXPECT_TRUE(f.row->sequenceEndPending);
    EXPECT_EQ(f.writer->pending, 1);
    for (int look = 0; look < 6; ++look) {
      f.list.CheckSequenceEnds();
      now += LConverterListElement::kSequenceEndWaitTicks;
    }
    EXPECT_EQ(f.writer->pending, 1);
    EXPECT_TRUE(f.row->sequenceEndPending);
    // Booked, but still held by the worker: not yet.
    f.list.OnConversionDone(job, CError());
    f.list.CheckSequenceEnds();
    now += LConverterListElement::kSequenceEndWaitTicks;
    f.list.CheckSequenceEnds();
    EXPECT_EQ(f.writer->pending, 1);
    job.reset();
    f.list.CheckSequenceEnds();  // starts the wait
    now += LConverterListElement::kSequenceEndWaitTicks - 1;
    f.list.CheckSequenceEnds();
    EXPECT_EQ(f.writer->pending, 1);
    now += 1;
    f.list.CheckSequenceEnds();
    EXPECT_EQ(f.writer->pending, 0);
    EXPECT_EQ(f.writer->calls.back(), "reset");
  }
}

TEST(RowSequences, AFailedEndIsRetriedOrDroppedAsTheUserSays) {
  Fixture f;
  f.writer->pending = 3;
  f.writer->failFlushes = 2;
  int asked = 0;
  const auto retryOnce = [&](const XAString &text) {
    EXPECT_STREQ(text.Text(), "Disk full!");
    return ++asked == 1;
  };
  EXPECT_FALSE(f.row->FinishSequence(true, retryOnce).IsError());  // Cancel drops it
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(f.writer->calls, (std::vector<std::string>{"flush keep", "flush keep", "reset"}));

  // Clearing a row ends its sequence without asking, and its files go.
  f.writer->calls.clear();
  f.writer->pending = 2;
  f.row->ClearPending();
  EXPECT_EQ(f.writer->calls, (std::vector<std::string>{"flush", "reset"}));
}

TEST(RowSequences, TheSequenceEndingWithASkippedFileIsReset) {
  Fixture f;
  f.row->sequenceEndFile = "/in/Take9.png";
  auto batch = std::make_shared<LConverterBatch>();
  batch->names = {"/in/Take9.png", "/in/Take10.png"};
  f.row->addedBatches.push_back(batch);
  f.row->RemoveFile(batch, "/in/take9.PNG");  // names are removed exactly ...
  EXPECT_EQ(batch->names.size(), 2u);
  EXPECT_TRUE(f.row->sequenceEndFile.IsEmpty());  // ... the sequence end matches any case
  EXPECT_EQ(f.writer->calls, std::vector<std::string>{"reset"});
}

TEST(RowSources, JobDataOfFilesAndFrames) {
  vztest::TempDir dir;
  const std::string file = dir.File("in.dxf");
  vztest::PutFile(file, "0\nEOF\n");
  EXPECT_STREQ(LConverterListElement::ReadSourceData(file.c_str(), false, nullptr, 0).Text(),
               "0\nEOF\n");
  EXPECT_TRUE(LConverterListElement::ReadSourceData(dir.File("none.dxf").c_str(), false, nullptr, 0)
                  .IsEmpty());
  struct Reader : IAviReader {
    XAString ReadFrame(const XAString &video, int32_t n) override {
      asked = std::string(video.Text()) + "#" + std::to_string(n);
      open = true;
      return "BMframe";
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    std::string asked;
    bool open = false;
  } avi;
  EXPECT_STREQ(LConverterListElement::ReadSourceData("/v/clip-007.avi", true, &avi, 0).Text(),
               "BMframe");
  EXPECT_EQ(avi.asked, "/v/clip.avi#7");
  // Any other file lets the video go.
  (void)LConverterListElement::ReadSourceData(file.c_str(), false, &avi, 0);
  EXPECT_FALSE(avi.open);
  // A frame without a reader has no data.
  EXPECT_TRUE(LConverterListElement::ReadSourceData("/v/clip-007.avi", true, nullptr, 0).IsEmpty());
  // A video given under a name that ends in digits is that file, no frame of another video: it is
  // not read as one (the engine refuses it under its own name).
  avi.asked.clear();
  EXPECT_TRUE(LConverterListElement::ReadSourceData("/v/take8.avi", false, &avi, 0).IsEmpty());
  EXPECT_EQ(avi.asked, "");
}

}  // namespace file_sequences_test
}  // namespace
