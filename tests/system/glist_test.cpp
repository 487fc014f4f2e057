/*
 * Checks a doubly linked list whose nodes derive from GNode and are owned through counted AMem
 * handles. Nodes made by one Items object share its destroyed counter, so a test can tell a node
 * that was merely unlinked from one that was freed. Forward and Backward collect the values along
 * each link direction, which shows whether both agree after an edit. Items is declared ahead of
 * the lists and handles in each test, because item destructors still write to its counter during
 * teardown.
 */
#include "system/defines/glist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
namespace file_glist_test {

struct Item : GNode<Item> {
  Item(int v, int *destroyed) : value(v), destroyed(destroyed) {}
  ~Item() override { ++*destroyed; }
  int value;
  int *destroyed;
};

std::vector<int> Forward(const GList<Item> &list) {
  std::vector<int> seen;
  // Next moves h itself and leaves it null after the last node, although the links form a ring
  // through the head.
  for (AMem<Item> h = list.First(); h; list.Next(h)) seen.push_back(h->value);
  return seen;
}

std::vector<int> Backward(const GList<Item> &list) {
  std::vector<int> seen;
  for (AMem<Item> h = list.Last(); h; list.Prev(h)) seen.push_back(h->value);
  return seen;
}

// Makes items and counts how many of them were destroyed.
struct Items {
  AMem<Item> Make(int value) {
    AMem<Item> h;
    // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
    EXPECT_NE(h.New(value, &destroyed), nullptr);
    return h;
  }
  int destroyed = 0;
};

TEST(GList, EmptyAndHeadlessListsGiveNothing) {
  Items items;
  GList<Item> list;
  EXPECT_NE(list.Head(), nullptr);
  EXPECT_TRUE(list.First().IsNull());
  EXPECT_TRUE(list.RemoveFirst().IsNull());
  EXPECT_TRUE(list.RemoveLast().IsNull());
  list.RemoveAll();  // headless from here
  EXPECT_TRUE(list.First().IsNull());
  EXPECT_TRUE(list.Last().IsNull());
  EXPECT_TRUE(list.RemoveFirst().IsNull());
  EXPECT_FALSE(list.Remove(items.Make(1)));
  EXPECT_FALSE(list.AddTail(AMem<Item>()));
  EXPECT_EQ(list.Count(), 0);

  // Without memory for the head nothing can be added.
  AMem<Item> a = items.Make(1);
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(list.Init());
    EXPECT_FALSE(list.AddHead(a));
  }
  // Works without another Init, so AddHead supplies the missing head. The refused attempt must
  // have left a unlinked, or it would be turned down here as well.
  EXPECT_TRUE(list.AddHead(a));
  EXPECT_EQ(list.Count(), 1);
}

TEST(GList, WalksInBothDirections) {
  Items items;
  GList<Item> heads, tails;
  for (int v : {1, 2, 3}) {
    // Make's temporary handle ends with this statement, so from then on the list's own reference
    // keeps the node alive.
    ASSERT_TRUE(heads.AddHead(items.Make(v)));
    ASSERT_TRUE(tails.AddTail(items.Make(v)));
  }
  EXPECT_EQ(Forward(heads), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Backward(heads), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Forward(tails), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Backward(tails), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(heads.Count(), 3);
  EXPECT_EQ(items.destroyed, 0);  // the lists keep the nodes alive
}

TEST(GList, RemovingUnlinksAndHandsTheNodeOver) {
  Items items;
  GList<Item> list;
  ASSERT_TRUE(list.AddTail(items.Make(1)));
  AMem<Item> only = list.RemoveLast();
  ASSERT_FALSE(only.IsNull());
  EXPECT_EQ(only->value, 1);
  EXPECT_TRUE(only->Next().IsNull());
  EXPECT_TRUE(only->Prev().IsNull());
  EXPECT_EQ(list.Count(), 0);
  // The head of an empty list links to itself in both directions.
  EXPECT_EQ(list.Head()->Next().Get(), list.Head());
  EXPECT_EQ(list.Head()->Prev().Get(), list.Head());
  EXPECT_EQ(items.destroyed, 0);

  // An unlinked node cannot be removed; a linked one cannot be added a second time.
  AMem<Item> b = items.Make(2), c = items.Make(3);
  ASSERT_TRUE(list.AddTail(b));
  EXPECT_FALSE(list.Remove(only));
  EXPECT_FALSE(list.AddTail(b));
  EXPECT_EQ(list.Count(), 1);
  ASSERT_TRUE(list.AddTail(c));
  ASSERT_TRUE(list.Remove(b));
  EXPECT_FALSE(list.Remove(b));
  EXPECT_EQ(Forward(list), (std::vector<int>{3}));

  // A node taken out of one list goes into another.
  GList<Item> other;
  AMem<Item> first = list.RemoveFirst();
  ASSERT_TRUE(other.AddTail(first));
  ASSERT_TRUE(other.AddHead(only));
  EXPECT_EQ(Forward(other), (std::vector<int>{1, 3}));
  EXPECT_EQ(list.Count(), 0);
}

TEST(GList, RemoveAllFreesWhatNobodyHolds) {
  // Taken before any item exists, so later differences count this test's blocks alone.
  int64_t liveAtStart = AMemLiveBlockCount();
  Items items;
  AMem<Item> held = items.Make(2);
  {
    GList<Item> list;
    ASSERT_TRUE(list.AddTail(items.Make(1)));
    ASSERT_TRUE(list.AddTail(held));
    ASSERT_TRUE(list.AddTail(items.Make(3)));
    list.RemoveAll();
    // Items 1 and 3 had no owner but the list; item 2 survives through held.
    EXPECT_EQ(items.destroyed, 2);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(held->IsLinked());
    EXPECT_EQ(held.RefCount(), 1u);
    EXPECT_EQ(AMemLiveBlockCount(), liveAtStart + 1);  // head gone too

    ASSERT_TRUE(list.Init());
    ASSERT_TRUE(list.AddHead(held));
    ASSERT_TRUE(list.AddHead(items.Make(4)));
  }  // the destructor empties the list like RemoveAll
  // Only item 4 is added to the earlier two, as held still owns item 2.
  EXPECT_EQ(items.destroyed, 3);
  EXPECT_FALSE(held->IsLinked());
  held.Reset();
  EXPECT_EQ(AMemLiveBlockCount(), liveAtStart);
}

}  // namespace file_glist_test
}  // namespace
