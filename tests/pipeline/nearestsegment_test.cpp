#include "pipeline/nearestsegment.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace {
namespace file_nearestsegment_test {

struct Item {
  LPicVector p;
  int32_t point;
};

uint64_t Bits(double v) {
  return std::bit_cast<uint64_t>(v);
}

// Both roads over every range [first, end) of the items' places, to the bit.
void ExpectSameOverAllRanges(const LPicVector &p, const std::vector<Item> &items) {
  const int n = static_cast<int>(items.size());
  std::vector<double> x, y, z;
  for (const Item &item : items) {
    x.push_back(item.p.x);
    y.push_back(item.p.y);
    z.push_back(item.p.z);
  }
  const SegmentPlaces places{x.data(), y.data(), z.data()};
  // In the plane z = 0 the road that leaves z out gives the same too.
  bool flat = p.z == 0.0;
  for (const double v : z) flat = flat && v == 0.0;
  for (int first = 1; first <= n; ++first) {
    for (int end = first; end <= n; ++end) {
      SCOPED_TRACE(testing::Message() << "range " << first << ".." << end);
      EXPECT_EQ(Bits(NearestSegmentSquared(p, places, first, end)),
                Bits(NearestSegmentSquaredPlain(p, places, first, end)));
      if (flat) {
        EXPECT_EQ(Bits(NearestSegmentSquaredFlat(p, places, first, end)),
                  Bits(NearestSegmentSquaredPlain(p, places, first, end)));
      }
    }
  }
}

// Places on a coarse lattice: equal distances, repeated places (segments of length 0), the point
// on a place or on a segment's line beyond its ends.
TEST(NearestSegmentSquared, MatchesThePlainRoadOnCrowdedPlaces) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> lattice(-3, 3), length(0, 12);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Item> items(static_cast<size_t>(length(rng)));
    for (Item &item : items) {
      // Flat runs mix both zeros, as a beam on the plane z = 0 may.
      item.p = {0.25 * lattice(rng), 0.25 * lattice(rng),
                trial % 4 == 0 ? (lattice(rng) < 0 ? -0.0 : 0.0) : 0.25 * lattice(rng)};
    }
    // Runs of one repeated place, as a beam dwelling at rest gives.
    for (size_t k = 1; k < items.size(); ++k) {
      if (trial % 3 == 0 && k % 2 == 0) items[k].p = items[k - 1].p;
    }
    const LPicVector p = trial % 5 == 0 && !items.empty()
                             ? items[0].p
                             : LPicVector{0.125 * lattice(rng), 0.25 * lattice(rng), 0.0};
    ExpectSameOverAllRanges(p, items);
  }
}

// Places anywhere in the beam's reach, where every rounding shows; runs long enough for four
// segments at a time and what is left over.
TEST(NearestSegmentSquared, MatchesThePlainRoadOnScatteredPlaces) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> reach(-100.0, 100.0), near(-0.01, 0.01);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Item> items(trial % 2 ? 9 : 19);
    LPicVector at{reach(rng), reach(rng), trial % 2 ? 0.0 : reach(rng)};
    for (Item &item : items) {
      item.p = at;
      at = {at.x + near(rng), at.y + near(rng), at.z};
    }
    const LPicVector p{items[4].p.x + near(rng), items[4].p.y + near(rng), items[4].p.z};
    ExpectSameOverAllRanges(p, items);
  }
}

TEST(NearestSegmentSquared, MatchesThePlainRoadAtTheEdges) {
  const std::vector<Item> same(5, Item{{1.0, -2.0, 0.5}, 0});
  const std::vector<Item> line = {{{0, 0, 0}, 0}, {{1, 0, 0}, 0},      {{2, 0, 0}, 0},
                                  {{2, 0, 0}, 0}, {{1e-160, 0, 0}, 0}, {{-100, 100, -100}, 0}};
  // Where the road reads t = dot / dd off dot and dd: a long segment against which a positive dot
  // divides to 0, and a dot a step of a double below dd.
  const std::vector<Item> longLine = {{{0, 0, 0}, 0}, {{1e100, 0, 0}, 0}, {{1e100, 1, 0}, 0}};
  const std::vector<Item> three = {{{0, 0, 0}, 0}, {{3, 0, 0}, 0}, {{0, 0, 0}, 0}};
  // Segments so short that their squared length scaled down to where t would round to 0 is
  // subnormal or 0, as a beam at rest gives.
  const std::vector<Item> shortSteps = {{{0, 0, 0}, 0},      {{1e-150, 0, 0}, 0},
                                        {{2e-150, 0, 0}, 0}, {{3e-150, 0, 0}, 0},
                                        {{4e-150, 0, 0}, 0}, {{5e-150, 1e-160, 0}, 0}};
  struct Case {
    const char *name;
    LPicVector p;
    const std::vector<Item> *items;
  } cases[] = {
      {"t divides to 0", {1e-300, 9.9718762342203533, 9.3262480400679735}, &longLine},
      {"t a step below 1", {3.0 - 0x1p-51, 1.0, 0.0}, &three},
      {"along short steps", {1e-160, 1.0, 0.0}, &shortSteps},
      {"just past the first of short steps", {1e-300, 1e-10, 0.0}, &shortSteps},
      {"t at 1", {3.0, 1.0, 0.0}, &three},
      {"every place the same, the point on it", {1.0, -2.0, 0.5}, &same},
      {"every place the same, the point off it", {0.0, 0.0, 0.0}, &same},
      {"on the line between places", {1.5, 0.0, 0.0}, &line},
      {"on the line past the ends", {-3.0, 0.0, 0.0}, &line},
      {"off a tiny segment", {0.0, 1e-155, 0.0}, &line},
      {"far away", {1e140, -1e140, 1e140}, &line},
      {"beyond the lanes' range", {1e200, 0.0, 0.0}, &line},
      {"at the limit of a double", {1.7e308, -1.7e308, 0.0}, &line},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameOverAllRanges(c.p, *c.items);
  }
}

// The search outwards from a guess finds what a halving search over the whole range finds, for
// every range, every place where the predicate turns true (and none), and every guess: inside,
// on either end and beyond both. Each test it makes lies inside the range.
TEST(FirstHoldingFrom, AsTheHalvingSearchFromEveryGuess) {
  for (int lo = -3; lo <= 2; ++lo) {
    for (int hi = lo; hi <= lo + 40; ++hi) {
      for (int first = lo; first <= hi; ++first) {
        for (int64_t near = int64_t{lo} - 3; near <= int64_t{hi} + 3; ++near) {
          bool outside = false;
          const int found = FirstHoldingFrom(lo, hi, near, [&](int k) {
            outside = outside || k < lo || k >= hi;
            return k >= first;
          });
          ASSERT_EQ(found, first) << lo << " " << hi << " " << near;
          ASSERT_FALSE(outside) << lo << " " << hi << " " << near;
        }
      }
    }
  }
  // Guesses far out of int's range come to the ends.
  EXPECT_EQ(FirstHoldingFrom(0, 100, int64_t{1} << 40, [](int k) { return k >= 7; }), 7);
  EXPECT_EQ(FirstHoldingFrom(0, 100, -(int64_t{1} << 40), [](int k) { return k >= 93; }), 93);
}

}  // namespace file_nearestsegment_test
}  // namespace
