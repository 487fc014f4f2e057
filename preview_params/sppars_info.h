// What every super preview parameter is, as data: the rows of the parameter table (the row type and
// the selection rule are those of the conversion parameters, params/cvpars_info.h), in member
// order, with their group words and the masks in use.
#pragma once

#include <cstdint>

#include "params/cvpars_info.h"

// Group words (a mask selects a member by CvtParsSelects: a shared low bit, no shared high bit).
inline constexpr uint32_t kSppGroupMain = 0x11;        // main values and scanner simulation
inline constexpr uint32_t kSppGroupOpenGl = 0x22;      // OpenGL set-up
inline constexpr uint32_t kSppGroupBackground = 0x21;  // the four background layers
inline constexpr uint32_t kSppGroupAdvanced = 0x30022;
// High bits of a group word: kept out of the generic list; registered under the id.
inline constexpr uint32_t kSppClassNoList = 0x10000;
inline constexpr uint32_t kSppClassById = 0x20000;

// Masks in use: every member; what a parameter file (".lpp") holds; what a recording holds.
inline constexpr uint32_t kSppMaskAll = 0xffff;
inline constexpr uint32_t kSppMaskFile = 0x1;
inline constexpr uint32_t kSppMaskRecording = 0x10;

inline constexpr int kSppParsCount = 132;

// The position of each member in the table, by the member's name: SppParIndex::fog_intensity.
enum class SppParIndex : int16_t {
#define SPP_BOOL(n, ...) n,
#define SPP_INT(n, ...) n,
#define SPP_FLOAT(n, ...) n,
#define SPP_STRING(n, ...) n,
#include "preview_params/sppars_table.inc"
};

// The members in declaration order; each row's name is the parameter's "o_" name.
extern const CvtParInfo kSppParInfo[kSppParsCount];

inline const CvtParInfo &SppParInfoOf(SppParIndex index) {
  return kSppParInfo[static_cast<int>(index)];
}

// The position of the parameter with that "o_" name (exact), or -1.
int SppParsIndexOfName(const char *name);
// The position of the member with that id, or -1.
int SppParsIndexOfId(uint32_t id);
// How many members the mask selects.
int SppParsCountSelected(uint32_t mask);
