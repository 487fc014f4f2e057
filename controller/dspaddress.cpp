/*
 * Converts IPv4 addresses between a 32-bit number and dotted text, both directions working from
 * the most significant byte down.
 */
#include "controller/dspaddress.h"

namespace {
constexpr int kAddressParts = 4;
constexpr int kPartLimit = 256;
}  // namespace

XAString FormatIPv4Address(uint32_t address) {
  return XAString::Format("%d.%d.%d.%d", static_cast<int>((address >> 24) & 0xFF),
                          static_cast<int>((address >> 16) & 0xFF),
                          static_cast<int>((address >> 8) & 0xFF),
                          static_cast<int>(address & 0xFF));
}

uint32_t ParseIPv4Address(const char *text) {
  if (!text) return 0;
  uint32_t result = 0;
  const char *p = text;
  for (int part = 0; part < kAddressParts; ++part) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      // Checked after each digit, so value never exceeds 2559 (255 * 10 + 9) and a long run of
      // digits cannot overflow the int.
      if (value >= kPartLimit) return 0;
      ++p;
    }
    result = (result << 8) | static_cast<uint32_t>(value);
    if (part < kAddressParts - 1) {
      if (*p != '.') return 0;
      ++p;
    }
  }
  return *p == '\0' ? result : 0;
}
