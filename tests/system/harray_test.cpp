#include "system/defines/harray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {
namespace file_harray_test {

// Handles stand in for every counted element kind (strings behave alike).
using Ref = AMem<int>;

Ref MakeRef(int value) {
  Ref r;
  if (int *p = r.AllocArray(1)) *p = value;
  return r;
}

HArray<int> Ints(std::initializer_list<int> values, int32_t growBy = 0) {
  HArray<int> a(0, growBy);
  for (int v : values) EXPECT_TRUE(a.Add(v));
  return a;
}

std::vector<int> Contents(const HArray<int> &a) {
  return std::vector<int>(a.begin(), a.end());
}

std::vector<int> Walk(HArrayItor<int> it) {
  std::vector<int> seen;
  for (; it.Current(); it.Next()) seen.push_back(*it.Current());
  return seen;
}

TEST(HArray, CapacityFollowsTheGrowStep) {
  struct Step {
    int32_t size, capacity;
    bool sameBlock;
  };
  HArray<int> a(0, 10);
  const Step steps[] = {{1, 10, false}, {6, 10, true}, {11, 16, false},
                        {5, 10, false}, {1, 10, true}, {0, 0, false}};
  for (const Step &s : steps) {
    const int *before = a.Data();
    ASSERT_TRUE(a.SetSize(s.size));
    EXPECT_EQ(a.Count(), s.size);
    EXPECT_EQ(a.Capacity(), s.capacity) << "size " << s.size;
    if (s.size > 0) {
      EXPECT_EQ(a.Data() == before, s.sameBlock) << "size " << s.size;
    }
  }
  EXPECT_EQ(a.Data(), nullptr);  // size 0 frees the block

  // Grow step 0: a new block is exactly the count; shrinking keeps the block until fewer than
  // half of its places are used.
  HArray<int> exact;
  ASSERT_TRUE(exact.SetSize(4));
  EXPECT_EQ(exact.Capacity(), 4);
  const int *block = exact.Data();
  ASSERT_TRUE(exact.SetSize(2));
  EXPECT_EQ(exact.Data(), block);
  ASSERT_TRUE(exact.SetSize(1));
  EXPECT_EQ(exact.Capacity(), 1);
  EXPECT_NE(exact.Data(), block);

  // The points of a picture: a new block has half the step of slack.
  HArray<int> points(0, 4096);
  ASSERT_TRUE(points.SetSize(5000));
  EXPECT_EQ(points.Capacity(), 5000 + 2048);
  ASSERT_TRUE(points.SetSize(7048 - 4096));
  EXPECT_EQ(points.Capacity(), 7048);

  // A negative step works as 0 and is stored as 0.
  HArray<int> negative(0, -3);
  ASSERT_TRUE(negative.SetSize(4));
  EXPECT_EQ(negative.Capacity(), 4);
  EXPECT_EQ(negative.GrowBy(), 0);

  // SetGrowBy applies the count again: 0 trims the slack.
  HArray<int> trim(3, 10);
  EXPECT_EQ(trim.Capacity(), 10);
  ASSERT_TRUE(trim.SetGrowBy(0));
  EXPECT_EQ(trim.Capacity(), 3);
  ASSERT_TRUE(trim.SetSizeAndGrowBy(5, 8));
  EXPECT_EQ(trim.Capacity(), 9);
}

TEST(HArray, EmptyArrayIteratorsHaveNoElement) {
  HArray<int> a = Ints({1, 2});
  ASSERT_TRUE(a.SetSize(0));
  EXPECT_EQ(a.Begin().Current(), nullptr);
  EXPECT_EQ(a.ItorAtLast().Current(), nullptr);
  EXPECT_EQ(a.ItorAtLast().Index(), 0);
  HArray<int> b = Ints({1, 2, 3});
  EXPECT_EQ(*b.Last().Current(), 3);
  EXPECT_EQ(*b.At(1).Current(), 2);
  EXPECT_EQ(b.ItorAt(3).Current(), nullptr);  // the end position has no element
  EXPECT_EQ(b.ItorAt(-1).Current(), nullptr);
}

TEST(HArray, AddSharesCountedElements) {
  HArray<Ref> a;
  std::vector<Ref> refs;
  for (int i = 0; i < 5; ++i) {
    refs.push_back(MakeRef(i));
    ASSERT_TRUE(a.Add(refs.back()));
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a[i].Get(), refs[i].Get());  // shared, not copied
    EXPECT_EQ(refs[i].RefCount(), 2u);
  }
  a.Clear();
  for (const Ref &r : refs) EXPECT_EQ(r.RefCount(), 1u);
}

