// The converter list's commands: rows, files, housekeeping, the hand-over's arrival, the last
// clipboard job, and the requests of the parameter windows.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/converter_list.h"
#include "app/converter_task.h"
#include "app/handover.h"
#include "app/parameter_sets.h"
#include "platform/settings/settings_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_list_commands_test {

class ScriptedPrompts : public IPrompts {
 public:
  void Message(const XAString &text) override { messages.emplace_back(text.Text()); }
  bool YesNo(const XAString &text) override {
    questions.emplace_back(text.Text());
    return answer;
  }
  std::vector<std::string> messages, questions;
  bool answer = true;
};

class Window : public IConverterListWindow {
 public:
  void SendFileError(const XAString &text) override { SendError(text); }
  void SendError(const XAString &text) override {
    // The hook runs before the text is recorded and still inside the list's call, so a test can do
    // there what happens while a real box is open. Calling an unset std::function would throw,
    // hence the check.
    if (onError) onError();
    errors.emplace_back(text.Text());
  }
  void PostRefresh() override { ++refreshes; }
  void Activate() override { ++activations; }
  void OpenRowProperties() override { ++properties; }
  void LoadSelectedRow() override { ++loads; }
  std::function<void()> onError;
  std::vector<std::string> errors;
  // Atomic because the hand-over test polls activations while the server task is handling a
  // message. The vector above has no such protection, so read it only when no other thread can be
  // adding to it.
  std::atomic<int> refreshes{0}, activations{0}, properties{0}, loads{0};
};

// An empty path, an empty typed name or an empty picks list plays the user's Cancel, which makes a
// fresh object cancel every dialog.
class Dialogs : public IListDialogs {
 public:
  bool OpenParameterFile(XAString &path) override {
    path = openPath;
    return !openPath.IsEmpty();
  }
  bool SaveParameterFile(const XAString &proposedName, XAString &path) override {
    proposed = proposedName;
    path = savePath;
    return !savePath.IsEmpty();
  }
  // Each call uses up the first entry of picks, so a test scripts several dialogs in a row. The
  // folder is recorded even when the answer is Cancel.
  bool OpenInputFiles(const XAString &folder, std::vector<XAString> &paths) override {
    folders.emplace_back(folder.Text());
    if (picks.empty()) return false;
    paths = picks.front();
    picks.erase(picks.begin());
    return true;
  }
  bool AskParameterSetName(XAString &name) override {
    // name carries the list's proposal in and the user's text out, so the proposal must be kept
    // before it is overwritten.
    offered = name;
    name = typed;
    return !typed.IsEmpty();
  }
  XAString openPath, savePath, proposed, offered, typed;
  std::vector<std::vector<XAString>> picks;
  std::vector<std::string> folders;
};

// Plays the values shown in a parameter window. Writing to it does not call back into the list, so
// a test has to report a user's change itself through OnSetNameChanging, OnParametersChanging or
// OnValuesCommitted.
class Values : public IParameterValues {
 public:
  // Read and Write use the same mask; a different one here would make the values shown differ from
  // those the list wrote.
  void Read(LCvtPars &out) override { out.AssignMasked(pars, 0xffff); }
  void Write(const LCvtPars &in) override { pars.AssignMasked(in, 0xffff); }
  XAString GetSetName() override { return name; }
  void SetSetName(const XAString &n, int32_t flags) override {
    name = n;
    lastFlags = flags;
  }
  LCvtPars pars;
  XAString name;
  int32_t lastFlags = 0;
};

struct ListFixture : ::testing::Test {
  void SetUp() override {
    list.SetOpenRetryTicks(0);
    list.SetWindow(&window);
    list.SetPrompts(&prompts);
    list.SetDialogs(&dialogs);
  }
  // Turns the index that AddRow returns into a handle, which stays with its row when indexes
  // shift. Tests that depend on a selection call Select themselves.
  LConverterList::RowHandle AddRow() { return list.GetRow(list.AddRow()); }
  // Declared first and so destroyed last: the folder outlives the list that reads and writes in
  // it.
  vztest::TempDir dir;
  LConverterList list;
  Window window;
  ScriptedPrompts prompts;
  Dialogs dialogs;
};

