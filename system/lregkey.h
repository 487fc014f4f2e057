// Settings keys: LRegKey opens (creating when missing) a key of the per-user settings store and
// reads and writes 32-bit numbers, booleans and strings. Relative key paths lie below
// "Software\Dizaviza\VuvuZU" of the user's root; a path that begins with '\' or '/' is taken from
// the root itself.
//
// Results: the read operations answer -1 for true, the writes and Open answer 1; false is 0.
// Nothing is logged; a failed open leaves the object without a key, and every later read or write
// answers false.
//
// Also here: LAutoCoInitialize and FindOwnConsoleWindow, which have nothing to do on this system.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

namespace plat {
class SettingsStore;
}

// The roots of the store. The classes root is kept in the user's root below "Software\Classes".
enum class LRegRoot : uint8_t { kCurrentUser, kLocalMachine, kClassesRoot };

class LRegKey {
 public:
  // The base of relative paths.
  static constexpr const char *kBasePath = "Software\\Dizaviza\\VuvuZU";

  LRegKey() = default;
  // Open(LRegRoot::kCurrentUser, path, writable).
  LRegKey(const char *path, bool writable);
  ~LRegKey() { Close(); }
  LRegKey(const LRegKey &) = delete;
  LRegKey &operator=(const LRegKey &) = delete;

  // Closes the key when open; the object may be opened again.
  void Close();
  // Opens the key, creating it (and the keys above it) when missing; the read-only machine root
  // opens existing keys only. A null or empty relative path opens the base itself; "\" alone
  // opens the root. A key opened without writable refuses writes. 1 or 0.
  [[nodiscard]] int32_t Open(LRegRoot root, const char *path, bool writable);
  bool IsOpen() const { return open_; }

  // Write a 4-byte number value (type dword); WriteBool stores 1 or 0. 1 or 0 (no key, opened
  // for reading, or the store refused).
  [[nodiscard]] int32_t WriteDword(const char *valueName, uint32_t value);
  [[nodiscard]] int32_t WriteInt(const char *valueName, int32_t value);
  [[nodiscard]] int32_t WriteBool(const char *valueName, bool value);

  // Read a value of exactly 4 bytes, whatever its type; any non-zero value reads as true for
  // ReadBool. -1, or 0 with out unchanged (no key, no such value, another size).
  [[nodiscard]] int32_t ReadDword(const char *valueName, uint32_t &out);
  [[nodiscard]] int32_t ReadInt(const char *valueName, int32_t &out);
  [[nodiscard]] int32_t ReadBool(const char *valueName, bool &out);
  // Reads a string value: its bytes up to a final terminator (a value of 0 or 1 byte is the empty
  // string; one stored without terminator is taken whole). -1, or 0 with out unchanged.
  [[nodiscard]] int32_t ReadString(const char *valueName, XAString &out);

  // The store every key uses; null restores plat::SettingsStore::Default(). For tests.
  static void SetStore(plat::SettingsStore *store);

 private:
  XAString path_;  // from the root of the store
  LRegRoot root_ = LRegRoot::kCurrentUser;
  bool open_ = false;
  bool writable_ = false;
};

// Kept for the worker tasks that start it: there is no COM apartment to set up here.
class LAutoCoInitialize {
 public:
  LAutoCoInitialize() = default;
  virtual ~LAutoCoInitialize() = default;
  LAutoCoInitialize(const LAutoCoInitialize &) = delete;
  LAutoCoInitialize &operator=(const LAutoCoInitialize &) = delete;

  bool IsStarted() const { return started_; }

 private:
  bool started_ = true;
};

// The window of the process's own console: a terminal has none that the program could own, so
// always null (callers fall back to their own owner window).
void *FindOwnConsoleWindow();
