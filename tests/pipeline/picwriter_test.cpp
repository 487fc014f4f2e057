// The writer the steps build their pictures with: a reservation gives the first block, and one
// the memory cannot hold leaves the writer growing step by step instead of failing.
#include <gtest/gtest.h>

#include "pipeline/picwriter.h"
#include "system/defines/amem.h"

namespace {
namespace file_picwriter_test {

constexpr int kPoints = 20000;  // well past the default first block

TEST(PicWriter, AReservationIsTheFirstBlock) {
  const LPic attributes;
  LPic out;
  PicWriter w(out, attributes);
  w.Reserve(kPoints);
  ASSERT_TRUE(w.Add(LPicPoint(0, 0, 0, LPicColor(), 0)));
  const LPicPoint *first = out.pointData;
  EXPECT_GE(out.points.Capacity(), kPoints);
  EXPECT_LT(out.points.Capacity(), kPoints + kPoints / 8);  // the estimate, not a multiple of it
  for (int i = 1; i < kPoints; ++i) ASSERT_TRUE(w.Add(LPicPoint(i, -i, 0, LPicColor(), 0)));
  EXPECT_EQ(out.pointData, first);  // never grown again
  ASSERT_EQ(out.pointCount, kPoints);
  EXPECT_EQ(out.pointData[kPoints - 1].x, kPoints - 1);
}

TEST(PicWriter, AReservationTheMemoryRefusesGrowsStepByStep) {
  const LPic attributes;
  LPic out;
  PicWriter w(out, attributes);
  w.Reserve(kPoints);
  {
    AMemAllocFailureScope fail(0, 1);  // the reserved block is refused
    ASSERT_TRUE(w.Add(LPicPoint(0, 0, 0, LPicColor(), 0)));
  }
  EXPECT_LT(out.points.Capacity(), kPoints);
  for (int i = 1; i < kPoints; ++i) ASSERT_TRUE(w.Add(LPicPoint(i, -i, 0, LPicColor(), 0)));
  EXPECT_EQ(out.pointCount, kPoints);
  EXPECT_FALSE(w.Failed());
}

}  // namespace file_picwriter_test
}  // namespace