// Filled one element at a time, an array is copied a few times per element whatever its grow step
// (with a fixed step every Add past the block copied the whole array: a million points took
// minutes), and its block stays within half its count (plus the step) of it.
TEST(HArray, GrowsGeometricallyWhateverTheGrowStep) {
  constexpr int32_t kCount = 200000;
  for (const int32_t growBy : {0, 16, 4096}) {
    HArray<int> a(0, growBy);
    int blocks = 0;
    int64_t copied = 0;
    const int *block = nullptr;
    for (int32_t i = 0; i < kCount; ++i) {
      ASSERT_TRUE(a.Add(i));
      if (a.Data() != block) {
        ++blocks;
        copied += i;
        block = a.Data();
      }
      ASSERT_LE(a.Capacity(), i + 1 + (i + 1) / 2 + growBy) << "grow step " << growBy;
    }
    EXPECT_LE(blocks, 40) << "grow step " << growBy;
    EXPECT_LE(copied, 3 * int64_t{kCount}) << "grow step " << growBy;
    EXPECT_EQ(a[kCount - 1], kCount - 1);

    // Elements added and removed at the edge of a full block: it grows once, then stays.
    ASSERT_TRUE(a.SetSize(a.Capacity()));
    ASSERT_TRUE(a.Add(0));
    const int *grown = a.Data();
    for (int k = 0; k < 100; ++k) {
      ASSERT_TRUE(a.RemoveAt(a.ItorAtLast(), 1));
      ASSERT_TRUE(a.RemoveAt(a.ItorAtLast(), 1));
      ASSERT_TRUE(a.Add(k));
      ASSERT_TRUE(a.Add(k));
    }
    EXPECT_EQ(a.Data(), grown) << "grow step " << growBy;

    // Fewer than half the places used: the block shrinks to the count (and the step).
    const int32_t third = a.Count() / 3;
    ASSERT_TRUE(a.SetSize(third));
    EXPECT_EQ(a.Capacity(), std::max(third + (growBy + 1) / 2, growBy));
  }
}

// Plain elements grow in their own block where the allocator can; a block an iterator holds is
// left to it and the elements go to a new one; places a grown block adds are constructed as a
// new block's; without memory nothing changes.
TEST(HArray, PlainElementsGrowInTheirOwnBlock) {
  struct Place {
    int value = -7;
  };
  HArray<Place> a;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(a.SetSize(i + 1));
    a[i].value = i;
  }
  for (int i = 0; i < a.Count(); i += 997) ASSERT_EQ(a[i].value, i);
  // Places past the count, written before and given up, come back constructed with the block.
  const int32_t count = a.Count();
  ASSERT_TRUE(a.SetSize(a.Capacity()));
  for (int32_t i = count; i < a.Count(); ++i) a[i].value = 1;
  ASSERT_TRUE(a.SetSize(count));
  const int32_t before = a.Capacity();
  ASSERT_TRUE(a.SetSize(before + 1));
  for (int32_t i = count; i < a.Capacity(); ++i) ASSERT_EQ(a[i].value, -7) << i;

  HArray<int> b = Ints({1, 2, 3});
  HArrayItor<int> it = b.Begin();
  const int *held = b.Data();
  ASSERT_TRUE(b.SetSize(b.Capacity() + 10));
  EXPECT_NE(b.Data(), held);
  b[0] = 100;
  EXPECT_EQ(Walk(it), (std::vector<int>{1, 2, 3}));

  HArray<int> c = Ints({4, 5});
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(c.SetSize(c.Capacity() + 1000));
  }
  EXPECT_EQ(Contents(c), (std::vector<int>{4, 5}));
}

TEST(HArray, IteratorKeepsWalkingTheOldBlockAfterReallocation) {
  HArray<Ref> a;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.Add(MakeRef(i)));
  HArrayItor<Ref> it = a.Begin();
  Ref *oldBlock = a.Data();
  ASSERT_TRUE(a.Add(MakeRef(3)));
  ASSERT_NE(a.Data(), oldBlock);
  a[0] = MakeRef(100);  // changes the new block only

  // A stale position is refused by both editing operations.
  EXPECT_FALSE(a.InsertAt(it, 1));
  EXPECT_FALSE(a.RemoveAt(it, 1));
  EXPECT_EQ(a.Count(), 4);

  std::vector<int> seen;
  for (; it.Current(); it.Next()) seen.push_back(**it.Current());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(it.Index(), 0);  // the ended walk dropped its block
  EXPECT_EQ(a[1].RefCount(), 1u);

  // Clearing an iterator ends the walk early and gives its reference back.
  HArrayItor<Ref> early = a.Begin();
  EXPECT_EQ(a[0].RefCount(), 1u);
  Ref *block = a.Data();
  a.Clear();
  ASSERT_NE(early.Current(), nullptr);
  EXPECT_EQ(early.Current(), block);  // the block lives on for the iterator
  EXPECT_EQ(**early.Current(), 100);
  early.Clear();
  EXPECT_EQ(early.Current(), nullptr);
  EXPECT_EQ(early.Count(), 0);
}

