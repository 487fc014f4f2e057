// The link client against stand-in controllers on loopback: finding controllers, the frame and
// file-list calls with every kind of reply, the single reconnect, the cache of ten connections
// and the handshake's version check.
#include "controller/lqzdspdll.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "controller/dspaddress.h"
#include "picture/picfile.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_lqzdspdll_test {

using dspsim::Action;

constexpr uint32_t DllHost(uint8_t n) {
  return 0x7F000000u | n;
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { dspsim::UseLoopbackNetwork(); }
  void TearDown() override { SetDspLinkTimesForTest(DspLinkTimes()); }

  dspsim::Controller &Start(const char *name, uint8_t host, int32_t version = 1, int32_t oldest = 0,
                            bool stallHandshake = false) {
    controllers_.push_back(std::make_unique<dspsim::Controller>());
    dspsim::Options options = dspsim::LoopbackOptions(name, host);
    options.version = version;
    options.oldest = oldest;
    options.stallHandshake = stallHandshake;
    EXPECT_TRUE(controllers_.back()->Start(options));
    return *controllers_.back();
  }

  // Waits until the link lists the controller.
  static void WaitListed(LQZDspDll &link, uint32_t address) {
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      (void)link.RefreshDspList(false);
      uint32_t a;
      XAString n;
      while (link.GetNextDsp(a, n))
        if (a == address) return true;
      return false;
    }));
  }

  static bool SendOnePoint(LQZDspDll &link, int32_t extra = 0) {
    return SendPoints(link, 1, extra);
  }

  static bool SendPoints(LQZDspDll &link, int32_t count, int32_t extra = 0) {
    const std::vector<DevicePoint> points(static_cast<size_t>(count),
                                          DevicePoint{0x00C0, 100, -100, 0});
    return link.SendFrame(kDspFrameValue, points.data(), count, nullptr, extra, nullptr, 0, 0, true,
                          false, false, "CAT", "PIC", "", false);
  }

  std::vector<std::unique_ptr<dspsim::Controller>> controllers_;
};

TEST_F(LinkTest, FindDspByNameAddressAndDisplayForm) {
  Start("Alpha", 11);
  Start("Beta CF-Zemra", 12);
  Start("Gamma", 13);
  LQZDspDll link;
  // Each stand-in announces on its own: the last one listed says nothing of the others.
  for (uint8_t host : {11, 12, 13}) WaitListed(link, DllHost(host));
  struct Case {
    const char *text;
    bool found;
    uint32_t address;
    const char *name;
  } cases[] = {
      {"alpha", true, DllHost(11), "Alpha"},
      {"127.0.0.13", true, DllHost(13), "Gamma"},
      {"Whatever (127.0.0.12)", true, DllHost(12), "Beta CF-Zemra"},
      {"Alpha (10.0.0.300)", false, 0, ""},
      {"", true, DllHost(12), "Beta CF-Zemra"},
      {"Nobody", false, 0, ""},
  };
  for (const Case &c : cases) {
    uint32_t address = 1;
    XAString name = "x";
    EXPECT_EQ(link.FindDsp(c.text, address, name), c.found) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
    EXPECT_STREQ(name.Text(), c.name) << c.text;
  }
  EXPECT_EQ(DspDiscovery().GetScanWait(), 0);
}

TEST_F(LinkTest, FrameRepliesAndTheSingleReconnect) {
  dspsim::Controller &dsp = Start("Replies", 21);
  LQZDspDll link;
  ASSERT_TRUE(link.SelectDsp(DllHost(21), LQZDspDll::kSelectTicks));

  EXPECT_TRUE(SendOnePoint(link, 7));
  ASSERT_TRUE(dsp.WaitForRequests(1));
  dspsim::Request r = dsp.Requests()[0];
  EXPECT_EQ(r.command, 12);
  EXPECT_EQ(r.time, 1000);
  EXPECT_EQ(r.mode, 2);
  EXPECT_EQ(r.extra, 7u);
  EXPECT_EQ(r.value, kDspFrameValue);
  EXPECT_TRUE(r.display);

  // An error reply: no reconnect, the controller's text is the result; reported once.
  dsp.Script({Action::Kind::Error, "Refused", 4});
  EXPECT_FALSE(SendOnePoint(link));
  CError e = link.GetLastError(false);
  EXPECT_STREQ(e.GetErrorText().Text(), "Refused");
  EXPECT_EQ(e.Code(), 4);
  EXPECT_FALSE(link.GetLastError(false).IsError());
  EXPECT_EQ(dsp.HandshakeCount(), 1);

  // A late reply within the time allowance is waited for.
  dsp.Script({Action::Kind::Late, "", 0, 300});
  EXPECT_TRUE(SendOnePoint(link));
  EXPECT_EQ(dsp.HandshakeCount(), 1);

  // A dropped connection: one reconnect and one resend.
  dsp.Script({Action::Kind::Drop});
  EXPECT_TRUE(SendOnePoint(link));
  EXPECT_EQ(dsp.HandshakeCount(), 2);
  EXPECT_EQ(dsp.RequestCount(), 5u);

  // Dropped twice: the second failure is reported.
  dsp.Script({Action::Kind::Drop});
  dsp.Script({Action::Kind::Drop});
  EXPECT_FALSE(SendOnePoint(link));
  EXPECT_TRUE(link.GetLastError(false).IsError());
  EXPECT_EQ(dsp.HandshakeCount(), 3);
  // The broken connection is set up again by the next call.
  EXPECT_TRUE(SendOnePoint(link));
  EXPECT_EQ(dsp.HandshakeCount(), 4);

  // An invalid state detaches the connection like malformed data: resent once, then reported.
  dsp.Script({Action::Kind::Invalid});
  dsp.Script({Action::Kind::Invalid});
  EXPECT_FALSE(SendOnePoint(link));
  EXPECT_STREQ(link.GetLastError(false).GetErrorText().Text(), "CError::Read () invalid!");

  // The file list.
  HArray<XAString> names;
  ASSERT_TRUE(names.Add(XAString("One")));
  const bool listSent = link.SendFileList("Seq", "Cat", names);
  const CError listError = link.GetLastError(false);
  EXPECT_TRUE(listSent) << listError.State() << " " << listError.Code() << " "
                        << listError.Text().Text();
  ASSERT_TRUE(dsp.WaitForRequests(dsp.RequestCount()));
  r = dsp.Requests().back();
  EXPECT_EQ(r.command, 17);
  EXPECT_EQ(r.sequence, "Seq");
  EXPECT_EQ(r.listCatalog, "Cat");
  EXPECT_EQ(r.names, std::vector<std::string>{"One"});
}

