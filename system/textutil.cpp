/*
 * Builds the byte table for case-insensitive comparison, cuts marked-up text into single-colour
 * pieces, joins lines into one, and wraps the memory calls with guards. For splitting, PeekToken
 * classifies what stands at the current place and NextLine consumes it. The splitter keeps place,
 * column, line and colour between calls, so Init must come before the first NextLine and the text
 * must stay alive for the pass. JoinTextLines runs such a pass and appends each piece to its
 * output.
 */
#include "system/textutil.h"

#include <atomic>
#include <cstring>

#include "system/format.h"

namespace {

// Accented lower-case letters of code page 850 and their capitals.
constexpr unsigned char kAccentedPairs[28][2] = {
    {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x85, 0xB7},
    {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8},
    {0x8C, 0xD7}, {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x95, 0xE3}, {0x96, 0xEA},
    {0x97, 0xEB}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9},
    {0xA4, 0xA5}, {0xC6, 0xC7}, {0xE4, 0xE5}, {0xEC, 0xED},
};

// The identity pass must come first, because the two later loops overwrite single entries: 'a'
// (0x61) becomes 0x41, and 0x84 becomes 0x8E while 0x8E keeps itself.
constexpr void FillUpperCase(std::array<unsigned char, 256> &table) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c & ~0x20);
  for (const auto &pair : kAccentedPairs) table[pair[0]] = pair[1];
}

constexpr std::array<unsigned char, 256> BuildUpperCase() {
  std::array<unsigned char, 256> table{};
  FillUpperCase(table);
  return table;
}

// Constant initialisation gives the flag its value before any dynamic initialiser runs, so an
// early InitCaseTables call is not undone later.
constinit std::atomic<bool> g_caseTablesReady{false};

}  // namespace

constinit std::array<unsigned char, 256> UpperCaseTable = BuildUpperCase();

void InitCaseTables() {
  FillUpperCase(UpperCaseTable);
  // The release store pairs with the acquire load in CaseTablesReady: a thread that reads true
  // also sees the filled table.
  g_caseTablesReady.store(true, std::memory_order_release);
}

bool CaseTablesReady() {
  return g_caseTablesReady.load(std::memory_order_acquire);
}

namespace {
[[maybe_unused]] const bool g_caseTablesInitialised = [] {
  if (!CaseTablesReady()) InitCaseTables();
  return true;
}();
}  // namespace

// ---- Line splitting -----------------------------------------------------------------------------

namespace {

enum class TokenKind { kEnd, kLineBreak, kColour, kChar };

struct Token {
  TokenKind kind;
  int length;  // bytes of the text it covers
  char ch;     // the character, or the colour digit
};

// What the text holds at p, without moving on.
Token PeekToken(const char *p) {
  // Each further byte is looked at only after the one before it proved non-zero, so the terminator
  // is never passed.
  char c = p[0];
  if (c == 0) return {TokenKind::kEnd, 0, 0};
  if (c == '\r') return {TokenKind::kLineBreak, p[1] == '\n' ? 2 : 1, 0};
  if (c == '\n') return {TokenKind::kLineBreak, 1, 0};
  if (c != '$' || p[1] != '$') return {TokenKind::kChar, 1, c};
  // "$$" or "$$C" at the end of the text ends it.
  if (p[2] == 0) return {TokenKind::kEnd, 0, 0};
  // The three bytes "$$$" thus give one '$', and "$$5" gives '5'.
  if (p[2] != 'C' && p[2] != 'c') return {TokenKind::kChar, 3, p[2]};
  if (p[3] == 0) return {TokenKind::kEnd, 0, 0};
  return {TokenKind::kColour, 4, p[3]};
}

}  // namespace

void TextLineSplitter::Init(const char *text, const int32_t *colourTable, uint32_t settings) {
  place_ = text ? text : "";
  column_ = 0;
  line_ = 0;
  colours_ = colourTable;
  colour_ = colourTable && colourTable[0] > 0 ? colourTable[1] : 0;
  settings_ = settings;
}

