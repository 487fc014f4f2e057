/*
 * Runs LConverterParameterManagement on real files in temporary folders: saving, listing, finding,
 * loading and deleting sets, and the rules for their names. A scripted prompt object takes the
 * user's place, so a test fixes the answer beforehand and compares the exact texts afterwards.
 * These texts pile up over a whole test, so checks on them depend on the calls made before.
 */
#include "app/parameter_sets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_parameter_sets_test {

// Messages and questions go into separate lists, which lets a test tell a plain refusal from an
// overwrite the user was asked about.
class SetsScriptedPrompts : public IPrompts {
 public:
  void Message(const XAString &text) override { messages.emplace_back(text.Text()); }
  bool YesNo(const XAString &text) override {
    questions.emplace_back(text.Text());
    return answer;
  }
  std::vector<std::string> messages, questions;
  bool answer = true;
};

class NamedSets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the program folder is made here. The folder under "user" has to come into being through
    // the manager.
    std::filesystem::create_directories(dir.File("bin"));
    sets.SetProgramFolder(dir.File("bin").c_str());
    sets.SetDataFolder(dir.File("user").c_str());
  }
  vztest::TempDir dir;
  SetsScriptedPrompts prompts;
  // Declared after the prompts: members are built in order and destroyed in reverse, so the
  // prompts outlive the manager that is given them.
  LConverterParameterManagement sets{prompts};
};

// The sets belong to the user; the sets beside the program (<program>/Parameters, else
// <program>/../Parameters) start a user's first sets and are never written.
TEST_F(NamedSets, TheUsersSetsStartFromThoseBesideTheProgram) {
  // The program folder is "bin" in both passes, so "bin/Parameters" is the folder inside it and
  // "Parameters" the one next to it. A fresh TempDir keeps the first pass out of the second.
  for (const char *shipped : {"bin/Parameters", "Parameters"}) {
    vztest::TempDir here;
    std::filesystem::create_directories(here.File(shipped));
    LCvtPars outline;
    outline.o_stop_after_bs = 5;
    ASSERT_FALSE(outline
                     .SaveFile(here.File(std::string(shipped) + "/Shipped.cvp").c_str(),
                               LConverterParameterManagement::kSetMask)
                     .IsError());
    std::filesystem::create_directories(here.File("bin"));
    LConverterParameterManagement user(prompts);
    user.SetProgramFolder(here.File("bin").c_str());
    user.SetDataFolder(here.File("user").c_str());
    EXPECT_EQ(std::string(user.GetParameterPath("x").Text()), here.File("user/Parameters/x.cvp"));
    const auto names = user.GetNames();
    // "<default>" is listed first without a file of its own, then the copied "Shipped".
    ASSERT_EQ(names.size(), 2u) << shipped;
    EXPECT_STREQ(names[1].Text(), "Shipped");
    ASSERT_TRUE(user.SaveParameters("Mine", outline));
    EXPECT_TRUE(std::filesystem::exists(here.File("user/Parameters/Mine.cvp")));
    EXPECT_FALSE(std::filesystem::exists(here.File(std::string(shipped) + "/Mine.cvp")));
    // A set the user deleted does not come back from beside the program.
    ASSERT_TRUE(user.DeleteParameters("Shipped"));
    // A new manager on the same folders acts as the next program start. Its two names are
    // "<default>" and "Mine"; a "Shipped" copied again would make three.
    LConverterParameterManagement later(prompts);
    later.SetProgramFolder(here.File("bin").c_str());
    later.SetDataFolder(here.File("user").c_str());
    EXPECT_EQ(later.GetNames().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(here.File(std::string(shipped) + "/Shipped.cvp")));
  }
}

TEST_F(NamedSets, SaveLoadFindAndDelete) {
  LCvtPars pars;
  pars.o_stop_after_bs = 3;
  ASSERT_TRUE(sets.SaveParameters("Outline", pars));
  // Pins the stored size, so a change of the file's length fails here even when saving and loading
  // still agree.
  EXPECT_EQ(std::filesystem::file_size(dir.File("user/Parameters/Outline.cvp")), 2789u);
  const auto names = sets.GetNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names[0].Text(), "<default>");
  // The search goes by content: equal parameters give the set's name, and untouched ones give
  // "<default>".
  EXPECT_STREQ(sets.FindName(pars).Text(), "Outline");
  EXPECT_STREQ(sets.FindName(LCvtPars()).Text(), "<default>");
  LCvtPars loaded;
  ASSERT_TRUE(sets.LoadParameters("OUTLINE", loaded));
  EXPECT_EQ(loaded.o_stop_after_bs, 3);
  EXPECT_FALSE(sets.LoadParameters("none", loaded));

  // The same content again: no question. Different content: the question, and No keeps the file.
  ASSERT_TRUE(sets.SaveParameters("Outline", pars));
  EXPECT_TRUE(prompts.questions.empty());
  pars.o_stop_after_bs = 4;
  prompts.answer = false;
  EXPECT_FALSE(sets.SaveParameters("Outline", pars));
  ASSERT_EQ(prompts.questions.size(), 1u);
  EXPECT_EQ(prompts.questions[0], "Conversion parameters 'Outline' already exists!\nOverwrite?");
  EXPECT_FALSE(sets.SaveParameters("<DEFAULT>", pars));
  EXPECT_FALSE(sets.DeleteParameters(""));
  EXPECT_FALSE(sets.DeleteParameters("<default>"));
  prompts.answer = true;
  EXPECT_TRUE(sets.DeleteParameters("Outline"));
  EXPECT_FALSE(sets.DeleteParameters("Outline"));
  // One message for each refused call, in call order. The declined overwrite leaves none, as the
  // user already knows.
  EXPECT_EQ(prompts.messages,
            (std::vector<std::string>{
                "Failed to load parameters 'none'!",
                "Default conversion parameters can not be overwritten!",
                "Unnamed conversion parameters can not be deleted!",
                "Default conversion parameters can not be deleted!",
                "Can't delete file '" + dir.File("user/Parameters/Outline.cvp") + "'!"}));
}

TEST_F(NamedSets, AFailedSaveNamesTheFile) {
  // The error comes only at closing, so a save that checked just its writes would report success.
  // ENOSPC supplies the message's last line.
  vztest::ScopedFault full(plat::FaultPoint::kClose, ENOSPC, "Outline");
  EXPECT_FALSE(sets.SaveParameters("Outline", LCvtPars()));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0], "Cannot save conversion parameters '" +
                                     dir.File("user/Parameters/Outline.cvp") +
                                     "'!\nThere is not enough space on the disk.");
}

TEST_F(NamedSets, NameRules) {
  EXPECT_STREQ(LConverterParameterManagement::CheckName("").Text(), "The name must not be empty!");
  for (const char *bad : {"a/b", "a\\b", "a:b", "a*", "a?", "\"", "<", ">", "|"}) {
    EXPECT_STREQ(LConverterParameterManagement::CheckName(bad).Text(),
                 "The name must not contain one of the\nfollowing characters: \\ / : * ? \" < > |");
  }
  // An empty result means the name is accepted. Blanks alone pass, since only a name of length
  // zero counts as empty.
  EXPECT_TRUE(LConverterParameterManagement::CheckName("  ").IsEmpty());
  EXPECT_TRUE(LConverterParameterManagement::CheckName("Laser 1").IsEmpty());
}

}  // namespace file_parameter_sets_test
}  // namespace
