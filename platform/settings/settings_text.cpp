/*
 * Turns a settings text into a tree of keys and back, and holds the tree operations that both
 * directions rest on. Reading goes line by line: a section line finds or creates the current key,
 * and the value lines after it are parsed by a line cursor and stored in that key. Writing walks
 * the tree and escapes what the reader would take for syntax, so that names, types and bytes
 * survive the round trip. Lookups use names folded to upper case, while the spelling stored first
 * is the one written.
 */
#include "platform/settings/settings_text.h"

#include <new>
#include <optional>

namespace plat::settings {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Capitals lie 0x20 below their small letters in the main range, so e4 becomes c4. Two bytes there
// must be kept apart: F7 is no letter, and FF less 0x20 would give DF, a different letter.
uint8_t FoldByte(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  // Windows-1252: the accented small letters 0xE0..0xFE (without the division sign) and the
  // four small letters whose capitals lie in 0x80..0x9F.
  if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return static_cast<uint8_t>(c - 0x20);
  switch (c) {
    case 0x9A:
      return 0x8A;  // s caron
    case 0x9C:
      return 0x8C;  // oe
    case 0x9E:
      return 0x8E;  // z caron
    case 0xFF:
      return 0x9F;  // y diaeresis
    default:
      return c;
  }
}

bool IsPrintableAscii(uint8_t c) {
  return c >= 0x20 && c <= 0x7e;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexByte(std::string &out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

// ---- writing ------------------------------------------------------------------------------------

void AppendKeyName(std::string &out, std::string_view name) {
  for (char ch : name) {
    auto c = static_cast<uint8_t>(ch);
    // '%' is escaped as well, since the reader takes it for the start of an escape: a key named
    // 50% is written as 50%25. A ']' can stay, because only the last bracket of the line closes
    // the section.
    if (IsPrintableAscii(c) && c != '%') {
      out += ch;
    } else {
      out += '%';
      AppendHexByte(out, c);
    }
  }
}

void AppendQuoted(std::string &out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (IsPrintableAscii(c)) {
      out += ch;
    } else {
      // The reader takes exactly two digits after \x, so a digit of the text that follows is not
      // swallowed: the bytes e4 31 give \xe41.
      out += "\\x";
      AppendHexByte(out, c);
    }
  }
  out += '"';
}

// A string value is written as text when that reads back to the same bytes and stays readable:
// printable ASCII followed by exactly one terminator.
bool IsPlainString(const std::vector<uint8_t> &data) {
  // Reading text back adds exactly one zero, so data without a terminator, or with a second zero
  // before it, has to go out as hex bytes.
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (!IsPrintableAscii(data[i])) return false;
  }
  return true;
}

void AppendValue(std::string &out, const Value &v) {
  if (v.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, v.name);
  }
  out += '=';
  // The dword form stands for exactly four bytes; type 4 with any other length goes out as hex(4):
  // and keeps its bytes. The data is little-endian, so walking it from the end prints the number
  // in reading order: 0a 00 00 00 becomes 0000000a.
  if (v.type == 4 && v.data.size() == 4) {
    out += "dword:";
    for (int i = 3; i >= 0; --i) AppendHexByte(out, v.data[i]);
  } else if (v.type == 1 && IsPlainString(v.data)) {
    AppendQuoted(
        out, std::string_view(reinterpret_cast<const char *>(v.data.data()), v.data.size() - 1));
  } else {
    if (v.type == 3) {
      out += "hex:";
    } else {
      out += "hex(";
      char digits[9];
      int n = 0;
      uint32_t t = v.type;
      do {
        digits[n++] = kHexDigits[t & 15];
        t >>= 4;
      } while (t != 0);
      while (n > 0) out += digits[--n];
      out += "):";
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      if (i != 0) out += ',';
      AppendHexByte(out, v.data[i]);
    }
  }
  out += '\n';
}

// A key's own section: written when it has values or no sub-keys (so that an empty key survives).
void AppendSection(std::string &out, const Key &key, const std::string &path, bool isRoot) {
  // A key with only sub-keys needs no section, because their paths bring it back on reading. The
  // root exists without one; if it has values, its section is [] with an empty path.
  if (key.Values().empty() && (!key.subkeys.empty() || isRoot)) return;
  out += '\n';
  out += '[';
  out += path;
  out += "]\n";
  for (const Value &v : key.Values()) AppendValue(out, v);
}