TEST(HArray, InsertAt) {
  HArray<int> a = Ints({1, 2, 3}, 10);
  int nine = 9;
  ASSERT_TRUE(a.InsertAt(a.ItorAt(1), 2, &nine));
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 9, 9, 2, 3}));
  ASSERT_TRUE(a.InsertAt(a.ItorAt(0), 0));
  ASSERT_TRUE(a.InsertAt(a.ItorAt(5), 1, &nine));
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 9, 9, 2, 3, 9}));
  // Without a value, places inside the old block keep what they held.
  ASSERT_TRUE(a.InsertAt(a.ItorAt(1), 1));
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 9, 9, 9, 2, 3, 9}));

  for (int32_t index : {-1, 8}) EXPECT_FALSE(a.InsertAt(a.ItorAt(index), 1, &nine)) << index;
  EXPECT_FALSE(a.InsertAt(a.ItorAt(0), -1, &nine));
  HArray<int> other = Ints({1});
  EXPECT_FALSE(a.InsertAt(other.Begin(), 1, &nine));
  EXPECT_EQ(a.Count(), 7);

  // Appending two places without a value to a full array gives two fresh (empty) elements.
  HArray<Ref> refs;
  ASSERT_TRUE(refs.Add(MakeRef(1)));
  ASSERT_TRUE(refs.InsertAt(refs.ItorAt(1), 2));
  ASSERT_EQ(refs.Count(), 3);
  EXPECT_EQ(*refs[0], 1);
  EXPECT_TRUE(refs[1].IsNull());
  EXPECT_TRUE(refs[2].IsNull());
}

TEST(HArray, ValueFromTheArrayItselfSurvivesTheInsert) {
  // Reallocating: the source element lives in the block that is being replaced.
  HArray<Ref> a;
  ASSERT_TRUE(a.Add(MakeRef(7)));
  ASSERT_TRUE(a.Add(a[0]));
  EXPECT_EQ(a[1].Get(), a[0].Get());
  EXPECT_EQ(a[0].RefCount(), 2u);

  // In place: the source element is moved up by the shift.
  HArray<int> b = Ints({1, 2, 3}, 10);
  ASSERT_TRUE(b.InsertAt(b.ItorAt(0), 2, &b[2]));
  EXPECT_EQ(Contents(b), (std::vector<int>{3, 3, 1, 2, 3}));
}

TEST(HArray, RemoveAt) {
  struct Case {
    int32_t index, n;
    bool ok;
    std::vector<int> result;
  } cases[] = {
      {1, 2, true, {1, 4}},        {3, 2, false, {1, 2, 3, 4}},  {0, 4, true, {}},
      {4, 0, true, {1, 2, 3, 4}},  {-1, 1, false, {1, 2, 3, 4}}, {0, -1, false, {1, 2, 3, 4}},
      {5, 0, false, {1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    HArray<int> a = Ints({1, 2, 3, 4});
    EXPECT_EQ(a.RemoveAt(a.ItorAt(c.index), c.n), c.ok) << c.index << "," << c.n;
    EXPECT_EQ(Contents(a), c.result) << c.index << "," << c.n;
  }

  // Removed handles are released by the assignments that overwrite them.
  HArray<Ref> refs(0, 10);
  Ref kept = MakeRef(1);
  ASSERT_TRUE(refs.Add(MakeRef(0)));
  ASSERT_TRUE(refs.Add(kept));
  ASSERT_TRUE(refs.Add(MakeRef(2)));
  ASSERT_TRUE(refs.RemoveAt(refs.ItorAt(0), 2));
  EXPECT_EQ(*refs[0], 2);
  refs.Clear();
  EXPECT_EQ(kept.RefCount(), 1u);
}

TEST(HArray, AssignAndMove) {
  HArray<Ref> a(0, 10);
  ASSERT_TRUE(a.Add(MakeRef(1)));
  ASSERT_TRUE(a.Add(MakeRef(2)));
  a.Assign(a);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a[0].RefCount(), 1u);

  HArray<Ref> b(0, 6);
  b.Assign(a);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Capacity(), 2);  // exactly the count
  EXPECT_EQ(b.GrowBy(), 6);    // kept, not applied
  EXPECT_EQ(b[1].Get(), a[1].Get());
  EXPECT_EQ(a[1].RefCount(), 2u);

  b.Assign(HArray<Ref>());
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(a[1].RefCount(), 1u);

  HArray<Ref> c(0, 3);
  c.MoveAssign(a);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Capacity(), 10);
  EXPECT_EQ(c.GrowBy(), 10);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.GrowBy(), 10);
  c.MoveAssign(c);
  EXPECT_EQ(c.Count(), 2);

  HArray<Ref> copy(c);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(c[0].RefCount(), 2u);
}