TEST_F(LinkTest, VersionOfTheController) {
  Start("Newer", 31, 2, 2);
  Start("Older", 32, 0, 0);
  LQZDspDll link;
  EXPECT_FALSE(link.SelectDsp(DllHost(31), LQZDspDll::kSelectTicks));
  EXPECT_STREQ(link.GetLastError(false).GetErrorText().Text(),
               "Cannot handle incompatible (newer) format!");
  ASSERT_TRUE(link.SelectDsp(DllHost(32), LQZDspDll::kSelectTicks));
  EXPECT_TRUE(SendOnePoint(link, 250));
  ASSERT_TRUE(controllers_[1]->WaitForRequests(1));
  EXPECT_EQ(controllers_[1]->Requests()[0].mode, 0);
  EXPECT_FALSE(controllers_[1]->Requests()[0].hasExtra);

  EXPECT_FALSE(link.SelectDsp(DllHost(33), LQZDspDll::kSelectTicks));  // nobody there
  EXPECT_STREQ(link.GetLastError(false).GetErrorText().Text(), "Cannot connect to DSP!");
}

TEST_F(LinkTest, TwelveControllersKeepTenCachedConnections) {
  for (uint8_t i = 0; i < 12; ++i) Start("Many", static_cast<uint8_t>(41 + i));
  LQZDspDll link;
  for (uint8_t i = 0; i < 11; ++i)
    ASSERT_TRUE(link.SelectDsp(DllHost(static_cast<uint8_t>(41 + i)), LQZDspDll::kSelectTicks));
  EXPECT_EQ(link.Client().CachedCount(), 10);
  EXPECT_EQ(controllers_[0]->ClosedCount(), 0);
  ASSERT_TRUE(link.SelectDsp(DllHost(52), LQZDspDll::kSelectTicks));
  EXPECT_EQ(link.Client().CachedCount(), 10);
  EXPECT_FALSE(link.Client().IsCached(DllHost(41)));
  EXPECT_TRUE(controllers_[0]->WaitForClosed(1));
  // A cached controller comes back without a new handshake.
  ASSERT_TRUE(link.SelectDsp(DllHost(45), LQZDspDll::kSelectTicks));
  EXPECT_EQ(controllers_[4]->HandshakeCount(), 1);
  EXPECT_EQ(link.Client().CurrentAddress(), DllHost(45));
}

TEST_F(LinkTest, OneDspConnectFindsOnceAndReportsWhatIsMissing) {
  dspsim::Controller &dsp = Start("Sequencer", 61);
  LQZDspDllOneDsp link;
  WaitListed(link, DllHost(61));
  CError error;
  EXPECT_FALSE(link.Connect("Nowhere", &error, false));
  EXPECT_STREQ(error.GetErrorText().Text(), "Cannot find DSP 'Nowhere'!");
  error.Clear();
  ASSERT_TRUE(link.Connect("sequencer", &error, false));
  EXPECT_STREQ(link.GetDisplayName().Text(), "Sequencer");
  EXPECT_TRUE(link.Connect("SEQUENCER", nullptr, false));  // remembered
  ASSERT_TRUE(dspsim::WaitUntil([&] { return dsp.HandshakeCount() >= 1; }));
  EXPECT_EQ(dsp.HandshakeCount(), 1);
}

