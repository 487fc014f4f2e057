/*
 * Checks what happens at program start: how arguments become an outcome, a minimised flag and a
 * list of files with their rows, and how a second instance deals with a running one. The parsing
 * tests look at flag and entries only when the outcome is kStart. The instance test plays both
 * processes itself, with two locks of one name in one folder and callbacks in place of the
 * hand-over and the error box.
 */
#include "app/vedidoz_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/named_lock.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_vedidoz_app_test {

using Outcome = LCommandLine::Outcome;

TEST(CommandLine, UsageTextVerbatim) {
  EXPECT_STREQ(LVedidozApp::UsageText("/opt/vz/vedidoz").Text(),
               "Usage:\tvedidoz [-?] [-m] [-r <row>] [file list]\n\n   -?\tshow this help\n"
               "   -m\tstart minimized (tray)\n   -r\tspecify row where the following files are "
               "added\n");
}

// Rows count from 1 on the command line and from 0 in the entries, with -1 for a file no row was
// given for. "-r 2" yields 1 for a.dxf; "-r3" yields 2 and holds for both b.dxf and c.dxf. The
// empty argument adds no entry, hence four.
TEST(CommandLine, RowsApplyToTheFollowingFiles) {
  const LCommandLine c =
      LVedidozApp::ParseCommandLine({"x.dxf", "-r", "2", "/in/a.dxf", "-r3", "b.dxf", "", "c.dxf"});
  ASSERT_EQ(c.outcome, Outcome::kStart);
  ASSERT_EQ(c.entries.size(), 4u);
  EXPECT_EQ(c.entries[0].row, -1);
  EXPECT_EQ(c.entries[1].row, 1);
  EXPECT_STREQ(c.entries[1].path.Text(), "/in/a.dxf");
  EXPECT_EQ(c.entries[2].row, 2);
  EXPECT_EQ(c.entries[3].row, 2);
  EXPECT_EQ(c.entries[3].path.Text()[0], '/');  // made a full path
  EXPECT_FALSE(c.startMinimised);
}

// A row number may carry blanks and a plus sign, so " +4 " gives row 3, but "2x" and 0 are
// refused. The letters t and T act like m, and L like r, after "-" or "/" where the table shows
// it.
TEST(CommandLine, OptionTable) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    bool minimised;
    int32_t row;  // row of a following "f" entry
  } cases[] = {
      {{"-r", "0", "f"}, Outcome::kInvalid, false, 0},
      {{"-r", "x", "f"}, Outcome::kInvalid, false, 0},
      {{"-r", "2x", "f"}, Outcome::kInvalid, false, 0},
      {{"-r"}, Outcome::kInvalid, false, 0},
      {{"-q"}, Outcome::kInvalid, false, 0},
      {{"-r", " +4 ", "f"}, Outcome::kStart, false, 3},
      {{"/m", "f"}, Outcome::kStart, true, -1},
      {{"-T", "f"}, Outcome::kStart, true, -1},
      {{"-t", "f"}, Outcome::kStart, true, -1},
      {{"-L", "1", "f"}, Outcome::kStart, false, 0},
      {{"/r5", "f"}, Outcome::kStart, false, 4},
      {{"/r", "2", "f"}, Outcome::kStart, false, 1},
      {{"-?"}, Outcome::kUsage, false, 0},
      {{"/h"}, Outcome::kUsage, false, 0},
  };
  for (const Case &c : cases) {
    const LCommandLine r = LVedidozApp::ParseCommandLine(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << c.args[0];
    // For outcomes other than kStart the remaining columns of the table are not compared.
    if (r.outcome != Outcome::kStart) continue;
    EXPECT_EQ(r.startMinimised, c.minimised) << c.args[0];
    // Exactly one entry also proves that neither the option nor its row number was taken for a
    // file.
    ASSERT_EQ(r.entries.size(), 1u) << c.args[0];
    EXPECT_EQ(r.entries[0].row, c.row) << c.args[0];
  }
}

// A slash argument is an option only if all of it fits: "/m" is one, "/m.png" is not, and "/r2x"
// is a path although "/r2" would set a row. The test creates none of these files.
TEST(CommandLine, AbsolutePathsAreFilesNotOptions) {
  const LCommandLine c = LVedidozApp::ParseCommandLine({"/home/u/a.dxf", "/m.png", "/r2x", "/"});
  ASSERT_EQ(c.outcome, Outcome::kStart);
  ASSERT_EQ(c.entries.size(), 4u);
  EXPECT_STREQ(c.entries[0].path.Text(), "/home/u/a.dxf");
  EXPECT_STREQ(c.entries[1].path.Text(), "/m.png");
  EXPECT_STREQ(c.entries[2].path.Text(), "/r2x");
}

