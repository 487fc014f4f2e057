/*
 * Drives the failure reporter through a fake message box and a log folder under a temporary
 * directory. The fixture installs the box hook and points the state folder at its own directory,
 * then a test scripts the answers and checks the boxes asked and the log written. The answers
 * steer the reporter: Yes keeps showing boxes, No asks whether to log instead, and Cancel ends the
 * process. The reporter's state outlives a test, so it is reset before and after each one.
 */
#include "system/debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_hooks.h"
#include "system/lmutex.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_debug_test {

using plat::MessageBoxAnswer;

struct BoxCall {
  std::string text, title;
  plat::MessageBoxIcon icon;
  plat::MessageBoxButtons buttons;
};

// A box that records what it was asked and answers from a script (Yes once the script ran out).
struct FakeBox {
  std::deque<MessageBoxAnswer> script;
  std::vector<BoxCall> calls;
  // Runs while the box counts as open, after the call is recorded and before an answer is picked,
  // so a test can look at locks at that moment.
  std::function<void()> whileShown;

  // Static so that it can serve as a plain hook function; the fixture hands over its box as
  // context, and each call uses up one scripted answer.
  static MessageBoxAnswer Show(void *context, const char *text, const char *title,
                               plat::MessageBoxIcon icon, plat::MessageBoxButtons buttons) {
    auto *box = static_cast<FakeBox *>(context);
    box->calls.push_back({text, title, icon, buttons});
    if (box->whileShown) box->whileShown();
    if (box->script.empty()) return MessageBoxAnswer::kYes;
    MessageBoxAnswer answer = box->script.front();
    box->script.pop_front();
    return answer;
  }
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char kFailLine[] = "  --------------------------- FAIL ---------------------------\n";
const char kBanner[] =
    "\n------------------------------- new log -------------------------------------\n";

class FailureReporter : public testing::Test {
 protected:
  void SetUp() override {
    const char *old = std::getenv("XDG_STATE_HOME");
    hadState_ = old != nullptr;
    // Copied now, because the setenv below may invalidate the pointer that getenv returned.
    if (old) oldState_ = old;
    ::setenv("XDG_STATE_HOME", temp_.Path().c_str(), 1);
    ResetFailureReporter();
    plat::SetMessageBoxHook(FakeBox::Show, &box_);
  }
  void TearDown() override {
    // The hook holds a pointer to box_, which dies with the fixture, so it has to go first.
    plat::SetMessageBoxHook(nullptr, nullptr);
    ResetFailureReporter();
    // A variable that was unset must be unset again, which is why hadState_ is kept apart from a
    // possibly empty old value.
    if (hadState_) {
      ::setenv("XDG_STATE_HOME", oldState_.c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }
  std::string LogPath() const { return temp_.Path() + "/vedidoz/printff.log"; }

  vztest::TempDir temp_;
  FakeBox box_;
  bool hadState_ = false;
  std::string oldState_;
};

TEST_F(FailureReporter, BoxShowsFileLineAndCause) {
  EXPECT_FALSE(cDEBUG_FailT("lsockwin.cpp", 231, "Unsupported version of winsock.dll!"));
  ASSERT_EQ(box_.calls.size(), 1u);
  EXPECT_EQ(box_.calls[0].text,
            "  File:  lsockwin.cpp\r  Line:  231\r\r  Cause: FailT (Unsupported version of "
            "winsock.dll!)\r\rContinue to report cDEBUG?");
  EXPECT_EQ(box_.calls[0].title, "System Failure!");
  EXPECT_EQ(box_.calls[0].icon, plat::MessageBoxIcon::kError);
  EXPECT_EQ(box_.calls[0].buttons, plat::MessageBoxButtons::kYesNoCancel);

  // Yes goes on reporting; a box that cannot be shown changes nothing either.
  box_.script = {MessageBoxAnswer::kNone};
  EXPECT_FALSE(cDEBUG_Fail(R"(.\amem.cpp)", 7));
  EXPECT_FALSE(cDEBUG_Fail(R"(..\amem.cpp)", 8));
  EXPECT_FALSE(cDEBUG_Fail("./hmem.cpp", 9));
  int16_t own = 0;
  // A null file name shows as empty, and the two cause parts are joined: "a" and "b" give (ab).
  // The 0 in own is what makes the call report.
  EXPECT_FALSE(cDEBUG(&own, nullptr, 10, "Own", "a", "b"));
  ASSERT_EQ(box_.calls.size(), 5u);
  EXPECT_EQ(box_.calls[1].text.substr(0, 24), "  File:  amem.cpp\r  Line");
  EXPECT_EQ(box_.calls[2].text.substr(0, 27), "  File:  ..\\amem.cpp\r  Line");
  EXPECT_EQ(box_.calls[3].text.substr(0, 24), "  File:  hmem.cpp\r  Line");
  EXPECT_EQ(box_.calls[4].text,
            "  File:  \r  Line:  10\r\r  Cause: Own (ab)\r\rContinue to report cDEBUG?");

  // A long build folder keeps the cause in the text: only the path's tail is named.
  const std::string deep = "/tmp/" + std::string(300, 'x') + "/values/core/lmsg.cpp";
  EXPECT_FALSE(cDEBUG(&own, deep.c_str(), 24, "FailT", "message sent outside", ""));
  ASSERT_EQ(box_.calls.size(), 6u);
  EXPECT_EQ(
      box_.calls[5].text,
      "  File:  .../values/core/lmsg.cpp\r  Line:  24\r\r  Cause: FailT (message sent outside)"
      "\r\rContinue to report cDEBUG?");
  box_.calls.pop_back();

  // A set flag reports nothing.
  own = 1;
  EXPECT_FALSE(cDEBUG(&own, "x.cpp", 1, "Own", "", ""));
  EXPECT_EQ(box_.calls.size(), 5u);
}

TEST_F(FailureReporter, NoThenNoStopsSharedReports) {
  // The first No answers the failure box, the second the question whether to log; after both,
  // later shared reports stay quiet.
  box_.script = {MessageBoxAnswer::kNo, MessageBoxAnswer::kNo};
  EXPECT_FALSE(cDEBUG_Fail("a.cpp", 1));
  ASSERT_EQ(box_.calls.size(), 2u);
  EXPECT_EQ(box_.calls[1].text, "Report to " + LogPath() + "?");
  EXPECT_EQ(box_.calls[1].title, "cDEBUG()");
  EXPECT_EQ(box_.calls[1].icon, plat::MessageBoxIcon::kQuestion);
  EXPECT_EQ(box_.calls[1].buttons, plat::MessageBoxButtons::kYesNo);

  EXPECT_FALSE(cDEBUG_Fail("a.cpp", 2));
  EXPECT_FALSE(cDEBUG_FailT("a.cpp", 3, "t"));
  EXPECT_EQ(box_.calls.size(), 2u);
  // A caller's own flag is its own.
  int16_t own = 0;
  EXPECT_FALSE(cDEBUG(&own, "b.cpp", 4, "Own", "", ""));
  EXPECT_EQ(box_.calls.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(FailureReporter, NoThenYesSendsReportsAndPrintffToTheLog) {
  box_.script = {MessageBoxAnswer::kNo, MessageBoxAnswer::kYes};
  EXPECT_FALSE(FileLoggingOn());
  EXPECT_FALSE(cDEBUG_Fail("a.cpp", 1));
  ASSERT_EQ(box_.calls.size(), 2u);
  EXPECT_TRUE(FileLoggingOn());
  EXPECT_FALSE(std::filesystem::exists(LogPath()));  // opened at the first output

  printff("%s has %d\n", "block", 12);
  EXPECT_FALSE(cDEBUG_FailT(R"(.\net.cpp)", 77, "Unsupported version of winsock.dll!"));
  EXPECT_EQ(box_.calls.size(), 2u);  // no box once logging is on
  printff("caf\xE9\n");              // Windows-1252 in, UTF-8 in the log

  // The log starts with the printff text: the failure at a.cpp that led to the question was shown
  // in a box and is not repeated here.
  const std::string first = std::string(kBanner) + "block has 12\n" + "\n" + kFailLine +
                            "  File:  net.cpp\n" + "  line:  77\n" + "\n" +
                            "  Cause: FailT (Unsupported version of winsock.dll!)\n" + kFailLine +
                            "caf\xC3\xA9\n";
  // Read while the reporter is still in use, so each output must have reached the file by the time
  // its call returns.
  EXPECT_EQ(ReadFile(LogPath()), first);
  EXPECT_EQ(std::filesystem::status(LogPath()).type(), std::filesystem::file_type::regular);

  // A later run appends a new banner and its text to the same file.
  ResetFailureReporter();
  box_.script = {MessageBoxAnswer::kNo, MessageBoxAnswer::kYes};
  EXPECT_FALSE(cDEBUG_Fail("a.cpp", 1));
  printff("again\n");
  EXPECT_EQ(ReadFile(LogPath()), first + kBanner + "again\n");
}

TEST_F(FailureReporter, LogDoesNotFollowALinkInItsPlace) {
  std::filesystem::create_directories(temp_.Path() + "/vedidoz");
  const std::string target = temp_.File("elsewhere");
  { std::ofstream(target) << "keep"; }
  std::filesystem::create_symlink(target, LogPath());
  box_.script = {MessageBoxAnswer::kNo, MessageBoxAnswer::kYes};
  EXPECT_FALSE(cDEBUG_Fail("a.cpp", 1));
  printff("lost\n");  // cannot be opened: the text is lost
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(FailureReporter, BoxIsShownWithTheBigLockReleased) {
  // Both start with the failing value, so the test also fails if the box is never shown.
  bool heldWhileShown = true;
  bool otherThreadGotIt = false;
  box_.whileShown = [&] {
    heldWhileShown = BigLock.IsHeldByCurrentThread();
    // Needs another thread, since the big lock counts repeated locks by its holder and would let
    // the same thread in anyway.
    std::thread other([&] {
      otherThreadGotIt = BigLock.LockTimed(500) != 0;
      if (otherThreadGotIt) BigLock.Unlock();
    });
    other.join();
  };
  // Held twice to show that the reporter gives up both levels for the box and takes both back: the
  // count is 2 again afterwards.
  ASSERT_EQ(BigLock.Lock(), 1);
  ASSERT_EQ(BigLock.Lock(), 2);
  EXPECT_FALSE(cDEBUG_Fail("a.cpp", 1));
  EXPECT_TRUE(BigLock.IsHeldByCurrentThread());
  EXPECT_EQ(BigLock.GetCount(), 2);
  BigLock.Unlock();
  BigLock.Unlock();
  EXPECT_FALSE(heldWhileShown);
  EXPECT_TRUE(otherThreadGotIt);
}

using FailureReporterDeathTest = FailureReporter;

TEST_F(FailureReporterDeathTest, CancelEndsTheProcessWithCode20) {
  box_.script = {MessageBoxAnswer::kCancel};
  // The statement runs in a child process. Code 20 proves that Cancel ended it without exit
  // handlers; 99 would mean a handler ran, 0 that the call returned.
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(99); });  // would change the code were it run
        cDEBUG_Fail("a.cpp", 1);
        std::_Exit(0);
      },
      testing::ExitedWithCode(20), "");
}

}  // namespace file_debug_test
}  // namespace