TEST_F(LinkTest, AfterShutdownEveryCallIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Shutting the link down is final for the process: it runs in a child.
  EXPECT_EXIT(
      {
        Start("Final", 71);
        LQZDspDll link;
        const bool before = link.SelectDsp(DllHost(71), LQZDspDll::kSelectTicks);
        link.Shutdown();
        const bool select = link.SelectDsp(DllHost(71), LQZDspDll::kSelectTicks);
        const CError e = link.GetLastError(false);
        const bool refused = !select && e.GetErrorText().EqualsText("Dll already shutdown!");
        LQZDspDll other;
        const bool init = other.Init();
        std::_Exit(before && refused && init && DspAnnounceTable().Snapshot().Count() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Controllers that stall or drip their answers: every set-up and exchange ends at its own
// deadline, however the bytes are paced. The link's times are shortened; a dripping controller
// would take minutes for its reply.
TEST_F(LinkTest, StallsAndDripsEndAtTheDeadline) {
  DspLinkTimes times;
  times.transfer = 50;
  times.setup = 200;
  SetDspLinkTimesForTest(times);
  dspsim::Controller &stalled = Start("Stalled", 91, 1, 0, true);
  dspsim::Controller &dsp = Start("Dripping", 92);
  LQZDspDll link;

  EXPECT_FALSE(link.SelectDsp(DllHost(91), 10));
  EXPECT_STREQ(link.GetLastError(false).GetErrorText().Text(), "UnbufferedReadRaw: Timeout!");
  EXPECT_TRUE(dspsim::WaitUntil([&] { return stalled.AcceptedCount() == 1; }));

  ASSERT_TRUE(link.SelectDsp(DllHost(92), 10));
  struct Case {
    dspsim::Action action;
  } cases[] = {
      {{Action::Kind::Drip, "", 0, 10}},  // a byte well within each read's time-out
      {{Action::Kind::Hold}},
  };
  for (const Case &c : cases) {
    dsp.Script(c.action);
    dsp.Script(c.action);  // the one resend over a new connection
    EXPECT_FALSE(SendOnePoint(link));
    const CError e = link.GetLastError(false);
    EXPECT_STREQ(e.GetErrorText().Text(), "UnbufferedReadRaw: Timeout!");
  }
  dsp.ReleaseHeld();
}

// Cancel, from another thread, ends a set-up or a transfer under way at once and refuses the
// next ones until Rearm; the times are the real ones, so a timeout would show in the result.
TEST_F(LinkTest, CancelCutsTheTransferOffAtOnce) {
  dspsim::Controller &stalled = Start("Stalling", 93, 1, 0, true);
  dspsim::Controller &dsp = Start("Holding", 94);
  LQZDspDll link;
  struct Case {
    const char *what;
    std::function<bool()> call;
    std::function<bool()> underWay;
  } cases[] = {
      {"set-up", [&] { return link.SelectDsp(DllHost(93), LQZDspDll::kSelectTicks); },
       [&] { return stalled.AcceptedCount() >= 1; }},
      {"exchange",
       [&] {
         if (!link.SelectDsp(DllHost(94), LQZDspDll::kSelectTicks)) return true;
         dsp.Script({Action::Kind::Hold});
         return SendOnePoint(link);
       },
       [&] { return dsp.RequestCount() >= 1; }},
  };
  for (const Case &c : cases) {
    link.Rearm();
    bool result = true;
    std::thread call([&] { result = c.call(); });
    ASSERT_TRUE(dspsim::WaitUntil(c.underWay)) << c.what;
    link.Cancel();
    call.join();
    EXPECT_FALSE(result) << c.what;
    EXPECT_STREQ(link.GetLastError(false).GetErrorText().Text(), "Connection Aborted!") << c.what;
    EXPECT_FALSE(SendOnePoint(link)) << c.what;  // still cut off
  }
  dsp.ReleaseHeld();
  link.Rearm();
  ASSERT_TRUE(link.SelectDsp(DllHost(94), LQZDspDll::kSelectTicks));
  EXPECT_TRUE(SendOnePoint(link));
}

// Replies that are followed by more bytes, and a connection the controller resets: failures,
// never a success; the reset names the controller.
TEST_F(LinkTest, JunkAfterAReplyAndAResetAreFailures) {
  dspsim::Controller &dsp = Start("Noisy", 95);
  LQZDspDll link;
  WaitListed(link, DllHost(95));
  ASSERT_TRUE(link.SelectDsp(DllHost(95), LQZDspDll::kSelectTicks));
  const char *closed = "The controller \"Noisy (127.0.0.95)\" closed the connection!";
  struct Case {
    Action::Kind kind;
    int32_t points;  // many: the reset comes while the frame is still being sent
    const char *text;
  } cases[] = {
      {Action::Kind::Junk, 1, "CError::Read () invalid!"},
      {Action::Kind::Reset, 1, closed},
      {Action::Kind::Reset, kDspMaxFramePoints, closed},
      {Action::Kind::Drop, 1, closed},
  };
  for (const Case &c : cases) {
    dsp.Script({c.kind});
    dsp.Script({c.kind});
    EXPECT_FALSE(SendPoints(link, c.points)) << c.text;
    EXPECT_STREQ(link.GetLastError(false).GetErrorText().Text(), c.text);
    EXPECT_TRUE(SendOnePoint(link)) << c.text;  // a fresh connection serves the next call
  }
}

}  // namespace file_lqzdspdll_test
}  // namespace
