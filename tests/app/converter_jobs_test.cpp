#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/converter_list.h"
#include "app/converter_task.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_converter_jobs_test {

class RecordingWindow : public IConverterListWindow {
 public:
  void SendFileError(const XAString &text) override {
    std::lock_guard g(m);
    fileErrors.emplace_back(text.Text());
  }
  void SendError(const XAString &text) override {
    std::lock_guard g(m);
    errors.emplace_back(text.Text());
  }
  void PostRefresh() override { ++refreshes; }
  size_t FileErrors() {
    std::lock_guard g(m);
    return fileErrors.size();
  }
  std::mutex m;
  std::vector<std::string> fileErrors, errors;
  std::atomic<int> refreshes{0};
};

LConverterList::RowHandle Row(LConverterList &list, int32_t priority,
                              std::initializer_list<const char *> files) {
  auto row = std::make_shared<LConverterListElement>();
  row->priority = priority;
  std::vector<XAString> names;
  for (const char *f : files) names.emplace_back(f);
  if (!names.empty()) {
    EXPECT_TRUE(row->AddFiles(names, nullptr));
  }
  list.AddRow(row);
  return row;
}

std::vector<std::string> Drain(LConverterList &list) {
  std::vector<std::string> order;
  while (auto job = list.GetNextJob()) {
    order.emplace_back(job->sourceName.Text());
    list.OnConversionDone(job, CError());
  }
  return order;
}

TEST(ConverterJobs, OrderByPriorityThenRowThenNaturalName) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  Row(list, 0, {"/a/a1.png"});
  Row(list, 5, {"/b/shot10.png", "/b/shot9.png", "/b/Shot8.png"});
  Row(list, 5, {"/c/c1.png"});
  auto disabled = Row(list, 9, {"/d/d.png"});
  disabled->enabled = false;
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"/b/Shot8.png", "/b/shot9.png", "/b/shot10.png",
                                                   "/c/c1.png", "/a/a1.png"}));
  EXPECT_EQ(list.GetPendingCount(), 1);
}

// A source that does not open is waited for 300 ticks, without the list's lock (the window's
// refresh needs it); a file cleared meanwhile is not handed out.
// A video whose reader gives frame 0 and nothing after it: the unreadable frame's job says so
// and the video's later frames leave the list; other files stay.
TEST(ConverterJobs, AFrameThatCannotBeReadEndsItsVideosJobs) {
  struct Range : IAviFrameRange {
    bool GetFrameRange(const XAString &, int32_t &first, int32_t &last) override {
      first = 0;
      last = 99;  // what the header declares
      return true;
    }
  } range;
  struct Reader : IAviReader {
    XAString ReadFrame(const XAString &, int32_t n) override { return n == 0 ? "BM" : ""; }
    void Close() override {}
    bool IsOpen() const override { return true; }
  } reader;
  LConverterList list;
  auto row = std::make_shared<LConverterListElement>();
  ASSERT_TRUE(row->AddFiles({"/v/clip.avi", "/v/z.png"}, &range));
  list.AddRow(row);
  ASSERT_EQ(row->GetPendingCount(), 101);
  auto first = list.GetNextJob(&reader);
  ASSERT_TRUE(first);
  EXPECT_STREQ(first->sourceName.Text(), "/v/clip-00.avi");
  EXPECT_FALSE(first->buildError.IsError());
  list.OnConversionDone(first, CError());
  auto second = list.GetNextJob(&reader);
  ASSERT_TRUE(second);
  EXPECT_STREQ(second->sourceName.Text(), "/v/clip-01.avi");
  EXPECT_STREQ(second->buildError.GetErrorText().Text(),
               "Frame 1 of the video cannot be read: the video's jobs end here!");
  EXPECT_EQ(row->GetPendingCount(), 2);  // the frame itself and the picture
}

// A damaged frame's job says why, with the reader's text, and is refused (not tried again); the
// video goes on: its later frames stay in the list and read.
TEST(ConverterJobs, ADamagedFrameFailsAlone) {
  struct Range : IAviFrameRange {
    bool GetFrameRange(const XAString &, int32_t &first, int32_t &last) override {
      first = 0;
      last = 2;
      return true;
    }
  } range;
  struct Reader : IAviReader {
    int32_t last = -1;
    XAString ReadFrame(const XAString &, int32_t n) override {
      last = n;
      return n == 1 ? "" : "BM";
    }
    CError FrameError() const override {
      return last == 1 ? CError::MakeError("Read error: frame 1 of the video is damaged!")
                       : CError();
    }
    void Close() override {}
    bool IsOpen() const override { return true; }
  } reader;
  LConverterList list;
  auto row = std::make_shared<LConverterListElement>();
  ASSERT_TRUE(row->AddFiles({"/v/clip.avi"}, &range));
  list.AddRow(row);
  std::vector<std::string> errors;
  while (auto job = list.GetNextJob(&reader)) {
    errors.push_back(std::string(job->sourceName.Text()) + ": " +
                     job->buildError.GetErrorText().Text());
    // The damage is the file's own: no try reads the frame whole.
    EXPECT_EQ(job->inputRefused, job->buildError.IsError()) << job->sourceName.Text();
    list.OnConversionDone(job, CError());
  }
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "/v/clip-0.avi: ", "/v/clip-1.avi: Read error: frame 1 of the video is damaged!",
                "/v/clip-2.avi: "}));
}

