#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/converter_list.h"
#include "platform/posix/file.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_converter_list_file_test {

std::string ListHex(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

class ConverterListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    LConverterListElement::SetDocumentsFolder("/home/u/Documents");  // destination of 26 bytes
    list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    list.SetProgramFolder(dir.File("bin").c_str());
  }
  void TearDown() override { LConverterListElement::SetDocumentsFolder(""); }
  std::string Saved() {
    EXPECT_FALSE(list.SaveListFile().IsError());
    return vztest::FileBytes(dir.File("Vedidoz.cvl"));
  }
  vztest::TempDir dir;
  LConverterList list;
};

TEST_F(ConverterListFile, OneDefaultRowSelectedIsByteExact) {
  ASSERT_FALSE(list.LoadListFile().IsError());  // no file: one default row, selected
  ASSERT_EQ(list.GetRowCount(), 1);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  const std::string bytes = Saved();
  const size_t L = std::string("/home/u/Documents/Vedidoz").size();
  ASSERT_EQ(bytes.size(), 2874 + L);
  EXPECT_EQ(ListHex(bytes.substr(0, 22)),
            "00 00 00 00 00 01 03 03 01 00 00 00 00 09 3C 64 65 66 61 75 6C 74");
  EXPECT_EQ(ListHex(bytes.substr(22, 2)), "3E 02");
  EXPECT_EQ(ListHex(bytes.substr(bytes.size() - 13)), "00 00 00 00 00 12 34 56 78 55 AA CC 44");
  // The row's tail: create ANI .. clipboard to memory.
  EXPECT_EQ(ListHex(bytes.substr(bytes.size() - 13 - 28, 28)),
            "01 01 00 00 00 00 00 00 03 20 00 00 03 20 40 28 00 00 00 00 00 00 00 00 00 00 05 00");

  list.Select(-1);
  const std::string none = Saved();
  EXPECT_EQ(ListHex(none.substr(none.size() - 13, 4)), "FF FF FF FF");
}

TEST_F(ConverterListFile, RoundTripKeepsRowsAndSelection) {
  list.RemoveAllRows();
  for (int i = 0; i < 3; ++i) {
    auto row = std::make_shared<LConverterListElement>();
    row->priority = i * 7 - 5;
    row->catalogName = XAString::Format("Cat%d", i);
    row->clipboardWatch = true;
    list.AddRow(row);
  }
  list.Select(2);
  (void)Saved();
  LConverterList back;
  back.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  ASSERT_FALSE(back.LoadListFile().IsError());
  ASSERT_EQ(back.GetRowCount(), 3);
  EXPECT_EQ(back.GetSelectedIndex(), 2);
  EXPECT_EQ(back.GetRow(0)->priority, -5);
  EXPECT_STREQ(back.GetRow(1)->catalogName.Text(), "Cat1");
  EXPECT_FALSE(back.GetRow(2)->clipboardWatch);  // the clipboard watch never survives a restart
}

// The watched files that failed are kept with the list, so they are not tried (and asked about)
// again at the next start; one that changed meanwhile is tried again. Lists without them read
// as before, and their bytes stay the same.
TEST_F(ConverterListFile, FailedWatchedFilesAreRememberedUntilTheyChange) {
  const std::string stays = dir.File("stays.png"), changes = dir.File("changes.png");
  vztest::PutFile(stays, "bad");
  vztest::PutFile(changes, "bad");
  list.RemoveAllRows();
  list.AddRow();
  auto row = std::make_shared<LConverterListElement>();
  list.AddRow(row);
  const std::string plain = Saved();
  row->MarkWatchedSettled(stays.c_str(), "Nothing to draw!");
  row->MarkWatchedSettled(changes.c_str(), "Read error!");
  row->MarkWatchedSettled(dir.File("kept.png").c_str());  // not a failure: not kept
  // Converted, but its move failed: kept out after a restart too, without being listed.
  const std::string left = dir.File("left.png");
  vztest::PutFile(left, "converted");
  row->MarkWatchedLeft(left.c_str(), "Can't move source file!");
  const std::string withFailures = Saved();
  EXPECT_GT(withFailures.size(), plain.size());
  vztest::PutFile(changes, "fixed");
  LConverterList back;
  back.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  ASSERT_FALSE(back.LoadListFile().IsError());
  ASSERT_EQ(back.GetRowCount(), 2);
  const auto again = back.GetRow(1);
  ASSERT_TRUE(again->SetWatchedFiles({stays.c_str(), changes.c_str(), left.c_str()}, nullptr));
  ASSERT_EQ(again->watchedBatches.size(), 1u);
  ASSERT_EQ(again->watchedBatches[0]->names.size(), 1u);
  EXPECT_STREQ(again->watchedBatches[0]->names[0].Text(), changes.c_str());
  EXPECT_EQ(std::string(again->FailedFilesText().Text()),
            "Not converted:\n" + stays + ": Nothing to draw!");
  EXPECT_EQ(back.GetRow(0)->GetSettledCount(), 0u);
  // An older program reads the rows and the selection only: the bytes before the failures are
  // those of a list without them.
  const size_t tail = 9;  // the count of failures (0 here) and the end markers
  EXPECT_EQ(withFailures.substr(0, plain.size() - tail), plain.substr(0, plain.size() - tail));
}

