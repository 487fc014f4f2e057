#include "system/pathname.h"

#include <cstring>

#include "platform/posix/current_dir.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool BeginsWithTwoSeparators(const char *p, int n) {
  return n >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]);
}

// The last separator of a path for the directory and file-name operations: every '\', '/' or ':'
// counts, except that a path beginning with two separators must show two more ('\' or '/') before
// anything else counts. When it ends first the path is a UNC root or shorter.
struct LastSeparator {
  int position = -1;  // -1 when there is none
  bool uncRoot = false;
};

LastSeparator ScanLastSeparator(const char *p, int n) {
  LastSeparator result;
  int i = 0;
  if (BeginsWithTwoSeparators(p, n)) {
    result.position = 1;
    i = 2;
    for (int seen = 0; seen < 2; ++i) {
      if (i >= n) {
        result.uncRoot = true;
        return result;
      }
      if (IsPathSeparator(p[i])) {
        result.position = i;
        ++seen;
      }
    }
  }
  for (; i < n; ++i) {
    if (IsPathSeparator(p[i]) || p[i] == ':') result.position = i;
  }
  return result;
}

// The position after the first ':' when one comes before any separator, else -1.
int DriveEnd(const char *p, int n) {
  for (int i = 0; i < n && !IsPathSeparator(p[i]); ++i) {
    if (p[i] == ':') return i + 1;
  }
  return -1;
}

// From position i: the position of the next separator, or n.
int SkipName(const char *p, int n, int i) {
  while (i < n && !IsPathSeparator(p[i])) ++i;
  return i;
}

bool IsDspNameOrWildcard(char c) {
  return c == '?' || c == '*' || IsDspFileNameChar(static_cast<unsigned char>(c));
}

}  // namespace