// Only the jobs the row made of a video's frames are frames: a video the user gives whose name
// ends in a number, and which has no frame, is that file, added or watched. It is not read as
// frame 8 of take.avi, its disposal does not touch take.avi, and refused it is set aside as itself.
TEST(ConverterJobs, OnlyTheRowsOwnFrameJobsAreFrames) {
  vztest::TempDir dir;
  const std::string video = dir.File("take.avi"), frameless = dir.File("take8.avi");
  vztest::PutFile(video, "video");
  vztest::PutFile(frameless, "no frame");
  struct Range : IAviFrameRange {
    bool GetFrameRange(const XAString &path, int32_t &first, int32_t &last) override {
      first = 0;
      last = 9;
      return std::string(path.Text()).ends_with("/take.avi");
    }
  } range;
  struct Reader : IAviReader {
    XAString ReadFrame(const XAString &v, int32_t n) override {
      asked.push_back(std::string(v.Text()) + "#" + std::to_string(n));
      return "BM";
    }
    void Close() override {}
    bool IsOpen() const override { return false; }
    std::vector<std::string> asked;
  } reader;
  LConverterList list;
  auto row = std::make_shared<LConverterListElement>();
  ASSERT_TRUE(row->AddFiles({frameless.c_str(), video.c_str()}, &range));
  list.AddRow(row);
  ASSERT_EQ(row->GetPendingCount(), 11);
  int framesHanded = 0;
  while (auto job = list.GetNextJob(&reader)) {
    const bool isFile = job->sourceName.EqualsText(frameless.c_str());
    EXPECT_EQ(job->videoFrame, !isFile) << job->sourceName.Text();
    EXPECT_EQ(job->jobData.IsEmpty(), isFile) << job->sourceName.Text();
    EXPECT_FALSE(job->buildError.IsError()) << job->sourceName.Text();
    framesHanded += job->videoFrame;
    list.OnConversionDone(job, CError());
  }
  EXPECT_EQ(framesHanded, 10);
  EXPECT_EQ(reader.asked.size(), 10u);  // each frame of take.avi once

  // Watched and deleted after its conversion: the file itself goes, the video stays.
  row->disposalRule = 1;
  ASSERT_TRUE(row->SetWatchedFiles({frameless.c_str()}, &range));
  auto job = list.GetNextJob(&reader);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->videoFrame);
  EXPECT_EQ(job->disposalRule, 1);
  EXPECT_FALSE(DisposeSource(*job).IsError());
  EXPECT_FALSE(std::filesystem::exists(frameless));
  EXPECT_TRUE(std::filesystem::exists(video));
  list.OnConversionDone(job, CError());

  // Watched and refused, it is set aside under its own file's stamp (there is no take.avi now):
  // the next scans do not hand it over again until it changes.
  std::filesystem::remove(video);
  vztest::PutFile(frameless, "no frame");
  ASSERT_TRUE(row->SetWatchedFiles({frameless.c_str()}, &range));
  job = list.GetNextJob(&reader);
  ASSERT_TRUE(job);
  job->inputRefused = true;
  list.OnConversionDone(job, CError::MakeError("No video frame in the AVI file!"));
  ASSERT_TRUE(row->SetWatchedFiles({frameless.c_str()}, &range));
  EXPECT_EQ(row->GetWatchedCount(), 0);
  vztest::PutFile(frameless, "changed, still no frame");
  ASSERT_TRUE(row->SetWatchedFiles({frameless.c_str()}, &range));
  EXPECT_EQ(row->GetWatchedCount(), 1);
}

TEST(ConverterJobs, TheWaitForASourceHoldsNoLock) {
  for (const bool clearWhileWaiting : {false, true}) {
    LConverterList list;
    int64_t now = 0;
    int32_t pauses = 0;
    list.SetTickSource([&] { return now; });
    auto row = Row(list, 0, {"/in/missing.png"});
    list.SetPause([&](int32_t ticks) {
      EXPECT_FALSE(list.Lock().IsHeldByCurrentThread());
      if (clearWhileWaiting && pauses == 0) list.ClearPendingFiles(row);
      ++pauses;
      now += ticks;
    });
    const auto job = list.GetNextJob();
    EXPECT_EQ(pauses, 300) << clearWhileWaiting;
    if (clearWhileWaiting) {
      EXPECT_FALSE(job);
    } else {
      ASSERT_TRUE(job);
      EXPECT_TRUE(job->jobData.IsEmpty());
    }
  }
}

