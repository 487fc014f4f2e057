#include <gtest/gtest.h>

#include <string>

#include "app/converter_list.h"
#include "system/larchivexstring.h"
#include "tests/support/temp_dir.h"

namespace {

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

class ConverterListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    LConverterListElement::SetDocumentsFolder("/home/u/Documents");  // destination of 26 bytes
    list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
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
  ASSERT_TRUE(list.LoadListFile().IsError());  // no file: one default row, selected
  ASSERT_EQ(list.GetRowCount(), 1);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  const std::string bytes = Saved();
  const size_t L = std::string("/home/u/Documents/Vedidoz").size();
  ASSERT_EQ(bytes.size(), 2874 + L);
  EXPECT_EQ(Hex(bytes.substr(0, 22)),
            "00 00 00 00 00 01 03 03 01 00 00 00 00 09 3C 64 65 66 61 75 6C 74");
  EXPECT_EQ(Hex(bytes.substr(22, 2)), "3E 02");
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 13)), "00 00 00 00 00 12 34 56 78 55 AA CC 44");
  // The row's tail: create ANI .. clipboard to memory.
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 13 - 28, 28)),
            "01 01 00 00 00 00 00 00 03 20 00 00 03 20 40 28 00 00 00 00 00 00 00 00 00 00 05 00");

  list.Select(-1);
  const std::string none = Saved();
  EXPECT_EQ(Hex(none.substr(none.size() - 13, 4)), "FF FF FF FF");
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

TEST_F(ConverterListFile, DamagedFilesKeepTheRowsReadBeforeTheDamage) {
  list.RemoveAllRows();
  list.AddRow();
  list.AddRow();
  list.Select(1);
  const std::string good = Saved();
  const size_t rowSize = (good.size() - 6 - 13) / 2;

  // Second row truncated half way: the first row stays, the error is reported.
  vztest::PutFile(dir.File("Vedidoz.cvl"), good.substr(0, 6 + rowSize + rowSize / 2));
  LConverterList cut;
  cut.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  EXPECT_TRUE(cut.LoadListFile().IsError());
  EXPECT_EQ(cut.GetRowCount(), 1);

  // The second row's record claims version (4, 4): reading stops with the newer-format text.
  std::string newer = good;
  newer[6 + rowSize] = 4;
  newer[6 + rowSize + 1] = 4;
  vztest::PutFile(dir.File("Vedidoz.cvl"), newer);
  LConverterList stop;
  stop.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  const CError e = stop.LoadListFile();
  EXPECT_STREQ(e.GetErrorText().Text(), "Cannot handle incompatible (newer) format!");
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

}  // namespace
