/*
 * Exercises a registry-like settings store, which keeps two trees of keys and typed values in text
 * files, together with the parser, formatter and key tree beneath it. Store tests work in a
 * temporary folder; they often write through one store and read through a new one, so that the
 * values checked have been through the file. Other tests share that file between stores, threads
 * and forked processes, to show that changes are merged and replaced as a whole. The remaining
 * ones feed in damaged or very deep text, inject faults into saving, and check what is kept, what
 * the user is told and which folders the environment selects.
 */
#include "platform/settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/settings/settings_text.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"

using plat::SettingsRoot;
using plat::SettingsStore;

namespace {
namespace file_settings_store_test {

constexpr SettingsRoot kUser = SettingsRoot::kUser;
constexpr SettingsRoot kMachine = SettingsRoot::kMachine;
const char *const kPosition = "Software\\Dizaviza\\VuvuZU\\Vedidoz converter DSP\\Position";

// Base for the tests that need files. GoogleTest builds a new fixture object for each test, so
// folder and notices start out fresh and one test cannot see another's settings.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // A fresh store over the test folder, as a new run of the program would make it.
  // What it tells the user is collected in notices_.
  std::unique_ptr<SettingsStore> NewStore() {
    // Both roots get the same folder; their files stay apart only through their different names.
    auto store = std::make_unique<SettingsStore>(plat::SettingsFolders{dir_.Path(), dir_.Path()});
    // The handler captures the fixture, so a store made here must not report anything after the
    // fixture is gone. The tests keep these stores in locals, which end first.
    store->SetNoticeHandler([this](const std::string &text) { notices_.push_back(text); });
    return store;
  }
  std::string UserFile() const { return dir_.File(SettingsStore::kUserFileName); }
  std::string ReadText(const std::string &path) const {
    // Binary mode, here and in WriteText, keeps CR, LF and NUL bytes exactly as stored, which the
    // byte-for-byte comparisons rely on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteText(const std::string &path, const std::string &text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  vztest::TempDir dir_;
  std::vector<std::string> notices_;
};

// Stores the number with its lowest byte first whatever the machine's byte order: 0xfffffff6
// becomes f6 ff ff ff. It writes to the user root only, as the machine root refuses changes.
bool WriteDword(SettingsStore &s, const char *key, const char *name, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return s.Write(kUser, key, name, plat::kSettingsDword, b, 4);
}

// The value as a dword; -1 when missing or of another size or type.
int64_t ReadDword(SettingsStore &s, SettingsRoot root, const char *key, const char *name) {
  uint32_t type = 0;
  std::vector<uint8_t> b;
  if (!s.Read(root, key, name, type, b) || type != plat::kSettingsDword || b.size() != 4) {
    return -1;
  }
  // The top byte is widened to unsigned first, since shifting an int of 0x80 or more by 24 would
  // reach the sign bit. The sum is then unsigned too, so a stored 0xffffffff comes back as
  // 4294967295 and cannot be mistaken for the -1 that means missing.
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

// Takes a view rather than a C string so that a caller can give the length and include a
// terminating NUL or bytes after one.
std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Writes awkward names, types and data through one store, lets it go, and expects a second store
// to give back the same bytes, types and order from the file alone.
TEST_F(SettingsStoreTest, ValuesSurviveARestart) {
  const std::vector<uint8_t> binary = {0, 1, 0xff, 0x80, '"', '\\', '\n'};
  // The 12 counts eleven visible characters and the NUL written in the literal; without a length
  // the view would stop before that NUL.
  const std::vector<uint8_t> path = Bytes(std::string_view("C:\\Docs \"x\"\0", 12));
  // The literal is split because a hex escape takes every hex digit that follows: the e after \xdf
  // would otherwise become part of the escape.
  const std::vector<uint8_t> accented =
      Bytes(std::string_view("Gr\xfc\xdf"
                             "e\0",
                             6));
  // String data need not end in NUL. These three bytes must come back as three, with no terminator
  // added.
  const std::vector<uint8_t> unterminated = Bytes("abc");
  const std::vector<uint8_t> qword = {1, 2, 3, 4, 5, 6, 7, 8};
  // The name holds a quote, a backslash, a percent sign, a control byte and a byte above 0x7e,
  // each of which the file has to escape or otherwise keep apart from its own syntax.
  const std::string oddName = "\"W\\i\xe9%\x01";
  // The %41 is literal text and must not come back as the letter A, and the closing bracket must
  // not end the section header early.
  const std::string oddKey = "Sub %41\x7f\xc4]";
  {
    auto s = NewStore();
    EXPECT_TRUE(WriteDword(*s, kPosition, "Left", 10));
    EXPECT_TRUE(WriteDword(*s, kPosition, "Top", 0xfffffff6));
    EXPECT_TRUE(s->Write(kUser, "A", "Bin", plat::kSettingsBinary, binary.data(), binary.size()));
    EXPECT_TRUE(s->Write(kUser, "A", "Path", plat::kSettingsString, path.data(), path.size()));
    EXPECT_TRUE(s->Write(kUser, "A", "Name", plat::kSettingsString, accented.data(), 6));
    EXPECT_TRUE(s->Write(kUser, "A", "Raw", plat::kSettingsString, unterminated.data(), 3));
    EXPECT_TRUE(s->Write(kUser, "A", "Q", plat::kSettingsQword, qword.data(), 8));
    // The empty name is a valid value name, distinct from a missing value; its data here is a
    // single NUL.
    EXPECT_TRUE(s->Write(kUser, "A", "", plat::kSettingsString, "\0", 1));
    EXPECT_TRUE(s->Write(kUser, "A", "Empty", plat::kSettingsBinary, nullptr, 0));
    // The type number 77 has to be kept as it is, and this value lies in a subkey of A, so it must
    // not show up among the values of A below.
    EXPECT_TRUE(s->Write(kUser, "A\\" + oddKey, oddName, 77, "x", 1));
    // A key without values needs its own entry in the file, or it would be lost on reload.
    EXPECT_TRUE(s->CreateKey(kUser, "Created\\Only"));
  }
  // The file is plain ASCII text.
  for (char c : ReadText(UserFile())) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << int(static_cast<uint8_t>(c));
  }
  auto s = NewStore();
  EXPECT_EQ(ReadDword(*s, kUser, kPosition, "Left"), 10);
  EXPECT_EQ(ReadDword(*s, kUser, kPosition, "Top"), 0xfffffff6);
  struct Case {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"Bin", plat::kSettingsBinary, binary},    {"Path", plat::kSettingsString, path},
      {"Name", plat::kSettingsString, accented}, {"Raw", plat::kSettingsString, unterminated},
      {"Q", plat::kSettingsQword, qword},        {"", plat::kSettingsString, {0}},
      {"Empty", plat::kSettingsBinary, {}},
  };
  for (const Case &c : cases) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(s->Read(kUser, "A", c.name, type, data)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(s->Read(kUser, "A\\" + oddKey, oddName, type, data));
  EXPECT_EQ(type, 77u);
  EXPECT_TRUE(s->KeyExists(kUser, "Created\\Only"));
  std::vector<std::string> names;
  ASSERT_TRUE(s->EnumKeys(kUser, "A", names));
  EXPECT_EQ(names, std::vector<std::string>{oddKey});
  ASSERT_TRUE(s->EnumValues(kUser, "A", names));
  // Values are listed in the order they were first written, not sorted, and that order survives
  // the file.
  EXPECT_EQ(names, (std::vector<std::string>{"Bin", "Path", "Name", "Raw", "Q", "", "Empty"}));
}

TEST_F(SettingsStoreTest, MissingValuesAndKeysReportMissing) {
  auto s = NewStore();
  // The outputs start with recognisable contents, so that the checks below can prove that a failed
  // read leaves both of them untouched.
  uint32_t type = 99;
  std::vector<uint8_t> data = {7};
  // Nothing exists yet, not even the file.
  EXPECT_FALSE(s->Read(kUser, kPosition, "Left", type, data));
  EXPECT_FALSE(s->KeyExists(kUser, kPosition));
  ASSERT_TRUE(WriteDword(*s, kPosition, "Left", 1));
  EXPECT_FALSE(s->Read(kUser, kPosition, "Right", type, data));
  EXPECT_FALSE(s->Read(kUser, "Software\\Other", "Left", type, data));
  EXPECT_EQ(type, 99u);
  EXPECT_EQ(data, std::vector<uint8_t>{7});
  std::vector<std::string> names;
  EXPECT_FALSE(s->EnumValues(kUser, "Software\\Other", names));
  EXPECT_FALSE(s->DeleteValue(kUser, kPosition, "Right"));
  EXPECT_FALSE(s->DeleteKey(kUser, "Software\\Other"));
  EXPECT_FALSE(s->DeleteKey(kUser, ""));  // the root stays
  // Deleting works and is stored.
  ASSERT_TRUE(WriteDword(*s, kPosition, "Top", 2));
  EXPECT_TRUE(s->DeleteValue(kUser, kPosition, "left"));
  // The path names the parent of Position and is in lower case: deleting a key takes its subkeys
  // along, and names match without regard to case. The keys above it stay, as the new store
  // confirms.
  EXPECT_TRUE(s->DeleteKey(kUser, "software\\dizaviza\\vuvuzu\\vedidoz converter dsp"));
  auto again = NewStore();
  EXPECT_EQ(ReadDword(*again, kUser, kPosition, "Top"), -1);
  EXPECT_TRUE(again->KeyExists(kUser, "Software\\Dizaviza\\VuvuZU"));
  EXPECT_FALSE(again->KeyExists(kUser, "Software\\Dizaviza\\VuvuZU\\Vedidoz converter DSP"));
}

TEST_F(SettingsStoreTest, NamesIgnoreCaseAndPathSeparatorsAreLenient) {
  auto s = NewStore();
  ASSERT_TRUE(WriteDword(*s, "Software\\Caf\xe9\\Key", "Value\xe4", 5));
  // ASCII and Windows-1252 letters fold; doubled and outer separators are skipped.
  EXPECT_EQ(ReadDword(*s, kUser, "\\SOFTWARE\\\\CAF\xc9\\key\\", "VALUE\xc4"), 5);
  EXPECT_EQ(ReadDword(*s, kUser, "software\\caf\xe9\\KEY", "value\xe4"), 5);
  EXPECT_EQ(ReadDword(*s, kUser, "software\\cafe\\KEY", "value\xe4"), -1);
  // Writing under another case replaces the value and keeps the first spelling.
  ASSERT_TRUE(WriteDword(*s, "SOFTWARE\\CAF\xc9\\KEY", "VALUE\xc4", 6));
  std::vector<std::string> names;
  ASSERT_TRUE(s->EnumValues(kUser, "software\\caf\xe9\\key", names));
  EXPECT_EQ(names, std::vector<std::string>{"Value\xe4"});
  ASSERT_TRUE(s->EnumKeys(kUser, "Software", names));
  EXPECT_EQ(names, std::vector<std::string>{"Caf\xe9"});
  // A new store has to find the value by name too, which shows that the accented names were
  // written and parsed back correctly.
  EXPECT_EQ(ReadDword(*NewStore(), kUser, "Software\\Caf\xe9\\Key", "value\xe4"), 6);
}

TEST_F(SettingsStoreTest, MachineRootIsReadOnly) {
  WriteText(dir_.File(SettingsStore::kMachineFileName),
            "REGEDIT4\n\n[Software\\Dizaviza\\Vedidoz converter DSP]\n\"Path\"=\"/opt/vz\"\n");
  auto s = NewStore();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(s->Read(kMachine, "software\\dizaviza\\vedidoz converter dsp", "path", type, data));
  EXPECT_EQ(type, plat::kSettingsString);
  // The text in the file has seven characters and no NUL; parsing a quoted string adds the
  // terminator, which makes eight bytes.
  EXPECT_EQ(data, Bytes(std::string_view("/opt/vz\0", 8)));
  EXPECT_FALSE(s->Write(kMachine, "Software", "X", plat::kSettingsDword, "abcd", 4));
  EXPECT_FALSE(s->DeleteValue(kMachine, "Software\\Dizaviza\\Vedidoz converter DSP", "Path"));
  // Opening a key of the read-only root answers whether it is there.
  EXPECT_TRUE(s->CreateKey(kMachine, "Software\\Dizaviza"));
  EXPECT_FALSE(s->CreateKey(kMachine, "Software\\Missing"));
  // The user root is a separate tree.
  EXPECT_FALSE(s->KeyExists(kUser, "Software"));
}

TEST_F(SettingsStoreTest, ChangesFromAnotherInstanceAreSeen) {
  // Both stores exist before there is a file, so each has to notice later changes by itself;
  // nothing here asks for a reload.
  auto a = NewStore();
  auto b = NewStore();
  ASSERT_TRUE(WriteDword(*a, "K", "V", 1));
  EXPECT_EQ(ReadDword(*b, kUser, "K", "V"), 1);
  ASSERT_TRUE(WriteDword(*a, "K", "V", 2));
  EXPECT_EQ(ReadDword(*b, kUser, "K", "V"), 2);
  // A write by b keeps a's other values.
  ASSERT_TRUE(WriteDword(*a, "K", "W", 3));
  // The last read of b came before W was written. Its change must therefore start from the current
  // file, since saving its older tree would drop W.
  ASSERT_TRUE(WriteDword(*b, "K", "V", 4));
  EXPECT_EQ(ReadDword(*a, kUser, "K", "W"), 3);
  EXPECT_EQ(ReadDword(*a, kUser, "K", "V"), 4);
  // A file removed by hand reads as empty.
  std::filesystem::remove(UserFile());
  EXPECT_EQ(ReadDword(*a, kUser, "K", "V"), -1);
}

// Three processes with two threads each add 25 values to the same key, 150 in all. A writer that
// saved a tree read before another's change would lose values, which the count and the check of
// each value would show.
TEST_F(SettingsStoreTest, ConcurrentWritersKeepEachOthersValues) {
  constexpr int kProcesses = 3, kThreads = 2, kValues = 25;
  pid_t pids[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      // Each process writes through its own store from two threads.
      SettingsStore s(plat::SettingsFolders{dir_.Path(), dir_.Path()});
      bool ok = true;
      std::thread threads[kThreads];
      // Each thread writes only its own slot, and the slots are read after the join, so the flags
      // need no lock.
      bool results[kThreads] = {};
      for (int t = 0; t < kThreads; ++t) {
        threads[t] = std::thread([&, t] {
          results[t] = true;
          for (int i = 0; i < kValues; ++i) {
            std::string name =
                "p" + std::to_string(p) + "t" + std::to_string(t) + "v" + std::to_string(i);
            // Name and number both encode the writer, so a mixed-up value is noticed: process 2,
            // thread 1, step 24 writes p2t1v24 with 20124.
            results[t] &= WriteDword(s, "Shared\\Key", name.c_str(), p * 10000 + t * 100 + i);
          }
        });
      }
      for (int t = 0; t < kThreads; ++t) {
        threads[t].join();
        ok &= results[t];
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  // The checks run in the parent after all children have ended. The children report only through
  // their exit status, as a failed expectation in a child would not reach this process.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto s = NewStore();
  std::vector<std::string> names;
  ASSERT_TRUE(s->EnumValues(kUser, "Shared\\Key", names));
  EXPECT_EQ(names.size(), size_t{kProcesses * kThreads * kValues});
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kValues; ++i) {
        std::string name =
            "p" + std::to_string(p) + "t" + std::to_string(t) + "v" + std::to_string(i);
        EXPECT_EQ(ReadDword(*s, kUser, "Shared\\Key", name.c_str()), p * 10000 + t * 100 + i);
      }
    }
  }
}

TEST_F(SettingsStoreTest, FileIsReplacedAtomically) {
  // A writer process rewrites a large value again and again while this process reads: every read
  // must see one whole version, never a cut or missing file.
  constexpr size_t kSize = 200000;
  constexpr int kRounds = 40;
  {
    // Version zero is stored before the fork, so that even the first read in the parent finds a
    // complete value.
    std::vector<uint8_t> first(kSize, 0);
    ASSERT_TRUE(
        NewStore()->Write(kUser, "Big", "Data", plat::kSettingsBinary, first.data(), kSize));
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SettingsStore s(plat::SettingsFolders{dir_.Path(), dir_.Path()});
    bool ok = true;
    for (int round = 1; round <= kRounds; ++round) {
      // Each version is filled with its own round number. A read that mixed two versions would
      // hold two different bytes, and the count of the first byte would fall short of the full
      // size. Forty rounds fit in a byte.
      std::vector<uint8_t> data(kSize, static_cast<uint8_t>(round));
      ok &= s.Write(kUser, "Big", "Data", plat::kSettingsBinary, data.data(), kSize);
    }
    ::_exit(ok ? 0 : 1);
  }
  auto s = NewStore();
  int last = 0, checks = 0;
  bool writerDone = false;
  while (!writerDone) {
    int status = 0;
    // The wait does not block, so reading goes on while the writer works. The read below still
    // runs once after the writer is seen to have ended, which is why the last version must be
    // round 40.
    writerDone = ::waitpid(pid, &status, WNOHANG) == pid;
    if (writerDone) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(s->Read(kUser, "Big", "Data", type, data));
    ASSERT_EQ(data.size(), kSize);
    ASSERT_EQ(std::count(data.begin(), data.end(), data[0]), static_cast<long>(kSize));
    EXPECT_GE(data[0], last);  // versions only move forward
    last = data[0];
    ++checks;
  }
  EXPECT_GT(checks, 0);
  EXPECT_EQ(last, kRounds);
  // Only the file and its lock file are left in the folder.
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir_.Path())) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  // The exact list also proves that forty replacements left no temporary file behind.
  EXPECT_EQ(files, (std::vector<std::string>{"registry-hkcu.reg", "registry-hkcu.reg.lock"}));
}

