/*
 * Exercises the tree of named nodes below the shared registry root: how dotted paths are cut into
 * segments and matched, how long nodes live, and how a message passes from a source through a node
 * to its receivers. Nodes are made on demand by path and go once no handle, receiver, source or
 * child holds them, so the tests look up top-level names to see whether a chain is still there.
 * The fixture compares the root's child count and the live memory blocks before and after a test,
 * so whatever a test attaches to a node it must also detach.
 */
#include "values/core/lmsgregistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
namespace file_lmsgregistry_test {

// The sender is copied during delivery because the message gets its earlier sender back once the
// send is over. The callback runs last, so a listener that detaches itself there has still been
// counted.
class RegistryListener : public LMsgReceiverInterface {
 public:
  bool Receive(LMsg &m) override {
    ++count;
    sender = m.sender;
    if (act) act(m);
    return true;
  }
  int count = 0;
  const LMsgSourceID *sender = nullptr;
  std::function<void(LMsg &)> act;
};

// Searches direct children and takes no handle, so unlike FindOrCreate it neither creates a node
// nor keeps one alive. The returned pointer is valid just as long as something else holds the
// node.
LMsgRegistryNode *Child(LMsgRegistryNode *node, const char *name) {
  for (int32_t i = 0; i < node->ChildCount(); ++i) {
    if (node->ChildAt(i)->Name().EqualsText(name)) return node->ChildAt(i);
  }
  return nullptr;
}

// Every test leaves the root as it found it.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    rootChildren_ = GetRegistryRoot()->ChildCount();
    live_ = AMemLiveBlockCount();
  }
  // Runs after the locals of the test body are destroyed, so handles declared there have already
  // let go of their nodes.
  void TearDown() override {
    EXPECT_EQ(GetRegistryRoot()->ChildCount(), rootChildren_);
    EXPECT_EQ(AMemLiveBlockCount(), live_);
  }
  // Initialised before SetUp runs, so anything the first call to GetRegistryRoot() allocates is
  // not counted as a leak.
  LMsgRegistryNode *root = GetRegistryRoot();

 private:
  int32_t rootChildren_ = 0;
  int64_t live_ = 0;
};

TEST_F(Registry, SegmentsIgnoreCaseAndOneDotAfterEach) {
  RegistryListener l;
  ASSERT_TRUE(root->AttachReceiverAtPath(&l, "Converter.clip.xmin", 0));
  AMem<LMsgRegistryNode> h;
  LMsgRegistryNode *xmin = root->FindOrCreate("Converter.clip.xmin", h);
  ASSERT_NE(xmin, nullptr);
  EXPECT_EQ(h.Get(), xmin);
  EXPECT_TRUE(xmin->Contains(&l));

  struct Case {
    const char *path;
    bool same;
  } cases[] = {
      {"converter.CLIP.Xmin", true},
      {"Converter.clip.xmin.", true},  // one trailing separator reaches the same node
      {".Converter.clip.xmin", true},  // the root skips one leading '.'
      {"Converter.clip.xmin..", false},
      {"Converter.clip.xminx", false},
  };
  for (const Case &c : cases) {
    // Scoped to one round, so a node made for a path that differs is gone before the next path is
    // tried.
    AMem<LMsgRegistryNode> other;
    LMsgRegistryNode *node = root->FindOrCreate(c.path, other);
    ASSERT_NE(node, nullptr) << c.path;
    EXPECT_EQ(node == xmin, c.same) << c.path;
  }

  // Known inner paths create nothing; a longer name is a sibling.
  LMsgRegistryNode *converter = Child(root, "Converter");
  ASSERT_NE(converter, nullptr);
  AMem<LMsgRegistryNode> clip, clipx;
  EXPECT_EQ(root->FindOrCreate("CONVERTER.Clip", clip), xmin->Parent());
  EXPECT_EQ(converter->ChildCount(), 1);
  LMsgRegistryNode *sibling = root->FindOrCreate("Converter.clipx", clipx);
  ASSERT_NE(sibling, nullptr);
  EXPECT_EQ(converter->ChildCount(), 2);
  EXPECT_TRUE(sibling->Name().EqualsText("clipx"));

  // A non-root node takes paths that start with its own name only.
  AMem<LMsgRegistryNode> none;
  EXPECT_EQ(converter->FindOrCreate("Other.clip", none), nullptr);
  // "Convert" is a mere prefix of "Converter"; a segment has to match the whole name.
  EXPECT_EQ(converter->FindOrCreate("Convert", none), nullptr);
  EXPECT_EQ(converter->FindOrCreate("converter.clip", none), xmin->Parent());
  EXPECT_FALSE(converter->MatchesSegment(nullptr));
  EXPECT_TRUE(root->MatchesSegment(nullptr));

  // The listener is a local held by raw pointer, so it has to leave the node before it goes out of
  // scope. The handles then release the chain.
  EXPECT_TRUE(xmin->DetachReceiver(&l));
}

