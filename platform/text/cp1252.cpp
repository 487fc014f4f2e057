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

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The unit of the escape at text[i], or -1 when none starts there.
int32_t EscapeAt(std::string_view text, size_t i) {
  if (i + kTextEscapeLength > text.size() || text[i] != kTextEscape) return -1;
  int32_t unit = 0;
  for (size_t k = 1; k < kTextEscapeLength; ++k) {
    const int d = HexDigit(text[i + k]);
    if (d < 0) return -1;
    unit = unit << 4 | d;
  }
  return unit;
}

// Whether the four units after position i are hexadecimal digits (an 0x81 before them would
// read as an escape).
template <typename Units>
bool HexDigitsFollow(const Units &units, size_t i) {
  if (i + kTextEscapeLength > units.size()) return false;
  for (size_t k = 1; k < kTextEscapeLength; ++k) {
    const auto u = units[i + k];
    if (u > 0x7F || HexDigit(static_cast<char>(u)) < 0) return false;
  }
  return true;
}

bool IsSurrogate(char32_t ch) {
  return ch >= 0xD800 && ch <= 0xDFFF;
}

bool IsByteEscape(char32_t ch) {
  return ch >= 0xDC80 && ch <= 0xDCFF;
}

void AppendEscape(char32_t unit, std::string &out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += kTextEscape;
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void AppendUtf8(char32_t ch, std::string &out) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// Runs fill on an emptied out; a lack of memory empties it again.
template <typename Out, typename Fill>
TextStatus Filled(Out &out, size_t reserve, Fill fill) {
  out.clear();
  try {
    out.reserve(reserve);
    const TextStatus status = fill();
    if (status != TextStatus::kOk) out.clear();
    return status;
  } catch (const std::bad_alloc &) {
    out.clear();
    return TextStatus::kOutOfMemory;
  }
}

// Decodes a program text to UTF-8. A lone unit becomes U+FFFD, or with `bytes` the byte of a byte
// escape (another lone unit then fails).
TextStatus ToUtf8(std::string_view text, std::string &out, bool bytes) {
  return Filled(out, text.size(), [&] {
    for (size_t i = 0; i < text.size();) {
      const char32_t ch = NextCp1252Char(text, i);
      if (!IsSurrogate(ch)) {
        AppendUtf8(ch, out);
      } else if (!bytes) {
        AppendUtf8(0xFFFD, out);
      } else if (IsByteEscape(ch)) {
        out += static_cast<char>(ch & 0xFF);
      } else {
        return TextStatus::kInvalidInput;
      }
    }
    return TextStatus::kOk;
  });
}

}  // namespace

bool IsTextEscapeAt(std::string_view text, size_t i) {
  return EscapeAt(text, i) >= 0;
}

char32_t NextCp1252Char(std::string_view text, size_t &i) {
  const int32_t unit = EscapeAt(text, i);
  if (unit < 0) return Cp1252ToUnicode(static_cast<uint8_t>(text[i++]));
  i += kTextEscapeLength;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    const int32_t low = EscapeAt(text, i);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      i += kTextEscapeLength;
      return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
             (static_cast<char32_t>(low) - 0xDC00);
    }
  }
  return static_cast<char32_t>(unit);
}

void AppendCp1252Char(char32_t ch, std::string &out, bool beforeHexDigits) {
  const int byte = ch == 0x81 && beforeHexDigits ? -1 : UnicodeToCp1252(ch);
  if (byte >= 0) {
    out += static_cast<char>(byte);
  } else if (ch >= 0x10000) {
    AppendEscape(0xD800 + ((ch - 0x10000) >> 10), out);
    AppendEscape(0xDC00 + ((ch - 0x10000) & 0x3FF), out);
  } else {
    AppendEscape(ch, out);
  }
}

TextStatus Cp1252ToUtf8(std::string_view text, std::string &out) {
  return ToUtf8(text, out, false);
}

TextStatus Cp1252ToSystemBytes(std::string_view text, std::string &out) {
  return ToUtf8(text, out, true);
}

TextStatus Cp1252ToUtf16(std::string_view text, std::u16string &out) {
  return Filled(out, text.size(), [&] {
    for (size_t i = 0; i < text.size();) {
      const char32_t ch = NextCp1252Char(text, i);
      if (ch >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(ch);
      }
    }
    return TextStatus::kOk;
  });
}

TextStatus SystemBytesToCp1252(std::string_view bytes, std::string &out, bool escapeBackslash) {
  return Filled(out, bytes.size(), [&] {
    for (size_t i = 0; i < bytes.size();) {
      size_t len;
      const char32_t ch = DecodeUtf8(bytes, i, len);
      if (ch == kBad) {
        // Only the lead byte: what follows it may start a valid character of its own.
        AppendEscape(0xDC00 + static_cast<uint8_t>(bytes[i]), out);
        ++i;
        continue;
      }
      if (ch == '\\' && escapeBackslash) {
        AppendEscape(ch, out);
      } else {
        AppendCp1252Char(ch, out, ch == 0x81 && HexDigitsFollow(bytes, i + len - 1));
      }
      i += len;
    }
    return TextStatus::kOk;
  });
}

TextStatus Utf16ToCp1252Escaped(std::u16string_view utf16, std::string &out, bool escapeBackslash) {
  return Filled(out, utf16.size(), [&] {
    for (size_t i = 0; i < utf16.size(); ++i) {
      char32_t ch = utf16[i];
      if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
          utf16[i + 1] <= 0xDFFF) {
        ch = 0x10000 + ((ch - 0xD800) << 10) + (utf16[++i] - 0xDC00);
      }
      if (IsSurrogate(ch) || (ch == '\\' && escapeBackslash)) {
        AppendEscape(ch, out);
      } else {
        AppendCp1252Char(ch, out, ch == 0x81 && HexDigitsFollow(utf16, i));
      }
    }
    return TextStatus::kOk;
  });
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
