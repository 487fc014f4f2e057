// Output connections against stand-in controllers: resolution of every kind of controller text,
// the refusal of unannounced addresses (1010) and of failed selections (1020), the display name,
// and the pool of four.
#include "controller/lcvtconnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix/resolver.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_lcvtconnection_test {

constexpr uint32_t Host(uint8_t n) {
  return 0x7F000000u | n;
}

// Resolves "ctrlhost" to 127.0.0.81 and "farhost" to 127.0.0.98; asks no name server.
bool FakeResolver(const char *name, uint32_t *address) {
  if (std::strcmp(name, "ctrlhost") == 0) {
    *address = Host(81);
    return true;
  }
  if (std::strcmp(name, "farhost") == 0) {
    *address = Host(98);
    return true;
  }
  return false;
}

class CvtConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dspsim::UseLoopbackNetwork();
    plat::SetHostResolver(&FakeResolver);
  }
  void TearDown() override {
    plat::SetHostResolver(nullptr);
    SetDspLinkTimesForTest(DspLinkTimes());
  }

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

  static void WaitListed(uint32_t address) {
    LQZDspDll link;
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      (void)link.RefreshDspList(false);
      uint32_t a;
      XAString n;
      while (link.GetNextDsp(a, n))
        if (a == address) return true;
      return false;
    }));
  }

  std::vector<std::unique_ptr<dspsim::Controller>> controllers_;
};

TEST_F(CvtConnectionTest, ResolutionAndErrors) {
  Start("Output", 81);
  Start("Refusing", 82, 2, 2);
  WaitListed(Host(81));
  WaitListed(Host(82));
  struct Case {
    const char *name;
    bool ok;
    const char *display;
    const char *error;
  } cases[] = {
      {"output", true, "Output (127.0.0.81)", ""},
      {"127.0.0.81", true, "Output (127.0.0.81)", ""},
      {"Old name (127.0.0.81)", true, "Output (127.0.0.81)", ""},
      {"ctrlhost", true, "ctrlhost (127.0.0.81)", ""},
      {"127.0.0.99", false, "127.0.0.99",
       "Cannot connect to DSP \"127.0.0.99\"!\nError code: 1010\n"},
      {"farhost", false, "farhost (127.0.0.98)",
       "Cannot connect to DSP \"farhost (127.0.0.98)\"!\nError code: 1010\n"},
      {"Unknown", false, "Unknown", "Cannot connect to DSP \"Unknown\"!\nError code: 1010\n"},
      {"Refusing", false, "Refusing (127.0.0.82)",
       "Cannot connect to DSP \"Refusing (127.0.0.82)\"!\nError code: 1020\n"
       "Cannot handle incompatible (newer) format!"},
  };
  for (const Case &c : cases) {
    LCvtConnection connection;
    connection.SetDspName(c.name);
    CError error;
    EXPECT_EQ(connection.Connect(error), c.ok) << c.name;
    EXPECT_EQ(connection.connected, c.ok) << c.name;
    EXPECT_STREQ(connection.GetDisplayName().Text(), c.display) << c.name;
    EXPECT_STREQ(error.GetErrorText().Text(), c.error) << c.name;
  }
  EXPECT_EQ(controllers_[0]->HandshakeCount() >= 1, true);
}

TEST_F(CvtConnectionTest, EmptyNameTakesTheLowestSelectableAddress) {
  Start("Refusing", 83, 2, 2);
  Start("High", 85);
  Start("Low", 84);
  WaitListed(Host(85));
  WaitListed(Host(84));
  for (const char *any : {"", "0.0.0.0"}) {
    LCvtConnection connection;
    connection.SetDspName(any);
    CError error;
    ASSERT_TRUE(connection.Connect(error)) << any << error.GetErrorText().Text();
    EXPECT_EQ(connection.address, Host(84)) << any;
    EXPECT_STREQ(connection.GetDisplayName().Text(), "Low (127.0.0.84)");
  }
}

// Controllers that announce themselves and never answer are each tried only briefly, and once
// they did not answer they come after the others.
TEST_F(CvtConnectionTest, AutomaticChoiceSkipsControllersThatDoNotAnswer) {
  DspLinkTimes times;
  times.tryOut = 50;
  SetDspLinkTimesForTest(times);
  std::vector<dspsim::Controller *> silent;
  for (uint8_t host : {101, 102, 103}) silent.push_back(&Start("Mute", host, 1, 0, true));
  Start("Speaks", 104);
  for (uint8_t host : {101, 102, 103, 104}) WaitListed(Host(host));
  for (int round = 0; round < 2; ++round) {
    LCvtConnection connection;
    connection.SetDspName("");
    CError error;
    ASSERT_TRUE(connection.Connect(error)) << round << error.GetErrorText().Text();
    EXPECT_EQ(connection.address, Host(104)) << round;
  }
  for (dspsim::Controller *mute : silent) {
    EXPECT_TRUE(dspsim::WaitUntil([&] { return mute->AcceptedCount() >= 1; }));
    EXPECT_EQ(mute->AcceptedCount(), 1);
  }
}

TEST_F(CvtConnectionTest, PoolKeepsFourIdleConnections) {
  Start("Pooled", 86);
  WaitListed(Host(86));
  AMem<LCvtConnection> first = AcquireCvtConnection("Pooled");
  ASSERT_TRUE(first);
  CError error;
  ASSERT_TRUE(first->Connect(error));
  LCvtConnection *object = first.Get();
  ReturnCvtConnection(first);
  first.Reset();
  // The same name in another case: the same connection, still connected.
  AMem<LCvtConnection> again = AcquireCvtConnection("POOLED");
  EXPECT_EQ(again.Get(), object);
  EXPECT_TRUE(again->connected);
  // Renamed to the same text: stays connected; to a text differing in case: disconnected.
  again->SetDspName("Pooled");
  EXPECT_TRUE(again->connected);
  again->SetDspName("pooled");
  EXPECT_FALSE(again->connected);
  ReturnCvtConnection(again);  // `again` is kept, so no new object can take its address

  // Five names in turn: the oldest ones fall out when the fifth comes back. connection falls out
  // when the fifth comes back.
  const char *names[] = {"n1", "n2", "n3", "n4", "n5"};
  std::vector<LCvtConnection *> objects;
  std::vector<AMem<LCvtConnection>> held;
  for (const char *name : names) {
    held.push_back(AcquireCvtConnection(name));
    objects.push_back(held.back().Get());
  }
  for (AMem<LCvtConnection> &h : held) ReturnCvtConnection(h);
  EXPECT_EQ(CvtConnectionPoolCount(), 4);
  AMem<LCvtConnection> n2 = AcquireCvtConnection("n2");
  EXPECT_EQ(n2.Get(), objects[1]);
  AMem<LCvtConnection> pooled = AcquireCvtConnection("pooled");
  EXPECT_NE(pooled.Get(), object);
  AMem<LCvtConnection> n1 = AcquireCvtConnection("n1");
  EXPECT_NE(n1.Get(), objects[0]);
}

}  // namespace file_lcvtconnection_test
}  // namespace