// Sources of one run of work that map to one picture name each keep a picture; the same source
// gets its own picture back, and a later run overwrites as the row's rule says.
TEST(ConverterJobs, APictureOfTheSameRunIsNeverReplacedByAnotherSource) {
  vztest::TempDir dir;
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  auto row = Row(list, 0,
                 {"/in/A.svg", "/in/A.png", "/in/animated_transparent_frame_norestore_loop.gif",
                  "/in/animated_transparent_loop.gif", "/again/A.svg"});
  row->destination = dir.Path().c_str();
  const auto convert = [&] {
    std::vector<std::string> pictures;
    while (auto job = list.GetNextJob()) {
      const std::string file = job->outputs.localFile.Text();
      vztest::PutFile(file);  // what the engine writes
      pictures.push_back(std::filesystem::path(file).filename());
      list.OnConversionDone(job, CError());
    }
    return pictures;
  };
  EXPECT_EQ(convert(), (std::vector<std::string>{"A.PIC", "A(2).PIC", "A(3).PIC",
                                                 "animated_trans.PIC", "animated_tr(2).PIC"}));
  EXPECT_EQ(row->GetClaimedCount(), 0u);
  // The same source twice in one run, then a new run: the row's overwrite rule holds again.
  ASSERT_TRUE(row->AddFiles({"/in/A.png", "/in/A.png"}, nullptr));
  EXPECT_EQ(convert(), (std::vector<std::string>{"A.PIC", "A.PIC"}));
}

TEST(ConverterJobs, ExplicitRequestThenClipboardJobComeFirst) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  auto row = Row(list, 0, {"/a/one.png", "/a/two.png"});
  list.Select(0);
  EXPECT_TRUE(list.RequestReconvert());
  EXPECT_EQ(list.GetNextJob()->sourceName.Text(), std::string("/a/one.png"));  // nothing yet
  row->lastSourceName = "/a/zero.png";
  row->lastJobData = "data";
  row->lastKind = 1;
  ASSERT_TRUE(list.RequestReconvert());
  list.SetClipboardJob(row, "AI", "%!PS");
  auto first = list.GetNextJob();
  EXPECT_TRUE(first->explicitRequest);
  EXPECT_STREQ(first->sourceName.Text(), "/a/zero.png");
  auto second = list.GetNextJob();
  EXPECT_EQ(second->kind, 3);
  EXPECT_STREQ(second->sourceName.Text(), "Clipboard-0000.AI");
  EXPECT_EQ(list.GetNextJob()->kind, 1);
  list.Select(-1);
  EXPECT_FALSE(list.RequestReconvert());
}

TEST(ConverterJobs, FourAttemptsThenOneFileBoxAndSkipAllClearsTheFailedRow) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  RecordingWindow window;
  list.SetWindow(&window);
  Row(list, 0, {"/sel/keep.png"});
  auto failing = Row(list, 0, {"/bad/x.png", "/bad/y.png"});
  list.Select(0);
  const CError error = CError::MakeError("Format error!");
  // Row 0 converts first; then row 1 fails four times.
  list.OnConversionDone(list.GetNextJob(), CError());
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto job = list.GetNextJob();
    ASSERT_TRUE(job) << attempt;
    EXPECT_STREQ(job->sourceName.Text(), "/bad/x.png");
    list.OnConversionDone(job, error);
  }
  EXPECT_EQ(failing->state, 4);
  EXPECT_FALSE(list.GetNextJob());
  ASSERT_EQ(window.fileErrors.size(), 1u);
  EXPECT_EQ(window.fileErrors[0],
            "An error occured while converting the file:\n\n'/bad/x.png'\n\nDescription:\n\n"
            "Format error!");
  Row(list, 0, {"/sel/later.png"});
  list.Select(0);
  list.SkipAll();  // the failed row's files go, not the selected row's
  EXPECT_EQ(failing->GetPendingCount(), 0);
  EXPECT_EQ(list.GetRow(2)->GetPendingCount(), 1);
  EXPECT_FALSE(list.IsErrorBoxOpen());
  // Every file skipped stays listed and counted: the failed one (newest) with its reason.
  EXPECT_STREQ(failing->FailedFilesText().Text(),
               "Not converted:\n/bad/y.png: Skipped (Skip All)!\n/bad/x.png: Format error!");
  EXPECT_EQ(std::string(list.GetWaitingText().Text()),
            "1 file waiting, 2 not converted (the Pending column's tip tells why)");
}

