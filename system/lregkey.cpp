/*
 * Turns typed reads and writes of settings into byte reads and writes on one store shared by the
 * whole process. An LRegKey holds no handle into that store: Open builds the full path and
 * remembers it with the root and the access flags, and each later read or write passes that path
 * to Store() again. A key must therefore be opened first, and a store swapped in by SetStore also
 * serves keys that are already open. Integers and booleans travel through the dword pair, so the
 * byte order is decided in one place.
 */
#include "system/lregkey.h"

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/settings/settings_store.h"

namespace {

std::atomic<plat::SettingsStore *> g_store{nullptr};

plat::SettingsStore &Store() {
  plat::SettingsStore *store = g_store.load(std::memory_order_acquire);
  return store ? *store : plat::SettingsStore::Default();
}

// The classes root falls to the user's root here. Open has already put its path below the classes
// subkey, so the two must change together.
plat::SettingsRoot StoreRoot(LRegRoot root) {
  return root == LRegRoot::kLocalMachine ? plat::SettingsRoot::kMachine : plat::SettingsRoot::kUser;
}

std::string_view Name(const char *valueName) {
  return valueName ? valueName : "";
}

// The value's bytes; false when the key or the value is missing.
bool ReadValue(LRegRoot root, const XAString &path, const char *valueName,
               std::vector<uint8_t> &bytes) {
  uint32_t type = 0;
  return Store().Read(StoreRoot(root), path.Text(), Name(valueName), type, bytes);
}

}  // namespace

LRegKey::LRegKey(const char *path, bool writable) {
  (void)Open(LRegRoot::kCurrentUser, path, writable);  // IsOpen tells the caller
}

void LRegKey::Close() {
  open_ = false;
  writable_ = false;
  path_ = XAString();
}

int32_t LRegKey::Open(LRegRoot root, const char *path, bool writable) {
  // Closing first means that a failed open cannot leave the object working on its previous key.
  Close();
  if (!path) path = "";
  XAString keyPath;
  if (path[0] == '\\' || path[0] == '/') {
    keyPath = path + 1;
  } else if (root == LRegRoot::kClassesRoot) {
    keyPath = path;
  } else {
    keyPath = XAString(kBasePath).JoinPath(path);
    if (keyPath.IsEmpty()) return 0;  // out of memory
  }
  // A leading slash does not bypass this step: for the classes root both "\abc" and "abc" end as
  // "abc" below "Software\Classes".
  if (root == LRegRoot::kClassesRoot) {
    keyPath = XAString("Software\\Classes").JoinPath(keyPath.Text());
    if (keyPath.IsEmpty()) return 0;
  }
  if (!Store().CreateKey(StoreRoot(root), keyPath.Text())) return 0;
  path_ = keyPath;
  root_ = root;
  open_ = true;
  writable_ = writable;
  return 1;
}

int32_t LRegKey::WriteDword(const char *valueName, uint32_t value) {
  if (!open_ || !writable_) return 0;
  // Low byte first on any machine: 0x12345678 is stored as 78 56 34 12, the order ReadDword
  // reassembles.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Store().Write(StoreRoot(root_), path_.Text(), Name(valueName), plat::kSettingsDword, bytes,
                       sizeof bytes)
             ? 1
             : 0;
}

int32_t LRegKey::WriteInt(const char *valueName, int32_t value) {
  return WriteDword(valueName, static_cast<uint32_t>(value));
}

int32_t LRegKey::WriteBool(const char *valueName, bool value) {
  return WriteDword(valueName, value ? 1 : 0);
}

int32_t LRegKey::ReadDword(const char *valueName, uint32_t &out) {
  if (!open_) return 0;
  std::vector<uint8_t> bytes;
  if (!ReadValue(root_, path_, valueName, bytes) || bytes.size() != 4) return 0;
  out = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return -1;
}

int32_t LRegKey::ReadInt(const char *valueName, int32_t &out) {
  uint32_t value = 0;
  if (!ReadDword(valueName, value)) return 0;
  out = static_cast<int32_t>(value);
  return -1;
}

int32_t LRegKey::ReadBool(const char *valueName, bool &out) {
  uint32_t value = 0;
  if (!ReadDword(valueName, value)) return 0;
  out = value != 0;
  return -1;
}

int32_t LRegKey::ReadString(const char *valueName, XAString &out) {
  if (!open_) return 0;
  std::vector<uint8_t> bytes;
  if (!ReadValue(root_, path_, valueName, bytes)) return 0;
  // A value stored without its terminator keeps its last character.
  size_t length = bytes.size();
  // At most one zero byte is dropped: 'a' 'b' 0 gives length 2, while 'a' 'b' 0 0 gives 3.
  if (length > 0 && bytes[length - 1] == 0) --length;
  if (length > static_cast<size_t>(INT32_MAX - 1)) return 0;
  XAString text;
  if (length > 0) {
    char *buffer = text.NewBuffer(static_cast<int>(length));
    if (!buffer) return 0;
    std::memcpy(buffer, bytes.data(), length);
  }
  out = text;
  return -1;
}

void LRegKey::SetStore(plat::SettingsStore *store) {
  // Pairs with the acquire load in Store(), so a thread that sees the pointer also sees the store
  // set up before it. The store is not owned and must outlive its use.
  g_store.store(store, std::memory_order_release);
}

void *FindOwnConsoleWindow() {
  return nullptr;
}
