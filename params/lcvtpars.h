// LCvtPars: one plain member for each of the 356 conversion parameters. Every conversion reads its
// parameters from one (the conversion context derives from it); the converter list keeps one per
// row, the named-set cache one per set. The members, their order, group words and defaults come
// from params/cvpars_table.inc.
//
// Sets are copied and compared member by member, restricted by a selection mask (cvpars_info.h).
// The structure has no lock; an owner that shares a set guards it itself.
#pragma once

#include <cstdint>

#include "params/cvpars_info.h"
#include "system/cerror.h"
#include "system/defines/xastring.h"

class LArchiveBase;

// The anchor rule tables: the pipeline walks the rules by index through these pointers.
// Field-major: all rules of a field, then the next field.
struct LCvtParsScanSimRules {
  double *scale[2];  // o_anchor_s0_scale, o_anchor_s1_scale
  double *h[2];
  double *l[2];
  int32_t *r[2];  // a rule acts when its r is above 0
};
struct LCvtParsAngleRules {
  bool *en[4];  // o_anchor_a0_en .. o_anchor_a3_en; a rule acts when en and repeat > 0
  double *angle[4];
  double *minlen[4];
  int32_t *repeat[4];
};

class LCvtPars {
 public:
  // The parameters, in declaration order. Bools hold 0 or 1, ints are 32-bit, clip edges, lengths
  // and distances are in normalised picture coordinates (the frame spans -1..1), angles in degrees.
#define CVP_BOOL(n, g, t, d) bool n;
#define CVP_INT(n, g, t, d, mn, mx, st) int32_t n;
#define CVP_DOUBLE(n, g, t, d, mn, mx, st, id, dc) double n;
#define CVP_STRING(n, g, t, d) XAString n;
#include "params/cvpars_table.inc"

  // Point into this very object; set by every constructor and never copied from another set.
  LCvtParsScanSimRules AnchorScanSimTable;
  LCvtParsAngleRules AnchorAngleTable;

  // Every member at its default (mask kCvtParsMaskAll, mode 0).
  LCvtPars();
  // A copy of every member; the anchor tables point at the copy's own members.
  LCvtPars(const LCvtPars &other);
  // AssignMasked(other, kCvtParsMaskAll): the anchor tables keep pointing at this object.
  LCvtPars &operator=(const LCvtPars &other);
  ~LCvtPars() = default;

  // Stores the 24 member addresses of this object into the anchor tables.
  void InitMemberTables();

  // Gives every member that the mask selects its default; the others keep their values. Mode 1 is
  // the second display profile: o_scp_vbon 2, o_scp_nbon 3, o_scp_vboff 4, o_scp_nboff 2 and
  // o_scp_color_delay 3; every other mode gives the table's defaults.
  void SetDefaults(uint32_t mask, int mode = 0);

  // True when every selected member equals the other's: bools and ints exactly, doubles by
  // AlmostEqualPrecise (so a NaN equals nothing), strings byte for byte. A set compared with
  // itself is equal at once, whatever it holds.
  [[nodiscard]] bool EqualsMasked(const LCvtPars &other, uint32_t mask) const;
  // Copies every selected member of the other set (strings share their text). Unselected members
  // and the anchor tables stay as they are.
  void AssignMasked(const LCvtPars &other, uint32_t mask);

  // ---- Exchange with the parameter descriptors (cvpars_values.cpp) ------------------------------
  // User-interface thread only.

  // Fills every selected member from its descriptor's committed value (bools: non-zero is true).
  void ReadFromValues(uint32_t mask);
  // The same from each descriptor's current value: the working copy while a modification scope
  // that changed it runs, else the committed value.
  void ReadFromWorkingValues(uint32_t mask);
  // Sends every selected member to its descriptor (kAttrValue, the given flags) inside one
  // modification scope; nested in a running scope, the changes join it. Program code passes
  // LValueMsg::kFlagsProgram: out-of-range numbers are clamped and long texts cut without an error.
  void WriteToValues(uint32_t mask, int32_t flags) const;

  // ---- The parameter record and the ".cvp" file (cvpars_record.cpp) -----------------------------

  // Writes the record of the selected members (callers pass kCvtParsMaskSet). Errors stay in the
  // archive.
  void Write(LArchiveBase &archive, uint32_t mask) const;
  // Reads one record. With resetFirst every member first returns to its default (every caller
  // passes true). Entries with unknown tags are skipped; numbers are kept inside their descriptors'
  // ranges, texts taken whole. A record that fails anywhere (format, version, end of data) leaves
  // every member at its default and the error in the archive.
  void Read(LArchiveBase &archive, bool resetFirst);
  // Stores one record entry into the member with that tag, which takes the argument of its own
  // type. False when no member has the tag.
  [[nodiscard]] bool SetByTag(uint32_t tag, bool boolValue, int32_t intValue, double doubleValue,
                              const XAString &text);
  // Writes the record as the whole file, creating missing folders. An existing file is replaced
  // only by a completely written new one; the result is the first failure of writing, flushing,
  // closing or replacing.
  [[nodiscard]] CError SaveFile(const char *path, uint32_t mask) const;
  // Reads the file's record. A file that cannot be opened leaves the set unchanged.
  [[nodiscard]] CError LoadFile(const char *path, bool resetFirst);
};

// The controller name that stands for LD2000 output, and the test for it (any case).
const char *GetLD2000Name();
bool IsLD2000Name(const char *name);
