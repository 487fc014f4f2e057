/*
 * Runs a block's defaults, comparison, copy and merge through one table of member rows; the
 * background pointers have no row, so only the constructors set them.
 */
#include "preview_params/lsuperpreviewpars.h"

#include "params/partable.h"

namespace {

constexpr ParTable kTable{kSppParInfo, kSppParsCount};

}  // namespace

LSuperPreviewPars::LSuperPreviewPars() {
  InitBgMembers();
  SetDefaults();
}

// A defaulted copy would leave bg pointing into the other block. The mask 0xffff has no high bits,
// so even the advanced group 0x30022 is copied.
LSuperPreviewPars::LSuperPreviewPars(const LSuperPreviewPars &other) {
  InitBgMembers();
  AssignMasked(other, kSppMaskAll);
}

LSuperPreviewPars &LSuperPreviewPars::operator=(const LSuperPreviewPars &other) {
  return AssignMasked(other, kSppMaskAll);
}

// The lists must keep the field order of LSuperPreviewBgMembers: bg.size_x[2] is &bg2_size_x.
void LSuperPreviewPars::InitBgMembers() {
  bg = {{&bg0, &bg1, &bg2, &bg3},
        {&bg0_load, &bg1_load, &bg2_load, &bg3_load},
        {&bg0_filename, &bg1_filename, &bg2_filename, &bg3_filename},
        {&bg0_intensity, &bg1_intensity, &bg2_intensity, &bg3_intensity},
        {&bg0_size_x, &bg1_size_x, &bg2_size_x, &bg3_size_x},
        {&bg0_size_y, &bg1_size_y, &bg2_size_y, &bg3_size_y},
        {&bg0_pos_x, &bg1_pos_x, &bg2_pos_x, &bg3_pos_x},
        {&bg0_pos_y, &bg1_pos_y, &bg2_pos_y, &bg3_pos_y}};
}

void LSuperPreviewPars::SetDefaults() {
  ParSetDefaults(kTable, this, kSppMaskAll);
}

bool LSuperPreviewPars::EqualsMasked(const LSuperPreviewPars &other, uint32_t mask) const {
  // Holds even with a NaN inside, which the member comparison would call unequal.
  if (&other == this) return true;
  return ParEqualsMasked(kTable, this, &other, mask);
}

LSuperPreviewPars &LSuperPreviewPars::AssignMasked(const LSuperPreviewPars &other, uint32_t mask) {
  if (&other != this) ParAssignMasked(kTable, this, &other, mask);
  return *this;
}

// With 0.5 both here and in base, a source value of 0.8 is taken; a 0.6 here stays.
void LSuperPreviewPars::MergeMasked(const LSuperPreviewPars &base, const LSuperPreviewPars &source,
                                    uint32_t mask) {
  ParMergeMasked(kTable, this, &base, &source, mask);
}