// ---- Rows ---------------------------------------------------------------------------------------

TEST_F(ListFixture, AddDeleteMoveAndCopyRows) {
  EXPECT_TRUE(list.OnAddRow());
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  EXPECT_EQ(window.properties, 1);
  ASSERT_TRUE(list.OnAddRow());
  ASSERT_TRUE(list.OnAddRow());
  EXPECT_EQ(list.GetSelectedIndex(), 2);
  // The handles tell the rows apart whatever their position. The order runs a b c, then c a b
  // after the move, c copy a b after the copy, c copy a once index 3 is deleted, and copy a once
  // index 0 is deleted.
  const auto a = list.GetRow(0), b = list.GetRow(1), c = list.GetRow(2);

  // Moving keeps the row selected.
  EXPECT_TRUE(list.MoveRow(2, -2));
  EXPECT_EQ(list.GetRow(0), c);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  // Row 0 moved by -1 would land at index -1, so the move is refused.
  EXPECT_FALSE(list.MoveRow(0, -1));

  // A copy carries the settings, not the files nor the clipboard watch, and comes next.
  c->priority = 7;
  c->clipboardWatch = true;
  ASSERT_TRUE(c->AddFiles({"/in/x.dxf"}, nullptr));
  EXPECT_TRUE(list.CopyRow());
  ASSERT_EQ(list.GetRowCount(), 4);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  const auto copy = list.GetRow(1);
  EXPECT_EQ(copy->priority, 7);
  EXPECT_FALSE(copy->clipboardWatch);
  EXPECT_EQ(copy->GetPendingCount(), 0);

  // No: nothing goes. Deleting the last row selects the new last; the only row leaves none.
  prompts.answer = false;
  EXPECT_FALSE(list.OnDeleteRow());
  EXPECT_EQ(list.GetRowCount(), 4);
  EXPECT_EQ(prompts.questions.back(), "Do you really want to remove the entire row?");
  prompts.answer = true;
  // Index 3 is b. With b gone three rows are left, so the selection falls back to index 2, which
  // is a.
  list.Select(3);
  EXPECT_TRUE(list.OnDeleteRow());
  EXPECT_EQ(list.GetSelectedIndex(), 2);
  EXPECT_EQ(list.GetRow(2), a);
  // Deleting c at index 0 moves the others up: the selection stays at 0 and now means the copy.
  list.Select(0);
  EXPECT_TRUE(list.OnDeleteRow());
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  EXPECT_EQ(list.GetRow(0), copy);
  EXPECT_TRUE(list.OnDeleteRow());
  EXPECT_TRUE(list.OnDeleteRow());
  EXPECT_EQ(list.GetRowCount(), 0);
  EXPECT_EQ(list.GetSelectedIndex(), -1);
  // With no row selected there is nothing to delete, and the command reports false.
  EXPECT_FALSE(list.OnDeleteRow());
  (void)b;
  EXPECT_TRUE(list.IsDirty());
}

TEST_F(ListFixture, RowFlags) {
  const auto first = AddRow(), second = AddRow();
  first->clipboardWatch = true;
  // Directory watch needs a folder.
  EXPECT_FALSE(list.SetRowFlags(1, true, false, false, false, true));
  EXPECT_EQ(prompts.messages.back(), "You must specify a directory to enable directory watch!");
  EXPECT_FALSE(second->directoryWatch);
  // The clipboard is watched by one row at a time.
  EXPECT_TRUE(list.SetRowFlags(1, true, false, false, true, false));
  EXPECT_FALSE(first->clipboardWatch);
  EXPECT_TRUE(second->clipboardWatch);
  list.Select(1);
  list.ToggleClipboardWatch();
  EXPECT_FALSE(second->clipboardWatch);
  list.ToggleClipboardWatch();
  EXPECT_TRUE(second->clipboardWatch);

  // Live output switched on for a row that converted something converts it again, whichever
  // row is selected; the row properties show the selected row again.
  second->lastSourceName = "/in/a.dxf";
  second->lastJobData = "0\nEOF\n";
  second->lastKind = 1;
  list.Select(0);
  // Taken after Select, so that only loads requested by SetRowFlags are counted.
  const int loads = window.loads;
  EXPECT_TRUE(list.SetRowFlags(1, true, true, false, false, false));
  EXPECT_EQ(window.loads, loads + 1);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  auto job = list.GetNextJob();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->row, second);
  EXPECT_TRUE(job->explicitRequest);
  EXPECT_TRUE(job->outputs.liveOutput);
  // Not for a disabled row.
  EXPECT_TRUE(list.SetRowFlags(1, false, false, false, false, false));
  EXPECT_TRUE(list.SetRowFlags(1, false, true, false, false, false));
  EXPECT_FALSE(list.GetNextJob());
}

