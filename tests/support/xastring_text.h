// Test support: the system's strings as std::string and back, for readable expectations.
#pragma once

#include <cstring>
#include <string>

#include "system/defines/xastring.h"

namespace vztest {

// The characters of the string, zero bytes included.
inline std::string Str(const XAString &s) {
  return std::string(s.Text(), static_cast<size_t>(s.Length()));
}
// The bytes as a string, zero bytes included.
inline XAString XStr(const std::string &s) {
  XAString result;
  char *block = result.NewBuffer(static_cast<int>(s.size()));
  if (block) std::memcpy(block, s.data(), s.size());
  return result;
}
// True when both strings hold the very same block (a shared result, not a copy).
inline bool SameBlock(const XAString &a, const XAString &b) {
  return a.Length() > 0 && a.Text() == b.Text() && a.Length() == b.Length();
}

}  // namespace vztest
