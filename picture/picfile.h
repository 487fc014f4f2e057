// Device records and ".PIC" picture files.
//
// A controller takes a frame as 16-bit device point records with optional colour records; a ".PIC"
// file holds the same records. All multi-byte values of the file are big-endian:
//
//   header      five u16: version (written 20, read from 4), spare 0 (not examined), reserved 0
//               (refused otherwise), n point records (at most 32767), tail 1 (not examined)
//   area length u32: bytes of the chunk area that follows (0 without chunks)
//   chunks      each u32 id, u32 payload length L, L bytes:
//                 1  n records {spare, red, green, blue}   (read only)
//                 2  n DeviceColor records, spare 0         (written with colours)
//                 3  frame properties: count tags in the archive encoding, tag 1 followed by an i32
//                    output point count, ended by any other tag (written when it is not 0)
//                 other ids are skipped
//   points      n DevicePoint records as four u16: status, x, y, z
#pragma once

#include <cstdint>

#include "system/cerror.h"

// One point as the controller and the ".PIC" file hold it.
struct DevicePoint {
  // Bits 0..5 colour index, 6 dark move, 7 set when flag2 is clear, 9..12 repeat count,
  // 13..14 colour index bits 6 and 7 (the kDeviceStatus* names).
  uint16_t status;
  // The coordinate times the reduction factor times 32767, truncated toward zero and clamped.
  int16_t x;
  int16_t y;
  int16_t z;
};

// The colour of one point as hue (0..239), saturation and value (0..255).
struct DeviceColor {
  uint8_t spare;  // no meaning; written 0
  uint8_t hue;
  uint8_t saturation;
  uint8_t value;
};

inline constexpr int kPicMaxPoints = 32767;

// The five header words, in file order.
inline constexpr uint16_t kPicVersion = 20;   // word 0 as written
inline constexpr int16_t kPicMinVersion = 4;  // the lowest word 0 a reader takes (signed)
inline constexpr uint16_t kPicSpare = 0;      // word 1: not examined
inline constexpr uint16_t kPicReserved = 0;   // word 2: a reader refuses any other value
// word 3: the number of point records
inline constexpr uint16_t kPicTail = 1;  // word 4: not examined

// Chunk ids.
inline constexpr uint32_t kPicChunkDirectColours = 1;
inline constexpr uint32_t kPicChunkDeviceColours = 2;
inline constexpr uint32_t kPicChunkFrameProperties = 3;
// The tag of the output point count among the frame properties.
inline constexpr int32_t kPicPropertyOutputPoints = 1;

// Bits of DevicePoint::status.
inline constexpr uint16_t kDeviceStatusIndexLow = 0x3F;  // colour index bits 0..5, in place
inline constexpr uint16_t kDeviceStatusBlank = 0x40;
inline constexpr uint16_t kDeviceStatusNotFlag2 = 0x80;
inline constexpr int kDeviceStatusRepeatShift = 9;
inline constexpr uint16_t kDeviceStatusRepeatMask = 0x0F;  // repeat counts 0..15, below the shift
inline constexpr int kDeviceIndexHigh = 0xC0;              // colour index bits 6 and 7 ...
inline constexpr int kDeviceStatusIndexHighShift = 7;      // ... moved up to status bits 13 and 14

// Writes a ".PIC" file of the first n records (at most 32767) with the colour chunk when colors is
// given and the frame properties when outputPoints is not 0. The file at path is replaced only once
// the new one is complete; on failure it stays as it was. A symbolic link at path is replaced by
// the picture, and the file it named keeps its bytes. Returns the status of the write.
[[nodiscard]] CError WritePicFile(const DevicePoint *records, const DeviceColor *colors, int n,
                                  int outputPoints, const char *path) noexcept;