TEST_F(Registry, TwoDotsMakeTheDotPartOfTheNextSegment) {
  AMem<LMsgRegistryNode> h;
  // The first dot closes "RegA" and the second is left at the front of the rest, giving ".b". A
  // leading dot is skipped at the root, not at inner nodes.
  LMsgRegistryNode *b = root->FindOrCreate("RegA..b", h);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Name().EqualsText(".b"));
  EXPECT_TRUE(b->Parent()->Name().EqualsText("RegA"));
  AMem<LMsgRegistryNode> again;
  EXPECT_EQ(root->FindOrCreate("rega..B", again), b);
}

TEST_F(Registry, NodesGoWithTheirLastHandle) {
  const int32_t before = root->ChildCount();
  {
    AMem<LMsgRegistryNode> h;
    // One handle on the leaf holds all three levels, since a parent stays while it has a child.
    // The root gains one child because the other two nodes hang below it.
    LMsgRegistryNode *node = root->FindOrCreate("Lookup.only.here", h);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(root->ChildCount(), before + 1);
  }
  EXPECT_EQ(Child(root, "Lookup"), nullptr);  // the whole chain went, leaf first

  // A chain kept by a receiver goes when the receiver is detached; a branch still in use stays.
  RegistryListener l1, l2;
  ASSERT_TRUE(root->AttachReceiverAtPath(&l1, "Chain.a.b", 0));
  ASSERT_TRUE(root->AttachReceiverAtPath(&l2, "Chain.c", 0));
  LMsgRegistryNode *chain = Child(root, "Chain");
  ASSERT_NE(chain, nullptr);
  LMsgRegistryNode *b = Child(Child(chain, "a"), "b");
  ASSERT_NE(b, nullptr);
  // Takes away the last hold on "b", so the pointer is dead after this call. "a" follows as it has
  // no other child, while "Chain" stays because of "c".
  EXPECT_TRUE(b->DetachReceiver(&l1));
  EXPECT_EQ(Child(chain, "a"), nullptr);
  EXPECT_EQ(Child(root, "Chain"), chain);
  EXPECT_TRUE(Child(chain, "c")->DetachReceiver(&l2));
  EXPECT_EQ(Child(root, "Chain"), nullptr);
}

TEST_F(Registry, RelaysWithTheNodeAsSender) {
  RegistryListener first, second;
  LMsgDistributor handler;  // plays a registered handler: a source and a receiver at the node
  // Makes two links: the node becomes a receiver of the handler, and the listener becomes a
  // receiver of the node. A message then runs from handler to node to both listeners.
  ASSERT_TRUE(root->AttachHandlerAt(&handler, &first, "Relay.value", 0));
  ASSERT_TRUE(root->AttachReceiverAtPath(&second, "relay.VALUE", 0));
  AMem<LMsgRegistryNode> h;
  LMsgRegistryNode *node = root->FindOrCreate("Relay.value", h);
  ASSERT_NE(node, nullptr);
  // From here the attachments alone keep the node alive; the plain pointer stays usable until the
  // last of them is removed below.
  h.Release();

  LMsg m;
  handler.Send(m);
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(second.count, 1);
  const LMsgSourceID *nodeId = node;
  EXPECT_EQ(second.sender, nodeId);
  // The node stamps itself as sender just for the relay; afterwards the message has its initial
  // null sender again.
  EXPECT_EQ(m.sender, nullptr);

  EXPECT_TRUE(node->DetachReceiver(&first));
  EXPECT_TRUE(node->DetachReceiver(&second));
  EXPECT_NE(Child(root, "Relay"), nullptr);  // still a receiver of the handler
  EXPECT_TRUE(handler.DetachReceiver(node));
  EXPECT_EQ(Child(root, "Relay"), nullptr);
}

