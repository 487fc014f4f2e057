// The per-user settings store that stands in for the registry: a tree of keys with typed raw
// values, kept in a plain-text file per root and shared safely between processes.
//
// Key paths are taken from the root of the store, with '\' between the key names; empty names
// (doubled, leading or trailing separators) are skipped, so "" names the root key itself. Key and
// value names are Windows-1252 bytes and compare without regard to case; the case of the first
// writer is kept. The empty value name is the key's default value.
//
// The user root lives in $XDG_CONFIG_HOME/Dizaviza/registry-hkcu.reg (default ~/.config), the
// machine-wide root, read-only, in /etc/Dizaviza/registry-hklm.reg. VEDIDOZ_REGISTRY_DIR names
// one folder for both files instead (tests).
//
// Every change re-reads the file under an advisory lock, applies itself and replaces the file
// atomically (temporary file, fsync, rename), so that concurrent writers keep each other's values;
// a file changed by another process is reloaded before the next read. A damaged file never makes
// an operation crash: lines that cannot be read are skipped. A user file that was not read whole
// (a line that cannot be read, a section too deep, a last line cut short) is kept beside itself
// as "<name>.bad" (then ".bad-2", ...) before the first change writes it anew, unless a kept copy
// holds the same bytes already; the user is told once where the copy is. Without a copy no change
// is stored, so that what could not be read is never lost.
//
// Failures (no folder, a read-only root, a file that cannot be written, out of memory) are
// reported by a false result; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class SettingsRoot {
  kUser,     // per-user, readable and writable
  kMachine,  // machine-wide, read-only
};

// Value types, numbered as the registry numbers them. Other numbers are kept as given.
inline constexpr uint32_t kSettingsString = 1;  // bytes with a terminating zero
inline constexpr uint32_t kSettingsBinary = 3;
inline constexpr uint32_t kSettingsDword = 4;   // 4 bytes, little-endian
inline constexpr uint32_t kSettingsQword = 11;  // 8 bytes, little-endian

struct SettingsFolders {
  std::string user;     // folder of the user root's file; empty when none can be found
  std::string machine;  // folder of the machine root's file
};

// The folders from the environment, as described above.
SettingsFolders DefaultSettingsFolders();

class SettingsStore {
 public:
  // The file names inside the folders.
  static constexpr const char *kUserFileName = "registry-hkcu.reg";
  static constexpr const char *kMachineFileName = "registry-hklm.reg";

  // A store over the given folders. Nothing is read or created until first use; the user
  // folder is created (mode 0700) by the first change.
  explicit SettingsStore(const SettingsFolders &folders);
  ~SettingsStore();
  SettingsStore(const SettingsStore &) = delete;
  SettingsStore &operator=(const SettingsStore &) = delete;

  // The process-wide store over DefaultSettingsFolders(), read once at the first call.
  static SettingsStore &Default();

  // The full path of a root's file.
  std::string FilePath(SettingsRoot root) const;

  // What the store tells the user (a Windows-1252 text whose lines end in "\r\n"): by default a
  // warning box through plat::ShowMessageBox. Called with no lock of the store held. Set it
  // before the store is first used.
  using NoticeHandler = std::function<void(const std::string &text)>;
  void SetNoticeHandler(NoticeHandler handler);

  // Creates the key and the keys above it when missing. The read-only root answers whether
  // the key exists.
  [[nodiscard]] bool CreateKey(SettingsRoot root, std::string_view keyPath);
  [[nodiscard]] bool KeyExists(SettingsRoot root, std::string_view keyPath);

  // Reads a value; false when the key or the value is missing (type and bytes unchanged).
  [[nodiscard]] bool Read(SettingsRoot root, std::string_view keyPath, std::string_view valueName,
                          uint32_t &type, std::vector<uint8_t> &bytes);
  // Writes a value, creating its key when missing.
  [[nodiscard]] bool Write(SettingsRoot root, std::string_view keyPath, std::string_view valueName,
                           uint32_t type, const void *data, size_t size);

  // Deletes a value; false when it is missing or the change cannot be stored.
  [[nodiscard]] bool DeleteValue(SettingsRoot root, std::string_view keyPath,
                                 std::string_view valueName);
  // Deletes a key with all its sub-keys and values; the root key itself cannot be deleted.
  [[nodiscard]] bool DeleteKey(SettingsRoot root, std::string_view keyPath);

  // The names of a key's sub-keys (in case-insensitive order) or values (in the order they were
  // first written); false when the key is missing.
  [[nodiscard]] bool EnumKeys(SettingsRoot root, std::string_view keyPath,
                              std::vector<std::string> &names);
  [[nodiscard]] bool EnumValues(SettingsRoot root, std::string_view keyPath,
                                std::vector<std::string> &names);

 private:
  struct Root;
  Root &RootOf(SettingsRoot root) const;

  std::unique_ptr<Root> user_;
  std::unique_ptr<Root> machine_;
};

}  // namespace plat