// Skip All over many files, some listed before: nothing listed before is forgotten, and files
// beyond what the tip lists are still counted.
TEST(ConverterJobs, SkipAllListsAndCountsEveryFileItSkips) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  RecordingWindow window;
  list.SetWindow(&window);
  auto row = Row(list, 0, {"/in/0-refused.png"});
  auto job = list.GetNextJob();
  job->inputRefused = true;
  list.OnConversionDone(job, CError::MakeError("Nothing to draw!"));
  std::vector<XAString> names;
  for (int i = 1; i <= 149; ++i) names.push_back(XAString::Format("/in/%d.png", i));
  ASSERT_TRUE(row->AddFiles(names, nullptr));
  for (int i = 0; i < 4; ++i) list.OnConversionDone(list.GetNextJob(), CError::MakeError("e"));
  ASSERT_TRUE(list.IsErrorBoxOpen());
  list.SkipAll();
  EXPECT_EQ(row->GetPendingCount(), 0);
  EXPECT_EQ(row->failedFiles.size(), LConverterListElement::kMaxFailedFiles);
  EXPECT_EQ(std::string(list.GetWaitingText().Text()),
            "150 not converted (the Pending column's tip tells why)");
  EXPECT_TRUE(std::string(row->FailedFilesText().Text())
                  .ends_with("\n/in/1.png: e\n... and 50 earlier files not listed here"));
  // Clearing the row's files forgets them all.
  list.ClearPendingFiles(row);
  EXPECT_STREQ(list.GetWaitingText().Text(), "");
}

TEST(ConverterJobs, SkipDropsTheFailedFileAndClipboardFailuresReportAtOnce) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  RecordingWindow window;
  list.SetWindow(&window);
  auto row = Row(list, 0, {"/bad/x.png", "/bad/y.png"});
  for (int i = 0; i < 4; ++i) list.OnConversionDone(list.GetNextJob(), CError::MakeError("e"));
  list.Skip();
  EXPECT_EQ(row->state, 0);
  EXPECT_EQ(Drain(list), std::vector<std::string>{"/bad/y.png"});

  list.SetClipboardJob(row, "BMP", "BM");
  list.OnConversionDone(list.GetNextJob(), CError::MakeError("bad"));
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0],
            "An error occured while converting data from clipboard\n\nDescription:\n\nbad");
  EXPECT_EQ(row->state, 0);
  // A long path does not cut the description.
  const std::string longName(400, 'p');
  EXPECT_TRUE(
      std::string(LConverterList::FormatConversionError(longName.c_str(), false, "END").Text())
          .ends_with("END"));
}

// A file that never converts ends: four tries, one box, and the box's answer (or its timeout,
// which answers Skip) sets it aside with its reason on its row. Commands in the meantime do not
// answer the box, nor bring the file back for more tries; a later success forgets the reason.
TEST(ConverterJobs, AFileThatNeverConvertsIsTriedFourTimesThenListedWithItsReason) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  RecordingWindow window;
  list.SetWindow(&window);
  auto row = Row(list, 0, {"/bad/x.png", "/ok/y.png"});
  auto other = Row(list, 0, {});
  auto failFour = [&] {
    for (int attempt = 0; attempt < 4; ++attempt) {
      auto job = list.GetNextJob();
      ASSERT_TRUE(job) << attempt;
      EXPECT_STREQ(job->sourceName.Text(), "/bad/x.png");
      list.OnConversionDone(job, CError::MakeError("Format error!\nline 2"));
    }
  };
  failFour();
  ASSERT_EQ(window.FileErrors(), 1u);
  EXPECT_EQ(std::string(list.GetWaitingText().Text()), "2 files waiting (stopped after an error)");
  // Commands (a reset of the rows, a row's files cleared elsewhere) leave the box and its row.
  list.ResetRowStates();
  list.ClearPendingFiles(other);
  EXPECT_TRUE(list.IsErrorBoxOpen());
  EXPECT_EQ(row->state, 4);
  EXPECT_FALSE(list.GetNextJob());
  // Retry gives it four more tries and asks again.
  list.Retry();
  failFour();
  ASSERT_EQ(window.FileErrors(), 2u);
  list.Skip();  // what the box's timeout does as well
  EXPECT_FALSE(list.IsErrorBoxOpen());
  ASSERT_EQ(row->failedFiles.size(), 1u);
  EXPECT_STREQ(row->failedFiles[0].reason.Text(), "Format error!\nline 2");
  EXPECT_STREQ(row->FailedFilesText().Text(), "Not converted:\n/bad/x.png: Format error!");
  EXPECT_EQ(Drain(list), std::vector<std::string>{"/ok/y.png"});
  EXPECT_EQ(window.FileErrors(), 2u);  // no third box
  EXPECT_EQ(std::string(list.GetWaitingText().Text()),
            "1 not converted (the Pending column's tip tells why)");
  // Added again, it converts: its reason goes.
  ASSERT_TRUE(row->AddFiles({"/bad/x.png"}, nullptr));
  EXPECT_EQ(Drain(list), std::vector<std::string>{"/bad/x.png"});
  EXPECT_TRUE(row->failedFiles.empty());
  EXPECT_STREQ(list.GetWaitingText().Text(), "");
}