// A temporary file with the name pattern of an interrupted save is put beside the settings file.
// The next change must remove it and must not read its contents.
TEST_F(SettingsStoreTest, LeftoverTemporaryFilesAreRemovedByTheNextChange) {
  WriteText(UserFile() + ".tmp-AbC123", "REGEDIT4\n[half");
  ASSERT_TRUE(WriteDword(*NewStore(), "K", "V", 1));
  EXPECT_FALSE(std::filesystem::exists(UserFile() + ".tmp-AbC123"));
}

TEST_F(SettingsStoreTest, AFailedSaveSaysTheFileIsUnchanged) {
  ASSERT_TRUE(WriteDword(*NewStore(), "K", "V", 1));
  const std::string before = ReadText(UserFile());
  auto s = NewStore();
  // Each pass makes a different step of the save fail. The same store is used throughout, so a
  // failure must not spoil the next attempt either.
  for (const plat::FaultPoint point :
       {plat::FaultPoint::kCreateFile, plat::FaultPoint::kClose, plat::FaultPoint::kRename}) {
    {
      vztest::ScopedFault fault(point, EIO);
      EXPECT_FALSE(WriteDword(*s, "K", "V", 2));
      // Exactly one hit shows that the step was reached and that the save did not try it again.
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_EQ(ReadText(UserFile()), before);
    EXPECT_EQ(ReadDword(*s, kUser, "K", "V"), 1);  // the change that was not stored is gone
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir_.Path()))
      entries += !e.is_directory();
    EXPECT_EQ(entries, 2u);  // the file and its lock file
  }
  EXPECT_TRUE(WriteDword(*s, "K", "V", 2));
  EXPECT_EQ(ReadDword(*NewStore(), kUser, "K", "V"), 2);
}

