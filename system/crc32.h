// CRC-32 as used by zlib and PNG: reflected polynomial 0xEDB88320, all-ones start, final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of size bytes at data. previous continues an earlier result, so that
// Crc32(b, nb, Crc32(a, na)) equals the CRC-32 of a followed by b; 0 starts afresh.
// data may be null when size is 0.
uint32_t Crc32(const void *data, size_t size, uint32_t previous = 0);