TEST_F(ListFixture, ReconvertWithOptionsAndClearingARow) {
  const auto row = AddRow();
  list.Select(0);
  EXPECT_FALSE(list.ReconvertWithOptions(false, false, true));
  EXPECT_EQ(prompts.messages.back(), "Nothing converted yet!");
  row->destination = dir.File("Out").c_str();
  row->lastSourceName = "/in/a.dxf";
  row->lastJobData = "0\nEOF\n";
  row->lastKind = 1;
  // Only the last of the three options is on, and the job comes out with toDisk set and toMemory
  // clear.
  EXPECT_TRUE(list.ReconvertWithOptions(false, false, true));
  auto job = list.GetNextJob();
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->outputs.toDisk);
  EXPECT_FALSE(job->outputs.toMemory);
  EXPECT_EQ(job->disposalRule, 4);  // never disposed of

  std::vector<LConverterList::RowHandle> aborted;
  // Stands in for whatever would stop a running conversion, and notes which row it was asked to
  // stop.
  list.SetAbortRow([&](const LConverterList::RowHandle &r) { aborted.push_back(r); });
  ASSERT_TRUE(row->AddFiles({"/in/b.dxf", "/in/c.dxf"}, nullptr));
  // Both waiting files are dropped, but the abort is asked for once for the row, not once per
  // file.
  list.ClearPendingFiles();
  EXPECT_EQ(row->GetPendingCount(), 0);
  ASSERT_EQ(aborted.size(), 1u);
  EXPECT_EQ(aborted[0], row);
}

TEST_F(ListFixture, OpenFilesAsksAgainInsideAChosenFolder) {
  const auto row = AddRow();
  list.Select(0);
  row->lastFolder = dir.Path().c_str();
  std::filesystem::create_directories(dir.File("pics"));
  vztest::PutFile(dir.File("pics/a.png"));
  // The first pick is a folder, so OpenFiles asks a second time, starting inside it. The second
  // pick is a file and ends the asking, which gives two recorded folders and one added file.
  dialogs.picks = {{dir.File("pics").c_str()}, {dir.File("pics/a.png").c_str()}};
  EXPECT_TRUE(list.OpenFiles());
  EXPECT_EQ(dialogs.folders, (std::vector<std::string>{dir.Path(), dir.File("pics")}));
  EXPECT_STREQ(row->lastFolder.Text(), dir.File("pics").c_str());
  EXPECT_EQ(row->GetAddedCount(), 1);
  EXPECT_FALSE(list.OpenFiles());  // cancelled
}

// Open Files starts where the row's last files came from, whatever brought them: the command
// line, a drop on the row, a hand-over (all of them add a batch to the row).
TEST_F(ListFixture, FilesFromAnySourceSetTheFolderOpenFilesStartsIn) {
  const auto row = AddRow();
  row->enabled = false;  // keeps its files
  list.Select(0);
  std::filesystem::create_directories(dir.File("show/sub"));
  vztest::PutFile(dir.File("show/a.dxf"));
  vztest::PutFile(dir.File("show/sub/b.png"));
  // The 0 in the entry is the index of the row that gets the file.
  list.AddCommandLineFiles({{0, dir.File("show/a.dxf").c_str()}});
  EXPECT_STREQ(row->lastFolder.Text(), dir.File("show").c_str());
  ASSERT_TRUE(list.AddFilesToRow(0, {dir.File("show/sub/b.png").c_str()}));
  EXPECT_STREQ(row->lastFolder.Text(), dir.File("show/sub").c_str());
  EXPECT_FALSE(list.OpenFiles());  // cancelled: nothing picked
  EXPECT_EQ(dialogs.folders, std::vector<std::string>{dir.File("show/sub")});
  // A name without a folder, or nothing taken, leaves the folder as it was.
  EXPECT_FALSE(list.AddFilesToRow(0, {}));
  ASSERT_TRUE(row->AddFiles({"bare.png"}, nullptr));
  EXPECT_STREQ(row->lastFolder.Text(), dir.File("show/sub").c_str());
}