TEST_F(SettingsStoreTest, KeyPathsHaveADepthLimit) {
  // Builds a path with the given number of parts, one for the initial k and one for each round: a
  // depth of 3 gives k\k\k.
  const auto pathOf = [](size_t depth) {
    std::string path = "k";
    for (size_t i = 1; i < depth; ++i) path += "\\k";
    return path;
  };
  const std::string deepest = pathOf(plat::settings::kMaxKeyDepth);
  const std::string tooDeep = pathOf(plat::settings::kMaxKeyDepth + 1);
  auto s = NewStore();
  EXPECT_TRUE(WriteDword(*s, deepest.c_str(), "V", 1));
  EXPECT_FALSE(WriteDword(*s, tooDeep.c_str(), "V", 2));
  EXPECT_FALSE(s->CreateKey(kUser, tooDeep));
  EXPECT_EQ(ReadDword(*NewStore(), kUser, deepest.c_str(), "V"), 1);

  // A file with a far deeper section loads without it, and the next change and the end of the
  // store go through.
  WriteText(UserFile(), "REGEDIT4\n[" + pathOf(100000) +
                            "]\n\"V\"=dword:00000003\n[A]\n\"V\"=dword:00000004\n");
  s = NewStore();
  EXPECT_EQ(ReadDword(*s, kUser, "A", "V"), 4);
  EXPECT_TRUE(WriteDword(*s, "B", "V", 5));
  std::vector<std::string> names;
  ASSERT_TRUE(s->EnumKeys(kUser, "", names));
  // The refused section leaves no trace, not even its upper levels: a key k at the root would mean
  // that part of the path had been created.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

TEST(SettingsText, DeepTreesAreWrittenAndDroppedWithoutRecursion) {
  // Deeper than any file can make it, so that the stack would run out if either recursed.
  auto root = std::make_unique<plat::settings::Key>();
  plat::settings::Key *key = root.get();
  // The names alternate, starting with a at index 0. The last index, 99999, is odd, so the deepest
  // key is b, which the end of the text is checked for.
  for (int i = 0; i < 100000; ++i) key = &key->SubkeyOrNew(i % 2 ? "b" : "a");
  key->ValueOrNew("V").type = plat::kSettingsBinary;
  const std::string text = plat::settings::FormatSettingsText(*root);
  // The path adds 100000 letters and 99999 separators between them, hence 2 * 100000 - 1. The
  // exact size also shows that the keys on the way, which have no values, get no sections of their
  // own.
  EXPECT_EQ(text.size(), std::string("REGEDIT4\n\n[]\n\"V\"=hex:\n").size() + 2 * 100000 - 1);
  EXPECT_EQ(text.substr(text.size() - 12), "b]\n\"V\"=hex:\n");
  // Dropping the root frees the whole chain, and this must not use stack for each level.
  root.reset();
}

// Checks that look-up by name, which ignores case, agrees with the ordered list of values when a
// key holds very many of them, including after one is replaced and one is removed.
TEST(SettingsText, ManyValuesOfOneKeyAreFoundByName) {
  std::string text = "REGEDIT4\n[K]\n";
  constexpr int kValues = 40000;
  for (int i = 0; i < kValues; ++i)
    text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
  text += "\"V7\"=dword:0000002a\n";  // the same name in another case replaces the value
  plat::settings::Key root;
  plat::settings::ParseSettingsText(text, root);
  plat::settings::Key *key = plat::settings::FindKey(root, "k");
  ASSERT_NE(key, nullptr);
  // The extra line for V7 replaced v7 instead of adding a value, so the count stays at 40000.
  ASSERT_EQ(key->Values().size(), size_t{kValues});
  ASSERT_NE(key->FindValue("v7"), nullptr);
  EXPECT_EQ(key->FindValue("v7")->data[0], 0x2a);
  EXPECT_EQ(key->FindValue("v7")->name, "v7");  // the case of the first writer stays
  EXPECT_TRUE(key->RemoveValue("V100"));
  EXPECT_FALSE(key->RemoveValue("v100"));
  EXPECT_EQ(key->FindValue("v100"), nullptr);
  ASSERT_NE(key->FindValue("V39999"), nullptr);
  EXPECT_EQ(key->FindValue("V39999")->name, "v39999");
  EXPECT_EQ(key->FindValue("v101")->name, "v101");
  // Removing v100 closes the gap: v0 to v99 keep their places and v101 moves from index 101 to
  // 100. Look-ups by name have to follow that move.
  EXPECT_EQ(key->Values()[100].name, "v101");
  // For a name that exists already the same object is returned, not a copy and not a second value.
  EXPECT_EQ(&key->ValueOrNew("v101"), key->FindValue("V101"));
}

TEST_F(SettingsStoreTest, DamagedFileLoadsWhatItCan) {
  // Each line breaks one rule, or bends one that is lenient. Lines that cannot be read are dropped
  // one by one, and reading goes on with the next.
  std::string text =
      "REGEDIT4\n"
      "\"Orphan\"=dword:00000001\n"  // before any section
      "[Good]\r\n"                   // CR LF line ends
      "\"A\"=dword:0000002a\r\n"
      "\"B\"=dword:123456789\n"                 // too many digits
      "\"C\"=dword:\n"                          // no digits
      "\"D\"=hex:01,0g\n"                       // bad byte
      "\"E\"=hex(4:01\n"                        // bad type
      "\"F\"=\"unterminated\n"                  // no closing quote
      "\"G\"=\"bad \\q escape\"\n"              // unknown escape
      "\"H\"=\"ok\" trailing junk\n"            // text after the value
      "\"I\" = hex(b): 01, 02 ,03 ; comment\n"  // blanks and a comment are fine
      "garbage line \x01\x02\xff\n"
      "[Bad%zz]\n"  // bad escape: its values are skipped
      "\"X\"=dword:00000001\n"
      "[Unclosed\n"
      "\"Y\"=dword:00000001\n"
      "[Good\\Sub]\n"
      "@=\"default\"\n"
      "\"J\"=hex:\n";                                            // no bytes
  // The length of 27 is needed because the text starts with NULs, where a C string would end. They
  // keep the header from being recognised, so K lands in the section that is still open, Good\Sub.
  text += std::string("\0\0\0[Nul]\n\"K\"=dword:00000001", 27);  // NULs; no final line end
  WriteText(UserFile(), text);
  auto s = NewStore();
  std::vector<std::string> names;
  ASSERT_TRUE(s->EnumValues(kUser, "Good", names));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "I"}));
  EXPECT_EQ(ReadDword(*s, kUser, "Good", "A"), 42);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(s->Read(kUser, "Good", "I", type, data));
  EXPECT_EQ(type, plat::kSettingsQword);
  // The type comes from the number in hex(b) and the length from the bytes listed. Three bytes are
  // kept as three, although a qword normally has eight.
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(s->Read(kUser, "Good\\Sub", "", type, data));
  EXPECT_EQ(data, Bytes(std::string_view("default\0", 8)));
  ASSERT_TRUE(s->Read(kUser, "Good\\Sub", "J", type, data));
  EXPECT_EQ(type, plat::kSettingsBinary);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(ReadDword(*s, kUser, "Good\\Sub", "K"), 1);  // still in the section before the NULs
  ASSERT_TRUE(s->EnumKeys(kUser, "", names));
  // Neither Bad, Unclosed nor Nul became a key.
  EXPECT_EQ(names, (std::vector<std::string>{"Good"}));
  // The next change rewrites the file cleanly and keeps what was read.
  ASSERT_TRUE(WriteDword(*s, "Good", "New", 7));
  auto again = NewStore();
  EXPECT_EQ(ReadDword(*again, kUser, "Good", "A"), 42);
  EXPECT_EQ(ReadDword(*again, kUser, "Good", "New"), 7);
  EXPECT_EQ(ReadText(UserFile()).find("garbage"), std::string::npos);
}

