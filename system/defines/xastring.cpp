/*
 * Builds, searches, compares and joins the shared strings, and works on plain zero-terminated
 * texts. New characters enter a string through NewBuffer (or AllocBlock for 16-bit units), which
 * gives up the old text, writes the terminator and sets the length once memory is there; the
 * caller must then fill the characters before the string is shared. Operations that change a
 * string finish a second string first and take it over with MoveAssign. The case-blind functions
 * read one table through CaseTable, which fills it on first need. The functions at the end
 * destroy, construct and assign strings as array elements.
 */
#include "system/defines/xastring.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/format.h"
#include "system/textutil.h"

namespace {

constexpr int kMaxLength = INT32_MAX - 1;  // a block also holds the terminator

// The upper-case table, filled first when a comparison runs before the static initialisers.
const unsigned char *CaseTable() noexcept {
  if (!CaseTablesReady()) InitCaseTables();
  return UpperCaseTable.data();
}

bool IsDigit(unsigned char c) noexcept {
  return c >= '0' && c <= '9';
}

// A new string of la + lb characters: a's and then b's. Empty when memory runs out.
XAString Joined(const char *a, int la, const char *b, int lb) noexcept {
  XAString result;
  // Subtracting on the right keeps the test from overflowing, as la + lb may not fit an int.
  // Callers pass two lengths above zero.
  if (la > kMaxLength - lb) return result;
  char *p = result.NewBuffer(la + lb);
  if (p) {
    std::memcpy(p, a, static_cast<size_t>(la));
    std::memcpy(p + la, b, static_cast<size_t>(lb));
  }
  return result;
}

// Tries each position i and counts matching bytes in k; k == n is a hit. As n must fit in length -
// start, i + k stays below length. Searching "abcab" for "ab" from 1 fails at 1 and 2 and gives 3.
int FindIn(const char *text, int length, const char *what, int start, bool noCase) noexcept {
  if (!what || !*what || start >= length) return -1;
  if (start < 0) start = 0;
  const int n = TextLength(what);
  if (n > length - start) return -1;
  const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *w = reinterpret_cast<const unsigned char *>(what);
  const unsigned char *up = noCase ? CaseTable() : nullptr;
  for (int i = start; i <= length - n; ++i) {
    int k = 0;
    if (up) {
      while (k < n && up[t[i + k]] == up[w[k]]) ++k;
    } else {
      while (k < n && t[i + k] == w[k]) ++k;
    }
    if (k == n) return i;
  }
  return -1;
}

}  // namespace

// ---- XAStringBlock ------------------------------------------------------------------------------

template <class Ch>
XAStringBlock<Ch>::XAStringBlock(const XAStringBlock &other) noexcept {
  Assign(other);
}

template <class Ch>
XAStringBlock<Ch>::XAStringBlock(XAStringBlock &&other) noexcept {
  MoveAssign(other);
}

template <class Ch>
void XAStringBlock<Ch>::Assign(const XAStringBlock &other) noexcept {
  text_.Assign(other.text_);
  length_ = other.length_;
}

template <class Ch>
void XAStringBlock<Ch>::MoveAssign(XAStringBlock &other) noexcept {
  // Without this test a self-move would end by setting its own length to 0.
  if (&other == this) return;
  const int32_t length = other.length_;
  text_.MoveAssign(other.text_);
  length_ = length;
  other.length_ = 0;
}

// The member bodies above are not in the header, so other units link to these two instantiations;
// another character type would need its own line here.
template class XAStringBlock<char>;
template class XAStringBlock<char16_t>;

// ---- XAString -----------------------------------------------------------------------------------

XAString::XAString(const char *text) noexcept {
  const int n = TextLength(text);
  if (n <= 0) return;
  if (char *p = NewBuffer(n)) std::memcpy(p, text, static_cast<size_t>(n));
}

XAString::XAString(const char *text, int n) noexcept {
  if (!text || n <= 0) return;
  // Reads at most n bytes, so the text needs no terminator within them. Mid relies on this to copy
  // from the middle of a block; a zero inside the range ends the copy early.
  const int count = static_cast<int>(strnlen(text, static_cast<size_t>(n)));
  if (count <= 0) return;
  if (char *p = NewBuffer(count)) std::memcpy(p, text, static_cast<size_t>(count));
}

void XAString::AssignText(const char *text) noexcept {
  // The copy is complete before the old block is let go, so text may point into this string.
  XAString made(text);
  MoveAssign(made);
}