// ---- Housekeeping -------------------------------------------------------------------------------

TEST_F(ListFixture, AutoSaveSavesOnceALittleAfterTheLastChange) {
  int64_t now = 1000;
  // The list reads its time from this variable, so the test moves the clock without sleeping.
  list.SetTickSource([&] { return now; });
  list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  AddRow();
  list.SetDirty();
  // At 1300 exactly 300 ticks have passed since the change at 1000, which is still too early to
  // save.
  now += 300;
  EXPECT_FALSE(list.AutoSave());
  list.SetDirty();  // a new change moves the save further
  now += 200;
  EXPECT_FALSE(list.AutoSave());
  // The clock now shows 1601, 301 ticks after the second change at 1300, and the save goes
  // through. Counted from the first change it would have been due earlier, at 1500.
  now += 101;
  EXPECT_TRUE(list.AutoSave());
  EXPECT_TRUE(std::filesystem::exists(dir.File("Vedidoz.cvl")));
  EXPECT_FALSE(list.AutoSave());
}

// A list that cannot be saved is told once, kept dirty and saved once the disk takes it.
TEST_F(ListFixture, AFailedAutoSaveIsToldOnceAndTriedAgain) {
  int64_t now = 1000;
  list.SetTickSource([&] { return now; });
  list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  AddRow();
  list.SetDirty();
  {
    // Closing the list's file fails with ENOSPC until this block ends, so the error appears only
    // at the end of writing.
    vztest::ScopedFault full(plat::FaultPoint::kClose, ENOSPC, "Vedidoz.cvl");
    for (int i = 0; i < 2; ++i) {
      // Each round steps past the 300-tick wait; otherwise the second round would not try to save
      // at all.
      now += 301;
      // True means that a save was attempted, not that it worked. IsDirty tells whether it worked.
      EXPECT_TRUE(list.AutoSave());
      EXPECT_TRUE(list.IsDirty());
    }
  }
  ASSERT_EQ(prompts.messages.size(), 1u);
  // rfind with position 0 finds the text only at the very start, so this checks how the message
  // begins and leaves its ending open.
  EXPECT_EQ(
      prompts.messages[0].rfind("Cannot save the converter list '" + dir.File("Vedidoz.cvl"), 0),
      0u);
  now += 301;
  EXPECT_TRUE(list.AutoSave());
  EXPECT_FALSE(list.IsDirty());
  EXPECT_TRUE(std::filesystem::exists(dir.File("Vedidoz.cvl")));
  EXPECT_EQ(prompts.messages.size(), 1u);
}

TEST_F(ListFixture, TheErrorBoxIsShownWithTheListUnlocked) {
  const auto row = AddRow();
  // The window's thread takes the list's lock while it shows the box.
  window.onError = [&] {
    // If the list still held its lock here, this thread could never take it and join would not
    // return: the test would hang rather than fail.
    std::thread ui([&] { std::lock_guard g(list.Lock()); });
    ui.join();
  };
  auto job = std::make_shared<LConverterJob>();
  job->row = row;
  job->kind = 3;
  job->sourceName = "Clipboard-0000.AI";
  // The lock can be taken repeatedly by one thread. With this outer hold, giving up a single level
  // would not let the other thread in, so every level has to be released around the box and taken
  // again afterwards, as the last check confirms.
  std::lock_guard outer(list.Lock());  // held twice by this thread meanwhile
  list.OnConversionDone(job, CError::MakeError("Format error!"));
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_TRUE(list.Lock().IsHeldByCurrentThread());
}