// The box goes when the file it asks about goes: its row's files cleared, or its row removed.
TEST(ConverterJobs, TheBoxClosesWhenItsFileLeavesTheList) {
  for (const bool removeRow : {false, true}) {
    LConverterList list;
    list.SetOpenRetryTicks(0);  // the sources named here do not exist
    RecordingWindow window;
    list.SetWindow(&window);
    auto row = Row(list, 0, {"/bad/x.png"});
    Row(list, 0, {"/ok/y.png"});
    for (int i = 0; i < 4; ++i) list.OnConversionDone(list.GetNextJob(), CError::MakeError("e"));
    ASSERT_TRUE(list.IsErrorBoxOpen());
    if (removeRow) {
      ASSERT_TRUE(list.RemoveRow(0));
    } else {
      list.ClearPendingFiles(row);
    }
    EXPECT_FALSE(list.IsErrorBoxOpen()) << removeRow;
    EXPECT_EQ(Drain(list), std::vector<std::string>{"/ok/y.png"});
  }
}

// Files that leave without a picture leave a reason, whether the engine's limits or the user's
// abort stopped them; clearing the row's files and the exit list nothing. The switched-off row's
// files are told as waiting.
TEST(ConverterJobs, StoppedFilesAreListedAndSwitchedOffRowsAreTold) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  auto row = Row(
      list, 0,
      {"/in/a.dxf", "/in/b.dxf", "/in/c.dxf", "/in/d.dxf", "/in/e.dxf", "/in/f.dxf", "/in/g.dxf"});
  for (const LAbortReason reason :
       {LAbortReason::kTimeLimit, LAbortReason::kUser, LAbortReason::kDisableOutput,
        LAbortReason::kStageLimit, LAbortReason::kClear, LAbortReason::kShutdown}) {
    list.OnConversionStopped(list.GetNextJob(), reason);
  }
  EXPECT_STREQ(row->FailedFilesText().Text(),
               "Not converted:\n/in/a.dxf: Time limit reached!\n/in/b.dxf: Aborted by user!\n"
               "/in/c.dxf: Aborted: laser output disabled!\n/in/d.dxf: Stopped at the stage "
               "limit!");
  row->enabled = false;
  EXPECT_EQ(std::string(list.GetWaitingText().Text()),
            "1 file waiting (its row is switched off), 4 not converted (the Pending column's tip "
            "tells why)");
}

TEST(ConverterJobs, SkippedOrKeptWatchedFilesStayOutUntilTheyChange) {
  vztest::TempDir dir;
  const std::string a = dir.File("a.png");
  const std::string b = dir.File("b.png");
  vztest::PutFile(a, "1");
  vztest::PutFile(b, "2");
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  RecordingWindow window;
  list.SetWindow(&window);
  auto row = std::make_shared<LConverterListElement>();
  row->disposalRule = 4;
  list.AddRow(row);
  auto scan = [&] { ASSERT_TRUE(row->SetWatchedFiles({a.c_str(), b.c_str()}, nullptr)); };
  scan();
  for (int i = 0; i < 4; ++i) list.OnConversionDone(list.GetNextJob(), CError::MakeError("e"));
  list.Skip();  // a.png skipped
  scan();
  auto job = list.GetNextJob();
  EXPECT_STREQ(job->sourceName.Text(), b.c_str());
  list.OnConversionDone(job, CError());  // b.png converted and kept (rule 4)
  scan();
  EXPECT_EQ(row->GetWatchedCount(), 0);
  vztest::PutFile(a, "changed");
  scan();
  EXPECT_EQ(row->GetWatchedCount(), 1);
}

// A failure the engine says is the input's own is not tried again: the file is listed with its
// reason at once, with no box, and the row goes on. A watched one stays out until it changes.
TEST(ConverterJobs, AnInputRefusalIsListedAtOnceWithoutTriesOrBox) {
  vztest::TempDir dir;
  const std::string watched = dir.File("w.png");
  vztest::PutFile(watched, "not a picture");
  LConverterList list;
  list.SetOpenRetryTicks(0);
  RecordingWindow window;
  list.SetWindow(&window);
  auto row = Row(list, 0, {"/in/a.png", "/in/b.png"});
  const CError refusal = CError::MakeError("Nothing to draw!");
  auto refuse = [&](const char *name) {
    auto job = list.GetNextJob();
    ASSERT_TRUE(job);
    EXPECT_STREQ(job->sourceName.Text(), name);
    job->inputRefused = true;
    list.OnConversionDone(job, refusal);
  };
  refuse("/in/a.png");
  EXPECT_EQ(row->state, 0);
  EXPECT_FALSE(list.IsErrorBoxOpen());
  EXPECT_STREQ(row->FailedFilesText().Text(), "Not converted:\n/in/a.png: Nothing to draw!");
  EXPECT_EQ(Drain(list), std::vector<std::string>{"/in/b.png"});

  auto scan = [&] { ASSERT_TRUE(row->SetWatchedFiles({watched.c_str()}, nullptr)); };
  scan();
  refuse(watched.c_str());
  scan();
  EXPECT_EQ(row->GetWatchedCount(), 0);
  ASSERT_EQ(row->GetSettledFailures().size(), 1u);
  EXPECT_STREQ(row->GetSettledFailures()[0].reason.Text(), "Nothing to draw!");
  EXPECT_EQ(window.FileErrors(), 0u);
  vztest::PutFile(watched, "changed");
  scan();
  EXPECT_EQ(row->GetWatchedCount(), 1);
  EXPECT_TRUE(row->GetSettledFailures().empty());
}

