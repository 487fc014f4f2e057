#include "system/sysclock.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/posix/clock.h"
#include "system/lmutex.h"
#include "system/ltask.h"
#include "system/systimebase.h"

namespace {

// The clock. The base is read without a lock (SysTimeBase gives matching pairs) and changed only
// under the BigLock. The monotonic clock counts milliseconds in 64 bits, so it does not wrap.
SysTimeBase timeBase;
std::atomic<bool> clockReady{false};

// The resync task; all BigLock.
LTask *resyncTask = nullptr;
uint32_t resyncMask = 0;
bool resyncStop = false;

void SysTimeResyncTask(void *, int32_t) {
  LTask *self = nullptr;
  uint32_t mask = 0;
  {
    LMutexGuard lock(BigLock);
    self = LTask::Find(nullptr);
    const int32_t bit = LTask::AllocSignal(self);
    mask = bit >= 0 ? 1u << bit : 0;
    if (resyncTask == self) resyncMask = mask;
  }
  LMutexGuard lock(BigLock);
  while (!resyncStop) {
    GetSysTimeUs(true);
    // Without a bit of its own the task still ends within an hour of the stop.
    LTask::Wait(self, mask, 360000);
  }
  if (resyncTask == self) {
    resyncTask = nullptr;
    resyncMask = 0;
  }
}

// First call: start the clock at nowMs and its resync task. BigLock.
void StartClock(uint64_t nowMs) {
  timeBase.Set(nowMs);
  clockReady.store(true, std::memory_order_release);
  resyncTask = LTask::Create("GetSysTimeUs() resync", 0, &SysTimeResyncTask, 8192, nullptr, 0);
  if (resyncTask) std::atexit(&StopSysTimeResync);
}

char timecodeBuffer[12];

std::atomic<bool> biasFetched{false};
std::atomic<int32_t> biasSeconds{0};

void TwoDigits(int32_t value, char *out) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

uint64_t GetSysTimeUs(bool resync) {
  uint64_t now = plat::MonotonicMs();
  if (!clockReady.load(std::memory_order_acquire)) {
    LMutexGuard lock(BigLock);
    now = plat::MonotonicMs();
    // The caller that starts the clock reads 0, however long starting its task takes.
    if (!clockReady.load(std::memory_order_acquire)) StartClock(now);
  }
  const uint64_t result = timeBase.Read(now);
  if (resync) {
    LMutexGuard lock(BigLock);
    timeBase.Rebase(now);
  }
  return result;
}

uint32_t GetSysTicks() {
  return static_cast<uint32_t>(GetSysTimeUs(false) / 10000);
}

uint64_t GetSysTicks64(uint64_t *out) {
  const uint64_t ticks = GetSysTimeUs(false) / 10000;
  if (out) *out = ticks;
  return ticks;
}

void SleepMs(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  LMutexUnlockAll unlock(BigLock);
  plat::SleepMs(milliseconds);
}

void SleepTicks(int32_t ticks) {
  SleepMs(TicksToMs(ticks));
}

void StopSysTimeResync() {
  LMutexGuard lock(BigLock);
  resyncStop = true;
  if (resyncTask) {
    LTask::Signal(resyncTask, resyncMask);
    // At exit: a task that has not ended within a second is left to the end of the process.
    (void)LTask::WaitForEnd(resyncTask, 1000);
  }
}

// ---- Calendar -----------------------------------------------------------------------------------

uint16_t GetPackedDate() {
  plat::LocalTime t{};
  if (!plat::LocalTimeNow(t)) return 0;  // no date
  return static_cast<uint16_t>(((t.year - 1990) << 9) | (t.month << 5) | t.day);
}

uint16_t GetPackedTime() {
  plat::LocalTime t{};
  if (!plat::LocalTimeNow(t)) return 0;  // no time
  return static_cast<uint16_t>((t.hour * 3600 + t.minute * 60 + t.second) / 2);
}

char *FormatTimecodeTo(int32_t frames, char *buffer) {
  if (frames < 0) {
    const char dashes[] = "--:--:--,--";
    for (int i = 0; i < 12; ++i) buffer[i] = dashes[i];
    return buffer;
  }
  // The hours field has two characters; longer times keep their last two hour digits.
  const int32_t hours = frames / 90000 % 100;
  TwoDigits(hours, buffer);
  if (hours < 10) buffer[0] = ' ';
  buffer[2] = ':';
  TwoDigits(frames % 90000 / 1500, buffer + 3);
  buffer[5] = ':';
  TwoDigits(frames % 1500 / 25, buffer + 6);
  buffer[8] = ',';
  TwoDigits(frames % 25, buffer + 9);
  buffer[11] = '\0';
  return buffer;
}

const char *FormatTimecode(int32_t frames) {
  return FormatTimecodeTo(frames, timecodeBuffer);
}

int32_t DateToDayNumber(int32_t day, int32_t month, int32_t year) {
  if (year == 0 || year < -4714 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  if (year == -4714 && (month <= 10 || (month == 11 && day < 25))) return 0;
  // 64 bits, so that far years cannot overflow; a day number beyond 32 bits counts as invalid.
  int64_t y = static_cast<int64_t>(year) + 4799;
  if (month > 2) ++y;
  if (year < 0) ++y;
  const int64_t number = (153 * month - 457 + (month < 3 ? 1836 : 0)) / 5 + (y / 100) * 146097 / 4 +
                         (y % 100) * 1461 / 4 + day - 32045;
  return number > INT32_MAX ? 0 : static_cast<int32_t>(number);
}

void DayNumberToDate(int32_t dayNumber, int32_t &day, int32_t &month, int32_t &year) {
  if (dayNumber <= 0) {
    day = month = year = 0;
    return;
  }
  // 64 bits: 4 * dayNumber overflows 32 bits for day numbers beyond year 5 million.
  const int64_t a = 4 * static_cast<int64_t>(dayNumber) + 128179;
  int64_t b = (a % 146097) / 4 * 4 + 3;
  int64_t y = (a / 146097) * 100 + b / 1461;
  b = (b % 1461) / 4 * 5 + 2;
  int64_t m = b / 153;
  day = static_cast<int32_t>((b % 153) / 5 + 1);
  if (m > 9) {
    m -= 9;
    ++y;
  } else {
    m += 3;
  }
  y -= 4800;
  if (y <= 0) --y;
  month = static_cast<int32_t>(m);
  year = static_cast<int32_t>(y);
}

uint16_t DayNumberToDosDate(int32_t dayNumber) {
  int32_t day, month, year;
  DayNumberToDate(dayNumber, day, month, year);
  return static_cast<uint16_t>(((year - 1990) << 9) | (month << 5) | day);
}

int32_t GetTimeZoneBias() {
  if (!biasFetched.load(std::memory_order_acquire)) {
    biasSeconds.store(plat::TimeZoneBiasSeconds(), std::memory_order_relaxed);
    biasFetched.store(true, std::memory_order_release);
  }
  return biasSeconds.load(std::memory_order_relaxed);
}

double GetTimeZoneBiasReal() {
  return GetTimeZoneBias();
}