TEST_F(Registry, RefusedHandlerAttachIsUndone) {
  // Refuses the link from source to node, so the attach fails although the source is not null. The
  // listener must not stay behind at the node, as that would keep "Refused" alive.
  struct Refusing : LMsgDistributor {
    bool AttachReceiver(LMsgReceiverInterface *, int32_t) override { return false; }
  } source;
  RegistryListener l;
  EXPECT_FALSE(root->AttachHandlerAt(&source, &l, "Refused.value", 0));
  EXPECT_EQ(Child(root, "Refused"), nullptr);
  EXPECT_FALSE(root->AttachHandlerAt(nullptr, &l, "Refused.value", 0));
  EXPECT_FALSE(root->AttachNodeToSource(nullptr, "Refused.value"));
  EXPECT_EQ(Child(root, "Refused"), nullptr);
}

TEST_F(Registry, NodeThatLosesEverythingDuringItsRelay) {
  // The node's only receivers both leave while it relays. The node stays until the relay is done
  // (the second receiver still hears the message), then goes; the source's own delivery carries
  // on to its next receiver.
  RegistryListener selfish, polite, after;
  LMsgDistributor source;
  ASSERT_TRUE(root->AttachNodeToSource(&source, "Leaving.node"));
  ASSERT_TRUE(source.AttachReceiver(&after, -1));
  ASSERT_TRUE(root->AttachReceiverAtPath(&selfish, "Leaving.node", 1));
  ASSERT_TRUE(root->AttachReceiverAtPath(&polite, "Leaving.node", 0));
  AMem<LMsgRegistryNode> h;
  LMsgRegistryNode *node = root->FindOrCreate("Leaving.node", h);
  // With the handle kept, the node would outlive its relay and the final lookup of "Leaving" would
  // still find it.
  h.Release();
  // Cuts both the listener's own link and the one from the source, so the other listener is the
  // last thing attached to the node.
  selfish.act = [&](LMsg &) {
    node->DetachReceiver(&selfish);
    source.DetachReceiver(node);
  };
  polite.act = [&](LMsg &) { node->DetachReceiver(&polite); };
  LMsg m;
  source.Send(m);
  EXPECT_EQ(selfish.count, 1);
  EXPECT_EQ(polite.count, 1);
  EXPECT_EQ(after.count, 1);
  EXPECT_EQ(Child(root, "Leaving"), nullptr);
  // The source began with two receivers, the node and the trailing listener; the node was removed
  // in mid-delivery.
  EXPECT_EQ(source.ReceiverCount(), 1);
}

TEST_F(Registry, OutOfMemoryMakesNothingThatStays) {
  int made = 0;
  // Moves the point of failure one allocation further in each round, so creation is broken off at
  // successive stages of building the three nodes.
  for (int after = 0; after < 12; ++after) {
    AMem<LMsgRegistryNode> h;
    LMsgRegistryNode *node;
    {
      // Covers the lookup alone, so the checks and the clean-up below run with normal allocation.
      AMemAllocFailureScope fail(after, -1);
      node = root->FindOrCreate("Oom.one.two", h);
    }
    if (node) {
      ++made;
      EXPECT_EQ(h.Get(), node);
      EXPECT_TRUE(node->Name().EqualsText("two"));
    } else {
      EXPECT_TRUE(h.IsNull());
    }
    h.Release();
    // Holds in both outcomes: a finished chain goes with its handle, and a half-built one must not
    // leave its upper nodes behind.
    EXPECT_EQ(Child(root, "Oom"), nullptr) << after;
  }
  // The two bounds show that the loop met both outcomes. Without them it could pass with creation
  // failing, or succeeding, in all 12 rounds.
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 12);
}

}  // namespace file_lmsgregistry_test
}  // namespace
