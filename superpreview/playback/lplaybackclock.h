// A clock of recording time: a position in microseconds (negative: not set), a 16.16 speed
// (0x10000 real time, 0 standing) and the low 32 bits of the microsecond clock at which the
// position held. Plain integer arithmetic; the picture and the sound each keep one.
#pragma once

#include <cstdint>

struct LPlaybackClock {
  int64_t position = -1;
  int32_t speed = 0;
  int32_t reference = 0;

  void Reset() noexcept { Set(-1, 0, 0); }
  void Set(int64_t p, int32_t s, uint32_t now) noexcept {
    position = p;
    speed = s;
    reference = static_cast<int32_t>(now);
  }
  // position + speed x (now - reference) / 65536, the difference as a signed 32-bit value, the
  // product in 64 bits, the division truncating; the position itself while it is not set.
  int64_t Get(uint32_t now) const noexcept {
    const int32_t elapsed = static_cast<int32_t>(now - static_cast<uint32_t>(reference));
    if (position < 0 || elapsed == 0) return position;
    return position + int64_t{speed} * elapsed / 65536;
  }
  void Advance(uint32_t now) noexcept {
    if (position < 0 || static_cast<int32_t>(now) == reference) return;
    position = Get(now);
    reference = static_cast<int32_t>(now);
  }
};
