/*
 * Checks typed access to registry-like settings that are kept in files. The RegKey fixture points
 * the settings folder at a temporary directory and installs a SettingsStore that all LRegKey
 * objects share through SetStore. Tests write through a key or directly with Put, then usually
 * call NewStore so that values must come back from the files. A successful read returns -1, a
 * successful write or open returns 1, and failure is 0 for all of them.
 */
#include "system/lregkey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings/settings_store.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_lregkey_test {

using plat::SettingsRoot;

// The full path of the key that the tests open through LRegKey by its last two parts; LRegKey puts
// the base path in front.
const char kPositionKey[] = "Software\\Dizaviza\\VuvuZU\\Vedidoz converter DSP\\Position";

class RegKey : public testing::Test {
 protected:
  // Remembers whether the variable was set at all, since TearDown must tell an empty value from an
  // absent one. The variable is changed before the store asks for its folders.
  void SetUp() override {
    const char *old = std::getenv("VEDIDOZ_REGISTRY_DIR");
    hadDir_ = old != nullptr;
    if (old) oldDir_ = old;
    ::setenv("VEDIDOZ_REGISTRY_DIR", temp_.Path().c_str(), 1);
    NewStore();
  }
  void TearDown() override {
    // The store is a member and dies after TearDown, so LRegKey has to let go of it here.
    LRegKey::SetStore(nullptr);
    if (hadDir_) {
      ::setenv("VEDIDOZ_REGISTRY_DIR", oldDir_.c_str(), 1);
    } else {
      ::unsetenv("VEDIDOZ_REGISTRY_DIR");
    }
  }
  // A fresh store over the same files, as a second run of the program sees them.
  void NewStore() {
    // The assignment below destroys the previous store, so LRegKey is detached first and never
    // points to a dead one.
    LRegKey::SetStore(nullptr);
    store_ = std::make_unique<plat::SettingsStore>(plat::DefaultSettingsFolders());
    LRegKey::SetStore(store_.get());
  }
  void Put(const char *name, uint32_t type, const std::string &bytes) {
    ASSERT_TRUE(
        store_->Write(SettingsRoot::kUser, kPositionKey, name, type, bytes.data(), bytes.size()));
  }

  vztest::TempDir temp_;
  std::unique_ptr<plat::SettingsStore> store_;
  bool hadDir_ = false;
  std::string oldDir_;
};

TEST_F(RegKey, NumbersWrittenAreReadBackByANewStore) {
  {
    // The inner block ends this key before NewStore replaces the store it was opened on.
    LRegKey key("Vedidoz converter DSP\\Position", true);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.WriteDword("Left", 0xfffffff6u), 1);
    EXPECT_EQ(key.WriteInt("Top", -5), 1);
    EXPECT_EQ(key.WriteBool("Open", true), 1);
    EXPECT_EQ(key.WriteBool("Hidden", false), 1);
  }
  NewStore();
  // WriteBool stores the number 1 as a dword.
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  // Written as "Open" and looked up as "open": value names ignore case. The four bytes are the
  // number 1, lowest byte first.
  ASSERT_TRUE(store_->Read(SettingsRoot::kUser, kPositionKey, "open", type, bytes));
  EXPECT_EQ(type, plat::kSettingsDword);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 0}));

  LRegKey key("Vedidoz converter DSP\\Position", false);
  uint32_t left = 0;
  int32_t top = 0;
  // Both flags start with the opposite of the stored value, so a read that changed nothing would
  // be noticed.
  bool open = false, hidden = true;
  EXPECT_EQ(key.ReadDword("LEFT", left), -1);
  EXPECT_EQ(left, 0xfffffff6u);
  EXPECT_EQ(key.ReadInt("Top", top), -1);
  EXPECT_EQ(top, -5);
  EXPECT_EQ(key.ReadBool("Open", open), -1);
  EXPECT_TRUE(open);
  EXPECT_EQ(key.ReadBool("Hidden", hidden), -1);
  EXPECT_FALSE(hidden);
  // Opened for reading: no writes.
  EXPECT_EQ(key.WriteInt("Top", 1), 0);
}

