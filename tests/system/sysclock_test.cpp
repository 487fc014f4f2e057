#include "system/sysclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/clock.h"
#include "system/lmutex.h"
#include "system/systimebase.h"

TEST(SysClock, TicksFollowTheMonotonicClockInStepsOf10Ms) {
  // Read both clocks around each other: the tick difference must match the millisecond difference
  // to within one tick however long the thread was held up in between.
  const uint64_t msBeforeStart = plat::MonotonicMs();
  const uint32_t t0 = GetSysTicks();
  const uint64_t msAfterStart = plat::MonotonicMs();
  plat::SleepMs(120);
  const uint64_t msBeforeEnd = plat::MonotonicMs();
  const uint32_t t1 = GetSysTicks();
  const uint64_t msAfterEnd = plat::MonotonicMs();

  const int32_t ticks = TickDiff(t1, t0);
  EXPECT_GE(ticks, 12 - 1);
  EXPECT_GE(ticks, static_cast<int32_t>((msBeforeEnd - msAfterStart) / 10) - 1);
  EXPECT_LE(ticks, static_cast<int32_t>((msAfterEnd - msBeforeStart) / 10) + 1);

  uint64_t ticks64 = 0;
  const uint64_t returned = GetSysTicks64(&ticks64);
  EXPECT_EQ(returned, ticks64);
  EXPECT_GE(TickDiff(static_cast<uint32_t>(ticks64), t1), 0);
  EXPECT_LE(GetSysTimeUsNow() / 10000, GetSysTicks64() + 1);
}

TEST(SysClock, FirstCallReadsZero) {
  // In a fresh process (the threadsafe style starts the test program anew), where no other test
  // has started the clock yet.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(GetSysTimeUs(false) == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(SysClock, TickArgumentsAboveTheLimitAreMilliseconds) {
  struct Case {
    int32_t ticks, ms;
  } cases[] = {{0, 0},
               {-5, 0},
               {1, 10},
               {214748364, 2147483640},
               {214748365, 214748365},
               {0x7fffffff, 0x7fffffff}};
  for (const Case &c : cases) EXPECT_EQ(TicksToMs(c.ticks), c.ms) << c.ticks;
  EXPECT_EQ(TickDiff(5, 0xfffffffeu), 7);
  EXPECT_EQ(TickDiff(0xfffffffeu, 5), -7);
}

TEST(SysClock, SleepsGiveUpTheBigLockCompletely) {
  for (bool inTicks : {false, true}) {
    EXPECT_GT(BigLock.Lock(), 0);
    EXPECT_GT(BigLock.Lock(), 0);
    std::atomic<bool> taken{false};
    std::thread other([&] {
      EXPECT_GT(BigLock.Lock(), 0);
      taken = true;
      BigLock.Unlock();
    });
    // The other thread can only get in while this one sleeps; bounded for a loaded machine.
    for (int i = 0; i < 3000 && !taken; ++i) {
      if (inTicks) {
        SleepTicks(1);
      } else {
        SleepMs(10);
      }
    }
    EXPECT_TRUE(taken) << "in ticks: " << inTicks;
    EXPECT_TRUE(BigLock.IsHeldByCurrentThread());
    EXPECT_EQ(BigLock.GetCount(), 2);
    BigLock.Unlock();
    BigLock.Unlock();
    other.join();
  }
  // Nothing to sleep: returns without touching the lock.
  SleepTicks(0);
  SleepTicks(-5);
  SleepMs(0);
}

TEST(SysTimeBase, StartsAtZeroAndCountsMicroseconds) {
  SysTimeBase base;
  base.Set(5000);
  EXPECT_EQ(base.Read(5000), 0u);
  EXPECT_EQ(base.Read(5001), 1000u);
  // Millisecond readings beyond 32 bits count on (the platform clock does not wrap).
  base.Set(0xfffffff0ull);
  EXPECT_EQ(base.Read(0x100000010ull), 32000u);
}

TEST(SysTimeBase, RebaseKeepsTheValueAndWaitsTenDays) {
  SysTimeBase base;
  base.Set(1000);
  EXPECT_FALSE(base.Rebase(1000 + SysTimeBase::kRebaseAfterMs));
  const uint64_t later = 1000 + SysTimeBase::kRebaseAfterMs + 1;
  EXPECT_TRUE(base.Rebase(later));
  EXPECT_EQ(base.Read(later), (later - 1000) * 1000);
  EXPECT_EQ(base.Read(later + 7), (later + 7 - 1000) * 1000);
  // A reading taken just before the move still gives its own value.
  EXPECT_EQ(base.Read(later - 3), (later - 3 - 1000) * 1000);
}