bool TextLineSplitter::NextLine(char *piece, int maxLength, int *pieceLength, int *column,
                                int *lineNumber, int32_t *colour) {
  if (!place_ || !piece || maxLength < 1) return false;
  for (;;) {
    const int startColumn = column_;
    const int startLine = line_;
    int32_t pieceColour = colour_;
    int n = 0;
    bool atEnd = false;
    for (bool more = true; more;) {
      Token t = PeekToken(place_);
      switch (t.kind) {
        case TokenKind::kEnd:
          atEnd = true;
          more = false;
          break;
        case TokenKind::kLineBreak:
          place_ += t.length;
          ++line_;
          column_ = 0;
          more = false;
          break;
        case TokenKind::kColour: {
          place_ += t.length;
          int digit = t.ch - '0';
          int count = colours_ ? colours_[0] : 0;
          // With the table {2, 7, 9}, "$$C1" selects entry 2 of the array, colour 9; "$$C2"
          // changes nothing.
          if (digit >= 0 && digit < count) colour_ = colours_[1 + digit];
          // A piece holds one colour: a change ends it; a piece not yet begun takes the new one.
          if (colour_ != pieceColour) {
            if (n > 0) {
              more = false;
            } else {
              pieceColour = colour_;
            }
          }
          break;
        }
        case TokenKind::kChar:
          // The place stays on the unread character, so the next call resumes there: with
          // maxLength 4, "abcdef" gives "abcd" at column 0, then "ef" at column 4.
          if (n >= maxLength && (settings_ & kKeepLongLines)) {
            more = false;  // the rest of the line comes as the next piece
            break;
          }
          if (n < maxLength) piece[n++] = t.ch;
          place_ += t.length;
          // Dropped characters count too, so a later piece of the same line reports its true
          // column.
          ++column_;
          break;
      }
    }
    piece[n] = 0;
    if (n > 0) {
      if (pieceLength) *pieceLength = n;
      if (column) *column = startColumn;
      if (lineNumber) *lineNumber = startLine;
      if (colour) *colour = pieceColour;
      return true;
    }
    // The end token is not consumed, so text before it is delivered first and every later call
    // returns false.
    if (atEnd) return false;
  }
}

char *JoinTextLines(const char *text, char *output) {
  if (!output) return output;
  output[0] = 0;
  // One colour: colour marks never split a line.
  static const int32_t kOneColour[] = {1, 0};
  TextLineSplitter splitter;
  splitter.Init(text, kOneColour, 0);
  char piece[kFormatBufferSize];
  int length = 0, column = 0, line = 0;
  int32_t colour = 0;
  while (splitter.NextLine(piece, kFormatMaxChars, &length, &column, &line, &colour)) {
    const char *start = piece;
    if (column == 0) {
      while (*start == ' ') ++start;
      if (output[0]) FormatAppend(" ", output);
    }
    // Passing the piece as an argument keeps percent signs in the text from being read as format
    // directives.
    FormatAppend("%s", output, start);
  }
  return output;
}

// ---- Memory -------------------------------------------------------------------------------------

void MemCopy(const void *source, int32_t n, void *destination) {
  if (n <= 0 || !source || !destination) return;
  std::memmove(destination, source, static_cast<size_t>(n));
}

void MemFill(int32_t value, int32_t n, void *destination) {
  // A negative count would become a huge size_t in the cast below.
  if (n <= 0 || !destination) return;
  std::memset(destination, value & 0xFF, static_cast<size_t>(n));
}

int MemEqual(const void *a, int32_t n, const void *b) {
  if (n <= 0) return -1;
  // Keeps null pointers away from memcmp, which must not receive them.
  if (!a || !b) return a == b ? -1 : 0;
  return std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? -1 : 0;
}