TEST_F(SettingsStoreTest, RandomlyDamagedFilesNeverCrash) {
  const std::string good =
      "REGEDIT4\n\n[Software\\Dizaviza\\VuvuZU\\A%25]\n\"Left\"=dword:0000000a\n"
      "\"N\\\\a\\x22me\"=\"abc\\\\def\"\n@=hex(1):e4,00\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n";
  // The fixed seed makes the damage the same in every run, so a failing round can be repeated.
  uint32_t x = 12345;
  // A linear congruential generator that wraps at 32 bits. It returns the upper 16 bits, because
  // the low bits of such a generator repeat after short periods.
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 16; };
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    int edits = 1 + next() % 8;
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          text[at] = static_cast<char>(next());
          break;
        case 1:
          text.erase(at, 1 + next() % 5);
          break;
        default:
          // The literal holds eleven characters, all of which mean something to the format, so
          // insertions strike its syntax more often than random bytes would.
          text.insert(at, 1, "[]\"\\=:,@%x\n"[next() % 11]);
          break;
      }
      // Erasing can remove the last character, and the next edit takes a remainder by the text's
      // size, which must not be zero.
      if (text.empty()) text = "x";
    }
    WriteText(UserFile(), text);
    auto s = NewStore();
    std::vector<std::string> names;
    (void)s->EnumKeys(kUser, "Software\\Dizaviza\\VuvuZU", names);
    (void)ReadDword(*s, kUser, "Software\\Dizaviza\\VuvuZU\\A%", "Left");
    // Whatever was read, the section name A%25 stands for the key A%, and a change to it must be
    // stored and be readable by a new store.
    ASSERT_TRUE(WriteDword(*s, "Software\\Dizaviza\\VuvuZU\\A%", "Right", 3)) << text;
    EXPECT_EQ(ReadDword(*NewStore(), kUser, "Software\\Dizaviza\\VuvuZU\\A%", "Right"), 3);
  }
}

