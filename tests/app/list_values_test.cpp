// The converter list bound to the value framework: a user's change of a parameter or of the set
// name lands in the selected row; the list's own writes do not.
#include "app/list_values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/parameter_sets.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_list_values_test {

class Prompts : public IPrompts {
 public:
  void Message(const XAString &text) override { messages.emplace_back(text.Text()); }
  bool YesNo(const XAString &) override { return true; }
  std::vector<std::string> messages;
};

constexpr int32_t kControlFlags = LValueMsg::kFlagsProgram | LValueMsg::kFlagControl;

TEST(ListValues, WhichChangesCount) {
  EXPECT_FALSE(LConverterListValues::Counts(kOwnValueFlags));
  EXPECT_TRUE(LConverterListValues::Counts(kResetValueFlags));
  EXPECT_TRUE(LConverterListValues::Counts(LValueMsg::kFlagControl));
  EXPECT_FALSE(LConverterListValues::Counts(LValueMsg::kFlagControl | LValueMsg::kFlagKeyboard));
  EXPECT_TRUE(LConverterListValues::Counts(LValueMsg::kFlagControl | LValueMsg::kFlagKeyboard |
                                           LValueMsg::kPhaseEnd));
}

TEST(ListValues, UserChangesLandInTheSelectedRow) {
  vztest::TempDir dir;
  std::filesystem::create_directories(dir.File("bin"));
  Prompts prompts;
  LConverterParameterManagement sets(prompts);
  sets.SetProgramFolder(dir.File("bin").c_str());
  sets.SetDataFolder(dir.File("data").c_str());
  LCvtPars outline;
  outline.o_stop_after_bs = 4;
  ASSERT_TRUE(sets.SaveParameters("Outline", outline));

  LConverterList list;
  LConverterListValues values(list);
  ASSERT_TRUE(values.Init());
  list.SetParameterValues(&values);
  list.SetParameterSets(&sets);
  list.SetPrompts(&prompts);
  const auto row = list.GetRow(list.AddRow());
  row->parameters.o_stop_after_bs = 2;
  row->setName = "Mine";
  list.Select(0);

  // Showing the row's parameters is no change of the row.
  list.SelectRowParameters();
  EXPECT_STREQ(values.GetSetName().Text(), "Mine");
  LCvtPars shown;
  values.Read(shown);
  EXPECT_EQ(shown.o_stop_after_bs, 2);
  EXPECT_EQ(row->parameters.o_stop_after_bs, 2);

  // The user picks a set by name: the values show it and the row takes it with its name.
  LValueModifyToRef name(LConverterListValues::kSetNameValue);
  (void)name.SetText(kControlFlags, "Outline");
  EXPECT_STREQ(row->setName.Text(), "Outline");
  EXPECT_EQ(row->parameters.o_stop_after_bs, 4);
  // A set that cannot be loaded is refused and the name stays.
  (void)name.SetText(kControlFlags, "Nothing");
  EXPECT_STREQ(values.GetSetName().Text(), "Outline");
  EXPECT_EQ(prompts.messages.back(), "Failed to load parameters 'Nothing'!");

  // The user edits a parameter: the row takes it, and the name follows the values (no set).
  LValueModifyToRef parameter("Converter.stop.after.bs");
  (void)parameter.SetInt(kControlFlags, 7);
  EXPECT_EQ(row->parameters.o_stop_after_bs, 7);
  EXPECT_STREQ(row->setName.Text(), "");

  // Reset: the built-in set, "<default>".
  list.OnResetParameters();
  EXPECT_STREQ(row->setName.Text(), "<default>");
  EXPECT_EQ(row->parameters.o_stop_after_bs, LCvtPars().o_stop_after_bs);
}

// Two rows, each with a parameter window: what is typed into a window lands in the row it was
// opened for, whichever row is selected; a selection in the list makes the values the selected
// row's again. Toolbar commands (copy, paste) act on the same row.
TEST(ListValues, AWindowEditsTheRowItWasOpenedFor) {
  LConverterList list;
  LConverterListValues values(list);
  ASSERT_TRUE(values.Init());
  list.SetParameterValues(&values);
  const auto first = list.GetRow(list.AddRow());
  const auto second = list.GetRow(list.AddRow());
  first->parameters.o_stop_after_bs = 1;
  second->parameters.o_stop_after_bs = 3;
  const void *windowRows[] = {first.get(), second.get(), nullptr};
  list.SetParameterWindowActivatedHandler([&](int32_t i) { return windowRows[i]; });
  list.Select(0);
  list.SelectRowParameters();

  LValueModifyToRef parameter("Converter.stop.after.bs");
  list.OnWindowActivated(1);  // the second row's window, the first row selected
  LCvtPars shown;
  values.Read(shown);
  EXPECT_EQ(shown.o_stop_after_bs, 3);
  (void)parameter.SetInt(kControlFlags, 9);
  EXPECT_EQ(second->parameters.o_stop_after_bs, 9);
  EXPECT_EQ(first->parameters.o_stop_after_bs, 1);
  list.OnCopyParameters();

  list.OnWindowActivated(0);
  values.Read(shown);
  EXPECT_EQ(shown.o_stop_after_bs, 1);
  list.OnPasteParameters();
  EXPECT_EQ(first->parameters.o_stop_after_bs, 9);

  // A window of no row, or of a row deleted meanwhile, edits the selected row.
  list.Select(1);
  list.SelectRowParameters();
  list.OnWindowActivated(2);
  (void)parameter.SetInt(kControlFlags, 5);
  EXPECT_EQ(second->parameters.o_stop_after_bs, 5);
  EXPECT_EQ(first->parameters.o_stop_after_bs, 9);
}

}  // namespace file_list_values_test
}  // namespace
