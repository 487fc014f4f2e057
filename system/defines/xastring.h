// The strings of the system: XAString (8-bit text, Windows-1252 inside the program or the
// controller character set at the controller boundary), XAFsName (the same, for file-system
// names) and XAWString (16-bit text), all built on shared reference-counted blocks, plus the plain
// text functions on zero-terminated texts.
//
// A string never changes a block that another string may share: every change builds a new block,
// so copies are pointer copies and a shared text can be read from any thread without a lock.
// Out of memory never throws: the string being built becomes the empty string.
// Null text pointers are accepted everywhere and count as empty texts.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "system/defines/amem.h"

// The block-handle part of XAString and XAWString: a shared block of characters of type Ch and
// the length. Copies share the block, moves take it over. Defined for char and char16_t only.
template <class Ch>
class XAStringBlock {
 public:
  XAStringBlock() noexcept = default;
  XAStringBlock(const XAStringBlock &other) noexcept;
  XAStringBlock(XAStringBlock &&other) noexcept;
  XAStringBlock &operator=(const XAStringBlock &other) noexcept {
    Assign(other);
    return *this;
  }
  XAStringBlock &operator=(XAStringBlock &&other) noexcept {
    MoveAssign(other);
    return *this;
  }
  ~XAStringBlock() = default;

  // Shares the other string's block (the new reference is added before the old one is dropped).
  void Assign(const XAStringBlock &other) noexcept;
  // Takes over the other string's block; the other string becomes empty.
  void MoveAssign(XAStringBlock &other) noexcept;

  int Length() const noexcept { return length_; }
  bool IsEmpty() const noexcept { return length_ <= 0; }

 protected:
  AMem<Ch> text_;       // length + 1 characters, the last one 0; null for the empty string
  int32_t length_ = 0;  // number of characters
};

extern template class XAStringBlock<char>;
extern template class XAStringBlock<char16_t>;

class XAString : public XAStringBlock<char> {
 public:
  // The empty string: no block, length 0.
  XAString() noexcept = default;
  // A copy of the zero-terminated text; a null or empty text (or no memory) gives the empty string.
  XAString(const char *text) noexcept;  // NOLINT: implicit on purpose, strings are made from texts.
  // At most n characters of the text, stopping early at its terminator.
  XAString(const char *text, int n) noexcept;
  XAString(const XAString &other) noexcept = default;
  XAString(XAString &&other) noexcept = default;
  XAString &operator=(const XAString &other) noexcept = default;
  XAString &operator=(XAString &&other) noexcept = default;
  XAString &operator=(const char *text) noexcept {
    AssignText(text);
    return *this;
  }
  ~XAString() = default;

  // Assigns a string built from the zero-terminated text.
  void AssignText(const char *text) noexcept;
  // Replaces the string by a new, unshared block of n characters terminated at n, whose other
  // contents are undefined, and returns it for writing. n <= 0 empties the string and returns
  // null; no memory empties the string and returns null.
  [[nodiscard]] char *NewBuffer(int n) noexcept;

  // The characters; a static empty text when the string is empty (never null).
  const char *Text() const noexcept { return length_ > 0 ? text_.Get() : ""; }

  // Equality with a zero-terminated text; a null text equals only the empty string.
  bool EqualsText(const char *text) const noexcept;
  bool NotEqualsText(const char *text) const noexcept { return !EqualsText(text); }
  // EqualNoCase of this string and the text.
  bool EqualsTextNoCase(const char *text) const noexcept;
  // The text contains '?' or '*'.
  bool HasWildcard() const noexcept;
  // Position of the first occurrence of what at or after start, or -1 (null or empty what,
  // start >= length, or none). A start <= 0 searches from the beginning.
  int Find(const char *what, int start = 0) const noexcept;
  // The same through the upper-case table.
  int FindNoCase(const char *what, int start = 0) const noexcept;