// A valid settings file of exactly `size` bytes: sets of binary values, then a string value that
// pads it.
std::string ValidFileOfSize(size_t size) {
  std::string text = "REGEDIT4\n\n[Software\\Dizaviza\\VuvuZU\\Sets]\n";
  // A Set line takes 310 bytes plus the digits of its number. Stopping 400 short of the target
  // leaves room for one more such line and still enough for Pad, whose length then makes the total
  // exact.
  for (int i = 0; text.size() + 400 < size; ++i) {
    text += "\"Set" + std::to_string(i) + "\"=hex:";
    for (int b = 0; b < 100; ++b) text += b ? ",a5" : "a5";
    text += '\n';
  }
  const std::string head = "\"Pad\"=\"", tail = "\"\n";
  text += head + std::string(size - text.size() - head.size() - tail.size(), 'p') + tail;
  return text;
}

class SettingsDamageTest : public SettingsStoreTest {
 protected:
  // The kept copies beside the file, by name.
  std::vector<std::string> Copies() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = e.path().filename().string();
      // Looks for .bad anywhere in the name, so that numbered copies such as .bad-2 are found as
      // well.
      if (name.find(".bad") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A file that was not read whole keeps its bytes beside it before the first change writes it
// anew, and the user is told once where; a file read whole is never copied. What could be read
// stays readable, and the change is stored.
TEST_F(SettingsDamageTest, AFileNotReadWholeIsKeptBeforeTheFirstChange) {
  const std::string valid = ValidFileOfSize(453052);
  ASSERT_EQ(valid.size(), 453052u);
  plat::settings::Key tree;
  // The uncut text must parse as whole, or the cut cases would prove nothing about the cut.
  ASSERT_TRUE(plat::settings::ParseSettingsText(valid, tree).Whole());
  std::string deep = "[A";
  for (int i = 1; i < 600; ++i) deep += "\\k";
  const std::string good = "REGEDIT4\n\n[A]\n\"V\"=dword:00000001\n";
  const struct {
    const char *what;
    std::string text;
    const char *told;  // null: read whole, never copied
  } cases[] = {
      {"cut in half", valid.substr(0, valid.size() / 2),
       "1 line could not be read (the first is line 727), and it ends inside a line"},
      {"cut at a line end", valid.substr(0, valid.rfind('\n', valid.size() / 2) + 1) + "\"Set",
       "1 line could not be read (the first is line 727), and it ends inside a line"},
      {"a section 600 keys deep", good + deep + "]\n\"Deep\"=dword:00000002\n",
       "2 lines could not be read (the first is line 5)"},
      {"a line of no kind", good + "Left=3\n", "1 line could not be read (the first is line 5)"},
      {"a value outside any section", "REGEDIT4\n\"V\"=dword:00000001\n[A]\n\"V\"=dword:00000001\n",
       "1 line could not be read (the first is line 2)"},
      {"a value that does not read", good + "\"W\"=dword:1234567890\n",
       "1 line could not be read (the first is line 5)"},
      {"no line end at the end", "REGEDIT4\n[A]\n\"V\"=dword:00000001", "it ends inside a line"},
      {"whole", good, nullptr},
      {"whole, with comments and CR LF", "REGEDIT4\r\n; mine\r\n\r\n[A]\r\n\"V\"=dword:1\r\n",
       nullptr},
      {"empty", "", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the folder between cases, since a copy left from the case before would change the
    // name or the number of copies.
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    WriteText(UserFile(), c.text);
    notices_.clear();
    auto s = NewStore();
    // Reading loses nothing: no copy yet.
    (void)ReadDword(*s, kUser, "A", "V");
    EXPECT_TRUE(Copies().empty());
    ASSERT_TRUE(WriteDword(*s, "B", "New", 7));
    ASSERT_TRUE(WriteDword(*s, "B", "Newer", 8));  // told once, kept once
    EXPECT_EQ(ReadDword(*NewStore(), kUser, "B", "Newer"), 8);
    if (!c.told) {
      EXPECT_TRUE(Copies().empty());
      EXPECT_TRUE(notices_.empty());
      continue;
    }
    EXPECT_EQ(Copies(), (std::vector<std::string>{"registry-hkcu.reg.bad"}));
    // The copy must hold the damaged text byte for byte, not a tidied version of what was parsed.
    EXPECT_EQ(ReadText(UserFile() + ".bad"), c.text);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], "The settings file '" + UserFile() + "' is damaged: " + c.told +
                               ". The settings that could be read are used and saved from now "
                               "on.\r\nThe damaged file is kept as '" +
                               UserFile() + ".bad'.");
    // Only the two cut files are this large. They have no key A, so its value reads as missing and
    // the Set values are counted instead.
    if (c.text.size() > 400000 / 2) {
      // What was read before the cut is there after the change.
      EXPECT_EQ(ReadDword(*NewStore(), kUser, "A", "V"), -1);
      std::vector<std::string> names;
      ASSERT_TRUE(NewStore()->EnumValues(kUser, "Software\\Dizaviza\\VuvuZU\\Sets", names));
      EXPECT_EQ(names.size(), 723u);  // every value before the cut
    } else if (c.text.find("[A]") != std::string::npos) {
      EXPECT_EQ(ReadDword(*NewStore(), kUser, "A", "V"), 1);
    }
  }
}

// Each damaged version is kept under its own name: a later damage never overwrites an earlier
// copy, and a damage whose bytes a copy holds already (the user put the copy back) makes no
// second one. Without a copy no change is stored.
TEST_F(SettingsDamageTest, EveryDamagedVersionIsKeptOnceAndNothingIsWrittenWithoutIt) {
  const std::string first = "REGEDIT4\n[A]\n\"V\"=dword:00000001\n\"W\"=dwo";
  const std::string second = "REGEDIT4\n[A]\n\"V\"=dword:00000002\n[B";
  WriteText(UserFile(), first);
  auto s = NewStore();
  {
    vztest::ScopedFault fault(plat::FaultPoint::kCreateFile, EIO, "tmp-bad");
    EXPECT_FALSE(WriteDword(*s, "A", "X", 1));
    EXPECT_EQ(fault.Hits(), 1);
    EXPECT_EQ(ReadText(UserFile()), first);
    EXPECT_TRUE(Copies().empty());
    EXPECT_TRUE(notices_.empty());
  }
  // The store that failed now succeeds, so the missing copy blocked only that one change. The copy
  // is made before the file is rewritten.
  ASSERT_TRUE(WriteDword(*s, "A", "X", 1));
  WriteText(UserFile(), second);
  ASSERT_TRUE(WriteDword(*s, "A", "X", 2));
  EXPECT_EQ(Copies(),
            (std::vector<std::string>{"registry-hkcu.reg.bad", "registry-hkcu.reg.bad-2"}));
  EXPECT_EQ(ReadText(UserFile() + ".bad"), first);
  EXPECT_EQ(ReadText(UserFile() + ".bad-2"), second);
  WriteText(UserFile(), first);
  ASSERT_TRUE(WriteDword(*s, "A", "X", 3));
  // The first damage is back and its bytes are already in .bad, so there are still two copies. The
  // user is told again all the same, which makes the third notice, and it names the old copy.
  EXPECT_EQ(Copies().size(), 2u);
  ASSERT_EQ(notices_.size(), 3u);
  EXPECT_NE(notices_[1].find("kept as '" + UserFile() + ".bad-2'"), std::string::npos);
  EXPECT_NE(notices_[2].find("kept as '" + UserFile() + ".bad'"), std::string::npos);
  EXPECT_EQ(ReadDword(*NewStore(), kUser, "A", "X"), 3);
}

TEST(SettingsFolders, FromTheEnvironment) {
  struct Saved {
    const char *name;
    std::string value;
    bool set;
  } saved[] = {
      {"VEDIDOZ_REGISTRY_DIR", "", false}, {"XDG_CONFIG_HOME", "", false}, {"HOME", "", false}};
  // The flag keeps a variable that is unset apart from one that is empty. The text is copied,
  // because the pointer from getenv may not stay valid once the environment is changed.
  for (Saved &v : saved) {
    if (const char *p = std::getenv(v.name)) v.value = p, v.set = true;
  }
  ::unsetenv("VEDIDOZ_REGISTRY_DIR");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(plat::DefaultSettingsFolders().user, "/cfg/Dizaviza");
  EXPECT_EQ(plat::DefaultSettingsFolders().machine, "/etc/Dizaviza");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the base directory rules say
  EXPECT_EQ(plat::DefaultSettingsFolders().user, "/home/u/.config/Dizaviza");
  ::setenv("VEDIDOZ_REGISTRY_DIR", "/tmp/reg", 1);
  // This variable wins over the other two and serves both roots, and its folder is used as given,
  // without a subfolder added.
  EXPECT_EQ(plat::DefaultSettingsFolders().user, "/tmp/reg");
  EXPECT_EQ(plat::DefaultSettingsFolders().machine, "/tmp/reg");
  SettingsStore s(plat::DefaultSettingsFolders());
  EXPECT_EQ(s.FilePath(kMachine), "/tmp/reg/registry-hklm.reg");
  // Puts the environment back for the tests that run later in this process. The checks above are
  // of the EXPECT kind, which carry on after a failure, so a failed check does not skip this.
  for (const Saved &v : saved) {
    if (v.set) {
      ::setenv(v.name, v.value.c_str(), 1);
    } else {
      ::unsetenv(v.name);
    }
  }
}

}  // namespace file_settings_store_test
}  // namespace
