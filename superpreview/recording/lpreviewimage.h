// One preview frame as the words a laser scanner would be fed, point by point.
//
// Only bits 0..23 of a word are significant; writers leave bits 24..31 at 0. An instruction
// starts with a word whose bits 0..7 are its operation code and whose bits 0..3 give its length:
// (word0 & 0xF) + 1 words. Coordinates are signed 16-bit values in bits 8..23 (-32768..32767 for
// -1..1). A colour is red << 16 | green << 8 | blue. Colour flags: palette index & 0x3F in bits
// 0..5, bit 6 set when the beam is dark on the way to the point. Times count units of 48 us; a
// 48-bit time takes two words, the high 24 bits first.
//
//   code  name               words  layout
//   0x00  Repeat             1      n in bits 8..15 (n points at the current position)
//   0x01  RepeatColor        2      n in bits 8..15, colour flags in bits 16..23; w1 colour
//   0x11  Move               2      x in bits 8..23; w1: y in bits 8..23
//   0x12  MoveColor          3      x; w1: y << 8 | colour flags; w2 colour
//   0x20  SoftRamp           1      bit 8: the intensity ramp goes on (0x120) or off (0x20)
//   0x22  ScanSettings       3      up << 16 | down << 8; w1 scan-rate word;
//                                   w2 colour delay << 16 | server << 8 | sub-channel
//   0x24  ScanSettingsTimed  5      as ScanSettings; w3, w4 a 48-bit time
//   0x30  SelectChannel      1      server << 16 | sub-channel << 8
//   0x32  FrameStart         3      w1, w2 a 48-bit time
//   0x44  Character          5      code << 8; w1 x; w2 y; w3 colour; w4 time advance (48 us)
//
// The scan-rate word is trunc(rate / 256000 * 2^23); readers turn it back and clamp the rate to
// 1000..256000 points per second. Unknown codes are skipped by their length. Every reader walks
// the same way: from the first word with count words remaining, advance by the instruction's
// length and stop once nothing remains.
#pragma once

#include <cstdint>

class LPic;
class LBitArchive;
class LLaserPreviewCodec;
struct LLaserPreviewChannelParams;

enum LPreviewOp : uint32_t {
  kLpvOpRepeat = 0x00,
  kLpvOpRepeatColor = 0x01,
  kLpvOpMove = 0x11,
  kLpvOpMoveColor = 0x12,
  kLpvOpSoftRamp = 0x20,
  kLpvOpScanSettings = 0x22,
  kLpvOpScanSettingsTimed = 0x24,
  kLpvOpSelectChannel = 0x30,
  kLpvOpFrameStart = 0x32,
  kLpvOpCharacter = 0x44,
};

// Words of one instruction, from its first word.
inline int32_t LpvInstructionLength(uint32_t word0) noexcept {
  return static_cast<int32_t>(word0 & 0xF) + 1;
}
// The scan rate of a scan-rate word, clamped to 1000..256000 points per second.
float LpvRateFromWord(uint32_t word) noexcept;
// A 48-bit time of two words in microseconds.
inline int64_t LpvTimeFromWords(uint32_t high, uint32_t low) noexcept {
  return static_cast<int64_t>((static_cast<uint64_t>(high & 0xFFFFFF) << 24) | (low & 0xFFFFFF)) *
         48;
}

struct LLaserPreviewImageInfo {
  uint32_t serverMask = 0;   // bit s for every server named
  uint32_t channelMask = 0;  // bit c for every sub-channel named
  int64_t start = 0;         // us, the first time found
  int64_t end = 0;           // us, the time at the end of the frame
  uint8_t hasTime = 0;       // a time instruction was seen
  float meanSpeed = 1.0f;    // measured by the interpreter, else 1

  void Clear() noexcept { *this = LLaserPreviewImageInfo(); }
};

struct LLaserPreviewCharacter {
  uint8_t server = 0;
  uint8_t subChannel = 0;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  int16_t code = 0;
  int16_t x = 0;
  int16_t y = 0;
  int32_t time = 0;  // us
};

// One beam sample of the interpreter.
struct LLaserPreviewSample {
  uint8_t server = 0;
  uint8_t subChannel = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint8_t blank = 0;  // dark on the way to this sample
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  float intensityStart = 0.0f;  // 0..1 over the step to this sample
  float intensityEnd = 0.0f;
  float speed = 1.0f;  // relative to the reference speed
};

// Settings of the interpreter; the defaults interpret the plain points.
struct LLaserPreviewSimulation {
  bool simulate = false;          // scanner and colour model on
  bool simulatePosition = false;  // mirror inertia moves the samples
  float freqFactor = 1.0f;
  float colourDelayFactor = 0.0f;
  float springFactor = 1.0f;
  float dampingFactor = 1.0f;
  int32_t oversampling = 1;  // samples per point, at least 1
  // [4 * 24] records by server * 24 + sub-channel, or none; only scannerSpeed is read.
  const LLaserPreviewChannelParams *channels = nullptr;
};

struct LLaserPreviewImage {
  static constexpr int32_t kMaxWords = 0x6000;

  int32_t count;              // words in use, 0..kMaxWords
  uint32_t words[kMaxWords];  // [count] frame words

  // Count 0; the words stay as they are.
  LLaserPreviewImage() noexcept : count(0) {}

  // Packs a picture of output points (see the contract above). time in us (0: none), rate in
  // points per second, soft-blank switching times softUp/softDown.
  void FromPic(const LPic &pic, int64_t time, float rate, int colourDelay, float softUp,
               float softDown, int server, int subChannel) noexcept;
  void GetInfo(LLaserPreviewImageInfo &info) const noexcept;
  // At most max records; their number (0 without records, for max <= 0 or an empty image).
  int32_t GetCharacters(LLaserPreviewCharacter *records, int32_t max) const noexcept;
  // Equal words apart from the times of FrameStart and ScanSettingsTimed.
  bool IsSameImage(const LLaserPreviewImage &other) const noexcept;

  // Interprets the words into at most max samples; their number. Fills info (when given) with
  // the frame's times, masks and mean speed, and rateOut (when given) with the last scan rate in
  // thousands of points per second (1..255). Non-finite or diverging mirror settings never give
  // NaN: a sample that cannot be simulated sits on its target.
  int32_t Simulate(LLaserPreviewSample *samples, int32_t max, LLaserPreviewImageInfo *info,
                   const LLaserPreviewSimulation &settings, uint8_t *rateOut) const noexcept;

  // Codes the frame into bits, or counts its symbols into the codec's frequency tables when bits
  // is null. Always true; a symbol the tables cannot code is recorded in the bit archive's error.
  bool Encode(LLaserPreviewCodec &codec, LBitArchive *bits) const noexcept;
  // Replaces the content with the frame coded in bits. Always true; a decoding failure ends the
  // frame and is recorded in the bit archive's error.
  bool Decode(LLaserPreviewCodec &codec, LBitArchive &bits) noexcept;
};
