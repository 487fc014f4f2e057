// The process-wide clock, its 10 ms ticks, the sleeps that give up the BigLock, and the calendar
// helpers: packed dates and times, the timecode text and Julian day numbers.
#pragma once

#include <cstdint>

// ---- Clock --------------------------------------------------------------------------------------

// Microseconds since the first call (which returns 0 and starts the task "GetSysTimeUs() resync").
// Only that task passes resync = true: it moves the clock's base forward once the base is more
// than ten days old, which leaves the value unchanged.
uint64_t GetSysTimeUs(bool resync);
inline uint64_t GetSysTimeUsNow() {
  return GetSysTimeUs(false);
}

// Ticks of 10 ms on the same clock, truncated to 32 bits. Compare tick values by their signed
// difference (TickDiff), so that the wrap after about 497 days is harmless.
uint32_t GetSysTicks();
// The full 64-bit tick count, returned and, when out is given, also stored there.
uint64_t GetSysTicks64(uint64_t *out = nullptr);
// later - earlier as a signed count: positive when `later` lies after `earlier`.
inline int32_t TickDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// Tick arguments of sleeps and task waits above this are taken as milliseconds, so that the
// product with 10 never overflows 32 bits.
inline constexpr int32_t kMaxTicksAsTicks = 214748364;
// The milliseconds a sleep or task wait of `ticks` lasts: 0 for ticks <= 0, ticks * 10 up to
// kMaxTicksAsTicks, above that the value itself.
inline constexpr int32_t TicksToMs(int32_t ticks) {
  return ticks <= 0 ? 0 : ticks <= kMaxTicksAsTicks ? ticks * 10 : ticks;
}

// Sleeps; a caller that holds the BigLock gives it up completely for the time of the sleep and
// holds it as before afterwards. n <= 0 returns at once.
void SleepMs(int32_t milliseconds);
void SleepTicks(int32_t ticks);

// Ends the task "GetSysTimeUs() resync" (waits at most 1000 ticks for it). Runs at exit; the
// clock itself keeps working afterwards.
void StopSysTimeResync();

// ---- Calendar -----------------------------------------------------------------------------------

// Packed date: (year - 1990) << 9 | month << 5 | day. Meaningful for the years 1990 to 2117.
// Packed time: the second of the day halved.
uint16_t GetPackedDate();
uint16_t GetPackedTime();

// The timecode of a frame count at 25 frames per second, "HH:MM:SS,FF" (11 characters and a
// terminator): hours padded with a blank below 10 and written modulo 100, "--:--:--,--" for a
// negative count. buffer holds at least 12 characters; returns it.
char *FormatTimecodeTo(int32_t frames, char *buffer);
// The same into one buffer of this module, valid until the next call (user-interface thread).
const char *FormatTimecode(int32_t frames);

// Julian day numbers of the proleptic Gregorian calendar; years count astronomically without a
// year 0 (year -1 is 1 BC). 0 for an invalid date (year 0, before 25 November -4714, month or day
// out of range); the day is not checked against the month's length but counts on from its first.
int32_t DateToDayNumber(int32_t day, int32_t month, int32_t year);
// The date of a day number; all zeros for day numbers <= 0.
void DayNumberToDate(int32_t dayNumber, int32_t &day, int32_t &month, int32_t &year);
// The packed date of a day number.
uint16_t DayNumberToDosDate(int32_t dayNumber);
// The day number of 1 January 1601, the origin of file times.
inline constexpr int32_t kDayNumber1601 = 2305814;

// UTC minus local standard time in seconds (-3600 for a zone one hour east of Greenwich), fetched
// once from the runtime library's time-zone set-up.
int32_t GetTimeZoneBias();
double GetTimeZoneBiasReal();