bool IsDspFileNameChar(unsigned char c) noexcept {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()+,-;=[]^_{}~`@", c) != nullptr;
}

XAString XAString::GetDirectory() const noexcept {
  const LastSeparator last = ScanLastSeparator(Text(), length_);
  if (last.uncRoot) return *this;
  if (last.position < 0) return XAString();
  return Left(last.position + 1);
}

XAString XAString::GetFileName() const noexcept {
  const LastSeparator last = ScanLastSeparator(Text(), length_);
  if (last.uncRoot) return XAString();
  if (last.position < 0) return *this;
  return Mid(last.position + 1, length_);
}

XAString XAString::GetFileTitle() const noexcept {
  const XAString name = GetFileName();
  const char *p = name.Text();
  const int n = name.Length();
  int dot = n - 1;
  while (dot >= 0 && p[dot] != '.') --dot;
  if (dot < 0) return name;
  if (dot == n - 1) {
    // "." and ".." are names of their own; any other name loses only its final dot.
    if (name.EqualsText(".") || name.EqualsText("..")) return name;
    return name.Left(n - 1);
  }
  return name.Left(dot);
}

XAString XAString::GetExtension() const noexcept {
  const XAString name = GetFileName();
  const char *p = name.Text();
  int dot = name.Length() - 1;
  while (dot >= 0 && p[dot] != '.') --dot;
  if (dot < 0) return XAString();
  return name.Mid(dot + 1, name.Length());
}

XAString XAString::JoinPath(const char *name) const noexcept {
  if (!name) name = "";
  // A run of separators at the start of the name is reduced to its last one.
  while (IsPathSeparator(name[0]) && IsPathSeparator(name[1])) ++name;
  if (length_ <= 0) return XAString(name);
  if (!*name) return *this;
  const char *p = Text();
  const char last = p[length_ - 1];
  if (last == ':') return ConcatStringText(*this, name);
  if (IsPathSeparator(name[0])) {
    return ConcatStringText(*this, IsPathSeparator(last) ? name + 1 : name);
  }
  if (IsPathSeparator(last)) return ConcatStringText(*this, name);
  // Join with the kind of separator the directory already uses, so that local paths stay '/'
  // paths and controller paths stay '\' paths.
  char separator = '\\';
  for (int i = length_ - 1; i >= 0; --i) {
    if (IsPathSeparator(p[i])) {
      separator = p[i];
      break;
    }
  }
  const int nameLength = TextLength(name);
  XAString result;
  if (length_ > INT32_MAX - 2 - nameLength) return result;
  if (char *out = result.NewBuffer(length_ + 1 + nameLength)) {
    std::memcpy(out, p, static_cast<size_t>(length_));
    out[length_] = separator;
    std::memcpy(out + length_ + 1, name, static_cast<size_t>(nameLength));
  }
  return result;
}

XAString XAString::AppendExtension(const char *extension) const noexcept {
  if (!extension) return *this;
  while (*extension == '.') ++extension;
  if (!*extension) return *this;
  if (length_ > 0 && Text()[length_ - 1] == '.') return ConcatStringText(*this, extension);
  const int extensionLength = TextLength(extension);
  XAString result;
  if (length_ > INT32_MAX - 2 - extensionLength) return result;
  if (char *out = result.NewBuffer(length_ + 1 + extensionLength)) {
    std::memcpy(out, Text(), static_cast<size_t>(length_));
    out[length_] = '.';
    std::memcpy(out + length_ + 1, extension, static_cast<size_t>(extensionLength));
  }
  return result;
}

XAString XAString::StripTrailingSeparators() const noexcept {
  const char *p = Text();
  const int n = length_;
  int i = n;
  while (i > 0 && IsPathSeparator(p[i - 1])) --i;
  if (i == n) return *this;
  if (i == 0) return Left(1);
  // The end of the root, which keeps one separator.
  int rootEnd = 0;
  if (BeginsWithTwoSeparators(p, n)) {
    int seen = 0;
    int j = 2;
    for (; j < n; ++j) {
      if (IsPathSeparator(p[j]) && ++seen == 2) break;
    }
    if (j >= n) return Left(i + 1);
    rootEnd = j + 1;
  } else {
    const int drive = DriveEnd(p, n);
    if (drive > 0) rootEnd = drive;
  }
  return Left(rootEnd >= i ? i + 1 : i);
}

XAString XAString::GetRoot() const noexcept {
  const char *p = Text();
  const int n = length_;
  if (BeginsWithTwoSeparators(p, n)) {
    const int serverEnd = SkipName(p, n, 2);
    if (serverEnd == 2 || serverEnd >= n) return XAString();  // no server, or a server alone
    const int shareEnd = SkipName(p, n, serverEnd + 1);
    if (shareEnd == serverEnd + 1) return XAString();  // no share name
    return Left(shareEnd);
  }
  const int drive = DriveEnd(p, n);
  return drive > 0 ? Left(drive) : XAString();
}

XAString XAString::StripRoot() const noexcept {
  const char *p = Text();
  const int n = length_;
  if (BeginsWithTwoSeparators(p, n)) {
    // "\\server\share\rest": the second separator after the leading two ends the root.
    int seen = 0;
    for (int i = 2; i < n; ++i) {
      if (IsPathSeparator(p[i]) && ++seen == 2) return Mid(i + 1, n);
    }
    return XAString();
  }
  if (n > 0 && IsPathSeparator(p[0])) return Mid(1, n);
  int drive = DriveEnd(p, n);
  if (drive < 0) return *this;
  if (drive < n && IsPathSeparator(p[drive])) ++drive;
  return Mid(drive, n);
}

XAString XAString::SplitTrailingNumber(int32_t &number, int32_t &digits) const noexcept {
  const XAString title = GetFileTitle();
  const char *p = title.Text();
  const int n = title.Length();
  int runStart = n;
  while (runStart > 0 && IsDigit(p[runStart - 1])) --runStart;
  int nameEnd = runStart;
  if (runStart == n) {
    number = -1;
    digits = 0;
  } else {
    // At most the last nine digits make the number, so that it stays within 32 bits; zeros
    // directly in front of them belong to the run, any other digit to the name.
    int valueStart = n - 9 > runStart ? n - 9 : runStart;
    int32_t value = 0;
    for (int i = valueStart; i < n; ++i) value = value * 10 + (p[i] - '0');
    while (valueStart > runStart && p[valueStart - 1] == '0') --valueStart;
    number = value;
    digits = n - valueStart;
    nameEnd = valueStart;
  }
  while (nameEnd > 0 && (p[nameEnd - 1] == ' ' || p[nameEnd - 1] == '-' || p[nameEnd - 1] == '_')) {
    --nameEnd;
  }
  return nameEnd > 0 ? title.Left(nameEnd) : title;
}

int32_t XAString::CheckDspFileName() const noexcept {
  const char *p = Text();
  const int n = length_;
  if (n <= 0) return 0;
  int i = 0;
  const int drive = DriveEnd(p, n);
  if (drive > 0) {
    i = drive;
  } else if (BeginsWithTwoSeparators(p, n)) {
    // "//server/share": both names must be there.
    if (n == 2 || IsPathSeparator(p[2])) return kDspNameBadUncPrefix;
    const int serverEnd = SkipName(p, n, 2);
    if (serverEnd >= n) return kDspNameBadUncPrefix;
    if (serverEnd + 1 >= n || IsPathSeparator(p[serverEnd + 1])) return kDspNameBadUncPrefix;
    i = SkipName(p, n, serverEnd + 1);
  }
  for (bool first = true;; first = false) {
    const int nameStart = i;
    while (i < n && p[i] != '.' && !IsPathSeparator(p[i])) {
      if (!IsDspNameOrWildcard(p[i])) return kDspNameBadCharacter;
      ++i;
    }
    const int nameLength = i - nameStart;
    if (nameLength > 14) return kDspNameTooLong;
    if (i < n && p[i] == '.') {
      if (i + 1 < n && p[i + 1] == '.') {
        // Only ".." itself.
        if (nameLength != 0) return kDspNameBadCharacter;
        i += 2;
        if (i < n && !IsPathSeparator(p[i])) return kDspNameBadCharacter;
      } else {
        const int extensionStart = ++i;
        while (i < n && !IsPathSeparator(p[i])) {
          if (!IsDspNameOrWildcard(p[i])) return kDspNameBadCharacter;
          ++i;
        }
        if (i - extensionStart > 4) return kDspNameExtensionTooLong;
      }
    } else if (i < n && nameLength == 0 && !first) {
      return kDspNameEmptyPart;
    }
    if (i >= n) return 0;
    ++i;  // the separator; one at the very end is allowed
    if (i >= n) return 0;
  }
}

XAString XAString::GetFullPath() const noexcept {
  const char *p = Text();
  const int n = length_;
  // A drive or a network share has no meaning on this system.
  if (n <= 0 || DriveEnd(p, n) > 0 || BeginsWithTwoSeparators(p, n)) return XAString();
  char cwd[4096];
  int cwdLength = 0;
  if (!IsPathSeparator(p[0])) {
    cwdLength = plat::GetCurrentDirectoryName(cwd, sizeof cwd);
    if (cwdLength <= 0 || cwd[0] != '/') return XAString();
  }
  // The current directory, '/' and the name; normalised in place below (never longer).
  XAString work;
  if (n > INT32_MAX - 2 - cwdLength) return work;
  char *w = work.NewBuffer(cwdLength + 1 + n);
  if (!w) return work;
  std::memcpy(w, cwd, static_cast<size_t>(cwdLength));
  w[cwdLength] = '/';
  std::memcpy(w + cwdLength + 1, p, static_cast<size_t>(n));
  const int total = cwdLength + 1 + n;
  for (int i = 0; i < total; ++i) {
    if (w[i] == '\\') w[i] = '/';
  }
  // w[0] is '/'; out is the length of the normalised text "/a/b" written so far.
  int out = 1;
  for (int i = 0; i < total;) {
    while (i < total && w[i] == '/') ++i;
    const int start = i;
    while (i < total && w[i] != '/') ++i;
    const int segment = i - start;
    if (segment == 0 || (segment == 1 && w[start] == '.')) continue;
    if (segment == 2 && w[start] == '.' && w[start + 1] == '.') {
      while (out > 1 && w[out - 1] != '/') --out;
      if (out > 1) --out;
      continue;
    }
    if (out > 1) w[out++] = '/';
    std::memmove(w + out, w + start, static_cast<size_t>(segment));
    out += segment;
  }
  if (IsPathSeparator(p[n - 1]) && out > 1) w[out++] = '/';
  if (out > kMaxFullPathLength) return XAString();
  return work.Left(out);
}
