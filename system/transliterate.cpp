#include "system/transliterate.h"

#include <string>
#include <string_view>

#include "platform/text/cp1252.h"
#include "system/dspcharset.h"

namespace {

// U+0100..U+017F, one base letter each; '*' marks the two-letter ones (IJ, ij, OE, oe).
constexpr std::string_view kLatinExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi**JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo**RrRrRrSs"
    "SsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(kLatinExtendedA.size() == 0x80);

// U+0410..U+044F (the Russian alphabet), as Russian passports spell it.
constexpr const char *kCyrillic[32] = {
    "A", "B", "V", "G", "D", "E",  "Zh", "Z",  "I",  "I",    "K",  "L", "M", "N", "O",  "P",
    "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "Ie", "Y", "",  "E", "Iu", "Ia"};

// U+0391..U+03A9 (capitals; U+03A2 is unassigned).
constexpr const char *kGreek[25] = {"A", "V", "G", "D", "E",  "Z",  "I", "Th", "I",
                                    "K", "L", "M", "N", "X",  "O",  "P", "R",  "",
                                    "S", "T", "Y", "F", "Ch", "Ps", "O"};

// Hiragana U+3041..U+3096; katakana are the same 0x60 higher. "" marks the small tsu.
constexpr const char *kKana[0x56] = {
    "a",  "a",  "i",   "i",  "u",  "u",   "e",  "e",   "o",  "o",  "ka", "ga", "ki", "gi", "ku",
    "gu", "ke", "ge",  "ko", "go", "sa",  "za", "shi", "ji", "su", "zu", "se", "ze", "so", "zo",
    "ta", "da", "chi", "ji", "",   "tsu", "zu", "te",  "de", "to", "do", "na", "ni", "nu", "ne",
    "no", "ha", "ba",  "pa", "hi", "bi",  "pi", "fu",  "bu", "pu", "he", "be", "pe", "ho", "bo",
    "po", "ma", "mi",  "mu", "me", "mo",  "ya", "ya",  "yu", "yu", "yo", "yo", "ra", "ri", "ru",
    "re", "ro", "wa",  "wa", "i",  "e",   "o",  "n",   "vu", "ka", "ke"};

bool IsSmallKana(char32_t k) {  // k: the hiragana code
  switch (k) {
    case 0x3041:
    case 0x3043:
    case 0x3045:
    case 0x3047:
    case 0x3049:
    case 0x3083:
    case 0x3085:
    case 0x3087:
    case 0x308E:
      return true;
    default:
      return false;
  }
}

bool IsVowel(char c) {
  return c == 'a' || c == 'i' || c == 'u' || c == 'e' || c == 'o';
}

// Lower case, or its first letter upper case.
std::string Cased(const char *latin, bool capital) {
  std::string s(latin);
  if (!capital) {
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return s;
}

// Kana run state: a pending small tsu doubles the next consonant.
struct KanaState {
  bool doubleNext = false;
  bool lastWasKana = false;
};

void AppendKana(char32_t k, std::string &out, KanaState &state) {
  const std::string_view roman = kKana[k - 0x3041];
  if (roman.empty()) {  // small tsu
    state.doubleNext = true;
    state.lastWasKana = true;
    return;
  }
  if (IsSmallKana(k) && state.lastWasKana && !out.empty()) {
    // Small ya/yu/yo after an i-kana (kya, sha, cho), small vowels after a kana (fa, ti, we).
    const bool yRow = roman[0] == 'y';
    if (yRow && out.back() == 'i') {
      out.pop_back();
      const bool palatal = out.ends_with("sh") || out.ends_with("ch") || out.ends_with("j");
      out += palatal ? roman.substr(1) : roman;
      return;
    }
    if (!yRow && IsVowel(out.back())) {
      out.back() = roman.back();
      return;
    }
  }
  std::string piece(roman);
  if (state.doubleNext && !IsVowel(piece[0])) piece.insert(0, 1, piece[0] == 'c' ? 't' : piece[0]);
  state.doubleNext = false;
  state.lastWasKana = true;
  out += piece;
}

// The Latin spelling of one character the controller set lacks (not a kana): "-" when it has
// none.
std::string LatinOf(char32_t ch) {
  if (ch >= 0x100 && ch <= 0x17F) {
    const char base = kLatinExtendedA[ch - 0x100];
    if (base != '*') return std::string(1, base);
    switch (ch) {
      case 0x132:
        return "IJ";
      case 0x133:
        return "ij";
      case 0x152:
        return "OE";
      default:
        return "oe";
    }
  }
  switch (ch) {
    case 0x192:
      return "f";
    case 0x218:
      return "S";
    case 0x219:
      return "s";
    case 0x21A:
      return "T";
    case 0x21B:
      return "t";
    case 0x401:
      return "E";
    case 0x451:
      return "e";
    case 0x404:
      return "Ie";
    case 0x454:
      return "ie";
    case 0x406:
    case 0x407:
      return "I";
    case 0x456:
    case 0x457:
      return "i";
    case 0x490:
      return "G";
    case 0x491:
      return "g";
    case 0x40E:
      return "U";
    case 0x45E:
      return "u";
    case 0x408:
      return "J";
    case 0x458:
      return "j";
    case 0x3C2:
      return "s";  // final sigma
    default:
      break;
  }
  if (ch >= 0x410 && ch <= 0x42F) return Cased(kCyrillic[ch - 0x410], true);
  if (ch >= 0x430 && ch <= 0x44F) return Cased(kCyrillic[ch - 0x430], false);
  // Greek with accent or diaeresis: the plain letter.
  static constexpr char16_t kGreekMarked[][2] = {
      {0x386, 0x391}, {0x388, 0x395}, {0x389, 0x397}, {0x38A, 0x399}, {0x38C, 0x39F},
      {0x38E, 0x3A5}, {0x38F, 0x3A9}, {0x390, 0x3B9}, {0x3AA, 0x399}, {0x3AB, 0x3A5},
      {0x3AC, 0x3B1}, {0x3AD, 0x3B5}, {0x3AE, 0x3B7}, {0x3AF, 0x3B9}, {0x3B0, 0x3C5},
      {0x3CA, 0x3B9}, {0x3CB, 0x3C5}, {0x3CC, 0x3BF}, {0x3CD, 0x3C5}, {0x3CE, 0x3C9}};
  for (const auto &m : kGreekMarked) {
    if (ch == m[0]) ch = m[1];
  }
  if (ch >= 0x391 && ch <= 0x3A9) return Cased(kGreek[ch - 0x391], true);
  if (ch >= 0x3B1 && ch <= 0x3C9) return Cased(kGreek[ch - 0x3B1], false);
  return "-";
}

}  // namespace

XAString TransliterateForController(const XAString &text) noexcept {
  const std::string_view in(text.Text(), static_cast<size_t>(text.Length()));
  bool plain = true;
  for (size_t i = 0; i < in.size() && plain; ++i) {
    const auto byte = static_cast<unsigned char>(in[i]);
    plain = byte < 0x80 || (AnsiToControllerTable[byte] != 0 && !plat::IsTextEscapeAt(in, i));
  }
  if (plain) return text;
  try {
    std::string out;
    KanaState kana;
    for (size_t i = 0; i < in.size();) {
      const size_t at = i;
      const char32_t ch = plat::NextCp1252Char(in, i);
      const bool escaped = i - at > 1;
      const auto byte = static_cast<unsigned char>(in[at]);
      if (!escaped && (byte < 0x80 || AnsiToControllerTable[byte] != 0)) {
        out += in[at];
        kana = KanaState();
        continue;
      }
      if (ch >= 0x3041 && ch <= 0x3096) {
        AppendKana(ch, out, kana);
      } else if (ch >= 0x30A1 && ch <= 0x30F6) {
        AppendKana(ch - 0x60, out, kana);
      } else if (ch == 0x30FC && kana.lastWasKana && !out.empty() && IsVowel(out.back())) {
        out += out.back();  // the long vowel mark repeats the vowel
      } else {
        kana = KanaState();
        out += LatinOf(ch);
      }
    }
    return XAString(out.c_str());
  } catch (...) {
    return XAString();
  }
}