// Every key's section, each before its sub-keys, walked with a stack of our own.
void AppendTree(std::string &out, const Key &root) {
  struct Level {
    const Key *key;
    std::map<std::string, std::unique_ptr<Key>>::const_iterator next;
    size_t pathLength;  // of the key's own path
  };
  std::string path;
  AppendSection(out, root, path, true);
  std::vector<Level> stack{{&root, root.subkeys.begin(), 0}};
  while (!stack.empty()) {
    Level &level = stack.back();
    if (level.next == level.key->subkeys.end()) {
      stack.pop_back();
      continue;
    }
    // The iterator moves on before push_back below, which may move the stack's storage and leave
    // level dangling.
    const Key &sub = *(level.next++)->second;
    // One buffer serves all paths. Cutting it to this level's length drops what a finished sub-key
    // left behind: after A and A\B, coming back to the root cuts to 0 and the next key starts
    // afresh as C.
    path.resize(level.pathLength);
    if (stack.size() > 1) path += '\\';
    AppendKeyName(path, sub.name);
    AppendSection(out, sub, path, false);
    stack.push_back({&sub, sub.subkeys.begin(), path.size()});
  }
}

// ---- reading ------------------------------------------------------------------------------------

// A cursor over one line.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : s_(line) {}

  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Take(char c) {
    if (AtEnd() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool TakeWord(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void SkipBlanks() {
    while (!AtEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // Only blanks or a comment remain.
  bool AtLineEnd() {
    SkipBlanks();
    return AtEnd() || Peek() == ';';
  }

  // A quoted text with \\, \" and \xHH escapes; the opening quote is next.
  std::optional<std::string> Quoted() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (!AtEnd()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) return std::nullopt;
      char e = s_[pos_++];
      if (e == '\\' || e == '"') {
        out += e;
      } else if (e == 'x' && pos_ + 2 <= s_.size() && HexValue(s_[pos_]) >= 0 &&
                 HexValue(s_[pos_ + 1]) >= 0) {
        out += static_cast<char>(HexValue(s_[pos_]) << 4 | HexValue(s_[pos_ + 1]));
        pos_ += 2;
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote
  }

  // 1 to maxDigits hexadecimal digits.
  std::optional<uint32_t> HexNumber(int maxDigits) {
    uint32_t v = 0;
    int n = 0;
    while (n < maxDigits && HexValue(Peek()) >= 0) {
      v = v << 4 | static_cast<uint32_t>(HexValue(s_[pos_++]));
      ++n;
    }
    // A digit left over after maxDigits makes the number malformed instead of being cut off: with
    // a limit of 2, 123 is refused rather than read as 12.
    if (n == 0 || HexValue(Peek()) >= 0) return std::nullopt;
    return v;
  }

  // Comma-separated bytes of one or two hexadecimal digits, possibly none.
  std::optional<std::vector<uint8_t>> HexBytes() {
    std::vector<uint8_t> out;
    if (AtLineEnd()) return out;
    for (;;) {
      SkipBlanks();
      std::optional<uint32_t> b = HexNumber(2);
      if (!b) return std::nullopt;
      out.push_back(static_cast<uint8_t>(*b));
      SkipBlanks();
      if (!Take(',')) return out;
    }
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Decodes a section's key path; false when a name is malformed.
bool DecodeKeyPath(std::string_view raw, std::string &path) {
  path.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '%') {
      path += c;
      continue;
    }
    if (i + 2 >= raw.size()) return false;
    int hi = HexValue(raw[i + 1]);
    int lo = HexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    char decoded = static_cast<char>(hi << 4 | lo);
    if (decoded == '\\') return false;  // cannot be part of a key name
    path += decoded;
    i += 2;
  }
  return true;
}

// Builds the value apart from the tree and returns it only when the whole line has been read, so a
// malformed tail never leaves half a value in a key. A quoted empty name gives the same default
// value as @.
std::optional<Value> ParseValueLine(LineReader &r) {
  Value v;
  if (!r.Take('@')) {
    std::optional<std::string> name = r.Quoted();
    if (!name) return std::nullopt;
    v.name = std::move(*name);
  }
  r.SkipBlanks();
  if (!r.Take('=')) return std::nullopt;
  r.SkipBlanks();
  if (r.Peek() == '"') {
    std::optional<std::string> text = r.Quoted();
    if (!text) return std::nullopt;
    v.type = 1;
    v.data.assign(text->begin(), text->end());
    v.data.push_back(0);
  } else if (r.TakeWord("dword:")) {
    std::optional<uint32_t> n = r.HexNumber(8);
    if (!n) return std::nullopt;
    v.type = 4;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(*n >> (8 * i)));
  } else if (r.TakeWord("hex")) {
    v.type = 3;
    if (r.Take('(')) {
      std::optional<uint32_t> type = r.HexNumber(8);
      if (!type || !r.Take(')')) return std::nullopt;
      v.type = *type;
    }
    if (!r.Take(':')) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = r.HexBytes();
    if (!bytes) return std::nullopt;
    v.data = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  if (!r.AtLineEnd()) return std::nullopt;
  return v;
}

// A second line for the same name replaces type and bytes but keeps the position and spelling of
// the first.
void SetValue(Key &key, Value &&v) {
  Value &slot = key.ValueOrNew(v.name);
  slot.type = v.type;
  slot.data = std::move(v.data);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char &c : out) c = static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
  return out;
}

Key::~Key() {
  // Each key taken off is emptied of its sub-keys first, so its own destruction goes no deeper.
  std::vector<std::unique_ptr<Key>> pending;
  auto takeSubkeys = [&pending](Key &key) {
    for (auto &entry : key.subkeys) {
      try {
        pending.push_back(std::move(entry.second));
      } catch (const std::bad_alloc &) {
        entry.second.reset();  // no memory for the list: this branch goes by recursion
      }
    }
    key.subkeys.clear();
  };
  takeSubkeys(*this);
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    takeSubkeys(*key);
  }
}

Value *Key::FindValue(std::string_view name) {
  auto it = valueIndex_.find(FoldName(name));
  return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

Value &Key::ValueOrNew(std::string_view name) {
  std::string folded = FoldName(name);
  auto it = valueIndex_.find(folded);
  if (it != valueIndex_.end()) return values_[it->second];
  values_.push_back(Value{std::string(name), 0, {}});
  try {
    valueIndex_.emplace(std::move(folded), values_.size() - 1);
  } catch (...) {
    // Both containers must agree: without its index entry the new value would be written out but
    // never found by name.
    values_.pop_back();
    throw;
  }
  return values_.back();
}

bool Key::RemoveValue(std::string_view name) {
  auto it = valueIndex_.find(FoldName(name));
  if (it == valueIndex_.end()) return false;
  const size_t at = it->second;
  valueIndex_.erase(it);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
  // The values behind the gap have moved down by one, so their stored positions follow: once
  // position 1 of 0, 1, 2 is removed, the entry holding 2 must hold 1.
  for (auto &entry : valueIndex_) {
    if (entry.second > at) --entry.second;
  }
  return true;
}

Key *Key::FindSubkey(std::string_view name) {
  auto it = subkeys.find(FoldName(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

Key &Key::SubkeyOrNew(std::string_view name) {
  // For a new name operator[] puts in an empty pointer, which is how a missing sub-key is
  // recognised. Another spelling that folds to the same entry leaves the stored name alone.
  std::unique_ptr<Key> &slot = subkeys[FoldName(name)];
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = std::string(name);
  }
  return *slot;
}

std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

Key *FindKey(Key &root, std::string_view path) {
  Key *key = &root;
  for (std::string_view name : SplitKeyPath(path)) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

Key *CreateKey(Key &root, std::string_view path) {
  const std::vector<std::string_view> names = SplitKeyPath(path);
  // The depth is checked before the first sub-key is made, so a refused path leaves the tree as it
  // was.
  if (names.size() > kMaxKeyDepth) return nullptr;
  Key *key = &root;
  for (std::string_view name : names) key = &key->SubkeyOrNew(name);
  return key;
}

ParseReport ParseSettingsText(std::string_view text, Key &root) {
  ParseReport report;
  // A cut line may still parse: dword:0000000a cut to dword:0000 reads as 0. The missing line end
  // is therefore reported apart from the skipped lines.
  report.cutInLine = !text.empty() && text.back() != '\n';
  Key *current = nullptr;  // null while inside a section that could not be read
  std::string path;
  size_t start = 0;
  size_t number = 0;
  const auto skip = [&report, &number] {
    if (report.skippedLines++ == 0) report.firstSkippedLine = number;
  };
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == ';' || (number == 1 && line == "REGEDIT4")) continue;
    if (line.front() == '[') {
      // Cleared first, so that values under a section that fails are counted as skipped instead of
      // landing in the key before it. A section that occurs twice finds its key again, and the
      // values are merged.
      current = nullptr;
      if (line.size() >= 2 && line.back() == ']' &&
          DecodeKeyPath(line.substr(1, line.size() - 2), path)) {
        current = CreateKey(root, path);
      }
      if (!current) skip();
      continue;
    }
    if (!current || (line.front() != '"' && line.front() != '@')) {
      skip();
      continue;
    }
    LineReader reader(line);
    if (std::optional<Value> v = ParseValueLine(reader)) {
      SetValue(*current, std::move(*v));
    } else {
      skip();
    }
  }
  return report;
}

// The last line ends in a line feed too, so reading the result back does not report a cut line.
std::string FormatSettingsText(const Key &root) {
  std::string out = "REGEDIT4\n";
  AppendTree(out, root);
  return out;
}

}  // namespace plat::settings