char *XAString::NewBuffer(int n) noexcept {
  // With the length at 0 first, a failing exit leaves a string that reads as empty, since Text
  // looks at the length before the block.
  length_ = 0;
  if (n <= 0 || n > kMaxLength) {
    text_.Reset();
    return nullptr;
  }
  char *p = text_.AllocPlain(n + 1);
  if (!p) return nullptr;
  p[n] = 0;
  length_ = n;
  return p;
}

bool XAString::EqualsText(const char *text) const noexcept {
  const int n = TextLength(text);
  if (n != (length_ > 0 ? length_ : 0)) return false;
  // At length 0 the comparison is skipped: the string may have no block and text may be null.
  return n == 0 || std::memcmp(text_.Get(), text, static_cast<size_t>(n)) == 0;
}

bool XAString::EqualsTextNoCase(const char *text) const noexcept {
  return EqualNoCase(Text(), text);
}

bool XAString::HasWildcard() const noexcept {
  const char *t = Text();
  for (int i = 0; i < length_; ++i) {
    if (t[i] == '?' || t[i] == '*') return true;
  }
  return false;
}

int XAString::Find(const char *what, int start) const noexcept {
  return FindIn(Text(), length_, what, start, false);
}

int XAString::FindNoCase(const char *what, int start) const noexcept {
  return FindIn(Text(), length_, what, start, true);
}

void XAString::Append(const XAString &other) noexcept {
  // Joining into a separate string lets the operand be this same string. If the join fails for
  // memory or length, the result is empty and so the old text is lost too.
  XAString joined = ConcatStrings(*this, other);
  MoveAssign(joined);
}

void XAString::AppendText(const char *text) noexcept {
  XAString joined = ConcatStringText(*this, text);
  MoveAssign(joined);
}

// Clamps first, then tests for an empty range: on "abcdef", (2, 4) gives "cd", (-3, 2) gives "ab"
// and (4, 2) gives the empty string.
XAString XAString::Mid(int start, int end) const noexcept {
  if (start < 0) start = 0;
  if (end > length_) end = length_;
  if (start >= length_ || start >= end) return XAString();
  if (start == 0 && end == length_) return *this;
  return XAString(text_.Get() + start, end - start);
}

XAString XAString::Left(int n) const noexcept {
  return Mid(0, n);
}

XAString XAString::PadRight(int n) const noexcept {
  if (n <= 0) return XAString();
  if (length_ >= n) return Left(n);
  XAString result;
  if (char *p = result.NewBuffer(n)) {
    std::memcpy(p, Text(), static_cast<size_t>(length_));
    std::memset(p + length_, ' ', static_cast<size_t>(n - length_));
  }
  return result;
}

// Cuts from the front, so the last characters survive: "12345" to 3 gives "345", while "42" to 5
// gives three blanks and "42".
XAString XAString::PadLeft(int n) const noexcept {
  if (n <= 0) return XAString();
  if (length_ >= n) return Mid(length_ - n, length_);
  XAString result;
  if (char *p = result.NewBuffer(n)) {
    std::memset(p, ' ', static_cast<size_t>(n - length_));
    std::memcpy(p + (n - length_), Text(), static_cast<size_t>(length_));
  }
  return result;
}

XAString XAString::Replace(const char *what, const char *by) const noexcept {
  if (!what || !*what) return *this;
  const int whatLength = TextLength(what);
  const int byLength = TextLength(by);
  // First pass: the occurrences and the length of the result.
  int count = 0;
  for (int at = Find(what, 0); at >= 0; at = Find(what, at + whatLength)) ++count;
  if (count == 0) return *this;
  // Computed in 64 bits because many hits can pass the int range. "a.b.c" with "." replaced by
  // "--" has 2 hits: 5 + 2 * (2 - 1) = 7.
  const int64_t total =
      static_cast<int64_t>(length_) + static_cast<int64_t>(count) * (byLength - whatLength);
  if (total > kMaxLength) return XAString();
  XAString result;
  // Reached when the hits cover the whole string and nothing replaces them; NewBuffer would give
  // null here.
  if (total <= 0) return result;
  char *out = result.NewBuffer(static_cast<int>(total));
  if (!out) return result;
  const char *src = Text();
  int pos = 0;
  // Must find the same hits as the counting pass, stepping by whatLength, because the block holds
  // exactly total characters. Each round copies the gap before the hit and then the replacement.
  for (int at = Find(what, 0); at >= 0; at = Find(what, pos)) {
    std::memcpy(out, src + pos, static_cast<size_t>(at - pos));
    out += at - pos;
    if (byLength > 0) std::memcpy(out, by, static_cast<size_t>(byLength));
    out += byLength;
    pos = at + whatLength;
  }
  std::memcpy(out, src + pos, static_cast<size_t>(length_ - pos));
  return result;
}

