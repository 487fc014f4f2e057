// What every conversion parameter is, as data: name, kind, group word and record tag, in member
// order, and the selection rule by which a mask picks members by their group word.
#pragma once

#include <cstdint>

// Group bits (the low 16 bits of a group word) and exclusion classes (its high bits).
inline constexpr uint32_t kCvtParsGroupConversion = 0x1;
inline constexpr uint32_t kCvtParsGroup3d = 0x10;
inline constexpr uint32_t kCvtParsGroupAdvanced = 0x1000;  // advanced and output
inline constexpr uint32_t kCvtParsClassInput = 0x10000;    // specific to one input
inline constexpr uint32_t kCvtParsClassRow = 0x20000;      // belongs to a row or to one conversion

// Masks in use: every member, and what a named set, a ".cvp" file and a row record carry (all but
// the members of kCvtParsClassRow).
inline constexpr uint32_t kCvtParsMaskAll = 0xffff;
inline constexpr uint32_t kCvtParsMaskSet = kCvtParsMaskAll | kCvtParsClassRow;

// A member with group word `group` is selected by `mask` when they share a group bit (low 16 bits)
// and no exclusion bit (high 16 bits): the low half of a mask names the groups it wants, a high bit
// in the mask drops the members that carry the same mark.
constexpr bool CvtParsSelects(uint32_t mask, uint32_t group) {
  const uint32_t both = mask & group;
  return (both & 0xffffu) != 0 && (both & 0xffff0000u) == 0;
}

// The kinds of members; the values are the type codes of the parameter record.
enum class CvtParKind : uint8_t { kBool = 1, kInt = 2, kDouble = 3, kString = 4 };

struct CvtParInfo {
  const char *name;  // the member's name, "o_clip_xmin"
  CvtParKind kind;
  uint32_t group;
  uint32_t tag;
};

inline constexpr int kCvtParsCount = 356;

// The members in declaration order.
extern const CvtParInfo kCvtParInfo[kCvtParsCount];

// The position of the member with that name (exact, case-sensitive), or -1.
int CvtParsIndexOfName(const char *name);
// The position of the member with that record tag, or -1.
int CvtParsIndexOfTag(uint32_t tag);
// How many members the mask selects.
int CvtParsCountSelected(uint32_t mask);
