/*
 * Computes a CRC-32 byte by byte through a 256-entry table built at compile time.
 */
#include "system/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32(const void *data, size_t size, uint32_t previous) {
  const auto *p = static_cast<const uint8_t *>(data);
  // Undoes the earlier call's final inversion so the register resumes where it stopped; 0 gives
  // all ones.
  uint32_t c = ~previous;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return ~c;
}
