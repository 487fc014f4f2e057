// Reads arbitrary bytes as a ".PIC" picture file, with and without colours (the first byte
// chooses), and turns whatever was read back into device records. Any crash, leak, overflow,
// undefined behaviour or oversized allocation is a finding.
#include <cstddef>
#include <cstdint>

#include "picture/lpic.h"
#include "picture/picfile.h"
#include "system/cerror.h"
#include "system/larchivexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  const bool withColours = (data[0] & 1) != 0;
  LArchiveXString archive(data + 1, static_cast<int32_t>(size - 1), false);
  LPic pic;
  const CError status = pic.ReadPic(archive, withColours);
  if (pic.pointCount != pic.points.Count()) __builtin_trap();
  if (!status.IsError()) {
    CError conversion;
    AMem<DevicePoint> records;
    AMem<DeviceColor> colours;
    (void)pic.ToDevicePoints(conversion, records, &colours);
  }
  return 0;
}