// Files still pending when a signal ends the program are saved with the list and come back at
// the next start as the batches they were (video frames by their frame names); an ordinary save
// (the menu's "Exit", which asks first, and the autosave) keeps none, and stays byte for byte as
// before.
TEST_F(ConverterListFile, PendingFilesAreKeptWhenASignalEndsTheProgram) {
  list.RemoveAllRows();
  list.AddRow();
  list.AddRow();
  const std::string plain = Saved();
  std::vector<std::vector<std::string>> batches[2] = {
      {{"/in/show1.png", "/in/show2.png", "/in/show3.png"}, {"/in/Clip-07.avi", "/in/Clip-08.avi"}},
      {{"/other/\xD0\x9C\xD0\xBE\xD0\xB8 \xD1\x88\xD0\xBE\xD1\x83.dxf"}}};
  for (int r = 0; r < 2; ++r) {
    for (const auto &b : batches[r]) {
      std::vector<XAString> names;
      for (const std::string &n : b) names.emplace_back(n.c_str());
      list.GetRow(r)->RestorePendingBatch(names);
    }
  }
  EXPECT_EQ(Saved(), plain);
  list.SetKeepPendingFiles(true);
  const std::string kept = Saved();
  const size_t tail = 9;  // the count of records and the end markers
  EXPECT_EQ(kept.substr(0, plain.size() - tail), plain.substr(0, plain.size() - tail));

  LConverterList back;
  back.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  ASSERT_FALSE(back.LoadListFile().IsError());
  ASSERT_EQ(back.GetRowCount(), 2);
  EXPECT_EQ(back.GetPendingCount(), 6);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const auto &restored = back.GetRow(r)->addedBatches;
    ASSERT_EQ(restored.size(), batches[r].size());
    for (size_t b = 0; b < restored.size(); ++b) {
      std::vector<std::string> names;
      for (const XAString &n : restored[b]->names) names.emplace_back(n.Text());
      EXPECT_EQ(names, batches[r][b]);
    }
    EXPECT_TRUE(back.GetRow(r)->failedFiles.empty());
  }
}

