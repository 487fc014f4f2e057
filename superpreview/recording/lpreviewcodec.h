// The coded form of preview frames: quantised fields, a change mask per instruction and one
// Huffman table per field, shared by every frame of a recording.
//
// Widths by quality (coordinate / colour component / scan-rate word bits):
//   <= 60: 8/4/12   61..70: 9/4/12   71..80: 10/5/16   81..90: 12/6/16   > 90: 16/8/16
// coordinateQuantum = 2^(16 - coordinateBits), rateQuantum = 2^(24 - rateBits),
// residualMin/Max = -32768 / coordinateQuantum, 32767 / coordinateQuantum.
//
// Tables and their symbols:
//   0 change mask (0 ends a frame)   1 point count 0..255         2 palette bits 0..63
//   3 reduced colour                  4 x and y residual            5 soft-blank rates up << 8 |
//   down 6 channel server << 8 | sub       7 scan-rate word / quantum    8 colour delay 0..255 9
//   character code 0..0xFFFF       10 character time advance, at most 0xFFFF
// Mask bits: 0x1 points (table 1), 0x2 blank changed, 0x4 new blank, 0x8 palette (2), 0x10
// colour (3), 0x20 x (4), 0x40 y (4), 0x80 SoftRamp, 0x100 ramp on, 0x200 rates (5), 0x400
// channel (6), 0x800 scan rate (7), 0x1000 colour delay (8), 0x2000 Character (9), 0x4000
// character time (10). The fields follow their mask in bit order.
//
// A coded frame: for each instruction that changes something its mask and fields, then mask 0,
// in a bit stream that starts on a byte and ends with zero fill bits.
//
// The codec section (archive encoding):
//   bool                present; nothing follows when false
//   version pair        (0, 0)
//   count x 4           coordinateBits, colourBits, rateBits, 1 (the last is ignored)
//   bits                the 11 tables as Huffman table records, zero-filled to a byte
// A reader accepts only the widths of the quality table and tables whose symbols lie in the
// ranges above.
#pragma once

#include <cstdint>

#include "system/lhufftable.h"

class LArchiveBase;

class LLaserPreviewCodec {
 public:
  static constexpr int32_t kTables = 11;

  LLaserPreviewCodec() noexcept { SetQuality(100); }
  LLaserPreviewCodec(const LLaserPreviewCodec &) = delete;
  LLaserPreviewCodec &operator=(const LLaserPreviewCodec &) = delete;

  void SetQuality(int quality) noexcept;
  void CopyWidths(const LLaserPreviewCodec &other) noexcept;
  void UpdateQuanta() noexcept;

  // Sets up the counting ranges with every count 0; false when memory runs out.
  [[nodiscard]] bool InitFrequencyTables() noexcept;
  void ResetFrequencyTables() noexcept;
  // Empty counts and tables, quality 100.
  void Reset() noexcept;
  // Builds all tables from the counts; on failure the codec is reset.
  [[nodiscard]] bool BuildTables() noexcept;
  bool IsPresent() const noexcept { return present_; }

  // The codec section.
  void Write(LArchiveBase &archive);
  // Resets, then reads a section. True for a section read without error (present or not); false
  // with the codec reset when the archive fails or the section is refused.
  [[nodiscard]] bool Read(LArchiveBase &archive);

  // The symbol range of table t at the current widths.
  void TableRange(int32_t t, int32_t &first, int32_t &last) const noexcept;

  int32_t coordinateBits = 16;
  int32_t colourBits = 8;
  int32_t rateBits = 16;
  int32_t coordinateQuantum = 1;
  int32_t rateQuantum = 256;
  int32_t residualMin = -32768;
  int32_t residualMax = 32767;

  LHuffFrequencyTable counts[kTables];
  LHuffTable tables[kTables];

 private:
  bool present_ = false;
};
