#include "platform/text/cp1252.h"

#include <new>

namespace plat {
namespace {

// Bytes 0x80..0x9F; every other byte is its own code point. The unassigned bytes keep their number.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[i]. Returns the character and sets `len` to the bytes used; a
// malformed sequence returns kBad with `len` covering the lead byte and the continuation bytes that
// were still acceptable (so a lossy conversion skips exactly one broken sequence).
char32_t DecodeUtf8(std::string_view text, size_t i, size_t &len) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t ch;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    ch = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    ch = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    ch = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kBad;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return kBad;
    const auto b = static_cast<uint8_t>(text[i + k]);
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return kBad;
    ch = (ch << 6) | (b & 0x3F);
    len = k + 1;
  }
  return ch;
}

size_t Utf8Length(char16_t ch) {
  return ch < 0x80 ? 1 : ch < 0x800 ? 2 : 3;
}

template <typename S>
bool Resize(S &s, size_t n) {
  try {
    s.resize(n);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// Walks a UTF-8 text and writes Windows-1252. With replacement 0 the first problem stops the walk.
TextStatus FromUtf8(std::string_view utf8, std::string &out, char replacement) {
  out.clear();
  // Every character needs at least one byte, so the result is never longer than the input.
  if (!Resize(out, utf8.size())) return TextStatus::kOutOfMemory;
  TextStatus first = TextStatus::kOk;
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t len;
    const char32_t ch = DecodeUtf8(utf8, i, len);
    i += len;
    const int byte = ch == kBad ? -1 : UnicodeToCp1252(ch);
    if (byte < 0) {
      const TextStatus why = ch == kBad ? TextStatus::kInvalidInput : TextStatus::kUnrepresentable;
      if (replacement == 0) {
        out.clear();
        return why;
      }
      if (first == TextStatus::kOk) first = why;
      out[n++] = replacement;
    } else {
      out[n++] = static_cast<char>(byte);
    }
  }
  out.resize(n);
  return first;
}

TextStatus FromUtf16(std::u16string_view utf16, std::string &out, char replacement) {
  out.clear();
  if (!Resize(out, utf16.size())) return TextStatus::kOutOfMemory;
  TextStatus first = TextStatus::kOk;
  size_t n = 0;
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    TextStatus why = TextStatus::kOk;
    int byte = -1;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      ++i;  // a valid pair: a character beyond U+FFFF, never in Windows-1252
      why = TextStatus::kUnrepresentable;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      why = TextStatus::kInvalidInput;
    } else {
      byte = UnicodeToCp1252(u);
      if (byte < 0) why = TextStatus::kUnrepresentable;
    }
    if (byte < 0) {
      if (replacement == 0) {
        out.clear();
        return why;
      }
      if (first == TextStatus::kOk) first = why;
      out[n++] = replacement;
    } else {
      out[n++] = static_cast<char>(byte);
    }
  }
  out.resize(n);
  return first;
}

}  // namespace

char16_t Cp1252ToUnicode(uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : char16_t{byte};
}

int UnicodeToCp1252(char32_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<int>(ch);
  for (int k = 0; k < 32; ++k) {
    if (kHigh[k] == ch) return 0x80 + k;
  }
  return -1;
}

TextStatus Cp1252ToUtf8(std::string_view text, std::string &out) {
  out.clear();
  size_t n = 0;
  for (char c : text) n += Utf8Length(Cp1252ToUnicode(static_cast<uint8_t>(c)));
  if (!Resize(out, n)) return TextStatus::kOutOfMemory;
  size_t k = 0;
  for (char c : text) {
    const char16_t ch = Cp1252ToUnicode(static_cast<uint8_t>(c));
    if (ch < 0x80) {
      out[k++] = static_cast<char>(ch);
    } else if (ch < 0x800) {
      out[k++] = static_cast<char>(0xC0 | (ch >> 6));
      out[k++] = static_cast<char>(0x80 | (ch & 0x3F));
    } else {
      out[k++] = static_cast<char>(0xE0 | (ch >> 12));
      out[k++] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      out[k++] = static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return TextStatus::kOk;
}

TextStatus Cp1252ToUtf16(std::string_view text, std::u16string &out) {
  out.clear();
  if (!Resize(out, text.size())) return TextStatus::kOutOfMemory;
  for (size_t i = 0; i < text.size(); ++i) out[i] = Cp1252ToUnicode(static_cast<uint8_t>(text[i]));
  return TextStatus::kOk;
}

TextStatus Utf8ToCp1252(std::string_view utf8, std::string &out) {
  return FromUtf8(utf8, out, 0);
}

TextStatus Utf16ToCp1252(std::u16string_view utf16, std::string &out) {
  return FromUtf16(utf16, out, 0);
}

TextStatus Utf8ToCp1252Lossy(std::string_view utf8, std::string &out, char replacement) {
  return FromUtf8(utf8, out, replacement == 0 ? '?' : replacement);
}

TextStatus Utf16ToCp1252Lossy(std::u16string_view utf16, std::string &out, char replacement) {
  return FromUtf16(utf16, out, replacement == 0 ? '?' : replacement);
}

}  // namespace plat