TEST_F(ListFixture, TheLastClipboardJobIsSavedToTheTemporaryFolder) {
  // The save goes to the folder named by TMP, so pointing it at the test's folder keeps the real
  // temporary folder untouched.
  vztest::ScopedEnv tmp("TMP", dir.Path().c_str());
  EXPECT_FALSE(list.SaveLastClipboardConversion());
  EXPECT_EQ(prompts.messages.back(), "No clipboard conversion done yet!");
  const auto row = AddRow();
  // The length is given because the data contains zero bytes: read as a C string it would end
  // after "BM", 2 bytes instead of 5.
  list.SetClipboardJob(row, "BMP", XAStringFromBytes("BM\0\0x", 5));
  // Taking the job empties it from the queue, yet the save below still finds its data.
  ASSERT_TRUE(list.GetNextJob());
  // A link someone put there is replaced, not followed.
  std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("VedidozClipboard.BMP"));
  EXPECT_TRUE(list.SaveLastClipboardConversion());
  EXPECT_EQ(vztest::FileBytes(dir.File("VedidozClipboard.BMP")), std::string("BM\0\0x", 5));
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
}

TEST_F(ListFixture, EachRowWatchesItsFolder) {
  // Set before the row is added, because the row is expected to have its watch task straight away.
  list.SetStartWatchTasks(true);
  std::filesystem::create_directories(dir.File("drop"));
  vztest::PutFile(dir.File("drop/a.png"));
  // Not a known input file, so the watch must count one file and not two.
  vztest::PutFile(dir.File("drop/notes.txt"));
  const auto row = AddRow();
  ASSERT_TRUE(row->watchTask);
  row->watchDirectory = dir.File("drop").c_str();
  ASSERT_TRUE(list.SetRowFlags(0, true, false, false, false, true));
  ASSERT_TRUE(vztest::WaitFor([&] {
    // The watch task works on its own thread, so the row is read under the list's lock.
    std::lock_guard g(list.Lock());
    return row->GetWatchedCount() == 1;
  }));
  // Removing the rows ends their watch.
  list.RemoveAllRows();
  // The handle keeps the row alive after the list has let it go, so its state can still be
  // checked.
  EXPECT_FALSE(row->watchTask);
}

// ---- Hand-over ----------------------------------------------------------------------------------

TEST_F(ListFixture, AHandOverAddsItsFilesAndBringsTheWindowForward) {
  AddRow();
  vztest::PutFile(dir.File("a.dxf"));
  LCommandlineServerTask server(
      [&](const LHandoverMessage &m) { list.OnHandover(m.entries, m.startMinimised); });
  // Port 0 lets the system choose a free port, which Port() then reports. A fixed number could
  // collide with a running instance.
  ASSERT_TRUE(server.Start(0));
  LHandoverMessage message;
  message.entries = {{-1, dir.File("a.dxf").c_str()}};
  ASSERT_TRUE(ForwardToRunningInstance(message, server.Port()));
  ASSERT_TRUE(vztest::WaitFor([&] { return window.activations == 1; }));
  // Checked straight after the activation with no further wait, so OnHandover has to add the files
  // before it activates the window.
  EXPECT_EQ(list.GetPendingCount(), 1);
  message.startMinimised = true;
  ASSERT_TRUE(ForwardToRunningInstance(message, server.Port()));
  // The same file is sent again and counts again: a repeated hand-over is not merged with a file
  // still waiting.
  ASSERT_TRUE(vztest::WaitFor([&] { return list.GetPendingCount() == 2; }));
  EXPECT_EQ(window.activations, 1);
}

TEST(HandoverPort, TheSettingsValueUnlessTheEnvironmentSaysOtherwise) {
  vztest::TempDir dir;
  plat::SettingsStore store(plat::SettingsFolders{dir.Path(), dir.Path()});
  EXPECT_EQ(ReadHandoverPortSetting(store), 8207);
  const uint32_t port = 9123;
  ASSERT_TRUE(store.Write(plat::SettingsRoot::kUser, kHandoverSettingsKey, kHandoverPortValue,
                          plat::kSettingsDword, &port, 4));
  EXPECT_EQ(ReadHandoverPortSetting(store), 9123);
  // Removes any value from the environment the tests run in, which would otherwise win over the
  // stored 9123.
  vztest::ScopedEnv none("VEDIDOZ_HANDOVER_PORT", nullptr);
  EXPECT_EQ(GetHandoverPort(ReadHandoverPortSetting(store)), 9123);
  vztest::ScopedEnv env("VEDIDOZ_HANDOVER_PORT", "9200");
  EXPECT_EQ(GetHandoverPort(ReadHandoverPortSetting(store)), 9200);
}