class FakeEngine : public IConversionEngine {
 public:
  CError Convert(LConverterJob &job, const std::atomic<bool> &abort) override {
    {
      std::lock_guard g(m);
      seen.emplace_back(job.sourceName.Text());
    }
    if (block) {
      running = true;
      while (!abort) std::this_thread::yield();
      return CError::MakeError("aborted");
    }
    if (job.sourceName.Find("bad") >= 0) return CError::MakeError("Format error!");
    if (job.sourceName.Find("refused") >= 0) {
      job.inputRefused = true;
      return CError::MakeError("Nothing to draw!");
    }
    return CError();
  }
  std::mutex m;
  std::vector<std::string> seen;
  std::atomic<bool> block{false}, running{false};
};

TEST(ConverterTask, WorkerConvertsRetriesAndDisposesOfWatchedFiles) {
  vztest::TempDir dir;
  vztest::ScopedEnv data("XDG_DATA_HOME", dir.File("data").c_str());
  const std::string watched = dir.File("w.png");
  vztest::PutFile(watched);
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  RecordingWindow window;
  list.SetWindow(&window);
  FakeEngine engine;
  LConverterTask task(list, engine);
  std::vector<int32_t> pauses;  // ticks, each after a failure
  task.SetErrorPauseHook([&](int32_t ticks) {
    std::lock_guard g(engine.m);
    pauses.push_back(ticks);
  });
  ASSERT_TRUE(task.Start());
  auto row = Row(list, 0, {"/in/bad.png"});
  task.Signal();
  ASSERT_TRUE(vztest::WaitFor([&] { return window.FileErrors() == 1; }));
  EXPECT_EQ(row->state, 4);
  // The pause follows the report of each failure: the fourth may still be on its way.
  ASSERT_TRUE(vztest::WaitFor([&] {
    std::lock_guard g(engine.m);
    return pauses.size() >= 4;
  }));
  {
    std::lock_guard g(engine.m);
    EXPECT_EQ(engine.seen.size(), 4u);
    EXPECT_EQ(pauses, std::vector<int32_t>(4, 100));
  }
  ASSERT_TRUE(row->SetWatchedFiles({watched.c_str()}, nullptr));
  list.Skip();
  ASSERT_TRUE(vztest::WaitFor([&] { return !std::filesystem::exists(watched); }));
  EXPECT_TRUE(std::filesystem::exists(dir.File("data/Trash/files/w.png")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("data/Trash/info/w.png.trashinfo")));
}