XAString XAString::Format(const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  XAString result = FormatV(format, args);
  va_end(args);
  return result;
}

XAString XAString::FormatV(const char *format, va_list args) noexcept {
  if (!format) return XAString();
  char buffer[256];
  buffer[0] = 0;
  FormatAppendV(format, buffer, args);
  buffer[255] = 0;
  return XAString(buffer);
}

XAString ConcatStrings(const XAString &a, const XAString &b) noexcept {
  if (b.length_ <= 0) return a;
  if (a.length_ <= 0) return b;
  return Joined(a.Text(), a.length_, b.Text(), b.length_);
}

XAString ConcatStringText(const XAString &a, const char *t) noexcept {
  const int n = TextLength(t);
  if (n <= 0) return a;
  if (a.length_ <= 0) return XAString(t);
  return Joined(a.Text(), a.length_, t, n);
}

XAString ConcatTextString(const char *t, const XAString &b) noexcept {
  const int n = TextLength(t);
  if (n <= 0) return b;
  if (b.length_ <= 0) return XAString(t);
  return Joined(t, n, b.Text(), b.length_);
}

// ---- XAWString ----------------------------------------------------------------------------------

XAWString::XAWString(const char16_t *text) noexcept {
  const int n = WideTextLength(text);
  if (n <= 0) return;
  if (char16_t *p = NewBuffer(n)) std::memcpy(p, text, static_cast<size_t>(n) * sizeof(char16_t));
}

void XAWString::AssignText(const char16_t *text) noexcept {
  XAWString made(text);
  MoveAssign(made);
}

char16_t *XAWString::NewBuffer(int n) noexcept {
  // The limit is halved so that the byte count, two per unit, still fits an int in AllocBlock.
  if (n <= 0 || n > kMaxLength / 2) {
    length_ = 0;
    text_.Reset();
    return nullptr;
  }
  return AllocBlock(n + 1);
}

char16_t *XAWString::AllocBlock(int n) noexcept {
  length_ = 0;
  // Here n includes the terminator, so n = 1 would hold no text; it ends as the empty string
  // without a block.
  if (n <= 1 || n > kMaxLength / 2) {
    text_.Reset();
    return nullptr;
  }
  char16_t *p = text_.Alloc(n * static_cast<int>(sizeof(char16_t)), DestroyPodArray, n);
  if (!p) return nullptr;
  p[n - 1] = 0;
  length_ = n - 1;
  return p;
}

bool XAWString::EqualsText(const char16_t *text) const noexcept {
  const int n = WideTextLength(text);
  if (n != (length_ > 0 ? length_ : 0)) return false;
  return n == 0 || std::memcmp(text_.Get(), text, static_cast<size_t>(n) * sizeof(char16_t)) == 0;
}

int WideTextLength(const char16_t *text) noexcept {
  if (!text) return 0;
  const char16_t *p = text;
  while (*p && p - text < kMaxLength) ++p;
  return static_cast<int>(p - text);
}

// ---- Plain text functions -----------------------------------------------------------------------

int TextLength(const char *text) noexcept {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  return n > static_cast<size_t>(kMaxLength) ? kMaxLength : static_cast<int>(n);
}

