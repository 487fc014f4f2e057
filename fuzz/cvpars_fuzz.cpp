// Reads arbitrary bytes as a ".cvp" parameter record. A record that reads without an error is
// written again and read back, which must give the same set. Any crash, leak, overflow, undefined
// behaviour or oversized allocation is a finding; so is a set that does not survive its own record.
#include <cstddef>
#include <cstdint>

#include "params/cvpars_info.h"
#include "params/lcvtpars.h"
#include "system/cerror.h"
#include "system/larchivexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  LArchiveXString in(data, static_cast<int32_t>(size), false);
  LCvtPars read;
  read.Read(in, true);
  if (in.IsError()) {
    // A failed record leaves every member at its default.
    if (!read.EqualsMasked(LCvtPars(), kCvtParsMaskSet)) __builtin_trap();
    return 0;
  }
  LArchiveXString out(65536);
  read.Write(out, kCvtParsMaskSet);
  if (out.IsError()) __builtin_trap();
  const XAString record = out.GetContents();
  LArchiveXString again(record);
  LCvtPars copy;
  copy.Read(again, true);
  if (again.IsError() || !copy.EqualsMasked(read, kCvtParsMaskSet)) __builtin_trap();
  return 0;
}