TEST(HArray, AppendMoveEmptiesTheOther) {
  HArray<int> a = Ints({1, 2}, 4);
  HArray<int> b = Ints({3, 4, 5}, 7);
  ASSERT_TRUE(a.AppendMove(b));
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.GrowBy(), 7);
  ASSERT_TRUE(a.AppendMove(b));  // nothing to append
  EXPECT_EQ(a.Count(), 5);
  EXPECT_FALSE(a.AppendMove(a));
  EXPECT_EQ(a.Count(), 5);

  // Into an empty array the block itself moves.
  HArray<int> empty(0, 4);
  const int *block = a.Data();
  ASSERT_TRUE(empty.AppendMove(a));
  EXPECT_EQ(empty.Data(), block);
  EXPECT_EQ(Contents(empty), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(a.Count(), 0);
}

TEST(HArray, OutOfMemoryKeepsTheData) {
  HArray<Ref> a;
  ASSERT_TRUE(a.Add(MakeRef(1)));
  ASSERT_TRUE(a.Add(MakeRef(2)));
  Ref *block = a.Data();
  auto unchanged = [&] {
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Capacity(), 2);
    EXPECT_EQ(a.Data(), block);
    EXPECT_EQ(*a[0], 1);
    EXPECT_EQ(*a[1], 2);
    EXPECT_EQ(a[1].RefCount(), 1u);
  };
  Ref three = MakeRef(3);
  HArray<Ref> other;
  ASSERT_TRUE(other.Add(three));
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(a.SetSize(5));
    unchanged();
    EXPECT_FALSE(a.Add(three));
    unchanged();
    EXPECT_FALSE(a.InsertAt(a.ItorAt(0), 3, &three));
    unchanged();
    EXPECT_FALSE(a.AppendMove(other));
    unchanged();
    EXPECT_EQ(other.Count(), 1);
    EXPECT_EQ(three.RefCount(), 2u);

    // Shrinking keeps the old block when no smaller one can be had.
    EXPECT_TRUE(a.RemoveAt(a.ItorAt(0), 1));
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(*a[0], 2);

    HArray<Ref> copy;
    ASSERT_TRUE(copy.Add(three) == false);
    copy.Assign(other);
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(copy.Data(), nullptr);
  }
  EXPECT_TRUE(a.Add(three));
  EXPECT_EQ(*a[1], 3);
}

TEST(HArray, ViewKeepsTheElementsAlive) {
  HArray<int> a = Ints({4, 5, 6});
  HArrayView<int> view(a);
  a.Clear();
  ASSERT_EQ(view.Count(), 3);
  EXPECT_EQ(std::vector<int>(view.begin(), view.end()), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(Walk(Ints({7, 8}).Begin()), (std::vector<int>{7, 8}));
}

TEST(HArray, ResizeBlockKeepsTheElementsAndRefusesAnotherHolder) {
  HArray<int> a = Ints({1, 2, 3});
  ASSERT_TRUE(a.ResizeBlock(1000));
  EXPECT_EQ(a.Capacity(), 1000);
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(a.ResizeBlock(3));
  EXPECT_EQ(a.Capacity(), 3);
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3}));
  const int *block = a.Data();
  auto unchanged = [&] {
    EXPECT_EQ(a.Capacity(), 3);
    EXPECT_EQ(a.Data(), block);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3}));
  };
  EXPECT_FALSE(a.ResizeBlock(2));  // below the count
  unchanged();
  {
    // A view reads the block as it was: the block is not resized under it.
    HArrayView<int> view(a);
    EXPECT_TRUE(a.BlockShared());
    EXPECT_FALSE(a.ResizeBlock(100));
    unchanged();
  }
  EXPECT_FALSE(a.BlockShared());
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(a.ResizeBlock(100));
    unchanged();
  }
  HArray<int> empty;
  EXPECT_FALSE(empty.ResizeBlock(10));
  // Counted elements are never moved as bytes.
  HArray<Ref> refs;
  ASSERT_TRUE(refs.Add(MakeRef(1)));
  EXPECT_FALSE(refs.ResizeBlock(10));
}

}  // namespace file_harray_test
}  // namespace
