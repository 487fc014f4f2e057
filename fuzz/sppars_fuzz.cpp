// Reads arbitrary bytes as a super preview parameter record (the record of ".lpp" files and of
// recordings). A record that reads without an error is written again and read back, which must
// give the same block, and every number must lie inside its range. Any crash, leak, overflow,
// undefined behaviour or oversized allocation is a finding.
#include <cstddef>
#include <cstdint>

#include "params/partable.h"
#include "preview_params/lsuperpreviewpars.h"
#include "system/larchivexstring.h"

namespace {

bool InsideRanges(const LSuperPreviewPars &p) {
  for (const CvtParInfo &row : kSppParInfo) {
    if (row.kind == CvtParKind::kInt) {
      const int32_t v = ParMember<int32_t>(&p, row);
      if (v < row.min || v > row.max) return false;
    } else if (row.kind == CvtParKind::kFloat) {
      const float v = ParMember<float>(&p, row);
      if (!(v >= static_cast<float>(row.min) && v <= static_cast<float>(row.max))) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  LArchiveXString in(data, static_cast<int32_t>(size), false);
  LSuperPreviewPars read;
  read.Read(in, true);
  if (in.IsError()) {
    // A failed record leaves every member at its built-in default.
    if (!read.EqualsMasked(LSuperPreviewPars(), kSppMaskAll)) __builtin_trap();
    return 0;
  }
  if (!InsideRanges(read)) __builtin_trap();
  LArchiveXString out(4096);
  read.Write(out, kSppMaskAll);
  if (out.IsError()) __builtin_trap();
  LArchiveXString again(out.GetContents());
  LSuperPreviewPars copy;
  copy.Read(again, true);
  if (again.IsError() || !copy.EqualsMasked(read, kSppMaskAll)) __builtin_trap();
  // Through a text, as recordings carry it.
  LSuperPreviewPars fromText;
  if (!fromText.ReadFromString(out.GetContents(), kSppMaskAll)) __builtin_trap();
  if (!fromText.EqualsMasked(read, kSppMaskAll)) __builtin_trap();
  return 0;
}
