/*
 * Checks a doubly linked list whose links sit inside the records themselves. Rec derives from
 * LNode to carry a number, and Forward and Backward turn a list into a vector so that its order
 * can be compared. The ways of taking a node out differ in what they leave in its next and prev,
 * and later calls on that node depend on it.
 */
#include "system/lnode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
namespace file_lnode_test {

struct Rec : LNode {
  explicit Rec(int v) : value(v) {}
  int value;
};

// The cast is valid because these tests put nothing but Rec objects into a list. After gives null
// at the end, so the sentinel is never cast.
std::vector<int> Forward(const LNodeList &list) {
  std::vector<int> seen;
  for (LNode *n = list.First(); n; n = list.After(n)) seen.push_back(static_cast<Rec *>(n)->value);
  return seen;
}

// Follows the prev links, which shows a node that was hooked in on one side only.
std::vector<int> Backward(const LNodeList &list) {
  std::vector<int> seen;
  for (LNode *n = list.Last(); n; n = list.Before(n)) seen.push_back(static_cast<Rec *>(n)->value);
  return seen;
}

TEST(LNodeList, EmptyListAndSingleNode) {
  LNodeList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);

  Rec a(1);
  list.AddTail(&a);
  EXPECT_FALSE(list.IsEmpty());
  EXPECT_EQ(list.First(), &a);
  EXPECT_EQ(list.Last(), &a);
  EXPECT_EQ(a.next, list.End());
  EXPECT_EQ(a.next->next, nullptr);  // the last real node's next is the tail sentinel

  EXPECT_EQ(list.RemoveHead(), &a);
  EXPECT_TRUE(list.IsEmpty());
  // A non-null next therefore does not prove that a node is still in a list.
  EXPECT_NE(a.next, nullptr);  // links kept
}

TEST(LNodeList, InsertingAndMovingKeepTheOrder) {
  LNodeList list;
  Rec a(1), b(2), c(3), d(4);
  list.AddTail(&a);
  list.AddTail(&c);
  a.InsertAfter(&b);
  d.InsertBefore(&a);
  EXPECT_EQ(Forward(list), (std::vector<int>{4, 1, 2, 3}));
  EXPECT_EQ(Backward(list), (std::vector<int>{3, 2, 1, 4}));

  list.MoveToTail(&d);
  EXPECT_EQ(Forward(list), (std::vector<int>{1, 2, 3, 4}));
  c.MoveBefore(&a);
  EXPECT_EQ(Forward(list), (std::vector<int>{3, 1, 2, 4}));
  // Ordered insertion: before the first node that sorts after, or before the end.
  Rec e(5);
  e.MoveBefore(list.End());
  EXPECT_EQ(Forward(list), (std::vector<int>{3, 1, 2, 4, 5}));

  // Moving a node between lists.
  LNodeList other;
  // The node is still linked into the first list here; MoveToTail takes it out there before
  // appending it.
  other.MoveToTail(&b);
  EXPECT_EQ(Forward(list), (std::vector<int>{3, 1, 4, 5}));
  EXPECT_EQ(Forward(other), (std::vector<int>{2}));
}

TEST(LNode, OnlyRemoveMakesANodeUnlinked) {
  LNodeList list;
  Rec a(1), b(2), c(3);
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);

  b.Unlink();
  EXPECT_EQ(Forward(list), (std::vector<int>{1, 3}));
  EXPECT_EQ(b.next, &c);  // stale links stay
  EXPECT_EQ(b.prev, &a);

  Rec loose(9);
  loose.Remove();  // in no list: nothing happens
  EXPECT_EQ(loose.next, nullptr);
  loose.UnlinkIfLinked();

  a.Remove();
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(a.prev, nullptr);
  EXPECT_EQ(Forward(list), (std::vector<int>{3}));
  // The first Remove cleared both links, which is what makes a second call harmless.
  a.Remove();
  EXPECT_EQ(Forward(list), (std::vector<int>{3}));

  // A copied record is in no list.
  Rec copy(c);
  EXPECT_EQ(copy.next, nullptr);
  EXPECT_EQ(Forward(list), (std::vector<int>{3}));
}

TEST(LNodeList, DetachAllClearsEveryNode) {
  LNodeList list;
  Rec a(1), b(2);
  list.AddTail(&a);
  list.AddTail(&b);
  list.DetachAll();
  for (Rec *r : {&a, &b}) {
    EXPECT_EQ(r->next, nullptr);
    EXPECT_EQ(r->prev, nullptr);
  }
  // Init makes the list usable again after its nodes were detached; emptiness is checked only
  // after it.
  list.Init();
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace file_lnode_test
}  // namespace
