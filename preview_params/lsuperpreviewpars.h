// LSuperPreviewPars: one plain member for each of the 132 super preview parameters, named as the
// parameter without its "o_" (fog_intensity is o_fog_intensity). The super preview reads its
// parameters as such a block; parameter files and recordings store one as a tagged record. The
// members, their order, group words and defaults come from preview_params/sppars_table.inc.
//
// Blocks are copied, compared and merged member by member, restricted by a selection mask
// (sppars_info.h); they are never copied as raw memory, since the background table points into
// the block itself. User-interface thread only; a block has no lock.
#pragma once

#include <cstdint>

#include "preview_params/sppars_info.h"
#include "system/defines/xastring.h"

class LArchiveBase;
struct LAutoValueRow;
template <class T>
class HArray;

// The members of the background layers by layer number 0..3, kind-major (entry kind x 4 + layer).
struct LSuperPreviewBgMembers {
  int32_t *mode[4];  // bg0 .. bg3: 0 off, 1 on, 2 as the recording asks
  bool *load[4];
  XAString *filename[4];
  float *intensity[4];
  float *size_x[4];
  float *size_y[4];
  float *pos_x[4];
  float *pos_y[4];
};

class LSuperPreviewPars {
 public:
  // The parameters, in declaration order. Bools hold 0 or 1, ints are 32-bit, floats hold a
  // parameter's double value in single precision.
#define SPP_BOOL(n, g, t, d) bool n;
#define SPP_INT(n, g, t, d, mn, mx, st) int32_t n;
#define SPP_FLOAT(n, g, t, d, mn, mx, st, id, dc) float n;
#define SPP_STRING(n, g, t) XAString n;
#include "preview_params/sppars_table.inc"

  // Points into this very block; set by every constructor and never copied from another block.
  LSuperPreviewBgMembers bg;

  // Every member at its built-in default.
  LSuperPreviewPars();
  // A copy of every member (AssignMasked with kSppMaskAll); file names are shared.
  LSuperPreviewPars(const LSuperPreviewPars &other);
  LSuperPreviewPars &operator=(const LSuperPreviewPars &other);
  ~LSuperPreviewPars() = default;

  // The built-in defaults: every member at its row's default, file names empty. The background
  // table stays.
  void SetDefaults();

  // ---- Groups and masked operations -------------------------------------------------------------

  // True when every selected member equals the other's: bools and ints exactly, floats within a
  // relative 1e-6 (AlmostEqual; a NaN equals nothing), file names byte for byte. A block compared
  // with itself is equal at once.
  [[nodiscard]] bool EqualsMasked(const LSuperPreviewPars &other, uint32_t mask) const;
  // Copies every selected member of the other block; unselected members stay.
  LSuperPreviewPars &AssignMasked(const LSuperPreviewPars &other, uint32_t mask);
  // Three-way merge: every selected member that equals base's takes source's; the others keep
  // their values. Base or source may be this block.
  void MergeMasked(const LSuperPreviewPars &base, const LSuperPreviewPars &source, uint32_t mask);

  // ---- Exchange with the parameter descriptors (sppars_values.cpp)
  // -------------------------------- Each descriptor is reached as an object, so these work before
  // the registration too.

  // Every member from its descriptor's committed value.
  void ReadFromValues();
  // Every member from its descriptor's current value (the working copy of a running scope).
  void ReadFromWorkingValues();
  // Sends every selected member to its descriptor in one modification scope, flags 0x10400: a
  // number outside its range is clamped and a long file name cut without an error.
  void WriteToValues(uint32_t mask) const;
  // Makes this block the program-wide defaults (SuperPreviewDefaults) and the default of every
  // descriptor; the descriptors' values stay.
  void StoreAsDefaults() const;

  // ---- The parameter record (sppars_record.cpp) -------------------------------------------------
  //   version pair (0, 0) in the archive's second version slot
  //   per selected member, in member order: count type code (1 bool, 2 int, 3 float as a double,
  //     4 text), u32 id, the value in the archive encoding
  //   count 0, then four u32 zeros

  // Writes the record of the selected members; errors stay in the archive.
  void Write(LArchiveBase &archive, uint32_t mask) const;
  // Reads one record; with resetFirst the block first takes its built-in defaults. Unknown ids are
  // skipped, the last of repeated ids wins; numbers are kept inside their descriptors' ranges.
  // A record that fails anywhere leaves the built-in defaults and the error in the archive.
  void Read(LArchiveBase &archive, bool resetFirst);
  // Stores one entry into the member with that id from the argument of the member's own type
  // (another entry type gives false, 0, 0.0 or the empty text). False when no member has the id.
  [[nodiscard]] bool SetById(uint32_t id, bool boolValue, int32_t intValue, double doubleValue,
                             const XAString &text);
  // Reads the record held in the text into a copy of this block (without reset) and takes the
  // selected members from it. False, and the block unchanged, for an empty text or a failed record.
  [[nodiscard]] bool ReadFromString(const XAString &text, uint32_t mask);

  // ---- Settings base and OpenGL flags (sppars_opengl.cpp)
  // ----------------------------------------- The six flags live in the key "OpenGL" below the base
  // (relative to the settings root of LRegKey): ForceGeneric, EnhancedLines, BeamProfile,
  // PolygonSmooth, Fog3d (required, read in this order) and EnhancedLinesBeam (optional: false when
  // missing). A value is present only with exactly 4 bytes of data; non-zero is true.

  // Sets the base (a base equal but for letter case changes nothing). Once the parameters are
  // registered, a new non-empty base returns every parameter to its built-in default, with the
  // flags from the store.
  static void SetRegistryBase(XAString base);
  // Reads the flags into this block. False with an empty base (nothing opened) or at the first
  // missing required value (the earlier ones are taken).
  [[nodiscard]] bool ReadOpenGlRegistry();
  // The same, 1 or 0, for callers that take what there is.
  int TryReadOpenGlRegistry();
  // Writes the six flags as dwords 0 or 1. False with an empty base or at the first refused value.
  [[nodiscard]] bool WriteOpenGlRegistry() const;

  // ---- The generic list (sppars_list.cpp) -------------------------------------------------------

  // Fills the list with a page row per part of the set and a row per parameter outside the
  // advanced group (check box, number, real, text), then the end row; 82 rows. True when the list
  // holds a row.
  static bool BuildParameterList(HArray<LAutoValueRow> &rows);

 private:
  void InitBgMembers();
};
