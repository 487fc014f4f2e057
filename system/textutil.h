// The upper-case table behind every case-insensitive comparison, the joining of multi-line
// messages into one line, and guarded memory copy, fill and compare.
#pragma once

#include <array>
#include <cstdint>

// Upper-case form of every byte value: "a".."z" and the 28 accented lower-case letters of code
// page 850 map to their capitals, every other byte to itself. The table is complete from the
// start of the program (it is built at compile time), so comparisons made by static initialisers
// work in any order; InitCaseTables builds it again, which changes nothing.
extern std::array<unsigned char, 256> UpperCaseTable;

// Fills UpperCaseTable and sets the ready flag. Filling twice gives the same table.
void InitCaseTables();
// The ready flag: comparison functions call InitCaseTables when it is clear.
bool CaseTablesReady();

// One pass over a text that delivers its lines as pieces, with the colour marks removed.
//
// Line breaks are CR, LF or CR LF; empty lines give no piece. "$$C" or "$$c" and one more
// character (the colour digit) are dropped; "$$" and any other character give that character;
// "$$" or "$$C" at the end of the text end it. A colour digit d selects entry d of the colour
// table (digits outside it keep the current colour); a change of colour inside a line ends the
// piece, and the line goes on in the next piece with the new colour.
class TextLineSplitter {
 public:
  // Settings of a pass.
  // Without it, the part of a line beyond the piece's maximum length is dropped; with it, the
  // rest comes as further pieces of the same line.
  static constexpr uint32_t kKeepLongLines = 0x1;

  // text: null counts as empty. colourTable: a count followed by that many colours (null: one
  // colour 0); it must live as long as the pass. The pass starts in the table's first colour.
  void Init(const char *text, const int32_t *colourTable, uint32_t settings);

  // The next piece into piece (maxLength characters and a terminator; maxLength >= 1), its
  // length, the column in its line where it starts (0 when it begins a line), its line number
  // (from 0) and its colour. False when the text holds no further piece.
  [[nodiscard]] bool NextLine(char *piece, int maxLength, int *pieceLength, int *column,
                              int *lineNumber, int32_t *colour);

 private:
  const char *place_ = nullptr;       // current place in the text
  int column_ = 0;                    // characters passed in the current line
  int line_ = 0;                      // line number of the current place
  int32_t colour_ = 0;                // current colour
  const int32_t *colours_ = nullptr;  // {count, colour...}
  uint32_t settings_ = 0;
};

// The text as one line in output (256 bytes: at most 255 characters), returned: the lines of
// the text without colour marks, leading blanks of each line dropped, joined with one blank.
// A null text gives the empty text; a null output does nothing. text and output must not overlap.
char *JoinTextLines(const char *text, char *output);

// The memory routines take the count in the middle and the destination last.
// Copies n bytes (overlapping ranges allowed); nothing when n <= 0 or a pointer is null.
void MemCopy(const void *source, int32_t n, void *destination);
// Sets n bytes to the low byte of value; nothing when n <= 0 or the pointer is null.
void MemFill(int32_t value, int32_t n, void *destination);
// -1 (true) when the first n bytes are equal or n <= 0, else 0. A null pointer with n > 0 is
// equal only to another null pointer.
int MemEqual(const void *a, int32_t n, const void *b);