// ---- The worker's priority ----------------------------------------------------------------------

TEST(WorkerPriority, LowAndBackToNormal) {
  LConverterList list;
  // The engine does nothing and the list has no rows, so the worker's priority is the only thing
  // in play.
  struct Idle : IConversionEngine {
    CError Convert(LConverterJob &, const std::atomic<bool> &) override { return CError(); }
  } engine;
  LConverterTask task(list, engine);
  ASSERT_TRUE(task.Start());
  (void)task.SetPriority(LWorkerPriority::kLow);
  // Whether a lowered priority may be raised again depends on the account running the test, so
  // both outcomes are accepted: low is applied, or it is refused with a notice.
  if (CanReturnToNormalPriority()) {
    ASSERT_TRUE(
        vztest::WaitFor([&] { return task.GetAppliedPriority() == LWorkerPriority::kLow; }));
  } else {
    ASSERT_TRUE(vztest::WaitFor([&] { return !task.PriorityNotice().IsEmpty(); }));
    EXPECT_STREQ(task.PriorityNotice().Text(), LConverterTask::kLowPriorityRefusedText);
  }
  (void)task.SetPriority(LWorkerPriority::kNormal);
  ASSERT_TRUE(
      vztest::WaitFor([&] { return task.GetAppliedPriority() == LWorkerPriority::kNormal; }));
  EXPECT_TRUE(task.PriorityNotice().IsEmpty());
}

// Where the account may not raise the priority again, low is refused and the worker stays normal.
TEST(WorkerPriority, LowIsRefusedWhenTheWayBackIsClosed) {
  LConverterList list;
  struct Idle : IConversionEngine {
    CError Convert(LConverterJob &, const std::atomic<bool> &) override { return CError(); }
  } engine;
  // The check is shared by the whole process. It is replaced before the task starts, so that the
  // worker meets the refusal from its first request on.
  SetReturnToNormalPriorityCheck([] { return false; });
  LConverterTask task(list, engine);
  ASSERT_TRUE(task.Start());
  (void)task.SetPriority(LWorkerPriority::kLow);
  // Waiting for the notice proves that the request was handled. The priority is normal before that
  // too, so checking it earlier would prove nothing.
  ASSERT_TRUE(vztest::WaitFor([&] { return !task.PriorityNotice().IsEmpty(); }));
  EXPECT_STREQ(task.PriorityNotice().Text(), LConverterTask::kLowPriorityRefusedText);
  EXPECT_EQ(task.GetAppliedPriority(), LWorkerPriority::kNormal);
  // The worker is stopped before the check is put back, so it cannot be using the check while it
  // changes.
  task.Stop();
  SetReturnToNormalPriorityCheck(nullptr);
}

// ---- Parameter windows --------------------------------------------------------------------------

struct ParameterFixture : ListFixture {
  void SetUp() override {
    // An overriding SetUp replaces the base one, so it must be called explicitly or the list would
    // have no window, prompts or dialogs.
    ListFixture::SetUp();
    std::filesystem::create_directories(dir.File("bin"));
    sets.SetProgramFolder(dir.File("bin").c_str());
    // This folder is not created here, so the first saved set has to create it.
    sets.SetDataFolder(dir.File("data").c_str());
    list.SetParameterSets(&sets);
    list.SetParameterValues(&values);
    for (int i = 0; i < 3; ++i) AddRow()->destination = dir.File("Out").c_str();
  }
  // Shares the fixture's prompts with the list, so messages from the store and from the list land
  // in one vector in the order they were shown.
  LConverterParameterManagement sets{prompts};
  Values values;
};