bool StringsEqual(const char *a, const char *b) noexcept {
  return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool EqualNoCase(const char *a, const char *b) noexcept {
  if (!a) a = "";
  if (!b) b = "";
  if (!*a && !*b) return true;
  const unsigned char *up = CaseTable();
  const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
  for (;; ++pa, ++pb) {
    if (up[*pa] != up[*pb]) return false;
    if (!*pa) return true;
  }
}

// Unlike in EqualNoCase, null is not the same as an empty text here: null against "" gives -1.
int CompareNoCase(const char *a, const char *b) noexcept {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  const unsigned char *up = CaseTable();
  const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
  for (;; ++pa, ++pb) {
    const unsigned char ca = up[*pa], cb = up[*pb];
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

// The tests run left to right and stop at the first mismatch, so a text shorter than three
// characters is not read past its terminator.
bool HasPlainSortPrefix(const char *text) noexcept {
  return text && text[0] == '#' && (text[1] == 'u' || text[1] == 'U') && text[2] == '_';
}

// Walks both texts in step, taking a digit run as one unit when both sides have one: "a2" comes
// before "a10" since 2 < 10, and "a2" before "a02" since the values tie and the shorter run wins.
int NaturalCompareNoCase(const char *a, const char *b) noexcept {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (HasPlainSortPrefix(a) && HasPlainSortPrefix(b)) return CompareNoCase(a, b);
  const unsigned char *up = CaseTable();
  const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
  for (;;) {
    unsigned char ca = up[*pa++];
    unsigned char cb = up[*pb++];
    if (IsDigit(ca) && IsDigit(cb)) {
      // Whole digit runs: by value (wrapping, as the stored lists were sorted), then shorter first.
      uint32_t va = ca - '0', vb = cb - '0';
      int na = 1, nb = 1;
      // The value wraps at 32 bits: "4294967296" becomes 0 and sorts before "1". Changing this
      // would change the order of lists already sorted.
      for (; IsDigit(*pa); ++pa, ++na) va = va * 10u + static_cast<uint32_t>(*pa - '0');
      for (; IsDigit(*pb); ++pb, ++nb) vb = vb * 10u + static_cast<uint32_t>(*pb - '0');
      if (va != vb) return va < vb ? -1 : 1;
      if (na != nb) return na < nb ? -1 : 1;
      // The runs tied, so the character behind them is compared in this same round. A terminator
      // is not stepped over, which keeps both pointers inside their texts.
      ca = up[*pa];
      cb = up[*pb];
      if (ca) ++pa;
      if (cb) ++pb;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
    // Both sides have just passed an equal separator. If both next segments are marked, everything
    // after it is compared plainly: "d/#u_10" comes before "d/#u_9" because '1' < '9'.
    if ((ca == '\\' || ca == '/') && HasPlainSortPrefix(reinterpret_cast<const char *>(pa)) &&
        HasPlainSortPrefix(reinterpret_cast<const char *>(pb))) {
      return CompareNoCase(reinterpret_cast<const char *>(pa), reinterpret_cast<const char *>(pb));
    }
  }
}

// With n <= 0 or a null source only the terminator is written.
void CopyStringBounded(const char *source, int n, char *buffer) noexcept {
  if (!buffer) return;
  int i = 0;
  if (source) {
    for (; i < n && source[i]; ++i) buffer[i] = source[i];
  }
  buffer[i] = 0;
}

// The buffer must hold the source's length + 1 bytes and must not overlap the source.
void CopyStringToBuffer(const char *source, char *buffer) noexcept {
  if (!buffer) return;
  const int n = TextLength(source);
  if (n > 0) std::memcpy(buffer, source, static_cast<size_t>(n));
  buffer[n] = 0;
}

char *DuplicateText(const char *source) noexcept {
  if (!source) return nullptr;
  const size_t n = std::strlen(source);
  // The size covers the terminator at every length: 3 characters take 4 bytes, 4 take 8.
  char *copy = static_cast<char *>(std::malloc((n & ~size_t{3}) + 4));
  if (!copy) return nullptr;
  std::memcpy(copy, source, n + 1);
  return copy;
}

void FreeText(char *text) noexcept {
  std::free(text);
}

// Runs destructors only; the memory of the array itself stays with its owner.
void DestroyStrings(void *first, int32_t count) noexcept {
  XAString *strings = static_cast<XAString *>(first);
  for (int32_t i = count - 1; i >= 0; --i) strings[i].~XAString();
}

// Constructs in place without releasing anything, so the elements must not hold live strings.
void ZeroFillElements(XAString *first, int32_t n) noexcept {
  for (int32_t i = 0; i < n; ++i) ::new (static_cast<void *>(first + i)) XAString();
}

// For overlapping ranges this order fits a move towards lower indexes, where each source is read
// before it is overwritten.
void AssignStrings(XAString *dst, const XAString *src, int32_t n) noexcept {
  for (int32_t i = 0; i < n; ++i) dst[i].Assign(src[i]);
}

// Fits an overlapping move towards higher indexes: shifting a, b up by one within a, b, c gives a,
// a, b, where the forward order would give a, a, a.
void AssignStringsBackward(XAString *dst, const XAString *src, int32_t n) noexcept {
  for (int32_t i = n - 1; i >= 0; --i) dst[i].Assign(src[i]);
}
