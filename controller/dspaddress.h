// Dotted-quad texts of IPv4 addresses as the controller link shows and reads them. Addresses are
// 32-bit values with the first part in the most significant byte (127.0.0.1 is 0x7F000001).
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

// "a.b.c.d" with the most significant byte first.
XAString FormatIPv4Address(uint32_t address);
// Four parts separated by '.', each of decimal digits with a value below 256 (an empty part counts
// as 0), nothing after the fourth part. Anything else, and null, give 0 (as does "0.0.0.0",
// which callers treat as no address).
uint32_t ParseIPv4Address(const char *text);
