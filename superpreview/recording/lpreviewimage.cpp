/*
 * Packs a picture into the 24-bit words of a preview frame and reads such frames back for their
 * times, channels and characters. FromPic writes a FrameStart and a ScanSettings header, then
 * codes each point as a move, a colour change or a longer run, and sets count last. GetInfo,
 * GetCharacters and IsSameImage walk the words through a WordReader, which bounds the count and
 * masks each word, so an instruction cut off at the end reads as zeros.
 */
#include "superpreview/recording/lpreviewimage.h"

#include <algorithm>
#include <cmath>

#include "picture/lpic.h"

namespace {

// Word units per point per second, 32.768: a rate of 30000 becomes 983040 (0xF0000), which
// LpvRateFromWord turns back into 30000.
constexpr double kRateScale = 8388608.0 / 256000.0;

// A coordinate of -1..1 as a 16-bit value (NaN as 0).
int32_t ToCoordinate(double v) noexcept {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0, 1.0);
  // The cast drops the fraction: 0.5 gives 16383 and -1 gives -32767, so -32768 is never produced
  // here.
  return std::clamp(static_cast<int32_t>(v * 32767.0), -32768, 32767);
}

// The soft-blank rate of a switching time: 0 (off) for times up to 255/16384.
uint32_t SoftRate(float t) noexcept {
  if (!(t > 255.0f / 16384.0f)) return 0;
  // 3.984375 is 255/64, so the quotient would be 256 at the threshold and is cut to 255. A time of
  // 0.1 gives 39; long times stay at 3, since 0 would mean off.
  double v = 3.984375 / static_cast<double>(t);
  return static_cast<uint32_t>(std::clamp(v, 3.0, 255.0));
}

// Reads words of a frame; words past the count read as 0.
struct WordReader {
  const LLaserPreviewImage &image;
  int32_t count;
  explicit WordReader(const LLaserPreviewImage &i) noexcept
      : image(i), count(std::clamp(i.count, 0, LLaserPreviewImage::kMaxWords)) {}
  uint32_t operator()(int32_t index) const noexcept {
    return index >= 0 && index < count ? image.words[index] & 0xFFFFFF : 0;
  }
};

}  // namespace

float LpvRateFromWord(uint32_t word) noexcept {
  double rate = static_cast<double>(word & 0xFFFFFF) / 8388608.0 * 256000.0;
  // The lower bound also keeps GetInfo from dividing by zero when a rate word is 0 or lies past
  // the count.
  return static_cast<float>(std::clamp(rate, 1000.0, 256000.0));
}