  // The string becomes the concatenation of itself and the operand.
  void Append(const XAString &other) noexcept;
  void AppendText(const char *text) noexcept;
  // The characters in [start, end), clamped to the string; the whole string comes back shared.
  XAString Mid(int start, int end) const noexcept;
  // The first n characters; n >= length gives the string itself, shared.
  XAString Left(int n) const noexcept;
  // Exactly n characters: padded with blanks on the right (left), or cut to the first (last) n.
  XAString PadRight(int n) const noexcept;
  XAString PadLeft(int n) const noexcept;
  // Every occurrence of what (left to right, without overlaps) replaced by the text by (a null by
  // removes them); a null or empty what gives the string itself, shared.
  XAString Replace(const char *what, const char *by) const noexcept;
  // The text of the system's own formatter (at most 255 characters); a null format gives the
  // empty string.
  static XAString Format(const char *format, ...) noexcept;
  static XAString FormatV(const char *format, va_list args) noexcept;

  // Controller character set conversions (raw sections 01 01 ... 01 02 pass unchanged). The
  // string itself comes back shared when no character would change.
  XAString ControllerToAnsi() const noexcept;
  XAString AnsiToController() const noexcept;

  // Path names. '\', '/' are separators everywhere; a drive colon ':' ends a component for the
  // directory, file-name, title and extension operations.
  // The path up to and including its last separator.
  XAString GetDirectory() const noexcept;
  // The characters after the last separator.
  XAString GetFileName() const noexcept;
  // The file name without its extension ("." and ".." stay whole).
  XAString GetFileTitle() const noexcept;
  // The characters after the last '.' of the file name, without the dot.
  XAString GetExtension() const noexcept;
  // This directory and the name joined with exactly one separator. The separator put in
  // between is the directory's own last separator, or '\' when it has none.
  XAString JoinPath(const char *name) const noexcept;
  // This string, one '.', and the extension without its leading dots.
  XAString AppendExtension(const char *extension) const noexcept;
  // The path without trailing separators, except where a root needs its separator.
  XAString StripTrailingSeparators() const noexcept;
  // The drive prefix ("C:"), the UNC root ("//srv/share") or the empty string.
  XAString GetRoot() const noexcept;
  // The path without its root: after one leading separator; after the share name of a UNC path
  // (empty when nothing follows it); after a drive's ':' and one separator behind it; otherwise
  // the whole path.
  XAString StripRoot() const noexcept;
  // The absolute path: the current directory and this name, normalised lexically ("." and ".."
  // resolved, separators made '/'), not checked for existence. Empty when the name is empty, has
  // a drive or UNC root (no meaning on this system), or the result exceeds 1020 characters.
  XAString GetFullPath() const noexcept;
  // The file title split into its name part and the trailing decimal number (number -1 and
  // digits 0 when the title does not end in a digit).
  XAString SplitTrailingNumber(int32_t &number, int32_t &digits) const noexcept;
  // 0 when the path satisfies the controllers' file-name rules, else a negative code (-102 bad
  // UNC prefix, -132 name too long, -133 extension too long, -135 bad character or dot, -136
  // empty part).
  [[nodiscard]] int32_t CheckDspFileName() const noexcept;

 private:
  friend XAString ConcatStrings(const XAString &a, const XAString &b) noexcept;
  friend XAString ConcatStringText(const XAString &a, const char *t) noexcept;
  friend XAString ConcatTextString(const char *t, const XAString &b) noexcept;
};

// The type of file-system names. Every XAString operation applies.
class XAFsName : public XAString {
 public:
  using XAString::XAString;
  XAFsName() noexcept = default;
  XAFsName(const XAString &other) noexcept : XAString(other) {}  // NOLINT: same string
  XAFsName &operator=(const XAString &other) noexcept {
    Assign(other);
    return *this;
  }
};

// Concatenations. An empty operand gives the other operand (shared when it is a string).
XAString ConcatStrings(const XAString &a, const XAString &b) noexcept;
XAString ConcatStringText(const XAString &a, const char *t) noexcept;
XAString ConcatTextString(const char *t, const XAString &b) noexcept;

