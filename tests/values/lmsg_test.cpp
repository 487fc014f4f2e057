/*
 * Pins down the order in which messages reach receivers and what happens when receivers or sources
 * change or vanish during a delivery. Probes write their calls into a shared log: a plain name for
 * Receive, "+" for attached and "-" for detached, and the tests compare the whole sequence. The
 * log is declared before the probes, and the probes mostly before the distributor, because a
 * distributor that is destroyed still calls OnDetached on its receivers. Later tests cover the
 * single-receiver source, receivers that leave their sources by themselves, and the thread check.
 */
#include "values/core/lmsg.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace file_lmsg_test {

using Log = std::vector<std::string>;

// A receiver that writes what happens to it into a shared log and may act inside Receive.
class Probe : public LMsgReceiverInterface {
 public:
  Probe(const char *name, Log &log) : name_(name), log_(log) {}
  bool Receive(LMsg &m) override {
    // Logged before the action runs, so the entries of a nested delivery come after this one.
    log_.push_back(name_);
    if (onReceive) onReceive(m);
    return true;
  }
  bool OnAttached(LMsgSourceInterface *) override {
    // Written even when the attach is about to be refused, so the log shows that the receiver was
    // asked.
    log_.push_back("+" + name_);
    return accept;
  }
  void OnDetached(LMsgSourceInterface *) override { log_.push_back("-" + name_); }

  std::function<void(LMsg &)> onReceive;
  bool accept = true;

 private:
  std::string name_;
  // Held by reference, so the log must outlive the probe.
  Log &log_;
};

void Deliver(LMsgSourceInterface &source) {
  // A new message for each delivery, so that a done mark from an earlier one cannot stop it.
  LMsg m;
  source.Send(m);
}

TEST(LMsgDistributor, DeliversByPriorityThenAttachOrder) {
  Log log;
  Probe a("a", log), b("b", log), c("c", log), d("d", log), e("e", log);
  LMsgDistributor dist;
  EXPECT_TRUE(dist.AttachReceiver(&a, 5));
  EXPECT_TRUE(dist.AttachReceiver(&b, 0));
  EXPECT_TRUE(dist.AttachReceiver(&c, 5));
  EXPECT_TRUE(dist.AttachReceiver(&d, -3));
  EXPECT_TRUE(dist.AttachReceiver(&e, 0));
  // Drops the "+" entries of the attaches, leaving just the delivery to compare.
  log.clear();
  Deliver(dist);
  // Higher priorities come first and ties keep the attach order: a and c at 5, b and e at 0, d at
  // -3.
  EXPECT_EQ(log, (Log{"a", "c", "b", "e", "d"}));
  EXPECT_EQ(dist.FirstReceiver(), &a);
  EXPECT_TRUE(dist.Contains(&d));
}

TEST(LMsgDistributor, ReattachKeepsOrMovesTheEntry) {
  Log log;
  Probe a("a", log), b("b", log), c("c", log);
  LMsgDistributor dist;
  ASSERT_TRUE(dist.AttachReceiver(&a, 1));
  ASSERT_TRUE(dist.AttachReceiver(&b, 0));
  ASSERT_TRUE(dist.AttachReceiver(&c, 0));
  log.clear();
  EXPECT_TRUE(dist.AttachReceiver(&a, 1));
  EXPECT_TRUE(log.empty());  // same priority: not confirmed again
  EXPECT_TRUE(dist.AttachReceiver(&a, 0));
  // A changed priority is carried out as a detach and a new attach, and the receiver sees both.
  EXPECT_EQ(log, (Log{"-a", "+a"}));
  log.clear();
  Deliver(dist);
  EXPECT_EQ(log, (Log{"b", "c", "a"}));  // behind those already at priority 0
  EXPECT_EQ(dist.ReceiverCount(), 3);
}

TEST(LMsgDistributor, RefusingReceiverIsDetachedAgain) {
  Log log;
  Probe a("a", log);
  a.accept = false;
  LMsgDistributor dist;
  EXPECT_FALSE(dist.AttachReceiver(&a, 0));
  // The distributor also calls OnDetached after a refusal, unlike LMsgSourceSR further down.
  EXPECT_EQ(log, (Log{"+a", "-a"}));
  EXPECT_FALSE(dist.Contains(&a));
  EXPECT_FALSE(dist.DetachReceiver(&a));
}

