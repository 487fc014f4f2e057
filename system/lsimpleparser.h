// A cursor over an 8-bit text with line counting, the base of the system's text readers (drawing
// files, numbers typed by the user). It skips blanks and lines, reads names, integers and decimal
// numbers with range checks, and records the first error as "At line %d, col %d: %s" with the
// cursor's position, lines and columns counted from 0.
//
// The text is not copied: it belongs to the caller and must outlive the parser. Line breaks are
// CR LF, a lone LF or a lone CR; wherever a character is returned or compared, LF reads as CR.
// Errors are recorded, never thrown: the first ordinary error wins, a fatal error replaces it and
// stops the parser, and every reading function answers false on error.
#pragma once

#include <cstdint>

#include "system/cerror.h"
#include "system/defines/xastring.h"

class LSimpleParser {
 public:
  // Reset on the text (null counts as the empty text).
  explicit LSimpleParser(const char *text) noexcept;
  virtual ~LSimpleParser();
  LSimpleParser(const LSimpleParser &) = delete;
  LSimpleParser &operator=(const LSimpleParser &) = delete;

  // Cursor and line start at the text's beginning, line 0, comma decimal off, not stopped, no
  // error.
  void Reset(const char *text) noexcept;
  // Accept ',' as a decimal point besides '.'. Set after construction or Reset.
  void SetCommaDecimal(bool on) noexcept { commaDecimal_ = on; }
  bool CommaDecimal() const noexcept { return commaDecimal_; }

  // ---- Errors -----------------------------------------------------------------------------------
  // Records "At line %d, col %d: " and the message unless stopped or an error is recorded
  // already. Always false, so that readers can `return SetError(...)`.
  bool SetError(const char *message) noexcept;
  // Unless already stopped: stops and records the message in the same form, replacing an earlier
  // error. Always false.
  bool SetFatalError(const char *message) noexcept;
  // "Value not in range [%s, %s]!" with the bounds as unsigned decimal numbers. False.
  bool RangeErrorUnsigned(uint32_t minimum, uint32_t maximum) noexcept;
  // "Value not in range [%d, %d]!". False.
  bool RangeErrorInt(int32_t minimum, int32_t maximum) noexcept;
  // "Value not in range [%^u, %^u]!" (the formatter's general form). False.
  bool RangeErrorDouble(double minimum, double maximum) noexcept;
  // An error text has been recorded, or a fatal error stopped the parser (whose text may be
  // missing when memory ran out).
  bool HasError() const noexcept { return error_.Length() > 0 || stopped_; }
  // An error record (state 2, code 0) with the recorded text, or no error. A stopped parser whose
  // text could not be stored gives "Out of memory!".
  CError GetError() const noexcept;
  // The recorded text; empty while there is none.
  const XAString &ErrorText() const noexcept { return error_; }
  // A fatal error has stopped the parser (readers end their loops on it).
  bool IsStopped() const noexcept { return stopped_; }
  // True at the end of the text; otherwise "Nothing else expected!" and false.
  [[nodiscard]] bool ExpectEnd() noexcept;

  // ---- Position ---------------------------------------------------------------------------------
  int32_t Line() const noexcept { return line_; }
  int32_t Column() const noexcept { return static_cast<int32_t>(cursor_ - lineStart_); }
  // The rest of the text from the cursor.
  const char *Cursor() const noexcept { return cursor_; }

  // ---- Characters and lines ---------------------------------------------------------------------
  // The current byte (0 at the end), LF read as CR; the cursor does not move.
  char PeekChar() const noexcept;
  // The current character, consumed: 0 at the end (not consumed); a line break is consumed whole
  // and returned as CR, starting a new line; any other byte as it is.
  char NextChar() noexcept;
  // Skips blanks and tabs; true when any was skipped.
  bool SkipBlanks() noexcept;
  // Skips blanks, tabs and line breaks; true when any was skipped.
  bool SkipWhite() noexcept;
  // Skips to just after the next line break. False when the text ends before a line break or
  // right after it; true when more text follows.
  bool SkipLine() noexcept;

  // ---- Reading ----------------------------------------------------------------------------------
  // The text up to, not including, the first character equal to stop (LF compares as CR) or the
  // end; the cursor moves to that character, counting the lines passed. Out of memory: fatal
  // error, false, cursor unchanged.
  [[nodiscard]] bool ReadUntil(XAString &out, char stop) noexcept;
  // The same, stopping at any character of the zero-terminated set.
  [[nodiscard]] bool ReadUntilAny(XAString &out, const char *stops) noexcept;
  // A name (a letter, '_' or a code page 850 letter, then also digits). When the cursor is not
  // on a name start: out empty and false, with no error, so the caller may try something else.
  [[nodiscard]] bool ReadName(XAString &out) noexcept;
  // Numbers. On a bound violation out becomes the violated bound, a range error is recorded and
  // the answer is false.
  [[nodiscard]] bool ReadUnsignedRange(uint32_t &out, uint32_t minimum, uint32_t maximum) noexcept;
  [[nodiscard]] bool ReadIntRange(int32_t &out, int32_t minimum, int32_t maximum) noexcept;
  [[nodiscard]] bool ReadInt(int32_t &out) noexcept {
    return ReadIntRange(out, INT32_MIN, INT32_MAX);
  }
  [[nodiscard]] bool ReadDoubleRange(double &out, double minimum, double maximum) noexcept;
  [[nodiscard]] bool ReadDouble(double &out) noexcept {
    return ReadDoubleRange(out, -1e308, 1e308);
  }

  // Classification of name characters.
  static bool IsNameStart(unsigned char c) noexcept;
  static bool IsNameChar(unsigned char c) noexcept;

 protected:
  // Records the message with the current position (both error forms share it).
  void RecordError(const char *message) noexcept;
  // Scans from the cursor to the first character for which stopAt answers true (or the end),
  // counting lines, and copies the span into out.
  template <class StopAt>
  [[nodiscard]] bool ReadSpan(XAString &out, StopAt stopAt) noexcept;
  // Digits at the cursor accumulated into value while it stays within 32 bits and at most
  // maximum; false (cursor after the last digit taken) when either bound was passed.
  [[nodiscard]] bool ReadMagnitude(uint32_t &value, uint32_t maximum) noexcept;
  bool IsDecimalPoint(char c) const noexcept { return c == '.' || (commaDecimal_ && c == ','); }

  bool stopped_ = false;
  XAString error_;
  const char *cursor_ = "";     // current character; the text ends at a zero byte
  const char *lineStart_ = "";  // first character of the current line
  int32_t line_ = 0;
  bool commaDecimal_ = false;
};