TEST_F(RegKey, ReadsTakeAnyFourByteValueAndLeaveOutUnchangedOtherwise) {
  Put("Sz", plat::kSettingsString, std::string("abc\0", 4));
  Put("Bin", plat::kSettingsBinary, std::string("\x01\x02\x03\x04", 4));
  Put("Q", plat::kSettingsQword, std::string(8, '\0'));
  Put("Short", plat::kSettingsDword, std::string(3, '\0'));
  NewStore();

  LRegKey key("Vedidoz converter DSP\\Position", false);
  uint32_t value = 0;
  // The size decides, not the type: the bytes 61 62 63 00 of the string, taken lowest first, are
  // 0x00636261. Values of eight or three bytes are refused below, even the one marked as a dword.
  EXPECT_EQ(key.ReadDword("Sz", value), -1);
  EXPECT_EQ(value, 0x00636261u);
  EXPECT_EQ(key.ReadDword("Bin", value), -1);
  EXPECT_EQ(value, 0x04030201u);
  for (const char *name : {"Q", "Short", "Missing"}) {
    int32_t number = 77;
    bool flag = true;
    XAString text("keep");
    EXPECT_EQ(key.ReadInt(name, number), 0) << name;
    EXPECT_EQ(key.ReadBool(name, flag), 0) << name;
    EXPECT_EQ(number, 77);
    EXPECT_TRUE(flag);
    if (std::string(name) == "Missing") {
      EXPECT_EQ(key.ReadString(name, text), 0);
      EXPECT_STREQ(text.Text(), "keep");
    }
  }
}

TEST_F(RegKey, StringsKeepEveryCharacter) {
  // The explicit lengths put the terminating zero into the stored bytes. One zero at the end is
  // dropped on reading, and a value without it keeps its last character. An empty value is a
  // success that replaces the old text, unlike a missing one.
  struct Case {
    const char *name;
    std::string stored;
    const char *expected;
  } cases[] = {
      {"Terminated", std::string("C:\\data\0", 8), "C:\\data"},
      {"Unterminated", "abc", "abc"},  // the last character is not lost
      {"OneByte", "x", "x"},
      {"OnlyTerminator", std::string(1, '\0'), ""},
      {"Empty", "", ""},
      {"Ansi", std::string("caf\xE9\0", 5), "caf\xE9"},
  };
  for (const Case &c : cases) Put(c.name, plat::kSettingsString, c.stored);
  NewStore();
  LRegKey key("Vedidoz converter DSP\\Position", false);
  for (const Case &c : cases) {
    XAString text("old");
    EXPECT_EQ(key.ReadString(c.name, text), -1) << c.name;
    EXPECT_STREQ(text.Text(), c.expected) << c.name;
  }
}

TEST_F(RegKey, OpeningCreatesTheKeyAndLeadingSeparatorsStartAtTheRoot) {
  LRegKey key;
  // The last argument asks for write access; the key is created even without it.
  EXPECT_EQ(key.Open(LRegRoot::kCurrentUser, "Vedidoz converter DSP", false), 1);
  EXPECT_TRUE(
      store_->KeyExists(SettingsRoot::kUser, "Software\\Dizaviza\\VuvuZU\\Vedidoz converter DSP"));
  EXPECT_EQ(key.Open(LRegRoot::kCurrentUser, "\\Software\\Other", true), 1);
  EXPECT_EQ(key.WriteInt("A", 1), 1);
  // Only the leading slash is taken as a separator. The inner one stays in the name, so the key is
  // a single one called "Software/Slash".
  EXPECT_EQ(key.Open(LRegRoot::kCurrentUser, "/Software/Slash", true), 1);
  EXPECT_TRUE(store_->KeyExists(SettingsRoot::kUser, "Software\\Other"));
  EXPECT_TRUE(store_->KeyExists(SettingsRoot::kUser, "Software/Slash"));
  EXPECT_EQ(key.Open(LRegRoot::kCurrentUser, nullptr, true), 1);
  EXPECT_EQ(key.WriteInt("AtBase", 2), 1);
  int32_t value = 0;
  LRegKey base("", false);
  // An empty path and a null path both mean the base key, so this finds the value written through
  // the null path.
  EXPECT_EQ(base.ReadInt("AtBase", value), -1);
  EXPECT_EQ(value, 2);

  // The machine root is read-only: a missing key cannot be opened, and then nothing answers.
  EXPECT_EQ(key.Open(LRegRoot::kLocalMachine, "\\Software\\Dizaviza\\Vedidoz converter DSP", false),
            0);
  // A failed Open does not fall back to the key that was open before.
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.WriteInt("A", 1), 0);
  EXPECT_EQ(key.ReadInt("A", value), 0);
}

TEST_F(RegKey, MachineRootIsReadFromItsFile) {
  {
    // The inner block closes the stream, so the text is on disk before the new store looks for it.
    std::ofstream out(temp_.File(plat::SettingsStore::kMachineFileName));
    out << "REGEDIT4\n\n[Software\\Dizaviza\\Vedidoz converter DSP]\n\"Path\"=\"/opt/vz\"\n";
  }
  NewStore();
  LRegKey key;
  ASSERT_EQ(key.Open(LRegRoot::kLocalMachine, "\\Software\\Dizaviza\\Vedidoz converter DSP", false),
            1);
  XAString path;
  EXPECT_EQ(key.ReadString("Path", path), -1);
  EXPECT_STREQ(path.Text(), "/opt/vz");
}

}  // namespace file_lregkey_test
}  // namespace
