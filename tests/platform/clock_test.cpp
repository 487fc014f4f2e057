#include "platform/posix/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {
namespace file_clock_test {

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char *tz) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~ScopedTz() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    plat::TimeZoneBiasSeconds();  // runs the zone set-up again with the old value
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Clock, MonotonicAdvancesAcrossSleep) {
  const uint64_t ms0 = plat::MonotonicMs();
  const uint64_t us0 = plat::MonotonicUs();
  plat::SleepMs(30);
  const uint64_t ms1 = plat::MonotonicMs();
  const uint64_t us1 = plat::MonotonicUs();
  const uint64_t ms2 = plat::MonotonicMs();
  EXPECT_GE(ms1 - ms0, 30u);
  EXPECT_GE(us1 - us0, 30000u);
  // Both read the same clock: the microseconds lie between the milliseconds read around them,
  // however long the thread was held up in between.
  EXPECT_LE(ms1, us1 / 1000);
  EXPECT_LE(us1 / 1000, ms2);

  const uint64_t before = plat::MonotonicMs();
  plat::SleepMs(0);
  plat::SleepMs(-5);
  EXPECT_LT(plat::MonotonicMs() - before, 1000u);
}

TEST(Clock, FileTimeOfTheWallClock) {
  EXPECT_EQ(plat::FileTimeFromUnix(0, 0), plat::kFileTimeUnixEpoch);
  EXPECT_EQ(plat::FileTimeFromUnix(0, 0), 116444736000000000ull);
  EXPECT_EQ(plat::FileTimeFromUnix(1, 999999999), 116444736000000000ull + 19999999u);
  // 1 January 2020 00:00:00 UTC.
  EXPECT_EQ(plat::FileTimeFromUnix(1577836800, 0), 132223104000000000ull);

  const auto sys = std::chrono::system_clock::now().time_since_epoch();
  const int64_t unixNow = std::chrono::duration_cast<std::chrono::seconds>(sys).count();
  const uint64_t now = plat::WallClockFileTime();
  const uint64_t expected = plat::FileTimeFromUnix(unixNow, 0);
  EXPECT_LT(now > expected ? now - expected : expected - now, 10ull * 10000000ull);
}

TEST(Clock, LocalTimeFollowsTheZone) {
  {
    ScopedTz tz("UTC0");
    plat::LocalTime t{};
    ASSERT_TRUE(plat::LocalTimeAt(0, t));
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.dayOfWeek, 4);  // a Thursday
    EXPECT_EQ(plat::TimeZoneBiasSeconds(), 0);
  }
  {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    plat::LocalTime winter{}, summer{};
    ASSERT_TRUE(plat::LocalTimeAt(1704067200, winter));  // 2024-01-01 00:00:00 UTC
    EXPECT_EQ(winter.hour, 1);
    EXPECT_FALSE(winter.daylightSaving);
    ASSERT_TRUE(plat::LocalTimeAt(1719792000 + 3600 * 12 + 61, summer));  // 2024-07-01 12:01:01 UTC
    EXPECT_EQ(summer.year, 2024);
    EXPECT_EQ(summer.month, 7);
    EXPECT_EQ(summer.day, 1);
    EXPECT_EQ(summer.hour, 14);
    EXPECT_EQ(summer.minute, 1);
    EXPECT_EQ(summer.second, 1);
    EXPECT_TRUE(summer.daylightSaving);
    // The bias is that of standard time, summer time or not.
    EXPECT_EQ(plat::TimeZoneBiasSeconds(), -3600);
  }
  {
    ScopedTz tz("EST5EDT");
    EXPECT_EQ(plat::TimeZoneBiasSeconds(), 18000);
  }
  plat::LocalTime now{};
  ASSERT_TRUE(plat::LocalTimeNow(now));
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace file_clock_test
}  // namespace