// A watched file whose move fails after its conversion: only the move is tried again, after the
// error pause; the picture is made once. A move that never succeeds is reported on its own, and
// the file stays out of the pending files until it changes, also after a restart (kept with the
// list, not listed as not converted).
TEST(ConverterTask, AFailedMoveIsTriedOnItsOwnAndTheConversionIsNotRepeated) {
  const struct {
    const char *label;
    const char *done;    // the done folder below the test's folder ("" for none named)
    int appearsAtPause;  // the pause at which the done folder is made (0: never)
    bool moved;
    int pauses;
    const char *reason;  // in the box ("" for no box)
  } cases[] = {
      {"the done folder is missing", "done", 0, false, 3, "' does not exist!\n"},
      {"the done folder appears meanwhile", "done", 2, true, 2, ""},
      {"no done folder is named", "", 0, false, 3, "no done directory is named"},
      // Moved into its own folder the file would come back and be converted again, for ever.
      {"the done folder is the watched folder: refused at once", ".", 0, false, 0,
       "is the watched folder: a file moved there would be converted again!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    vztest::TempDir dir;
    const std::string watched = dir.File("w.png");
    vztest::PutFile(watched);
    LConverterList list;
    list.SetOpenRetryTicks(0);
    RecordingWindow window;
    list.SetWindow(&window);
    FakeEngine engine;
    LConverterTask task(list, engine);
    std::atomic<int> pauses{0};
    task.SetErrorPauseHook([&](int32_t) {
      if (++pauses == c.appearsAtPause) std::filesystem::create_directories(dir.File("done"));
    });
    ASSERT_TRUE(task.Start());
    auto row = std::make_shared<LConverterListElement>();
    row->disposalRule = 2;
    row->doneDirectory = *c.done != 0 ? dir.File(c.done).c_str() : "";
    list.AddRow(row);
    ASSERT_TRUE(row->SetWatchedFiles({watched.c_str()}, nullptr));
    task.Signal();
    ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 1; }));
    task.Stop();
    {
      std::lock_guard g(engine.m);
      EXPECT_EQ(engine.seen, std::vector<std::string>{watched});
    }
    EXPECT_EQ(pauses.load(), c.pauses);
    EXPECT_EQ(std::filesystem::exists(watched), !c.moved);
    EXPECT_EQ(row->GetPendingCount(), 0);
    EXPECT_TRUE(row->failedFiles.empty()) << "it was converted";
    std::lock_guard g(window.m);
    if (*c.reason == 0) {
      EXPECT_TRUE(window.errors.empty());
      EXPECT_TRUE(std::filesystem::exists(dir.File("done/w.png")));
      continue;
    }
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_TRUE(window.errors[0].starts_with(
        "The file was converted, but it could not be moved or deleted:\n\n'" + watched + "'"))
        << window.errors[0];
    EXPECT_NE(window.errors[0].find(c.reason), std::string::npos) << window.errors[0];
    // The next scan does not hand the unchanged file over again, nor does the next start's; a
    // changed one comes back.
    ASSERT_TRUE(row->SetWatchedFiles({watched.c_str()}, nullptr));
    EXPECT_EQ(row->GetWatchedCount(), 0);
    list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    ASSERT_FALSE(list.SaveListFile().IsError());
    LConverterList restarted;
    restarted.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    ASSERT_FALSE(restarted.LoadListFile().IsError());
    const auto again = restarted.GetRow(0);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->SetWatchedFiles({watched.c_str()}, nullptr));
    EXPECT_EQ(again->GetWatchedCount(), 0);
    EXPECT_TRUE(again->failedFiles.empty()) << "it was converted";
    vztest::PutFile(watched, "changed");
    ASSERT_TRUE(again->SetWatchedFiles({watched.c_str()}, nullptr));
    EXPECT_EQ(again->GetWatchedCount(), 1);
    ASSERT_TRUE(row->SetWatchedFiles({watched.c_str()}, nullptr));
    EXPECT_EQ(row->GetWatchedCount(), 1);
  }
}

// The worker converts a refused input once and does not pause after it: the next file follows.
TEST(ConverterTask, ARefusedInputIsConvertedOnceWithoutAPause) {
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  RecordingWindow window;
  list.SetWindow(&window);
  FakeEngine engine;
  LConverterTask task(list, engine);
  std::atomic<int> pauses{0};
  task.SetErrorPauseHook([&](int32_t) { ++pauses; });
  ASSERT_TRUE(task.Start());
  auto row = Row(list, 0, {"/in/1-refused.png", "/in/2-good.png"});
  task.Signal();
  ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 2; }));
  {
    std::lock_guard g(engine.m);
    EXPECT_EQ(engine.seen, (std::vector<std::string>{"/in/1-refused.png", "/in/2-good.png"}));
  }
  EXPECT_EQ(pauses.load(), 0);
  EXPECT_EQ(window.FileErrors(), 0u);
  EXPECT_EQ(row->failedFiles.size(), 1u);
}

TEST(ConverterTask, AUserAbortKeepsTheWatchedSource) {
  vztest::TempDir dir;
  const std::string watched = dir.File("w.png");
  vztest::PutFile(watched);
  LConverterList list;
  list.SetOpenRetryTicks(0);  // the sources named here do not exist
  FakeEngine engine;
  engine.block = true;
  LConverterTask task(list, engine);
  ASSERT_TRUE(task.Start());
  auto row = std::make_shared<LConverterListElement>();
  row->disposalRule = 1;  // delete
  list.AddRow(row);
  ASSERT_TRUE(row->SetWatchedFiles({watched.c_str()}, nullptr));
  task.Signal();
  ASSERT_TRUE(vztest::WaitFor([&] { return engine.running.load(); }));
  EXPECT_EQ(std::string(task.GetStatusText().Text()), "Converting '" + watched + "'...");
  task.Abort(LAbortReason::kUser);
  ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 1; }));
  EXPECT_TRUE(std::filesystem::exists(watched));
  EXPECT_STREQ(row->stopNotice.Text(), "Aborted by user!");
  EXPECT_STREQ(row->FailedFilesText().Text(),
               ("Not converted:\n" + watched + ": Aborted by user!").c_str());
  task.Stop();
  EXPECT_TRUE(std::filesystem::exists(watched));
}