// 16-bit string with the same layout and rules as XAString, in 16-bit units.
class XAWString : public XAStringBlock<char16_t> {
 public:
  XAWString() noexcept = default;
  // A copy of the zero-terminated 16-bit text; null, empty or no memory gives the empty string.
  XAWString(const char16_t *text) noexcept;  // NOLINT: implicit on purpose
  XAWString(const XAWString &other) noexcept = default;
  XAWString(XAWString &&other) noexcept = default;
  XAWString &operator=(const XAWString &other) noexcept = default;
  XAWString &operator=(XAWString &&other) noexcept = default;
  ~XAWString() = default;

  void AssignText(const char16_t *text) noexcept;
  // As XAString::NewBuffer, in 16-bit units.
  [[nodiscard]] char16_t *NewBuffer(int n) noexcept;
  // Replaces the string by a new block of n units (n - 1 text units and the terminator, which is
  // written); the length becomes n - 1. n <= 0 or no memory empties the string and gives null.
  [[nodiscard]] char16_t *AllocBlock(int n) noexcept;

  const char16_t *Text() const noexcept { return length_ > 0 ? text_.Get() : u""; }
  bool EqualsText(const char16_t *text) const noexcept;
};

// The number of units before the terminator; 0 for null.
int WideTextLength(const char16_t *text) noexcept;

// Plain text functions. Where null counts as empty, a null pointer is never dereferenced.
// The length; 0 for null.
int TextLength(const char *text) noexcept;
// Byte-wise equality.
bool StringsEqual(const char *a, const char *b) noexcept;
// Equality after mapping every byte through the upper-case table.
bool EqualNoCase(const char *a, const char *b) noexcept;
// -1, 0 or 1: the upper-case-mapped bytes compared as unsigned values. A null a gives -1 unless
// b is null too (0); a null b gives 1.
int CompareNoCase(const char *a, const char *b) noexcept;
// -1, 0 or 1: the natural order of file names (case-insensitive, digit runs compared by value and
// then by length, segments marked "#u_" on both sides compared plainly); null rules as above.
int NaturalCompareNoCase(const char *a, const char *b) noexcept;
// The text begins with "#u_" (either case of u); false for null.
bool HasPlainSortPrefix(const char *text) noexcept;
// Copies at most n characters of the source (stopping at its terminator) and always terminates
// the buffer, which must hold n + 1 bytes. Nothing when the buffer is null.
void CopyStringBounded(const char *source, int n, char *buffer) noexcept;
// Copies the whole source with its terminator. Nothing when the buffer is null.
void CopyStringToBuffer(const char *source, char *buffer) noexcept;
// A copy in a fresh allocation of (length rounded down to a multiple of 4) + 4 bytes; null for a
// null source or when memory runs out. Free it with FreeText.
[[nodiscard]] char *DuplicateText(const char *source) noexcept;
void FreeText(char *text) noexcept;

// ---- Strings as array elements ------------------------------------------------------------------

// Element destructor of blocks of strings: releases the strings from the last to the first.
void DestroyStrings(void *first, int32_t count) noexcept;
// Initialisation of a fresh block of strings: every element the empty string (all words zero).
void ZeroFillElements(XAString *first, int32_t n) noexcept;
// Assign n strings from src to dst, first to last (forward) or last to first (backward); each
// assignment adds the new reference before it drops the old one.
void AssignStrings(XAString *dst, const XAString *src, int32_t n) noexcept;
void AssignStringsBackward(XAString *dst, const XAString *src, int32_t n) noexcept;

template <>
struct AMemElementTraits<XAString> {
  static constexpr AMemElementDestructor destroy = &DestroyStrings;
  static void Construct(XAString *first, int32_t n) noexcept { ZeroFillElements(first, n); }
};

// The arrays' element copy rule (system/defines/harray.h), declared here so that it is in place
// wherever an array of strings can be made.
template <class T>
struct HArrayElementTraits;
template <>
struct HArrayElementTraits<XAString> {
  static void AssignForward(XAString *dst, const XAString *src, int32_t n) noexcept {
    AssignStrings(dst, src, n);
  }
  static void AssignBackward(XAString *dst, const XAString *src, int32_t n) noexcept {
    AssignStringsBackward(dst, src, n);
  }
};
