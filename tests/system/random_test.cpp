#include "system/random.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "system/almost_equal.h"

namespace {
namespace file_random_test {

// The global sequence starts at program start; other tests of this program draw from it, so the
// check runs in a freshly started copy of the program (the "threadsafe" death-test style re-runs
// the test binary for the child).
void CheckSequencesFromStart() {
  const int32_t global[] = {9699689, 743320656, 1240104826, 734770383, 1370462684};
  uint32_t x1, c1, x2, c2;
  RandomSeed(12345, x1, c1);
  RandomSeed(12345, x2, c2);
  bool ok = RandomBelowState(100, x1, c1) == 53 && RandomBelowState(100, x1, c1) == 96 &&
            RandomBelowState(100, x1, c1) == 92;
  for (int32_t expected : global) ok = ok && Random() == expected;
  // A second state seeded alike repeats the first and was not disturbed by the global steps.
  ok = ok && RandomBelowState(0x7fffffff, x2, c2) == 307618153 &&
       RandomBelowState(0x7fffffff, x2, c2) == 322881496 &&
       RandomBelowState(0x7fffffff, x2, c2) == 33790092;
  std::exit(ok ? 0 : 1);
}

TEST(Random, GlobalAndSeededSequencesAreFixed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckSequencesFromStart(), testing::ExitedWithCode(0), "");
}

TEST(AlmostEqual, Tolerances) {
  struct Case {
    double a, b;
    bool plain, precise;
  } cases[] = {
      {1.0, 1.0000009, true, false},  {1.0, 1.0000011, false, false},
      {0.0, 1e-31, true, false},      {0.0, 1e-29, false, false},
      {1.0, 1.0 + 1e-15, true, true}, {1.0, 1.0 + 1e-13, true, false},
      {-1.0, 1.0, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AlmostEqual(c.a, c.b), c.plain) << c.a << " vs " << c.b;
    EXPECT_EQ(AlmostEqual(c.b, c.a), c.plain) << c.b << " vs " << c.a;
    EXPECT_EQ(AlmostEqualPrecise(c.a, c.b), c.precise) << c.a << " vs " << c.b;
  }
  double nan = __builtin_nan("");
  EXPECT_FALSE(AlmostEqual(nan, nan));
  EXPECT_FALSE(AlmostEqual(nan, 1.0));
  EXPECT_FALSE(AlmostEqual(1.0, nan));
}

TEST(XSaveRestore, RestoresOnEveryExit) {
  unsigned char flag = 1;
  {
    XSaveRestore keep(&flag);
    flag = 0;
  }
  EXPECT_EQ(flag, 1);
  auto fill = [&] {
    XSaveRestore keep(&flag);
    flag = 0;
    throw 5;
  };
  EXPECT_THROW(fill(), int);
  EXPECT_EQ(flag, 1);
}

}  // namespace file_random_test
}  // namespace
