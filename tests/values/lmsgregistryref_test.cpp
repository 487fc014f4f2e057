/*
 * Checks references that link an object to a registry node by name instead of by pointer. A
 * sending reference has the node as its receiver, a receiving one is attached at the node and
 * forwards to its target, and the two-way kind does both. A message thus runs from sending
 * reference to node to receiving reference to target, with the sender restamped on the way.
 * References hold their node while they are attached and let go when destroyed, which the fixture
 * confirms by comparing live memory blocks.
 */
#include "values/core/lmsgregistryref.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
namespace file_lmsgregistryref_test {

class Target : public LMsgReceiverInterface {
 public:
  bool Receive(LMsg &m) override {
    ++count;
    // Noted at delivery time, since the sender is put back after the send.
    senders.push_back(m.sender);
    if (act) act(m);
    return true;
  }
  int count = 0;
  std::vector<const LMsgSourceID *> senders;
  std::function<void(LMsg &)> act;
};

// Answers modify messages at a node, as a registered handler would.
class FakeHandler : public LMsgReceiverInterface, public LValueModifyMsgDecoder {
 public:
  // Decoding calls OnSetInt for an integer set. An error written into the message there comes back
  // to the caller as its status.
  bool Receive(LMsg &m) override { return LValueModifyMsgDecoder::Decode(m); }
  void OnSetInt(LValueModifyMsg &m) override {
    value = m.intValue;
    if (m.intValue < 0) m.SetErrorText("negative", -1);
  }
  int32_t value = 0;
};

// Creates the node if it is not there, and the handle keeps it alive. Release the handle before
// expecting Exists() to answer false.
LMsgRegistryNode *Lookup(const char *path, AMem<LMsgRegistryNode> &h) {
  return GetRegistryRoot()->FindOrCreate(path, h);
}

// Looks at top-level names without creating anything, so asking does not change the answer.
bool Exists(const char *top) {
  LMsgRegistryNode *root = GetRegistryRoot();
  for (int32_t i = 0; i < root->ChildCount(); ++i) {
    if (root->ChildAt(i)->Name().EqualsTextNoCase(top)) return true;
  }
  return false;
}

class RegistryRef : public ::testing::Test {
 protected:
  void SetUp() override { live_ = AMemLiveBlockCount(); }
  void TearDown() override { EXPECT_EQ(AMemLiveBlockCount(), live_); }