void LLaserPreviewImage::FromPic(const LPic &pic, int64_t time, float rate, int colourDelay,
                                 float softUp, float softDown, int server,
                                 int subChannel) noexcept {
  count = 0;
  if (pic.pointCount <= 0 || !pic.pointData) return;
  // The limit of 255900 keeps the rate word at 8385331 or less, below 2^23; std::clamp would let
  // NaN through.
  double r = std::isnan(rate) ? 1000.0 : std::clamp(static_cast<double>(rate), 1000.0, 255900.0);
  uint32_t delay = static_cast<uint32_t>(std::clamp(colourDelay, 0, 255));
  uint32_t up = SoftRate(softUp);
  uint32_t down = SoftRate(softDown);
  const bool soft = up > 0 || down > 0;
  if (soft) {
    if (up == 0) up = 255;
    if (down == 0) down = 255;
  }
  if (time > 0) time /= 48;
  const uint64_t t = static_cast<uint64_t>(time);

  int32_t n = 0;
  words[n++] = kLpvOpFrameStart;
  words[n++] = static_cast<uint32_t>(t >> 24) & 0xFFFFFF;
  words[n++] = static_cast<uint32_t>(t) & 0xFFFFFF;
  words[n++] = (up << 16) | (down << 8) | kLpvOpScanSettings;
  words[n++] = static_cast<uint32_t>(r * kRateScale) & 0xFFFFFF;
  words[n++] = (delay << 16) | ((static_cast<uint32_t>(server) & 0xFF) << 8) |
               (static_cast<uint32_t>(subChannel) & 0xFF);

  int32_t prevX = 0, prevY = 0;
  // The start state is a dark, black beam at the centre; a first point that matches it becomes a
  // plain Repeat.
  uint32_t prevFlags = 0x40, prevColour = 0;
  int32_t run = -1;  // first word of the open Repeat/RepeatColor, -1: none
  bool rampOn = false;
  // An instruction describes the step that arrives at a point, and that step takes the colour and
  // blanking of the point before. The first point has no predecessor, so it uses its own colour,
  // forced dark.
  LPicPoint preceding = pic.pointData[0];
  preceding.blank = 1;
  // One pass adds at most four words, a MoveColor and a SoftRamp, so the reserve of 16 keeps
  // writes inside the array; points that no longer fit are dropped.
  for (int32_t i = 0; i < pic.pointCount && n <= kMaxWords - 16; ++i) {
    const LPicPoint &p = pic.pointData[i];
    const int32_t x = ToCoordinate(p.x);
    const int32_t y = ToCoordinate(p.y);
    const LPicColor &c = preceding.color;
    const uint32_t flags = (static_cast<uint32_t>(c.index) & 0x3F) | (preceding.blank ? 0x40u : 0u);
    const uint32_t colour = ((static_cast<uint32_t>(c.r) & 0xFF) << 16) |
                            ((static_cast<uint32_t>(c.g) & 0xFF) << 8) |
                            (static_cast<uint32_t>(c.b) & 0xFF);
    const bool colourChanged = flags != prevFlags || colour != prevColour;
    const bool moved = x != prevX || y != prevY;
    const uint32_t xw = (static_cast<uint32_t>(x) & 0xFFFF) << 8;
    const uint32_t yw = (static_cast<uint32_t>(y) & 0xFFFF) << 8;
    if (colourChanged && moved) {
      run = -1;
      words[n++] = xw | kLpvOpMoveColor;
      words[n++] = yw | flags;
      words[n++] = colour;
    } else if (colourChanged) {
      run = n;
      words[n++] = (flags << 16) | 0x100 | kLpvOpRepeatColor;
      words[n++] = colour;
    } else if (moved) {
      run = -1;
      words[n++] = xw | kLpvOpMove;
      words[n++] = yw;
    } else if (run >= 0) {
      words[run] += 0x100;
      // The run count has 8 bits: a 256th point would carry into bits 16..23, the colour flags of
      // a RepeatColor, so the next one opens a new Repeat.
      if (((words[run] >> 8) & 0xFF) >= 255) run = -1;
    } else {
      run = n;
      words[n++] = 0x100 | kLpvOpRepeat;
    }
    prevX = x;
    prevY = y;
    prevFlags = flags;
    prevColour = colour;
    if (soft) {
      // A ramp word ends the open run: points after it must not be counted before it.
      if (p.softRampOff && rampOn) {
        words[n++] = kLpvOpSoftRamp;
        rampOn = false;
        run = -1;
      } else if (p.softRampOn && !rampOn) {
        words[n++] = 0x100 | kLpvOpSoftRamp;
        rampOn = true;
        run = -1;
      }
    }
    preceding = p;
  }
  count = n;
}

