// Runs the text parser over arbitrary text: the first bytes of the input choose the readings, the
// rest is the zero-terminated text. Any crash, overflow or undefined behaviour is a finding; so is
// a cursor outside the text, a line count that disagrees with the breaks passed, or a reading that
// answers true while an error is recorded for the first time.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/lsimpleparser.h"

namespace {

// Line breaks in [begin, end) as the parser counts them.
int32_t CountBreaks(const char *begin, const char *end) {
  int32_t n = 0;
  for (const char *p = begin; p < end; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 >= end || p[1] != '\n'))) ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t steps = in.ConsumeIntegralInRange<size_t>(0, 64);
  std::string script = in.ConsumeBytesAsString(steps);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const char *begin = text.c_str();
  const char *end = begin + text.size();  // the first zero byte may come earlier
  for (const char *p = begin; p < end; ++p) {
    if (*p == 0) {
      end = p;
      break;
    }
  }

  LSimpleParser parser(begin);
  parser.SetCommaDecimal(!script.empty() && (script[0] & 1));
  for (const char op : script) {
    const bool hadError = parser.HasError();
    bool ok = true;
    XAString s;
    int32_t i;
    uint32_t u;
    double d;
    switch (static_cast<unsigned char>(op) % 12) {
      case 0:
        parser.NextChar();
        break;
      case 1:
        parser.SkipBlanks();
        break;
      case 2:
        parser.SkipWhite();
        break;
      case 3:
        parser.SkipLine();
        break;
      case 4:
        ok = parser.ReadUntil(s, op >> 4);
        break;
      case 5:
        ok = parser.ReadUntilAny(s, ";,\n ");
        break;
      case 6:
        ok = parser.ReadName(s);
        break;
      case 7:
        ok = parser.ReadUnsignedRange(u, 3, 1000000);
        break;
      case 8:
        ok = parser.ReadIntRange(i, -500, 70000);
        break;
      case 9:
        ok = parser.ReadInt(i);
        break;
      case 10:
        ok = parser.ReadDoubleRange(d, -1e6, 1e300);
        break;
      case 11:
        ok = parser.ReadDouble(d);
        break;
    }
    if (!hadError && parser.HasError() && ok) std::abort();
    const char *cursor = parser.Cursor();
    if (cursor < begin || cursor > end) std::abort();
    if (parser.Column() < 0 || cursor - parser.Column() < begin) std::abort();
    if (parser.Line() != CountBreaks(begin, cursor)) std::abort();
  }
  (void)parser.ExpectEnd();
  (void)parser.GetError();
  return 0;
}
