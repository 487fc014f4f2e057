// Path names: the operations that take paths apart and put them together are members of XAString
// (GetDirectory, GetFileName, GetFileTitle, GetExtension, JoinPath, AppendExtension,
// StripTrailingSeparators, GetRoot, StripRoot, GetFullPath, SplitTrailingNumber, CheckDspFileName).
// They are pure string operations on the system's own path syntax, which stored files and
// controller names use: '\' and '/' both separate components, a drive prefix "C:" and a UNC root
// "//server/share" are recognised. Only GetFullPath asks the operating system (for the current
// directory).
#pragma once

#include "system/defines/xastring.h"

// '\' or '/'.
constexpr bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// A character the controllers accept in file names (besides the wildcards '?' and '*'): letters,
// digits, ! # $ % & ' ( ) + , - ; = [ ] ^ _ { } ~ ` @ and every byte from 0x80.
bool IsDspFileNameChar(unsigned char c) noexcept;

// The results of XAString::CheckDspFileName.
enum : int32_t {
  kDspNameBadUncPrefix = -102,
  kDspNameTooLong = -132,
  kDspNameExtensionTooLong = -133,
  kDspNameBadCharacter = -135,
  kDspNameEmptyPart = -136,
};

// The longest absolute path GetFullPath gives, in characters.
constexpr int kMaxFullPathLength = 1020;
