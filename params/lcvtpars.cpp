/*
 * Creates, resets, compares and copies a parameter set by walking the descriptor table. The
 * constructors first point the anchor tables at the object's own members and then fill in the
 * values; later resets and assignments change only the values behind those pointers. A group mask
 * limits a reset, comparison or masked copy to the selected members.
 */
#include "params/lcvtpars.h"

#include "params/partable.h"

namespace {

constexpr ParTable kTable{kCvtParInfo, kCvtParsCount};

bool Selects(uint32_t mask, CvtParIndex member) {
  return CvtParsSelects(mask, CvtParInfoOf(member).group);
}

}  // namespace

LCvtPars::LCvtPars() {
  InitMemberTables();
  SetDefaults(kCvtParsMaskAll, 0);
}

// An implicit copy would take over the other set's pointers, so the anchor tables would read that
// set's members and dangle once it is gone. The pointers are therefore set here, and only the
// table's members are copied.
LCvtPars::LCvtPars(const LCvtPars &other) {
  InitMemberTables();
  AssignMasked(other, kCvtParsMaskAll);
}

LCvtPars &LCvtPars::operator=(const LCvtPars &other) {
  AssignMasked(other, kCvtParsMaskAll);
  return *this;
}

// Name and index reach the same storage: a write to o_anchor_a2_repeat shows at once through
// AnchorAngleTable.repeat[2].
void LCvtPars::InitMemberTables() {
  AnchorScanSimTable.scale[0] = &o_anchor_s0_scale;
  AnchorScanSimTable.scale[1] = &o_anchor_s1_scale;
  AnchorScanSimTable.h[0] = &o_anchor_s0_h;
  AnchorScanSimTable.h[1] = &o_anchor_s1_h;
  AnchorScanSimTable.l[0] = &o_anchor_s0_l;
  AnchorScanSimTable.l[1] = &o_anchor_s1_l;
  AnchorScanSimTable.r[0] = &o_anchor_s0_r;
  AnchorScanSimTable.r[1] = &o_anchor_s1_r;

  AnchorAngleTable.en[0] = &o_anchor_a0_en;
  AnchorAngleTable.en[1] = &o_anchor_a1_en;
  AnchorAngleTable.en[2] = &o_anchor_a2_en;
  AnchorAngleTable.en[3] = &o_anchor_a3_en;
  AnchorAngleTable.angle[0] = &o_anchor_a0_angle;
  AnchorAngleTable.angle[1] = &o_anchor_a1_angle;
  AnchorAngleTable.angle[2] = &o_anchor_a2_angle;
  AnchorAngleTable.angle[3] = &o_anchor_a3_angle;
  AnchorAngleTable.minlen[0] = &o_anchor_a0_minlen;
  AnchorAngleTable.minlen[1] = &o_anchor_a1_minlen;
  AnchorAngleTable.minlen[2] = &o_anchor_a2_minlen;
  AnchorAngleTable.minlen[3] = &o_anchor_a3_minlen;
  AnchorAngleTable.repeat[0] = &o_anchor_a0_repeat;
  AnchorAngleTable.repeat[1] = &o_anchor_a1_repeat;
  AnchorAngleTable.repeat[2] = &o_anchor_a2_repeat;
  AnchorAngleTable.repeat[3] = &o_anchor_a3_repeat;
}

void LCvtPars::SetDefaults(uint32_t mask, int mode) {
  ParSetDefaults(kTable, this, mask);
  // This must follow the table defaults, which would otherwise overwrite these values. Each member
  // is tested against the mask on its own, so a partial reset leaves the unselected ones alone.
  if (mode == 1) {
    // The second display profile; the descriptors always hold the first.
    if (Selects(mask, CvtParIndex::o_scp_vbon)) o_scp_vbon = 2;
    if (Selects(mask, CvtParIndex::o_scp_nbon)) o_scp_nbon = 3;
    if (Selects(mask, CvtParIndex::o_scp_vboff)) o_scp_vboff = 4;
    if (Selects(mask, CvtParIndex::o_scp_nboff)) o_scp_nboff = 2;
    if (Selects(mask, CvtParIndex::o_scp_color_delay)) o_scp_color_delay = 3;
  }
}

bool LCvtPars::EqualsMasked(const LCvtPars &other, uint32_t mask) const {
  if (&other == this) return true;
  return ParEqualsMasked(kTable, this, &other, mask);
}

void LCvtPars::AssignMasked(const LCvtPars &other, uint32_t mask) {
  if (&other == this) return;
  ParAssignMasked(kTable, this, &other, mask);
}