// A name that begins with "-" is the user's file when it is there (relative names are read in the
// working folder, as the shell gave them); after "--" everything is a name.
TEST(CommandLine, NamesThatLookLikeOptions) {
  vztest::TempDir dir;
  for (const char *name : {"-m.png", "-rot.png", "-Neujahr.png", "-r"})
    vztest::PutFile(dir.File(name));
  // The working folder belongs to the whole process, so it is kept here and put back at the end.
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.Path());
  // The folder holds a file "-r" but none called "-m". So a lone "-r" is a name, while "-m" stays
  // an option even behind file names. "-gone.png" is missing and therefore invalid, unless "--"
  // comes before it; a second "--" is then a name too.
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    bool minimised;
    std::vector<std::string> names;  // the entries' file names, in order
  } cases[] = {
      {{"-m.png"}, Outcome::kStart, false, {"-m.png"}},
      {{"-rot.png", "-Neujahr.png", "-m"}, Outcome::kStart, true, {"-rot.png", "-Neujahr.png"}},
      {{"-r"}, Outcome::kStart, false, {"-r"}},
      {{"-gone.png"}, Outcome::kInvalid, false, {}},
      {{"--", "-gone.png", "-m", "--"}, Outcome::kStart, false, {"-gone.png", "-m", "--"}},
      {{"-m", "--", "-r", "2"}, Outcome::kStart, true, {"-r", "2"}},
  };
  for (const Case &c : cases) {
    const LCommandLine r = LVedidozApp::ParseCommandLine(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << c.args[0];
    if (r.outcome != Outcome::kStart) continue;
    EXPECT_EQ(r.startMinimised, c.minimised) << c.args[0];
    std::vector<std::string> names;
    for (const LCommandLineEntry &e : r.entries) {
      // Shows that "-r" and "2" behind "--" set no row.
      EXPECT_EQ(e.row, -1);
      names.emplace_back(e.path.GetFileName().Text());
    }
    EXPECT_EQ(names, c.names) << c.args[0];
  }
  // Between the change of folder and this line only EXPECT checks may stand: a failing ASSERT
  // would return early and leave later tests in the temporary folder.
  std::filesystem::current_path(before);
}

TEST(SingleInstance, SecondStartForwardsWaitsForwardsAgainThenRefuses) {
  constexpr int32_t kShortWait = 5;  // ticks; the program waits 500
  vztest::TempDir dir;
  plat::NamedLock first;
  ASSERT_TRUE(first.Open(LVedidozApp::kInstanceLockName, dir.Path().c_str()));
  EXPECT_EQ(LVedidozApp::ClaimSingleInstance(
                first, [] { return false; }, [](const char *) {}),
            LVedidozApp::InstanceResult::kFirst);

  plat::NamedLock second;
  // Opening succeeds although the first lock is held; who owns it is decided in the claim.
  ASSERT_TRUE(second.Open(LVedidozApp::kInstanceLockName, dir.Path().c_str()));
  int forwards = 0;
  std::string shown;
  auto box = [&](const char *text) { shown = text; };
  // The forward fails on its first call and succeeds on the second, after the short wait, so no
  // box appears.
  EXPECT_EQ(LVedidozApp::ClaimSingleInstance(
                second, [&] { return ++forwards == 2; }, box, kShortWait),
            LVedidozApp::InstanceResult::kForwarded);
  EXPECT_EQ(forwards, 2);
  EXPECT_TRUE(shown.empty());

  forwards = 0;
  // The counter is never below 0, so both forwards fail. Two calls in all: there is one retry,
  // then the refusal.
  EXPECT_EQ(LVedidozApp::ClaimSingleInstance(
                second, [&] { return ++forwards < 0; }, box, kShortWait),
            LVedidozApp::InstanceResult::kRefused);
  EXPECT_EQ(forwards, 2);
  EXPECT_EQ(shown, LVedidozApp::kHandoverFailedText);  // the hand-over failed, and says so

  // The first instance ends while the second waits: the second takes over.
  first.Close();
  // The forward returns false here, so kFirst can come only from the lock that was let go.
  EXPECT_EQ(LVedidozApp::ClaimSingleInstance(
                second, [] { return false; }, box),
            LVedidozApp::InstanceResult::kFirst);
}

}  // namespace file_vedidoz_app_test
}  // namespace
