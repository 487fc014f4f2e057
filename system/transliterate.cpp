#include "system/transliterate.h"

#include <cstdint>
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

// The Latin spelling of one character the controller set lacks (not a kana); false when it has
// none.
bool LatinOf(char32_t ch, std::string &out) {
  if (ch >= 0x100 && ch <= 0x17F) {
    const char base = kLatinExtendedA[ch - 0x100];
    if (base != '*') {
      out = std::string(1, base);
      return true;
    }
    switch (ch) {
      case 0x132:
        out = "IJ";
        break;
      case 0x133:
        out = "ij";
        break;
      case 0x152:
        out = "OE";
        break;
      default:
        out = "oe";
        break;
    }
    return true;
  }
  const char *fixed = nullptr;
  switch (ch) {
    case 0x192:
      fixed = "f";
      break;
    case 0x218:
      fixed = "S";
      break;
    case 0x219:
      fixed = "s";
      break;
    case 0x21A:
      fixed = "T";
      break;
    case 0x21B:
      fixed = "t";
      break;
    case 0x401:
      fixed = "E";
      break;
    case 0x451:
      fixed = "e";
      break;
    case 0x404:
      fixed = "Ie";
      break;
    case 0x454:
      fixed = "ie";
      break;
    case 0x406:
    case 0x407:
      fixed = "I";
      break;
    case 0x456:
    case 0x457:
      fixed = "i";
      break;
    case 0x490:
      fixed = "G";
      break;
    case 0x491:
      fixed = "g";
      break;
    case 0x40E:
      fixed = "U";
      break;
    case 0x45E:
      fixed = "u";
      break;
    case 0x408:
      fixed = "J";
      break;
    case 0x458:
      fixed = "j";
      break;
    case 0x3C2:
      fixed = "s";  // final sigma
      break;
    default:
      break;
  }
  if (fixed != nullptr) {
    out = fixed;
    return true;
  }
  if (ch >= 0x410 && ch <= 0x42F) {
    out = Cased(kCyrillic[ch - 0x410], true);
    return true;
  }
  if (ch >= 0x430 && ch <= 0x44F) {
    out = Cased(kCyrillic[ch - 0x430], false);
    return true;
  }
  // Greek with accent or diaeresis: the plain letter.
  static constexpr char16_t kGreekMarked[][2] = {
      {0x386, 0x391}, {0x388, 0x395}, {0x389, 0x397}, {0x38A, 0x399}, {0x38C, 0x39F},
      {0x38E, 0x3A5}, {0x38F, 0x3A9}, {0x390, 0x3B9}, {0x3AA, 0x399}, {0x3AB, 0x3A5},
      {0x3AC, 0x3B1}, {0x3AD, 0x3B5}, {0x3AE, 0x3B7}, {0x3AF, 0x3B9}, {0x3B0, 0x3C5},
      {0x3CA, 0x3B9}, {0x3CB, 0x3C5}, {0x3CC, 0x3BF}, {0x3CD, 0x3C5}, {0x3CE, 0x3C9}};
  for (const auto &m : kGreekMarked) {
    if (ch == m[0]) ch = m[1];
  }
  if (ch >= 0x391 && ch <= 0x3A9) {
    out = Cased(kGreek[ch - 0x391], true);
    return true;
  }
  if (ch >= 0x3B1 && ch <= 0x3C9) {
    out = Cased(kGreek[ch - 0x3B1], false);
    return true;
  }
  // The full-width forms of ASCII (in Chinese and Japanese names): their ASCII characters.
  if (ch >= 0xFF01 && ch <= 0xFF5E) {
    out = std::string(1, static_cast<char>(ch - 0xFEE0));
    return true;
  }
  return false;
}