TEST(SysTimeBase, ReadersNeverSeeHalfAMovedBase) {
  SysTimeBase base;
  const uint64_t start = 77;
  base.Set(start);
  std::atomic<uint64_t> now{start};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const uint64_t ms = now.load();
        if (base.Read(ms) != (ms - start) * 1000) ++wrong;
      }
    });
  }
  // Each step makes the base more than ten days old and moves it.
  for (int i = 0; i < 200000; ++i) {
    const uint64_t next = now.load() + SysTimeBase::kRebaseAfterMs + 1 + (i % 7);
    now.store(next);
    ASSERT_TRUE(base.Rebase(next));
  }
  done = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Timecode, FormsOfTheText) {
  struct Case {
    int32_t frames;
    const char *text;
  } cases[] = {
      {0, " 0:00:00,00"},
      {90000 * 10 + 1500 * 59 + 25 * 59 + 24, "10:59:59,24"},
      {90000 * 9 + 1500 * 5 + 25 * 7 + 3, " 9:05:07,03"},
      {-1, "--:--:--,--"},
      {INT32_MIN, "--:--:--,--"},
      // 100 hours and more keep the last two hour digits, so the text keeps its 11 characters.
      {90000 * 100, " 0:00:00,00"},
      {90000 * 123 + 24, "23:00:00,24"},
      {INT32_MAX, "60:55:45,22"},
  };
  for (const Case &c : cases) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ(FormatTimecodeTo(c.frames, buffer), c.text) << c.frames;
    EXPECT_EQ(buffer[12], 'x') << c.frames;
    EXPECT_STREQ(FormatTimecode(c.frames), c.text) << c.frames;
  }
}

TEST(DayNumber, FromDates) {
  struct Case {
    int32_t day, month, year, number;
  } cases[] = {
      {1, 1, 1970, 2440588}, {1, 1, 1601, kDayNumber1601},
      {24, 11, -4714, 0},    {25, 11, -4714, 1},
      {1, 1, 0, 0},          {1, 1, 1, 1721426},
      {31, 12, -1, 1721425}, {31, 2, 2001, 2451972},
      {3, 3, 2001, 2451972}, {1, 13, 2000, 0},
      {0, 1, 2000, 0},       {32, 1, 2000, 0},
      {1, 1, -4715, 0},      {1, 1, INT32_MAX, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DateToDayNumber(c.day, c.month, c.year), c.number)
        << c.day << "." << c.month << "." << c.year;
  }
}

TEST(DayNumber, ToDates) {
  struct Case {
    int32_t number, day, month, year;
  } cases[] = {
      {2440588, 1, 1, 1970}, {1721426, 1, 1, 1}, {1721425, 31, 12, -1}, {1, 25, 11, -4714},
      {0, 0, 0, 0},          {-7, 0, 0, 0},      {2451972, 3, 3, 2001}, {2305814, 1, 1, 1601},
  };
  for (const Case &c : cases) {
    int32_t day = -1, month = -1, year = -1;
    DayNumberToDate(c.number, day, month, year);
    EXPECT_EQ(day, c.day) << c.number;
    EXPECT_EQ(month, c.month) << c.number;
    EXPECT_EQ(year, c.year) << c.number;
  }
  // Every day number maps to a date that maps back to it.
  for (int64_t n = 1; n <= INT32_MAX; n += (n < 3000000 ? 997 : 104729)) {
    int32_t day, month, year;
    DayNumberToDate(static_cast<int32_t>(n), day, month, year);
    ASSERT_EQ(DateToDayNumber(day, month, year), n) << day << "." << month << "." << year;
  }
  int32_t day, month, year;
  DayNumberToDate(INT32_MAX, day, month, year);
  EXPECT_EQ(DateToDayNumber(day, month, year), INT32_MAX);
}

TEST(PackedDate, FromDayNumbersAndNow) {
  EXPECT_EQ(DayNumberToDosDate(DateToDayNumber(1, 1, 1990)), (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(DayNumberToDosDate(DateToDayNumber(15, 6, 2024)), (34 << 9) | (6 << 5) | 15);
  EXPECT_EQ(DayNumberToDosDate(DateToDayNumber(31, 12, 2117)), (127 << 9) | (12 << 5) | 31);

  // Now: equal to the local date read just before or just after (midnight may pass).
  plat::LocalTime before{}, after{};
  ASSERT_TRUE(plat::LocalTimeNow(before));
  const uint16_t date = GetPackedDate();
  const uint16_t time = GetPackedTime();
  ASSERT_TRUE(plat::LocalTimeNow(after));
  auto packDate = [](const plat::LocalTime &t) {
    return static_cast<uint16_t>(((t.year - 1990) << 9) | (t.month << 5) | t.day);
  };
  auto packTime = [](const plat::LocalTime &t) {
    return static_cast<uint16_t>((t.hour * 3600 + t.minute * 60 + t.second) / 2);
  };
  EXPECT_TRUE(date == packDate(before) || date == packDate(after));
  EXPECT_GE(time, packTime(before) > packTime(after) ? 0 : packTime(before));
  EXPECT_LE(time, packTime(before) > packTime(after) ? 43199 : packTime(after));
  EXPECT_LE(time, 43199);
}

TEST(TimeZoneBias, KeptFromTheFirstCall) {
  const int32_t bias = GetTimeZoneBias();
  EXPECT_EQ(bias, plat::TimeZoneBiasSeconds());
  EXPECT_EQ(GetTimeZoneBias(), bias);
  EXPECT_EQ(GetTimeZoneBiasReal(), static_cast<double>(bias));
}
