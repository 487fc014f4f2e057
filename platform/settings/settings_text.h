// The in-memory key tree of the settings store and its text form (used by the store only).
//
// The text is REGEDIT4-like and plain ASCII:
//   REGEDIT4
//
//   [Software\Dizaviza\VuvuZU\Vedidoz converter DSP\Position]
//   "Left"=dword:0000000a
//   "Name"="abc\\def"            ; string: printable ASCII, \\ and \" escaped, one terminator
//   @=hex(1):e4,00               ; string holding other bytes; @ is the default (empty) name
//   "Raw"=hex:01,02
//   "Q"=hex(b):01,00,00,00,00,00,00,00
// Value names escape '\\', '"' and bytes outside 0x20..0x7e as \\, \" and \xHH. Key names
// escape '%' and bytes outside 0x20..0x7e as %HH. A key is written as its own section when it
// has values or no sub-keys (so that an empty key survives); keys above are implied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat::settings {

struct Value {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// How deep key paths go: a section below this depth is skipped when read, and a change that would
// make one is refused, so that no path can be deeper than the code that walks the tree expects.
inline constexpr size_t kMaxKeyDepth = 512;

class Key {
 public:
  std::string name;
  std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name

  Key() = default;
  // Takes the tree down level by level, never by recursion: a deep tree cannot overflow the stack.
  ~Key();
  Key(Key &&) noexcept = default;
  Key &operator=(Key &&) noexcept = default;
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;

  // The values in the order they were first written.
  const std::vector<Value> &Values() const { return values_; }
  Value *FindValue(std::string_view name);
  // The value of that name, added (empty, of type 0) when missing; may throw std::bad_alloc, and
  // leaves the key as it was when it does.
  Value &ValueOrNew(std::string_view name);
  // False when there is no value of that name.
  bool RemoveValue(std::string_view name);

  Key *FindSubkey(std::string_view name);
  // The sub-key of that name, created when missing (may throw std::bad_alloc).
  Key &SubkeyOrNew(std::string_view name);

 private:
  std::vector<Value> values_;
  std::unordered_map<std::string, size_t> valueIndex_;  // folded name -> position in values_
};

// The name with Windows-1252 letters folded to upper case, for comparisons without case.
std::string FoldName(std::string_view name);

// The key names of a path separated by '\', empty names skipped.
std::vector<std::string_view> SplitKeyPath(std::string_view path);

// The key at path below root, or null.
Key *FindKey(Key &root, std::string_view path);
// The key at path below root, created with the keys above it when missing; null when the path is
// deeper than kMaxKeyDepth.
Key *CreateKey(Key &root, std::string_view path);

// What a reading of a settings text left out: the text a change would write back holds less.
struct ParseReport {
  size_t skippedLines = 0;      // lines not read, or read into no key
  size_t firstSkippedLine = 0;  // the first of them, counted from 1
  bool cutInLine = false;       // the text ends inside a line (its last line has no line end)
  bool Whole() const { return skippedLines == 0 && !cutInLine; }
};

// Fills root (expected empty) from a settings text; lines that cannot be read are skipped, and so
// are sections deeper than kMaxKeyDepth with their values. Blank lines, comments and the
// "REGEDIT4" first line are no loss.
ParseReport ParseSettingsText(std::string_view text, Key &root);
// The text of a whole tree.
std::string FormatSettingsText(const Key &root);

}  // namespace plat::settings