TEST(LMsgDistributor, ChangesDuringDeliveryKeepTheNextReceiver) {
  struct Case {
    const char *what;
    std::function<void(LMsgDistributor &, Probe *[], Probe &extra)> act;  // run inside "b"
    Log calls;
  };
  // The receivers stand at a 1, b 0, c -1, d -2, and the next one, c, is already fixed when b
  // runs. An x at -1 goes behind c and is still reached. An x at 0 goes between b and c, in front
  // of the fixed position, so this delivery skips it. If c itself is detached, the position moves
  // on to d.
  const Case cases[] = {
      {"b detaches itself",
       [](LMsgDistributor &d, Probe *p[], Probe &) { d.DetachReceiver(p[1]); },
       {"a", "b", "c", "d"}},
      {"b detaches c before it is reached",
       [](LMsgDistributor &d, Probe *p[], Probe &) { d.DetachReceiver(p[2]); },
       {"a", "b", "d"}},
      {"b detaches a, already called",
       [](LMsgDistributor &d, Probe *p[], Probe &) { d.DetachReceiver(p[0]); },
       {"a", "b", "c", "d"}},
      {"b attaches x behind the next receiver",
       [](LMsgDistributor &d, Probe *[], Probe &x) { EXPECT_TRUE(d.AttachReceiver(&x, -1)); },
       {"a", "b", "c", "x", "d"}},
      {"b attaches x at the end",
       [](LMsgDistributor &d, Probe *[], Probe &x) { EXPECT_TRUE(d.AttachReceiver(&x, -5)); },
       {"a", "b", "c", "d", "x"}},
      {"b attaches x in front of the current position",
       [](LMsgDistributor &d, Probe *[], Probe &x) { EXPECT_TRUE(d.AttachReceiver(&x, 9)); },
       {"a", "b", "c", "d"}},
      {"b attaches x at the next position",
       [](LMsgDistributor &d, Probe *[], Probe &x) { EXPECT_TRUE(d.AttachReceiver(&x, 0)); },
       {"a", "b", "c", "d"}},
  };
  for (const Case &c : cases) {
    Log log;
    Probe a("a", log), b("b", log), cc("c", log), d("d", log), x("x", log);
    // The actions use these indexes: 0 is a, 1 is b, 2 is c and 3 is d.
    Probe *probes[] = {&a, &b, &cc, &d};
    LMsgDistributor dist;
    ASSERT_TRUE(dist.AttachReceiver(&a, 1));
    ASSERT_TRUE(dist.AttachReceiver(&b, 0));
    ASSERT_TRUE(dist.AttachReceiver(&cc, -1));
    ASSERT_TRUE(dist.AttachReceiver(&d, -2));
    b.onReceive = [&](LMsg &) { c.act(dist, probes, x); };
    Deliver(dist);
    Log calls;
    for (const std::string &s : log) {
      // Attach and detach entries start with a sign and are left out, since the table lists only
      // deliveries.
      if (s[0] != '+' && s[0] != '-') calls.push_back(s);
    }
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

TEST(LMsgDistributor, LastReceiverAttachingCallsNobodyElse) {
  Log log;
  Probe a("a", log), x("x", log);
  LMsgDistributor dist;
  ASSERT_TRUE(dist.AttachReceiver(&a, 0));
  a.onReceive = [&](LMsg &) { EXPECT_TRUE(dist.AttachReceiver(&x, -5)); };
  log.clear();
  Deliver(dist);
  // No next receiver was left when a ran, so x is attached but not called, even though it sorts
  // behind a.
  EXPECT_EQ(log, (Log{"a", "+x"}));
}

TEST(LMsgDistributor, NestedDeliveriesAreAdjustedToo) {
  // a sends again through the same distributor; in the inner delivery, b detaches c. Neither the
  // inner nor the outer delivery may call c.
  Log log;
  Probe a("a", log), b("b", log), c("c", log), d("d", log);
  LMsgDistributor dist;
  ASSERT_TRUE(dist.AttachReceiver(&a, 3));
  ASSERT_TRUE(dist.AttachReceiver(&b, 2));
  ASSERT_TRUE(dist.AttachReceiver(&c, 1));
  ASSERT_TRUE(dist.AttachReceiver(&d, 0));
  int depth = 0;
  a.onReceive = [&](LMsg &) {
    // Only the first call sends again; without the counter a would recurse without end.
    if (depth++ == 0) Deliver(dist);
  };
  b.onReceive = [&](LMsg &) { dist.DetachReceiver(&c); };
  log.clear();
  Deliver(dist);
  // The outer a starts the inner delivery: a, b, "-c", d. The outer one then goes on with b, whose
  // second detach finds nothing and logs nothing, and ends with d.
  EXPECT_EQ(log, (Log{"a", "a", "b", "-c", "d", "b", "d"}));
}

TEST(LMsgDistributor, DestroyedDuringDelivery) {
  Log log;
  Probe a("a", log), b("b", log), c("c", log);
  auto dist = std::make_unique<LMsgDistributor>();
  ASSERT_TRUE(dist->AttachReceiver(&a, 2));
  ASSERT_TRUE(dist->AttachReceiver(&b, 1));
  ASSERT_TRUE(dist->AttachReceiver(&c, 0));
  // The running function belongs to b, not to the distributor, so it survives the reset it
  // performs.
  b.onReceive = [&](LMsg &) { dist.reset(); };
  log.clear();
  LMsg m;
  dist->Send(m);  // the distributor is gone when Send returns; nothing of it is touched after
  // c is never delivered to; the destructor detaches the receivers from last to first.
  EXPECT_EQ(log, (Log{"a", "b", "-c", "-b", "-a"}));
  // The message belongs to the test, so its sender can be put back although the distributor no
  // longer exists.
  EXPECT_EQ(m.sender, nullptr);
}

TEST(LMsgDistributor, DoneStopsTheDelivery) {
  Log log;
  Probe a("a", log), b("b", log), c("c", log);
  LMsgDistributor dist;
  ASSERT_TRUE(dist.AttachReceiver(&a, 2));
  ASSERT_TRUE(dist.AttachReceiver(&b, 1));
  ASSERT_TRUE(dist.AttachReceiver(&c, 0));
  b.onReceive = [](LMsg &m) { m.done = true; };
  log.clear();
  Deliver(dist);
  EXPECT_EQ(log, (Log{"a", "b"}));

  b.onReceive = nullptr;
  log.clear();
  LMsg m;
  // The mark is tested after a receiver has run, not before, so a message that is already done
  // still reaches the first one.
  m.done = true;
  dist.Send(m);
  EXPECT_EQ(log, (Log{"a"}));

  LMsgDistributor empty;
  // Sending with no receivers must simply return.
  Deliver(empty);
}

TEST(LMsgSourceInterface, SenderIsTheInnermostAndRestored) {
  Log log;
  Probe outer("outer", log), inner("inner", log);
  LMsgDistributor first, second;
  ASSERT_TRUE(first.AttachReceiver(&outer, 0));
  ASSERT_TRUE(second.AttachReceiver(&inner, 0));
  std::vector<const LMsgSourceID *> seen;
  outer.onReceive = [&](LMsg &m) {
    // Recorded before and after the nested send, to show that the sender returns to the outer
    // source once the inner one is finished.
    seen.push_back(m.sender);
    second.Send(m);
    seen.push_back(m.sender);
  };
  inner.onReceive = [&](LMsg &m) { seen.push_back(m.sender); };
  LMsgSourceSR before;
  LMsg m;
  m.sender = &before;
  first.Send(m);
  // Converted to the base type first, so that the addresses compare equal to those stored in the
  // message.
  const LMsgSourceID *firstId = &first, *secondId = &second;
  EXPECT_EQ(seen, (std::vector<const LMsgSourceID *>{firstId, secondId, firstId}));
  // Send puts back the sender it found, not null.
  EXPECT_EQ(m.sender, &before);
}

TEST(LMsgSourceSR, AttachReplacesAndRefusalLeavesNoReceiver) {
  Log log;
  Probe a("a", log), b("b", log);
  {
    LMsgSourceSR src;
    EXPECT_TRUE(src.AttachReceiver(&a, 0));
    // The same receiver again is accepted without a new confirmation, even with another priority:
    // the log has a single "+a".
    EXPECT_TRUE(src.AttachReceiver(&a, 7));
    EXPECT_TRUE(src.AttachReceiver(&b, 0));
    EXPECT_EQ(src.GetReceiver(), &b);
    Deliver(src);
    EXPECT_FALSE(src.DetachReceiver(&a));
  }
  // The old receiver is released before the new one is asked. The last "-b" comes from the
  // source's destructor at the end of the block.
  EXPECT_EQ(log, (Log{"+a", "-a", "+b", "b", "-b"}));

  log.clear();
  LMsgSourceSR src;
  b.accept = false;
  EXPECT_FALSE(src.AttachReceiver(&b, 0));
  EXPECT_EQ(src.GetReceiver(), nullptr);
  EXPECT_EQ(log, (Log{"+b"}));  // no OnDetached for a refused attach
}

TEST(LMsgReceiverSS, BelongsToOneSourceAtATime) {
  struct Single : LMsgReceiverSS {
    bool Receive(LMsg &) override { return true; }
  };
  LMsgDistributor first, second;
  {
    Single r;
    ASSERT_TRUE(first.AttachReceiver(&r, 0));
    ASSERT_TRUE(second.AttachReceiver(&r, 0));
    EXPECT_EQ(r.GetSource(), &second);
    // Attaching to the second source took the receiver out of the first one.
    EXPECT_FALSE(first.Contains(&r));
    EXPECT_TRUE(second.Contains(&r));
  }
  // The receiver's destructor removed it from its source, so no dangling entry is left.
  EXPECT_EQ(second.ReceiverCount(), 0);

  // The source may go first, too.
  Single r;
  {
    LMsgDistributor gone;
    ASSERT_TRUE(gone.AttachReceiver(&r, 0));
  }
  // The source's destructor cleared the link, so the receiver will not call into a dead object
  // later.
  EXPECT_EQ(r.GetSource(), nullptr);
}

TEST(LMsgReceiverMS, DestructorLeavesEverySourceLastFirst) {
  Log log;
  // Records who is asked to detach, which makes the order of the calls from the receiver's
  // destructor visible.
  struct Source : LMsgDistributor {
    Source(const char *n, Log &l) : name(n), log(l) {}
    bool DetachReceiver(LMsgReceiverInterface *r) override {
      log.push_back(name);
      return LMsgDistributor::DetachReceiver(r);
    }
    std::string name;
    Log &log;
  };
  struct Multi : LMsgReceiverMS {
    bool Receive(LMsg &) override { return true; }
  };
  Source s1("s1", log), s2("s2", log), s3("s3", log);
  {
    Multi r;
    ASSERT_TRUE(s1.AttachReceiver(&r, 0));
    ASSERT_TRUE(s2.AttachReceiver(&r, 0));
    ASSERT_TRUE(s3.AttachReceiver(&r, 0));
    // A second attach to s2 neither counts twice nor moves it: there are still three sources, and
    // they are left in the order s3, s2, s1.
    ASSERT_TRUE(s2.AttachReceiver(&r, 0));
    EXPECT_EQ(r.SourceCount(), 3);
  }
  EXPECT_EQ(log, (Log{"s3", "s2", "s1"}));
  EXPECT_EQ(s1.ReceiverCount() + s2.ReceiverCount() + s3.ReceiverCount(), 0);
}

TEST(LMsgThreadCheck, SendFromAnotherThreadStops) {
  LMsgDistributor dist;
  Deliver(dist);  // this thread owns the framework from here on
  EXPECT_NE(MessageThreadId(), 0);
#ifndef NDEBUG
  // The threadsafe style runs the test binary anew for the child process instead of only forking,
  // which suits a statement that starts threads. The check is tested only in builds without
  // NDEBUG.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so its abort does not end this one; the text must
  // match what the child wrote to stderr.
  EXPECT_DEATH(
      {
        std::thread worker([&] { Deliver(dist); });
        worker.join();
      },
      "user-interface thread");
#endif
}

}  // namespace file_lmsg_test
}  // namespace