// The end is the last time stamp plus the points not yet converted (pending). A frame stamped 4800
// us with 300 points at 30000 per second ends at 4800 + 10000 = 14800 us.
void LLaserPreviewImage::GetInfo(LLaserPreviewImageInfo &info) const noexcept {
  info.Clear();
  const WordReader w(*this);
  float rate = 30000.0f;
  int64_t pending = 0;
  auto duration = [&]() {
    return static_cast<int64_t>(1000000.0 / static_cast<double>(rate) *
                                static_cast<double>(pending));
  };
  auto takeTime = [&](int64_t t) {
    if (!info.hasTime) {
      info.start = info.end = t;
      info.hasTime = 1;
    } else {
      info.end = t;
    }
  };
  for (int32_t i = 0, remaining = w.count; remaining > 0;) {
    const uint32_t w0 = w(i);
    switch (w0 & 0xFF) {
      case kLpvOpRepeat:
      case kLpvOpRepeatColor:
        pending += (w0 >> 8) & 0xFF;
        break;
      case kLpvOpMove:
      case kLpvOpMoveColor:
      case kLpvOpSoftRamp:
        pending += 1;
        break;
      case kLpvOpScanSettings:
      case kLpvOpScanSettingsTimed: {
        // These points ran at the old rate, so they are converted before it changes; without a
        // time stamp they stay pending and are converted at a later rate.
        if (pending > 0 && info.hasTime) {
          info.end += duration();
          pending = 0;
        }
        rate = LpvRateFromWord(w(i + 1));
        const uint32_t w2 = w(i + 2);
        info.serverMask |= 1u << (((w2 >> 8) & 0xFF) % 32);
        info.channelMask |= 1u << ((w2 & 0xFF) % 32);
        if ((w0 & 0xFF) == kLpvOpScanSettingsTimed) {
          takeTime(LpvTimeFromWords(w(i + 3), w(i + 4)));
          // The stamp is absolute, so adding the points before it would count their time twice.
          pending = 0;
        }
        break;
      }
      case kLpvOpSelectChannel:
        info.serverMask |= 1u << (((w0 >> 16) & 0xFF) % 32);
        info.channelMask |= 1u << (((w0 >> 8) & 0xFF) % 32);
        break;
      case kLpvOpFrameStart:
        takeTime(LpvTimeFromWords(w(i + 1), w(i + 2)));
        pending = 0;
        break;
      case kLpvOpCharacter:
        if (info.hasTime) info.end += static_cast<int64_t>(w(i + 4)) * 48;
        break;
      default:
        break;
    }
    const int32_t length = LpvInstructionLength(w0);
    i += length;
    remaining -= length;
  }
  info.end += duration();
}

int32_t LLaserPreviewImage::GetCharacters(LLaserPreviewCharacter *records,
                                          int32_t max) const noexcept {
  if (!records || max <= 0) return 0;
  const WordReader w(*this);
  uint8_t server = 0, subChannel = 0;
  int32_t found = 0;
  for (int32_t i = 0, remaining = w.count; remaining > 0 && found < max;) {
    const uint32_t w0 = w(i);
    switch (w0 & 0xFF) {
      case kLpvOpScanSettings:
      case kLpvOpScanSettingsTimed:
        server = static_cast<uint8_t>(w(i + 2) >> 8);
        subChannel = static_cast<uint8_t>(w(i + 2));
        break;
      case kLpvOpSelectChannel:
        server = static_cast<uint8_t>(w0 >> 16);
        subChannel = static_cast<uint8_t>(w0 >> 8);
        break;
      case kLpvOpCharacter: {
        LLaserPreviewCharacter &c = records[found++];
        const uint32_t colour = w(i + 3);
        c.server = server;
        c.subChannel = subChannel;
        c.red = static_cast<uint8_t>(colour >> 16);
        c.green = static_cast<uint8_t>(colour >> 8);
        c.blue = static_cast<uint8_t>(colour);
        c.code = static_cast<int16_t>(static_cast<uint16_t>(w0 >> 8));
        c.x = static_cast<int16_t>(static_cast<uint16_t>(w(i + 1) >> 8));
        c.y = static_cast<int16_t>(static_cast<uint16_t>(w(i + 2) >> 8));
        // The largest word, 0xFFFFFF, gives 805306320 us, which still fits a signed 32-bit value.
        c.time = static_cast<int32_t>(w(i + 4) * 48);
        break;
      }
      default:
        break;
    }
    const int32_t length = LpvInstructionLength(w0);
    i += length;
    remaining -= length;
  }
  return found;
}

bool LLaserPreviewImage::IsSameImage(const LLaserPreviewImage &other) const noexcept {
  if (count != other.count) return false;
  const WordReader a(*this);
  const WordReader b(other);
  for (int32_t i = 0, remaining = a.count; remaining > 0;) {
    const uint32_t w0 = a(i);
    if (w0 != b(i)) return false;
    // Equal first words mean equal lengths, so one index serves both frames. The low four bits
    // count the words that follow; a ScanSettingsTimed compares just its rate and channel words, a
    // FrameStart none.
    int32_t compared = static_cast<int32_t>(w0 & 0xF);
    if ((w0 & 0xFF) == kLpvOpScanSettingsTimed) compared = 2;
    if ((w0 & 0xFF) == kLpvOpFrameStart) compared = 0;
    for (int32_t k = 1; k <= compared; ++k) {
      if (a(i + k) != b(i + k)) return false;
    }
    const int32_t length = LpvInstructionLength(w0);
    i += length;
    remaining -= length;
  }
  return true;
}
