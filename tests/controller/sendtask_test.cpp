// The send task against a stand-in controller: only the newest of several quick pictures is sent,
// a failure reaches a later conversion only within its time window, a task that cannot start is
// reported at once, and shutdown cuts off a transfer under way.
#include "controller/sendtask.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/lqzdspdll.h"
#include "picture/lpic.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_sendtask_test {

using dspsim::Action;

std::atomic<uint32_t> g_ticks{5000};
uint32_t SendFakeTicks() {
  return g_ticks.load();
}

LPic OnePointPicture() {
  LPic pic;
  LPicPoint p;
  p.x = 0.5;
  pic.AddPoint(p);
  return pic;
}

class SendTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dspsim::UseLoopbackNetwork();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  void StartController(uint8_t host) {
    ASSERT_TRUE(dsp_.Start(dspsim::LoopbackOptions("Live", host)));
    LQZDspDll link;
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      uint32_t a;
      XAString n;
      return link.FindDsp(XAString::Format("127.0.0.%d", static_cast<int>(host)), a, n);
    }));
  }

  dspsim::Controller dsp_;
};

TEST_F(SendTaskTest, OnlyTheNewestOfQuickPicturesIsSent) {
  StartController(121);
  const LPic pic = OnePointPicture();
  dsp_.Script(Action(Action::Kind::Hold));
  QueueSendJob(pic, nullptr, false, 0, "127.0.0.121", "C", "first");
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  // The task waits for the held reply while three more pictures arrive.
  QueueSendJob(pic, nullptr, false, 0, "127.0.0.121", "C", "second");
  QueueSendJob(pic, nullptr, false, 0, "127.0.0.121", "C", "third");
  QueueSendJob(pic, nullptr, false, 55, "127.0.0.121", "C", "fourth");
  dsp_.ReleaseHeld();
  ASSERT_TRUE(dsp_.WaitForRequests(2));
  QueueSendJob(pic, nullptr, false, 0, "127.0.0.121", "C", "fifth");
  ASSERT_TRUE(dsp_.WaitForRequests(3));
  const std::vector<dspsim::Request> requests = dsp_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].picture, "fourth");
  EXPECT_EQ(requests[1].extra, 55u);
  EXPECT_EQ(requests[2].picture, "fifth");
  for (const dspsim::Request &r : requests) {
    EXPECT_TRUE(r.display);
    EXPECT_FALSE(r.editor);
    EXPECT_FALSE(r.memory);
    EXPECT_EQ(r.time, 3000);
  }
}

TEST_F(SendTaskTest, FailureReachesALaterConversionWithinItsWindow) {
  StartController(122);
  SetSendTaskClockForTest(&SendFakeTicks);
  const LPic pic = OnePointPicture();
  // Queues one picture (the controller refusing it with text when given) and waits until the
  // task has dealt with it.
  auto send = [&](const char *text, CError *error) {
    if (text) dsp_.Script(Action(Action::Kind::Error, text));
    QueueSendJob(pic, error, false, 0, "127.0.0.122", "", "x");
    ASSERT_TRUE(dspsim::WaitUntil(&SendTaskIsIdle));
  };
  send("Busy", nullptr);
  g_ticks += 500;
  CError error;
  send(nullptr, &error);
  EXPECT_STREQ(error.GetErrorText().Text(), "Busy");

  // Two failures in a row: the first is kept, with the time of the second.
  send("First", nullptr);
  g_ticks += 900;
  send("Second", nullptr);
  g_ticks += 500;
  error.Clear();
  send(nullptr, &error);
  EXPECT_STREQ(error.GetErrorText().Text(), "First");

  // Older than the window: dropped.
  send("Late", nullptr);
  g_ticks += kSendTaskErrorAgeTicks;
  error.Clear();
  send(nullptr, &error);
  EXPECT_FALSE(error.IsError());
  EXPECT_EQ(dsp_.RequestCount(), 7u);
  SetSendTaskClockForTest(nullptr);
}

TEST_F(SendTaskTest, ATaskThatCannotStartIsReportedAtOnce) {
  EXPECT_EXIT(
      {
        SetSendTaskCreateForTest([](const char *, int32_t, LTask::EntryFunction, uint32_t, void *,
                                    int32_t) { return static_cast<LTask *>(nullptr); });
        CError error;
        QueueSendJob(OnePointPicture(), &error, false, 0, "127.0.0.1", "", "");
        std::_Exit(error.GetErrorText().EqualsText("Cannot start send task!") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SendTaskTest, ShutdownCutsOffATransferAndIsFinal) {
  EXPECT_EXIT(
      {
        StartController(123);
        dsp_.SetDefault(Action(Action::Kind::Hold));  // never answers
        const LPic pic = OnePointPicture();
        QueueSendJob(pic, nullptr, false, 0, "127.0.0.123", "", "held");
        const bool received = dsp_.WaitForRequests(1);
        ShutdownSendAndDsp();  // returns although the reply never comes
        const int32_t finished = SendTaskFinishedCount();
        QueueSendJob(pic, nullptr, false, 0, "127.0.0.123", "", "after");
        const bool quiet = SendTaskFinishedCount() == finished && dsp_.RequestCount() == 1;
        std::_Exit(received && finished == 1 && quiet ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace file_sendtask_test
}  // namespace
