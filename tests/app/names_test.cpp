// File names in any language, and names whose bytes are not UTF-8, from every road into the list:
// the command line, the hand-over, folders, the directory watch and named sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/converter_list.h"
#include "app/handover.h"
#include "app/parameter_sets.h"
#include "app/vedidoz_app.h"
#include "app/watch_task.h"
#include "platform/posix/os_path.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_names_test {

// The system's bytes of the names a user met: German, Russian, Greek, Japanese, and two that are
// not UTF-8 (a Latin-1 name and a cut sequence).
const std::vector<std::string> &SystemNames() {
  static const std::vector<std::string> names = {
      "Mein Bild \xC3\xBC.jpg",                                                // Mein Bild ü
      "\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD0\xBD\xD0\xBA\xD0\xB0.jpg",  // Картинка
      "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 01.png",                       // Ωμέγα 01
      "\xE5\x86\x99\xE7\x9C\x9F.png",                                          // 写真
      "caf\xE9.png",
      "cut\xE2\x82.png",
  };
  return names;
}

std::string Os(const XAString &name) {
  return plat::OsPathOf(name.Text());
}

std::vector<std::string> OsNames(const std::vector<XAString> &paths) {
  std::vector<std::string> out;
  for (const XAString &p : paths) out.push_back(std::filesystem::path(Os(p)).filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> Files(const vztest::TempDir &dir, const std::string &folder = "") {
  std::vector<std::string> paths;
  for (size_t i = 0; i < SystemNames().size(); ++i) {
    const std::string path = dir.File(folder + SystemNames()[i]);
    vztest::PutFile(path, "picture " + std::to_string(i));
    paths.push_back(path);
  }
  return paths;
}

TEST(FileNames, CommandLineAndHandOverReachTheFilesUnchanged) {
  vztest::TempDir dir;
  const std::vector<std::string> paths = Files(dir);
  std::vector<std::string> arguments = paths;
  arguments.insert(arguments.begin(), "-m");
  const LCommandLine line = LVedidozApp::ParseCommandLine(arguments);
  ASSERT_EQ(line.entries.size(), paths.size());

  // The second start sends the entries; the first decodes them.
  LHandoverMessage message;
  message.entries = line.entries;
  const std::string bytes = EncodeHandover(message);
  LHandoverDecoder decoder;
  ASSERT_EQ(decoder.Feed(bytes.data(), bytes.size()), LHandoverDecoder::Status::kComplete);
  const std::vector<LCommandLineEntry> &received = decoder.Message().entries;
  ASSERT_EQ(received.size(), paths.size());

  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(Os(received[i].path), paths[i]) << paths[i];
    const std::vector<XAString> files = LConverterList::ExpandEntry(received[i].path);
    ASSERT_EQ(files.size(), 1u) << paths[i];
    // What the worker reads is the file's own content.
    XAString data =
        LConverterListElement::ReadSourceData(files[0], false, nullptr, 0, LTickClock());
    EXPECT_EQ(std::string(data.Text(), static_cast<size_t>(data.Length())),
              "picture " + std::to_string(i))
        << paths[i];
  }
  EXPECT_TRUE(LConverterList::MissingEntries(received).empty());
}

// A folder on the command line is taken as a drop takes it: with its subfolders, known input
// files only. Paths that name nothing are found out, for one message.
TEST(FileNames, FoldersWithSubfoldersAndMissingPaths) {
  vztest::TempDir dir;
  std::filesystem::create_directories(dir.File("in/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0"));
  Files(dir, "in/");
  Files(dir, "in/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/");
  vztest::PutFile(dir.File("in/notes.txt"));
  const LCommandLine line = LVedidozApp::ParseCommandLine({dir.File("in")});
  ASSERT_EQ(line.entries.size(), 1u);
  std::vector<std::string> expected = SystemNames();
  expected.insert(expected.end(), SystemNames().begin(), SystemNames().end());
  EXPECT_EQ(OsNames(LConverterList::ExpandEntry(line.entries[0].path)), Sorted(expected));

  const LCommandLine mixed = LVedidozApp::ParseCommandLine(
      {dir.File("in/" + SystemNames()[1]), dir.File("gone \xD0\x96.png"), dir.File("in/*.dxf"),
       dir.File("in/*.jpg"), dir.File("in")});
  const std::vector<XAString> missing = LConverterList::MissingEntries(mixed.entries);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(Os(missing[0]), dir.File("gone \xD0\x96.png"));
  EXPECT_EQ(Os(missing[1]), dir.File("in/*.dxf"));

  const XAString one = LVedidozApp::NotFoundText({"/a/x.png"});
  EXPECT_STREQ(one.Text(), "This file was not found:\r\r/a/x.png");
  std::vector<XAString> many(LVedidozApp::kNotFoundListed + 3, XAString("/b"));
  const std::string text = LVedidozApp::NotFoundText(many).Text();
  EXPECT_EQ(text.rfind("These files were not found:\r", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), LVedidozApp::kNotFoundListed + 2);
  EXPECT_TRUE(text.ends_with("\r... and 3 more")) << text;
}

TEST(FileNames, TheWatchHandsOverNamesThatOpen) {
  vztest::TempDir dir;
  std::filesystem::create_directories(
      dir.File("\xCE\xA6\xCE\xAC\xCE\xBA\xCE\xB5\xCE\xBB\xCE\xBF\xCF\x82"));
  const std::string folder = dir.File("\xCE\xA6\xCE\xAC\xCE\xBA\xCE\xB5\xCE\xBB\xCE\xBF\xCF\x82");
  Files(dir, std::filesystem::path(folder).filename().string() + "/");
  const std::vector<LWatchEntry> scan = ScanWatchDirectory(folder);
  std::set<std::string> closed;
  for (const LWatchEntry &e : scan) closed.insert(e.path);
  LStableFilter filter;
  const std::vector<XAString> ready = filter.Filter(scan, closed);
  EXPECT_EQ(OsNames(ready), Sorted(SystemNames()));
  for (const XAString &name : ready) EXPECT_TRUE(std::filesystem::is_regular_file(Os(name)));
}

class NoPrompts : public IPrompts {
 public:
  void Message(const XAString &text) override { messages.emplace_back(text.Text()); }
  bool YesNo(const XAString &) override { return true; }
  std::vector<std::string> messages;
};

TEST(FileNames, NamedSetsInAnyLanguage) {
  vztest::TempDir dir;
  NoPrompts prompts;
  LConverterParameterManagement sets(prompts);
  sets.SetProgramFolder(dir.File("bin").c_str());
  sets.SetDataFolder(dir.File("user").c_str());
  // A set the user made elsewhere, and one saved here under a name typed in a window.
  std::string typed;
  ASSERT_TRUE(
      plat::FromOsPath("\xE5\x86\x99\xE7\x9C\x9F Gr\xC3\xB6\xC3\x9F"
                       "e",
                       typed));
  LCvtPars pars;
  pars.SetDefaults(LConverterParameterManagement::kSetMask, 0);
  ASSERT_TRUE(sets.SaveParameters(XAString(typed.c_str()), pars)) << prompts.messages.size();
  EXPECT_TRUE(std::filesystem::is_regular_file(
      dir.File("user/Parameters/\xE5\x86\x99\xE7\x9C\x9F Gr\xC3\xB6\xC3\x9F"
               "e.cvp")));
  std::filesystem::copy_file(dir.File("user/Parameters/\xE5\x86\x99\xE7\x9C\x9F Gr\xC3\xB6\xC3\x9F"
                                      "e.cvp"),
                             dir.File("user/Parameters/\xD0\x96.cvp"));
  std::vector<std::string> names;
  for (const XAString &n : sets.GetNames()) names.push_back(Os(n));
  EXPECT_EQ(Sorted(names), Sorted({"<default>",
                                   "\xE5\x86\x99\xE7\x9C\x9F Gr\xC3\xB6\xC3\x9F"
                                   "e",
                                   "\xD0\x96"}));
  LCvtPars loaded;
  EXPECT_TRUE(sets.LoadParameters(XAString(typed.c_str()), loaded));
  EXPECT_TRUE(prompts.messages.empty());
}

// The picture's name on the controller is spelled in the letters the controller holds; the
// source keeps its name.
TEST(FileNames, PictureNamesAreTransliterated) {
  struct Case {
    std::string source;  // system bytes of the file's name
    const char *picture;
    const char *catalog;  // by file name
  };
  const Case cases[] = {
      {"Mein Bild \xC3\xBC.jpg", "Mein-Bild-\xFC", "Mein-Bild-\xFC"},
      {"\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD0\xBD\xD0\xBA\xD0\xB0.jpg", "Kartinka",
       "Kartinka"},
      {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 01.png", "Omega-01", "Omega"},
      {"\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9.png", "kamera", "kamera"},  // カメラ
      {"\xE5\x86\x99\xE7\x9C\x9F.png", "EJBN8U", "EJBN8U"},              // 写真
      {"\xC5\xA0koda 7.dxf", "Skoda-7", "Skoda"},
      {"K\xC3\xA4"
       "fer gr\xC3\xB6\xC3\x9F"
       "e.png",
       "K\xE4"
       "fer-gr\xF6\xDF"
       "e",
       "K\xE4"
       "fer-gr\xF6\xDF"
       "e"},
      {"K\xC3\xA4"
       "fer gr\xC3\xBC\xC3\x9F"
       "e.png",
       "K\xE4"
       "fer-gr\xFC\xDF"
       "e",
       "K\xE4"
       "fer-gr\xFC\xDF"
       "e"},
      {"\xEF\xBC\xA1\xEF\xBC\xA2 \xEF\xBC\x91.png", "AB-1", "AB"},         // ＡＢ １
      {"Intro \xE2\x80\x93 Scene.png", "Intro---Scene", "Intro---Scene"},  // en dash
  };
  LConverterListElement row;
  row.namingMode = 0;
  for (const Case &c : cases) {
    std::string name;
    ASSERT_TRUE(plat::FromOsPath("/in/" + c.source, name));
    row.MakeCatalogAndPictureNames(name.c_str());
    EXPECT_STREQ(row.pictureName.Text(), c.picture) << c.source;
    EXPECT_STREQ(row.catalogFolderName.Text(), c.catalog) << c.source;
  }
}

// A name with nothing to spell still names its own picture: the characters without a spelling
// become one short form of them, the same in every run (pinned here: another form would rename
// the pictures a user already has). No two of these sources meet in one name.
TEST(FileNames, NamesWithNothingToSpellStayApart) {
  struct Case {
    std::string source;  // system bytes of the file's name
    const char *picture;
  };
  const Case cases[] = {
      {"\xE6\x9C\x88\xE4\xBA\xAE.png", "BXQ47P"},            // 月亮
      {"\xE5\x9C\xB0\xE7\x90\x83.png", "R5EG4C"},            // 地球
      {"\xE5\xA4\xAA\xE9\x98\xB3.png", "HYWTAP"},            // 太阳
      {"\xE6\x9C\x88\xE4\xBA\xAE 1.png", "BXQ47P-1"},        // 月亮 1
      {"\xE5\x9C\xB0\xE7\x90\x83 1.png", "R5EG4C-1"},        // 地球 1
      {"\xE6\x9C\x88\xE4\xBA\xAE 0002.png", "BXQ47P-0002"},  // 月亮 0002
      {"\xE6\x9C\x88"
       "a\xE4\xBA\xAE.png",
       "HXWKMMa-"},  // 月a亮
      {"\xE6\x9C\x88\xE4\xBA\xAE"
       "a.png",
       "BXQ47Pa"},                                                               // 月亮a
      {"a\xE6\x9C\x88\xE4\xBA\xAE.png", "aBXQ47P"},                              // a月亮
      {"\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9\xE5\x86\x99.png", "kameraD7YCKB"},  // カメラ写
      {"\xF0\x9F\x99\x82.png", "MNGZTM"},                                        // 🙂
      {"\xF0\x9F\x99\x81.png", "CSQC2A"},                                        // 🙁
      {"\xE2\x98\x80 1.png", "EFJ6SJ-1"},                                        // ☀ 1
      {"\xE2\x98\x82 1.png", "GWDECP-1"},                                        // ☂ 1
      {"caf\xE9.png", "cafTVKSMD"},                                              // not UTF-8
      {"caf\xE8.png", "cafKGE5DX"},
  };
  LConverterListElement row;
  std::set<std::string> names;
  for (const Case &c : cases) {
    std::string name;
    ASSERT_TRUE(plat::FromOsPath("/in/" + c.source, name));
    row.MakeCatalogAndPictureNames(name.c_str());
    EXPECT_STREQ(row.pictureName.Text(), c.picture) << c.source;
    EXPECT_EQ(row.pictureName.CheckDspFileName(), 0) << c.source;
    EXPECT_TRUE(names.insert(row.pictureName.Text()).second) << c.source;
  }
}

// The documents folder is the one the desktop names (user-dirs.dirs), whatever its name.
TEST(FileNames, DefaultDestinationIsTheDesktopsDocumentsFolder) {
  vztest::TempDir dir;
  vztest::ScopedEnv home("HOME", dir.File("home").c_str());
  vztest::ScopedEnv config("XDG_CONFIG_HOME", dir.File("home/.config").c_str());
  vztest::ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);
  std::filesystem::create_directories(dir.File("home/.config"));
  LConverterListElement::SetDocumentsFolder("");
  EXPECT_EQ(Os(LConverterListElement::GetDefaultDestination()), dir.File("home/Vedidoz"));
  std::filesystem::create_directories(dir.File("home/Documents"));
  EXPECT_EQ(Os(LConverterListElement::GetDefaultDestination()), dir.File("home/Documents/Vedidoz"));
  vztest::PutFile(dir.File("home/.config/user-dirs.dirs"),
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente \xD0\x96\"\n");
  EXPECT_EQ(Os(LConverterListElement::GetDefaultDestination()),
            dir.File("home/Dokumente \xD0\x96/Vedidoz"));
}

// The user's list and sets live below a home folder named in any language.
TEST(FileNames, UserDataFolderBelowAHomeInAnyLanguage) {
  vztest::ScopedEnv home("HOME", "/home/\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD");
  vztest::ScopedEnv data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(Os(UserDataFolder()), "/home/\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/.local/share/Vedidoz");
}

}  // namespace file_names_test
}  // namespace