 private:
  int64_t live_ = 0;
};

TEST_F(RegistryRef, FromRefBoundBeforeAnythingIsRegistered) {
  Target target;
  {
    LMsgRegistryFromRef from;
    EXPECT_FALSE(from.Connect());  // never bound
    ASSERT_TRUE(from.Bind(&target, "RefEarly.value"));
    EXPECT_TRUE(from.IsConnected());
    EXPECT_TRUE(Exists("RefEarly"));  // made and kept alive by the reference

    // Later something sends to the name: the reference forwards it, as itself.
    LMsgRegistryToRef to("refearly.VALUE", nullptr);
    ASSERT_TRUE(to.IsConnected());
    LMsgSourceSR earlier;
    LMsg m;
    // A sender that is not null shows that the earlier value is restored, not merely cleared.
    m.sender = &earlier;
    const LMsgSourceID *fromId = &from;
    target.act = [&](LMsg &seen) { EXPECT_EQ(seen.sender, fromId); };
    to.Send(m);
    EXPECT_EQ(target.count, 1);
    EXPECT_EQ(m.sender, &earlier);  // back to its earlier value
  }
  EXPECT_FALSE(Exists("RefEarly"));  // nothing left attached at the node
}

TEST_F(RegistryRef, RebindingSameNameOrAnother) {
  Target target;
  LMsgRegistryFromRef from;
  ASSERT_TRUE(from.Bind(&target, "RefFirst.v"));
  AMem<LMsgRegistryNode> h;
  LMsgRegistryNode *first = Lookup("RefFirst.v", h);
  // The same name in other letters must not attach the reference twice, so the receiver count
  // stays at 1. The handle keeps the node pointer valid even if binding detaches first.
  ASSERT_TRUE(from.Bind(&target, "REFFIRST.V"));
  EXPECT_EQ(first->ReceiverCount(), 1);
  h.Release();

  ASSERT_TRUE(from.Bind(&target, "RefSecond.v"));
  EXPECT_FALSE(Exists("RefFirst"));
  EXPECT_TRUE(Exists("RefSecond"));
  EXPECT_TRUE(from.GetName().EqualsText("RefSecond.v"));
}

TEST_F(RegistryRef, LosingTheNodeIsSeenAndConnectComesBack) {
  Target target;
  LMsgRegistryFromRef from;
  ASSERT_TRUE(from.Bind(&target, "RefLose.v"));
  AMem<LMsgRegistryNode> h;
  LMsgRegistryNode *node = Lookup("RefLose.v", h);
  // Detaches at the node without telling the reference, which has to notice by itself. The handle
  // keeps the node from going with its last receiver.
  EXPECT_TRUE(node->DetachReceiver(from.ReceiverPart()));
  EXPECT_FALSE(from.IsConnected());
  // Needs no arguments: the target and name from Bind are still known.
  EXPECT_TRUE(from.Connect());
  EXPECT_TRUE(node->Contains(from.ReceiverPart()));

  LMsgRegistryToRef to("RefLose.v", nullptr);
  EXPECT_TRUE(node->DetachReceiver(from.ReceiverPart()));
  EXPECT_TRUE(to.IsConnected());
  // The to-reference's node is taken from it: a sent message goes nowhere, without an error.
  EXPECT_TRUE(node->SourceCount() == 1);
  // The node's single source is the sending reference, so this cuts its link from the outside.
  node->SourceAt(0)->DetachReceiver(node);
  EXPECT_FALSE(to.IsConnected());
  LMsg m;
  to.Send(m);
  EXPECT_EQ(target.count, 0);
}

TEST_F(RegistryRef, BiRefSendsAndReceivesAsOne) {
  Target target, other;
  LMsgRegistryFromRef listener;
  ASSERT_TRUE(listener.Bind(&other, "RefBi.v"));
  {
    LMsgRegistryBiRef bi;
    ASSERT_TRUE(bi.Bind(&target, "refbi.v"));
    EXPECT_TRUE(bi.Connect());  // again: nothing changes
    AMem<LMsgRegistryNode> h;
    LMsgRegistryNode *node = Lookup("RefBi.v", h);
    // The plain listener and the two-way reference receive here, and the latter is also the one
    // source. The repeated Connect added to neither count.
    EXPECT_EQ(node->ReceiverCount(), 2);
    EXPECT_EQ(node->SourceCount(), 1);
    h.Release();

    LMsg m;
    bi.Send(m);
    // Both listeners at the node hear it (the two-way reference's own target too), stamped with
    // the identity of the reference that forwarded it.
    const LMsgSourceID *biId = &bi, *listenerId = &listener;
    // Comparing whole vectors checks the number of deliveries as well as the identity: one
    // message, one entry.
    EXPECT_EQ(target.senders, std::vector<const LMsgSourceID *>{biId});
    EXPECT_EQ(other.senders, std::vector<const LMsgSourceID *>{listenerId});
  }
  AMem<LMsgRegistryNode> h;
  LMsgRegistryNode *node = Lookup("RefBi.v", h);
  // Destroying the two-way reference removed both of its links and left the listener's alone.
  EXPECT_EQ(node->ReceiverCount(), 1);
  EXPECT_EQ(node->SourceCount(), 0);
}

TEST_F(RegistryRef, ModifyByName) {
  FakeHandler handler;
  ASSERT_TRUE(GetRegistryRoot()->AttachReceiverAtPath(&handler, "Properties.Priority", 0));
  {
    LValueModifyToRef byName("properties.priority");
    EXPECT_FALSE(byName.SetInt(LValueMsg::kFlagsProgram, 3).error.IsError());
    EXPECT_EQ(handler.value, 3);
    // The handler stores -1 and then reports "negative" at position -1; both parts of the report
    // reach the caller through the node.
    LValueModifyStatus s = byName.SetInt(LValueMsg::kFlagsProgram, -1);
    EXPECT_STREQ(s.error.GetText().Text(), "negative");
    EXPECT_EQ(s.position, -1);
  }
  {
    // Nothing at the name: dropped, ok.
    LValueModifyToRef nowhere("Properties.Nothing");
    EXPECT_FALSE(nowhere.SetInt(LValueMsg::kFlagsProgram, 9).error.IsError());
  }
  AMem<LMsgRegistryNode> h;
  LMsgRegistryNode *node = Lookup("Properties.Priority", h);
  EXPECT_TRUE(node->DetachReceiver(&handler));
  // The handler is detached, but this handle still holds the node, so it has to go before the name
  // can disappear.
  h.Release();
  EXPECT_FALSE(Exists("Properties"));
}

}  // namespace file_lmsgregistryref_test
}  // namespace