TEST_F(ParameterFixture, SaveGivesTheSetToEveryRowUsingIt) {
  list.GetRow(0)->setName = "Outline";
  list.GetRow(2)->setName = "Outline";
  list.Select(1);
  // The new value is set in the shown values, not in a row: saving takes what the window shows and
  // hands it to the selected row and to rows 0 and 2, which use the name.
  values.pars.o_stop_after_bs = 4;
  // A row on "<default>" offers no name.
  dialogs.typed = "Outline";
  list.OnSaveParameters();
  EXPECT_STREQ(dialogs.offered.Text(), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.GetRow(i)->parameters.o_stop_after_bs, 4) << i;
  EXPECT_STREQ(list.GetRow(1)->setName.Text(), "Outline");
  EXPECT_STREQ(values.name.Text(), "Outline");
  // These flags mark the write as the list's own, so that it is not taken for a change by the
  // user.
  EXPECT_EQ(values.lastFlags, kOwnValueFlags);
  // A row on a named set offers its name; "<default>" is refused by the store.
  list.OnSaveParameters();
  EXPECT_STREQ(dialogs.offered.Text(), "Outline");
  dialogs.typed = "<default>";
  list.OnSaveParameters();
  EXPECT_EQ(prompts.messages.back(), "Default conversion parameters can not be overwritten!");
}

TEST_F(ParameterFixture, DeleteDetachesTheRowsAndKeepsTheirParameters) {
  LCvtPars outline;
  outline.o_stop_after_bs = 5;
  ASSERT_TRUE(sets.SaveParameters("Outline", outline));
  list.GetRow(0)->setName = "Outline";
  list.GetRow(0)->parameters.o_stop_after_bs = 5;
  // Delete goes by the name in the shown values, not by the selected row's name.
  values.name = "<default>";
  list.OnDeleteParameters();
  EXPECT_EQ(prompts.messages.back(), "Default conversion parameters can not be deleted!");
  values.name = "Outline";
  list.OnDeleteParameters();
  EXPECT_EQ(prompts.questions.back(),
            "Do you really want to delete conversion parameters 'Outline'?");
  EXPECT_TRUE(list.GetRow(0)->setName.IsEmpty());
  EXPECT_EQ(list.GetRow(0)->parameters.o_stop_after_bs, 5);
  EXPECT_TRUE(values.name.IsEmpty());
  // The built-in "<default>" is listed too, so one name left means that no saved set remains.
  EXPECT_EQ(sets.GetNames().size(), 1u);
}

TEST_F(ParameterFixture, CopyPasteAndReset) {
  list.OnPasteParameters();  // before a copy: nothing
  EXPECT_FALSE(list.GetNextJob());
  list.GetRow(0)->parameters.o_stop_after_bs = 6;
  list.GetRow(0)->setName = "Mine";
  list.Select(0);
  list.OnCopyParameters();
  EXPECT_TRUE(list.HasCopiedParameters());
  // Two targets show that pasting does not use up the copy.
  for (int target : {1, 2}) {
    const auto row = list.GetRow(target);
    row->lastSourceName = "/in/a.dxf";
    row->lastJobData = "0\nEOF\n";
    row->lastKind = 1;
    list.Select(target);
    list.OnPasteParameters();
    EXPECT_EQ(row->parameters.o_stop_after_bs, 6);
    EXPECT_STREQ(row->setName.Text(), "Mine");
    EXPECT_EQ(values.pars.o_stop_after_bs, 6);
    auto job = list.GetNextJob();  // the row's last input again
    ASSERT_TRUE(job);
    EXPECT_EQ(job->row, row);
  }
  // Row 2 is still selected from the loop, so the reset ends up in that row.
  list.OnResetParameters();
  EXPECT_STREQ(values.name.Text(), "<default>");
  EXPECT_EQ(values.lastFlags, kResetValueFlags);
  // The framework then reports the user's choice and the commit.
  ASSERT_TRUE(list.OnSetNameChanging("<default>"));
  EXPECT_EQ(values.pars.o_stop_after_bs, LCvtPars().o_stop_after_bs);
  list.OnValuesCommitted();
  EXPECT_STREQ(list.GetRow(2)->setName.Text(), "<default>");
  EXPECT_EQ(list.GetRow(2)->parameters.o_stop_after_bs, LCvtPars().o_stop_after_bs);
  // A set that cannot be loaded vetoes the change.
  EXPECT_FALSE(list.OnSetNameChanging("Nothing"));
  EXPECT_EQ(prompts.messages.back(), "Failed to load parameters 'Nothing'!");
  // A changed parameter renames the values after the first equal set (none here).
  values.pars.o_stop_after_bs = 9;
  list.OnParametersChanging();
  EXPECT_TRUE(values.name.IsEmpty());
}

