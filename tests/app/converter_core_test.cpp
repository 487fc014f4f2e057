// The converter's core as the main window uses it: started, fed by a second start, kept, and
// shut down without losing the list.
#include "app/engine/converter_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_converter_core_test {

// Keeps the text of each message so a test can check what the user was told, and answers No to
// every question.
class Prompts : public IPrompts {
 public:
  void Message(const XAString &text) override { messages.emplace_back(text.Text()); }
  bool YesNo(const XAString &) override { return false; }
  std::vector<std::string> messages;
};

// The count is atomic because the test polls it while the hand-over is being served in the
// background.
class Window : public IConverterListWindow {
 public:
  void SendFileError(const XAString &) override {}
  void SendError(const XAString &) override {}
  void PostRefresh() override {}
  void Activate() override { ++activations; }
  std::atomic<int> activations{0};
};

// Goes through one whole run: start without a list file, change the default row, receive a file as
// a second start would send it, shut down, then read the saved list back with a separate list
// object.
TEST(ConverterCore, StartsTakesAHandOverAndSavesTheListAtShutdown) {
  dspsim::UseLoopbackNetwork();
  vztest::TempDir dir;
  Prompts prompts;
  Window window;
  // The file must exist, since an entry that matches no file adds nothing and the pending count
  // would stay 0.
  vztest::PutFile(dir.File("a.dxf"), "not a drawing");
  {
    LConverterCore core(prompts);
    core.List().SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    core.Sets().SetProgramFolder(dir.Path().c_str());
    core.Sets().SetDataFolder(dir.File("data").c_str());
    LConverterCore::Options options;
    options.handoverPort = dspsim::FreeTcpPort();
    options.shutdownLinkAtEnd = false;  // more tests run in this process
    options.bindValues = false;
    (void)core.Start(&window, nullptr, options);
    ASSERT_TRUE(core.IsServing());
    ASSERT_EQ(core.List().GetRowCount(), 1);  // a missing list gives one default row
    core.List().GetRow(0)->priority = 3;
    core.List().GetRow(0)->enabled = false;  // keeps the handed-over file pending

    LHandoverMessage message;
    message.entries = {{0, dir.File("a.dxf").c_str()}};
    ASSERT_TRUE(ForwardToRunningInstance(message, core.HandoverPort()));
    // The hand-over is taken asynchronously, so the pending count is read only after the window
    // was activated.
    ASSERT_TRUE(vztest::WaitFor([&] { return window.activations == 1; }));
    EXPECT_EQ(core.List().GetPendingCount(), 1);
    core.Housekeeping();
    EXPECT_FALSE(core.Shutdown().IsError());
    // Shutdown empties the list in memory, so what was kept can only be checked through the file.
    EXPECT_EQ(core.List().GetRowCount(), 0);
  }
  // The next start finds the row as it was left.
  LConverterList back;
  back.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  ASSERT_FALSE(back.LoadListFile().IsError());
  ASSERT_EQ(back.GetRowCount(), 1);
  EXPECT_EQ(back.GetRow(0)->priority, 3);
}

class CountingEngine : public IConversionEngine {
 public:
  CError Convert(LConverterJob &job, const std::atomic<bool> &) override {
    // The name is stored before the counter goes up: a test that has seen jobs reach 1 can then
    // read this plain string without a lock.
    last = job.sourceName.Text();
    ++jobs;
    return CError();
  }
  void OnWorkerEnd() override { ++ends; }
  std::string last;
  std::atomic<int> jobs{0};
  std::atomic<int> ends{0};
};

TEST(ConverterCore, RunsTheEngineItIsGivenOnAnyFreePort) {
  vztest::TempDir dir;
  Prompts prompts;
  CountingEngine engine;
  {
    // The inner scope destroys this core before the check below, so an OnWorkerEnd call from its
    // destructor would be counted too.
    LConverterCore idle(prompts, &engine);  // never started: nothing to end
  }
  EXPECT_EQ(engine.ends, 0);
  LConverterCore core(prompts, &engine);
  core.List().SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  LConverterCore::Options options;
  // Port 0 lets the system pick a free port; HandoverPort() must then give the real one, hence the
  // check that it is not 0.
  options.handoverPort = 0;
  options.bindValues = false;
  options.watchFolders = false;
  (void)core.Start(nullptr, nullptr, options);
  EXPECT_TRUE(core.IsServing());
  EXPECT_TRUE(core.IsConverting());
  EXPECT_NE(core.HandoverPort(), 0);
  // Row 0 is the default row a missing list gives. The file is never created: the job still
  // reaches the engine once the list's wait for its source has run out.
  ASSERT_TRUE(core.List().AddFilesToRow(0, {XAString(dir.File("a.dxf").c_str())}));
  ASSERT_TRUE(vztest::WaitFor([&] { return engine.jobs == 1; }));
  EXPECT_EQ(engine.last, dir.File("a.dxf"));
  EXPECT_FALSE(core.Shutdown().IsError());
  EXPECT_EQ(engine.ends, 1);
}

// A list read in part is told at the start; a list that cannot be saved at the end is told too.
TEST(ConverterCore, TellsOfADamagedListAndOfAFailedSave) {
  vztest::TempDir dir;
  // The length is given because the text starts with a zero byte: built from the bare literal, the
  // string would be empty.
  vztest::PutFile(dir.File("Vedidoz.cvl"), std::string("\0\0\0\0\0\2", 6));
  Prompts prompts;
  CountingEngine engine;
  LConverterCore core(prompts, &engine);
  core.List().SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  LConverterCore::Options options;
  options.handoverPort = 0;
  options.bindValues = false;
  options.watchFolders = false;
  options.shutdownLinkAtEnd = false;
  // Start reports the damage but the core stays usable, so the same object can go on to the
  // failing save.
  EXPECT_TRUE(core.Start(nullptr, nullptr, options).IsError());
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("is damaged and was read in part"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.File("Vedidoz.cvl.bad")));
  {
    // Closing the list file fails with "no space left" only while this object lives, so the scope
    // has to enclose Shutdown.
    vztest::ScopedFault full(plat::FaultPoint::kClose, ENOSPC, "Vedidoz.cvl");
    EXPECT_TRUE(core.Shutdown().IsError());
  }
  ASSERT_EQ(prompts.messages.size(), 2u);
  // rfind with position 0 matches only at the beginning, so 0 means the message starts with these
  // words.
  EXPECT_EQ(prompts.messages[1].rfind("Cannot save the converter list", 0), 0u);
}

}  // namespace file_converter_core_test
}  // namespace