// Blanks, dashes, quotation marks and the punctuation of Chinese and Japanese text: they part
// words as a blank does and become '-', as the controller's rules make of a blank.
bool IsSeparator(char32_t ch) {
  return ch == 0xA0 || ch == 0xAD || ch == 0xB7 || (ch >= 0x2000 && ch <= 0x2015) ||
         (ch >= 0x2018 && ch <= 0x201F) || ch == 0x2022 || (ch >= 0x2024 && ch <= 0x202F) ||
         ch == 0x2039 || ch == 0x203A || (ch >= 0x205F && ch <= 0x2064) || ch == 0x2212 ||
         (ch >= 0x3000 && ch <= 0x3003) || (ch >= 0x3008 && ch <= 0x3011) ||
         (ch >= 0x3014 && ch <= 0x301F) || ch == 0x30FB || ch == 0xFEFF;
}

// The characters without a spelling, as one short form: FNV-1a (64 bits) over their code points,
// with a mark after each run, finished by an avalanche, written as six characters of letters and
// digits that start and end with a letter (a trailing digit would read as a frame number). Without
// the letters I and O and the digits 0 and 1, which read alike.
class UnspelledForm {
 public:
  void Add(char32_t ch) { Mix(static_cast<uint32_t>(ch)); }
  void EndRun() { Mix(0xFFFFFFFFu); }
  std::string Text() const {
    static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    static constexpr std::string_view kSymbols = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // FNV's low bits mix poorly; a finishing avalanche spreads every input bit over them.
    uint64_t h = hash_;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    std::string out(kLength, ' ');
    for (size_t i = 0; i < kLength; ++i) {
      const std::string_view set = i == 0 || i + 1 == kLength ? kLetters : kSymbols;
      out[i] = set[h % set.size()];
      h /= set.size();
    }
    return out;
  }
  static constexpr size_t kLength = 6;

 private:
  void Mix(uint32_t value) {
    for (int b = 0; b < 4; ++b) {
      hash_ ^= (value >> (8 * b)) & 0xFF;
      hash_ *= 0x100000001B3ull;
    }
  }
  uint64_t hash_ = 0xCBF29CE484222325ull;
};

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
    // Characters without a spelling: the first run of them takes the short form of them all,
    // every later run a '-' (so that the runs keep their places between the spelled parts).
    UnspelledForm form;
    bool inRun = false;
    size_t formAt = std::string::npos;
    std::string out;
    KanaState kana;
    std::string latin;
    for (size_t i = 0; i < in.size();) {
      const size_t at = i;
      const char32_t ch = plat::NextCp1252Char(in, i);
      const bool escaped = i - at > 1;
      const auto byte = static_cast<unsigned char>(in[at]);
      const bool spellable = !escaped && (byte < 0x80 || AnsiToControllerTable[byte] != 0);
      const bool unspelled = !spellable && !(ch >= 0x3041 && ch <= 0x3096) &&
                             !(ch >= 0x30A1 && ch <= 0x30F6) && ch != 0x30FC &&
                             !LatinOf(ch, latin) && !IsSeparator(ch);
      if (unspelled) {
        form.Add(ch);
        if (!inRun) {
          if (formAt == std::string::npos) {
            formAt = out.size();
          } else {
            out += '-';
          }
        }
        inRun = true;
        kana = KanaState();
        continue;
      }
      if (inRun) form.EndRun();
      inRun = false;
      if (spellable) {
        out += in[at];
        kana = KanaState();
        continue;
      }
      if (ch >= 0x3041 && ch <= 0x3096) {
        AppendKana(ch, out, kana);
      } else if (ch >= 0x30A1 && ch <= 0x30F6) {
        AppendKana(ch - 0x60, out, kana);
      } else if (ch == 0x30FC) {
        // The long vowel mark repeats the vowel; alone it is a dash.
        out += kana.lastWasKana && !out.empty() && IsVowel(out.back()) ? out.back() : '-';
      } else {
        kana = KanaState();
        out += IsSeparator(ch) ? std::string("-") : latin;
      }
    }
    if (inRun) form.EndRun();
    if (formAt != std::string::npos) out.insert(formAt, form.Text());
    return XAString(out.c_str());
  } catch (...) {
    return XAString();
  }
}