TEST(Disposal, RulesAndTheirFailureTexts) {
  vztest::TempDir dir;
  std::filesystem::create_directories(dir.File("done"));
  LConverterJob job;
  job.kind = 2;
  job.doneDirectory = dir.File("done").c_str();
  auto put = [&](const char *name) {
    vztest::PutFile(dir.File(name));
    job.sourceName = dir.File(name).c_str();
  };
  put("one.png");
  job.disposalRule = 1;
  EXPECT_FALSE(DisposeSource(job).IsError());
  EXPECT_FALSE(std::filesystem::exists(dir.File("one.png")));
  EXPECT_STREQ(DisposeSource(job).GetErrorText().Text(), "Can't delete source file!");

  put("two.png");
  job.disposalRule = 2;
  EXPECT_FALSE(DisposeSource(job).IsError());
  put("two.png");
  EXPECT_FALSE(DisposeSource(job).IsError());  // overwrites
  EXPECT_TRUE(std::filesystem::exists(dir.File("done/two.png")));

  put("three.png");
  job.disposalRule = 3;
  EXPECT_FALSE(DisposeSource(job).IsError());
  put("three.png");
  EXPECT_FALSE(DisposeSource(job).IsError());
  EXPECT_TRUE(std::filesystem::exists(dir.File("done/three (2).png")));

  // A move that fails says why: the done folder is missing or no folder, else the system's
  // reason (here a folder stands where the replaced file would be).
  vztest::PutFile(dir.File("plain"));
  std::filesystem::create_directories(dir.File("done/four.png"));
  vztest::PutFile(dir.File("done/four.png/inside"));
  const struct {
    const char *done;
    std::string cause;  // "": the system's reason
  } moves[] = {
      {"missing", "The done folder '" + dir.File("missing") + "' does not exist!"},
      {"plain", "The done folder '" + dir.File("plain") + "' is not a folder!"},
      {"done", ""},
  };
  put("four.png");
  for (const auto &m : moves) {
    SCOPED_TRACE(m.done);
    job.doneDirectory = dir.File(m.done).c_str();
    const std::string target = dir.File(std::string(m.done) + "/four.png");
    job.disposalRule = 2;
    const std::string replace = DisposeSource(job).GetErrorText().Text();
    const std::string head = "Can't move source file to '" + target + "'\n";
    const std::string hint =
        "\n\nMake sure destination directory exists and\nfiles in the directory are not protected.";
    ASSERT_TRUE(replace.starts_with(head) && replace.ends_with(hint)) << replace;
    const std::string cause =
        replace.substr(head.size(), replace.size() - head.size() - hint.size());
    if (m.cause.empty()) {
      EXPECT_FALSE(cause.empty());
      continue;  // keeping both moves it as "four (2).png"
    }
    EXPECT_EQ(cause, m.cause);
    job.disposalRule = 3;
    EXPECT_EQ(DisposeSource(job).GetErrorText().Text(), "Can't move source file!\n" + m.cause);
    EXPECT_TRUE(std::filesystem::exists(dir.File("four.png")));
  }
  job.doneDirectory = dir.File("missing").c_str();

  // No usable trash: the file stays, never deleted.
  vztest::PutFile(dir.File("blocker"));
  vztest::ScopedEnv data("XDG_DATA_HOME", dir.File("blocker").c_str());
  job.disposalRule = 0;
  EXPECT_STREQ(DisposeSource(job).GetErrorText().Text(), "Can't delete source file (to trash)!");
  EXPECT_TRUE(std::filesystem::exists(dir.File("four.png")));

  // A done folder that is the source's own folder, however it is spelt, refuses the move and the
  // file stays; a folder inside it takes the file (it is not watched).
  std::filesystem::create_directory_symlink(dir.Path(), dir.File("link"));
  const struct {
    std::string done;
    bool refused;
  } spellings[] = {{dir.Path(), true},
                   {dir.Path() + "/", true},
                   {dir.File("done/.."), true},
                   {dir.File("link"), true},
                   {dir.File("done"), false}};
  for (const auto &sp : spellings) {
    for (const int32_t rule : {2, 3}) {
      SCOPED_TRACE(sp.done + " rule " + std::to_string(rule));
      put("five.png");
      job.doneDirectory = sp.done.c_str();
      job.disposalRule = rule;
      EXPECT_EQ(DisposalPutsBack(job), sp.refused);
      const CError moved = DisposeSource(job);
      EXPECT_EQ(moved.IsError(), sp.refused) << moved.GetErrorText().Text();
      EXPECT_EQ(std::filesystem::exists(dir.File("five.png")), sp.refused);
    }
  }

  job.disposalRule = 1;
  job.kind = 1;  // added files are never disposed of
  EXPECT_FALSE(DisposeSource(job).IsError());
  EXPECT_TRUE(std::filesystem::exists(dir.File("four.png")));
}

}  // namespace file_converter_jobs_test
}  // namespace