TEST_F(ParameterFixture, ImportNamesTheSelectedRowAndDetachesTheOthers) {
  list.GetRow(0)->setName = "Outline";
  list.GetRow(2)->setName = "Outline";
  list.GetRow(0)->parameters.o_stop_after_bs = 1;
  list.Select(1);
  LCvtPars file;
  file.o_stop_after_bs = 8;
  // The file's name without its extension becomes the set's name, here one that rows 0 and 2
  // already use for other parameters. They lose the name rather than have their own parameters
  // replaced.
  const std::string path = dir.File("Sets/Outline.cvp");
  ASSERT_FALSE(file.SaveFile(path.c_str(), 0x2ffff).IsError());
  dialogs.openPath = path.c_str();
  list.OnImportParameters();
  EXPECT_STREQ(list.GetRow(1)->setName.Text(), "Outline");
  EXPECT_EQ(list.GetRow(1)->parameters.o_stop_after_bs, 8);
  EXPECT_TRUE(list.GetRow(0)->setName.IsEmpty());
  EXPECT_EQ(list.GetRow(0)->parameters.o_stop_after_bs, 1);
  EXPECT_TRUE(list.GetRow(2)->setName.IsEmpty());
  EXPECT_STREQ(values.name.Text(), "Outline");
  EXPECT_EQ(values.pars.o_stop_after_bs, 8);
  EXPECT_TRUE(std::filesystem::exists(dir.File("data/Parameters/Outline.cvp")));

  // Drops: a ".cvp" file is imported, anything else is an input.
  EXPECT_TRUE(list.ImportDroppedFile(dir.File("Sets/A.CVP").c_str()));
  EXPECT_FALSE(prompts.messages.empty());  // it does not exist: its read error is shown
  // A file that is no parameter set is told by its name and changes nothing.
  vztest::PutFile(dir.File("Sets/Notes.cvp"), "Not a parameter set at all.\n");
  EXPECT_TRUE(list.ImportDroppedFile(dir.File("Sets/Notes.cvp").c_str()));
  EXPECT_EQ(prompts.messages.back(),
            "The file '" + dir.File("Sets/Notes.cvp") +
                "' is damaged or is not a parameter set: it does not begin as a parameter set "
                "does.");
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/Parameters/Notes.cvp")));
  EXPECT_STREQ(list.GetRow(1)->setName.Text(), "Outline");
  // Only the end of the name counts: this one ends in ".bak", and the next has no dot at all.
  EXPECT_FALSE(list.ImportDroppedFile(dir.File("a.cvp.bak").c_str()));
  EXPECT_FALSE(list.ImportDroppedFile(dir.File("cvp").c_str()));
}

TEST_F(ParameterFixture, ExportProposesTheSetsFileName) {
  values.pars.o_stop_after_bs = 2;
  // Neither name stands for a saved set, so no file name is proposed. savePath is still empty,
  // which cancels both exports.
  for (const char *name : {"<default>", ""}) {
    values.name = name;
    list.OnExportParameters();
    EXPECT_STREQ(dialogs.proposed.Text(), "");
  }
  values.name = "Outline";
  dialogs.savePath = dir.File("out/Outline.cvp").c_str();
  list.OnExportParameters();
  EXPECT_STREQ(dialogs.proposed.Text(), "Outline.cvp");
  LCvtPars back;
  // Reading the file back shows that the export wrote the shown values, as no row was given the 2.
  ASSERT_FALSE(back.LoadFile(dir.File("out/Outline.cvp").c_str(), true).IsError());
  EXPECT_EQ(back.o_stop_after_bs, 2);
  EXPECT_STREQ(values.name.Text(), "Outline");
  EXPECT_EQ(sets.GetNames().size(), 1u);  // no named set was made
}

}  // namespace file_list_commands_test
}  // namespace