TEST_F(ConverterListFile, DamagedFilesKeepTheRowsReadBeforeTheDamage) {
  list.RemoveAllRows();
  list.AddRow();
  list.AddRow();
  list.Select(1);
  const std::string good = Saved();
  const size_t rowSize = (good.size() - 6 - 13) / 2;

  // Second row truncated half way: the first row stays, the error is reported, and the damaged
  // file is set aside (the next one gets a name of its own) so the lost row can be rescued.
  const std::string damaged = good.substr(0, 6 + rowSize + rowSize / 2);
  for (const char *kept : {"Vedidoz.cvl.bad", "Vedidoz.cvl.bad-2"}) {
    vztest::PutFile(dir.File("Vedidoz.cvl"), damaged);
    LConverterList cut;
    cut.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    const std::string text = cut.LoadListFile().GetErrorText().Text();
    EXPECT_NE(
        text.find("'" + dir.File("Vedidoz.cvl") + "' is damaged and was read in part (1 rows)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("kept as '" + dir.File(kept) + "'"), std::string::npos) << text;
    EXPECT_EQ(cut.GetRowCount(), 1);
    EXPECT_EQ(vztest::FileBytes(dir.File(kept)), damaged);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Vedidoz.cvl")));
  }

  // The second row's record claims version (4, 4): reading stops with the newer-format text.
  std::string newer = good;
  newer[6 + rowSize] = 4;
  newer[6 + rowSize + 1] = 4;
  vztest::PutFile(dir.File("Vedidoz.cvl"), newer);
  LConverterList stop;
  stop.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  const std::string e = stop.LoadListFile().GetErrorText().Text();
  EXPECT_NE(e.find("\nCannot handle incompatible (newer) format!\n"), std::string::npos) << e;
  EXPECT_EQ(stop.GetRowCount(), 1);

  // Empty file and (0,0) with no rows: one default row, selected.
  for (const std::string &data : {std::string(), std::string("\0\0\0\0\0\0", 6)}) {
    vztest::PutFile(dir.File("Vedidoz.cvl"), data);
    LConverterList fresh;
    fresh.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    (void)fresh.LoadListFile();
    EXPECT_EQ(fresh.GetRowCount(), 1);
    EXPECT_EQ(fresh.GetSelectedIndex(), 0);
  }
}

// Every list whose stored row count is not the number of rows that follow, and every list cut
// short (end markers included), is damage: the file is kept whole as "<name>.bad" and the next
// save does not touch that copy. Before, a negative count (0x80000000, 0xFFFFFFFF) or a count of
// 0 read as an empty list and the save at exit replaced the rows with one default row.
TEST_F(ConverterListFile, ACountThatDisagreesOrAMissingEndIsDamage) {
  const auto listOf = [&](int rows) {
    list.RemoveAllRows();
    for (int i = 0; i < rows; ++i) list.AddRow();
    return Saved();
  };
  const auto withCount = [](std::string bytes, uint32_t count) {
    for (int k = 0; k < 4; ++k) bytes[2 + k] = static_cast<char>(count >> (24 - 8 * k));
    return bytes;
  };
  struct Case {
    std::string label, bytes;
  };
  std::vector<Case> cases;
  for (int rows : {0, 1, 3}) {
    const std::string good = listOf(rows);
    for (uint32_t count :
         {0u, 1u, 2u, 3u, 4u, 0x7FFFFFFFu, 0x80000000u, 0x80000003u, 0xFFFFFFFFu}) {
      if (count == static_cast<uint32_t>(rows)) continue;
      cases.push_back(
          {std::to_string(rows) + " rows, count " + std::to_string(count), withCount(good, count)});
    }
    // Cut anywhere, the end markers included (a stride through the rows, then every byte of the
    // tail).
    for (size_t cut = 0; cut < good.size(); cut += cut + 24 < good.size() ? 211 : 1) {
      cases.push_back(
          {std::to_string(rows) + " rows cut to " + std::to_string(cut), good.substr(0, cut)});
    }
    std::string wrongEnd = good;
    wrongEnd.back() ^= 1;
    cases.push_back({std::to_string(rows) + " rows, wrong end marker", wrongEnd});
  }
  const std::string path = dir.File("Vedidoz.cvl"), bad = dir.File("Vedidoz.cvl.bad");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(bad);
    vztest::PutFile(path, c.bytes);
    LConverterList damaged;
    damaged.SetListFilePath(path.c_str());
    const std::string text = damaged.LoadListFile().GetErrorText().Text();
    EXPECT_NE(text.find("'" + path + "' is damaged"), std::string::npos) << text;
    EXPECT_NE(text.find("kept as '" + bad + "'"), std::string::npos) << text;
    EXPECT_GE(damaged.GetRowCount(), 1);
    ASSERT_FALSE(damaged.SaveListFile().IsError());
    EXPECT_EQ(vztest::FileBytes(bad), c.bytes);
  }
  // The issue's own recipe: 0x80 written over the first byte of the count of a list of 3 rows.
  const std::string text = [&] {
    vztest::PutFile(path, withCount(listOf(3), 0x80000003u));
    LConverterList damaged;
    damaged.SetListFilePath(path.c_str());
    return std::string(damaged.LoadListFile().GetErrorText().Text());
  }();
  EXPECT_NE(text.find("Its row count (2147483651) does not agree with the rows that follow."),
            std::string::npos)
      << text;
}

// A kept copy is never overwritten: with ".bad" and ".bad-2" to ".bad-999" taken, the damaged list
// stays where it is and no save replaces it, until a name is free again.
TEST_F(ConverterListFile, WithNoFreeNameTheDamagedListStaysAndIsNotOverwritten) {
  list.RemoveAllRows();
  list.AddRow();
  list.AddRow();
  const std::string damaged = Saved().substr(0, 100);
  const std::string path = dir.File("Vedidoz.cvl");
  for (int n = 1; n <= plat::kMostDamagedCopies; ++n) {
    vztest::PutFile(plat::DamagedCopyName(path, n), "kept " + std::to_string(n));
  }
  vztest::PutFile(path, damaged);
  LConverterList held;
  held.SetListFilePath(path.c_str());
  const std::string text = held.LoadListFile().GetErrorText().Text();
  EXPECT_NE(text.find("could not be kept as a copy"), std::string::npos) << text;
  EXPECT_NE(text.find("Every name from '" + path + ".bad' to '" + path + ".bad-999' is taken"),
            std::string::npos)
      << text;
  EXPECT_EQ(held.GetRowCount(), 1);
  const std::string refused = held.SaveListFile().GetErrorText().Text();
  EXPECT_EQ(refused.rfind("Cannot save the converter list '" + path + "'!\n", 0), 0u) << refused;
  EXPECT_EQ(vztest::FileBytes(path), damaged);
  EXPECT_EQ(vztest::FileBytes(path + ".bad-999"), "kept 999");

  // A name made free: the next save keeps the damaged list there and writes the list.
  std::filesystem::remove(path + ".bad-7");
  ASSERT_FALSE(held.SaveListFile().IsError());
  EXPECT_EQ(vztest::FileBytes(path + ".bad-7"), damaged);
  EXPECT_EQ(vztest::FileBytes(path + ".bad-999"), "kept 999");
  LConverterList back;
  back.SetListFilePath(path.c_str());
  ASSERT_FALSE(back.LoadListFile().IsError());
  EXPECT_EQ(back.GetRowCount(), 1);
}

// The list belongs to the user: it lives in the user's data folder, and a list beside the program
// only starts a user's first list.
TEST_F(ConverterListFile, TheUsersOwnListStartsFromTheOneBesideTheProgram) {
  vztest::ScopedEnv data("XDG_DATA_HOME", dir.File("data").c_str());
  std::filesystem::create_directories(dir.File("bin"));
  list.RemoveAllRows();
  list.AddRow();
  list.AddRow();
  const std::string shipped = Saved();
  vztest::PutFile(dir.File("bin/Vedidoz.cvl"), shipped);

  LConverterList user;
  user.SetProgramFolder(dir.File("bin").c_str());
  EXPECT_EQ(std::string(user.GetListFilePath().Text()), dir.File("data/Vedidoz/Vedidoz.cvl"));
  ASSERT_FALSE(user.LoadListFile().IsError());
  EXPECT_EQ(user.GetRowCount(), 2);
  ASSERT_TRUE(user.RemoveRow(0));
  ASSERT_FALSE(user.SaveListFile().IsError());
  EXPECT_EQ(vztest::FileBytes(dir.File("bin/Vedidoz.cvl")), shipped);

  LConverterList again;
  again.SetProgramFolder(dir.File("bin").c_str());
  ASSERT_FALSE(again.LoadListFile().IsError());
  EXPECT_EQ(again.GetRowCount(), 1);
}

// A list that cannot be saved (the disk is full) says which file, and the last saved list stays.
TEST_F(ConverterListFile, AFailedSaveNamesTheFileAndKeepsTheOldOne) {
  const std::string old = Saved();
  list.AddRow();
  {
    vztest::ScopedFault full(plat::FaultPoint::kClose, ENOSPC, "Vedidoz.cvl");
    const std::string text = list.SaveListFile().GetErrorText().Text();
    EXPECT_EQ(text.rfind("Cannot save the converter list '" + dir.File("Vedidoz.cvl") + "'!\n", 0),
              0u)
        << text;
  }
  EXPECT_EQ(vztest::FileBytes(dir.File("Vedidoz.cvl")), old);
  // A short write of the archive reads as the system's full disk.
  EXPECT_STREQ(WriteFailureReason(CError::MakeError("UnbufferedWriteRaw: Disk full!")).Text(),
               "There is not enough space on the disk.");
  EXPECT_STREQ(WriteFailureReason(CError::MakeError("Access is denied.")).Text(),
               "Access is denied.");
}

}  // namespace file_converter_list_file_test
}  // namespace
