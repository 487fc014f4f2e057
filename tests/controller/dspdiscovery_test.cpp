// Discovery: the datagram reader against good and hostile datagrams, the announcement table's
// rules, and a handler on loopback (its probes, and announcements taken only from the address
// they name).
#include "controller/dspdiscovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "controller/dspnetconfig.h"
#include "system/crc32.h"
#include "system/lsocket.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_dspdiscovery_test {

// Builds discovery datagrams by hand, one big-endian word at a time, and checks how the reader
// sorts them, how the announcement table ages, refuses and evicts entries, and how a running
// handler fills that table from loopback traffic. The table tests move a fake clock, a global that
// each of them sets before making its table. The handler tests change the shared network
// configuration, start a handler and put the saved values back at once, then send from chosen
// 127.x addresses and watch the table's snapshots.
void PutU32At(std::vector<uint8_t> &d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A 16-byte header and a 28-byte payload: guard at 16, CRC at 20, and from 24 on the 20 bytes the
// CRC covers, which must be written before it is taken. The guard lies outside those bytes and the
// length inside them, so a wrong guard or length still comes with a matching CRC and is the sole
// reason for refusal.
std::vector<uint8_t> Guarded(uint32_t guard, uint32_t length, bool goodCrc) {
  std::vector<uint8_t> d(16 + 28, 0);
  PutU32At(d, 0, 3);
  PutU32At(d, 4, 1);
  PutU32At(d, 12, 28);
  PutU32At(d, 16, guard);
  PutU32At(d, 24, length);
  PutU32At(d, 28, 5);
  const uint32_t crc = Crc32(d.data() + 16 + 8, 28 - 8);
  PutU32At(d, 20, goodCrc ? crc : crc ^ 1);
  return d;
}

// Global because the table is given a plain function pointer, which has no object to keep the time
// in.
uint32_t g_fakeTicks = 1000;
uint32_t FakeTicks() {
  return g_fakeTicks;
}

TEST(DspDatagram, Reading) {
  // Kind, value, address and name follow the 16-byte header in that order. The header's last word,
  // 0x14, counts three words and the eight bytes of the name with its zero.
  const std::vector<uint8_t> announce = BuildDspListDatagram(0, 9, 0x7F000001, "TestDSP");
  // The announcement of the worked example, byte for byte.
  const std::vector<uint8_t> expected = {0,    0, 0, 2,    0,   0,   0,   1,   0,   0,   0,   0,
                                         0,    0, 0, 0x14, 0,   0,   0,   0,   0,   0,   0,   9,
                                         0x7F, 0, 0, 1,    'T', 'e', 's', 't', 'D', 'S', 'P', 0};
  EXPECT_EQ(announce, expected);
  DspDatagram d = ParseDspDatagram(announce.data(), static_cast<int32_t>(announce.size()));
  EXPECT_EQ(d.kind, DspDatagram::Kind::List);
  EXPECT_EQ(d.key, 0x7F000001u);
  EXPECT_EQ(d.value, 9u);
  EXPECT_STREQ(d.name.Text(), "TestDSP");

  std::vector<uint8_t> longLength = announce;
  PutU32At(longLength, 12, 0x15);  // one byte more than received
  std::vector<uint8_t> third = announce;
  PutU32At(third, 8, 2);
  std::vector<uint8_t> hugeLength = announce;
  // 16 + 0xFFFFFFF0 is 0 in 32 bits, so a check that added header and length before comparing
  // would let this through.
  PutU32At(hugeLength, 12, 0xFFFFFFF0);
  std::vector<uint8_t> otherType = announce;
  PutU32At(otherType, 0, 4);
  std::vector<uint8_t> noName = announce;
  // Only the three fixed words remain, and the length shrinks with them, so the absent name is the
  // one difference.
  noName.resize(16 + 12);
  PutU32At(noName, 12, 12);
  std::vector<uint8_t> unterminated = announce;
  // Without the zero only the payload length, 19 = 12 + 7, ends the name; a reader looking for a
  // terminator would run past the buffer.
  unterminated.pop_back();
  PutU32At(unterminated, 12, 0x13);
  struct Case {
    const char *label;
    std::vector<uint8_t> bytes;
    DspDatagram::Kind kind;
    const char *name;
  } cases[] = {
      {"payload length beyond the bytes", longLength, DspDatagram::Kind::Ignored, ""},
      {"third word 2", third, DspDatagram::Kind::Ignored, ""},
      {"payload length near 2^32", hugeLength, DspDatagram::Kind::Ignored, ""},
      {"unknown type", otherType, DspDatagram::Kind::Ignored, ""},
      {"header only", std::vector<uint8_t>(announce.begin(), announce.begin() + 15),
       DspDatagram::Kind::Ignored, ""},
      {"no name", noName, DspDatagram::Kind::List, ""},
      {"name to the end of the payload", unterminated, DspDatagram::Kind::List, "TestDSP"},
      {"guarded", Guarded(kDspGuardConstant, 28, true), DspDatagram::Kind::Guarded, ""},
      {"guarded, bad crc", Guarded(kDspGuardConstant, 28, false), DspDatagram::Kind::Ignored, ""},
      {"guarded, other guard", Guarded(1, 28, true), DspDatagram::Kind::Ignored, ""},
      {"guarded, length beyond", Guarded(kDspGuardConstant, 29, true), DspDatagram::Kind::Ignored,
       ""},
  };
  for (const Case &c : cases) {
    d = ParseDspDatagram(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(d.kind, c.kind) << c.label;
    EXPECT_STREQ(d.name.Text(), c.name) << c.label;
  }

  std::vector<uint8_t> show(16 + 12, 0);
  PutU32At(show, 0, 1);
  PutU32At(show, 12, 12);
  struct ShowCase {
    uint32_t unit;
    int32_t value;
    bool has;
    int64_t us;
  } shows[] = {{0, 3, true, 120000},  {25, 1, true, 40000},
               {30, 3, true, 100000}, {100, 7, true, 70000},
               {1, 2, true, 2000},    {7, 1, false, 0},
               {25, -1, false, 0},    {1, 0x7FFFFFFF, true, 2147483647000}};
  // Unit 0 counts like 25 per second, so 3 gives 3 * 40000 us; unit 30 gives 3 * 1000000 / 30 =
  // 100000; unit 1 is milliseconds. The largest value, 2147483647 * 1000, needs 64 bits. Unit 7 or
  // a negative value leaves the kind at ShowTime but yields no time.
  for (const ShowCase &s : shows) {
    PutU32At(show, 16, s.unit);
    PutU32At(show, 24, static_cast<uint32_t>(s.value));
    d = ParseDspDatagram(show.data(), static_cast<int32_t>(show.size()));
    EXPECT_EQ(d.kind, DspDatagram::Kind::ShowTime);
    EXPECT_EQ(d.hasShowTime, s.has) << s.unit;
    if (s.has) {
      EXPECT_EQ(d.showTimeUs, s.us) << s.unit;
    }
  }
}

TEST(DspAnnounceTable, EntriesRefreshExpireAndStopAtTheCap) {
  g_fakeTicks = 1000;
  LDspAnnounceTable table(&FakeTicks);
  table.AddOrRefresh("Alpha", 0x7F000002, 1);
  table.AddOrRefresh("ALPHA", 0x7F000002, 2);  // a refresh: same key, name in another case
  table.AddOrRefresh("Beta", 0x7F000002, 3);   // a new name under the same address
  HArray<DspAnnouncement> list = table.Snapshot();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0].value, 2u);
  EXPECT_STREQ(list[1].name.Text(), "Beta");

  // Beta is refreshed one tick before the limit. One tick later Alpha, last heard at 1000, is
  // exactly kDspExpiryTicks old and already gone, so the limit itself counts as expired.
  g_fakeTicks += kDspExpiryTicks - 1;
  table.AddOrRefresh("Beta", 0x7F000002, 4);
  g_fakeTicks += 1;
  list = table.Snapshot();
  ASSERT_EQ(list.Count(), 1);  // Alpha is 30000 ticks old
  EXPECT_STREQ(list[0].name.Text(), "Beta");
  // Removal goes by address alone, without a name.
  table.Remove(0x7F000002);
  EXPECT_EQ(table.Snapshot().Count(), 0);

  for (uint32_t i = 0; i < LDspAnnounceTable::kMaxEntries + 10; ++i)
    table.AddOrRefresh("x", 0x0A000000 + i, 0);
  EXPECT_EQ(table.Snapshot().Count(), LDspAnnounceTable::kMaxEntries);

  // The table is full here, so the empty snapshot shows that the old entries vanish too, not just
  // that the late one is refused.
  table.Disable();
  table.AddOrRefresh("late", 0x7F000003, 0);
  EXPECT_EQ(table.Snapshot().Count(), 0);
}

// A full table makes room for a newcomer: silent entries go first, then untried ones, the least
// recently announced first; controllers that answered keep their places.
TEST(DspAnnounceTable, AFullTableKeepsControllersThatAnswer) {
  g_fakeTicks = 5000;
  LDspAnnounceTable table(&FakeTicks);
  const int32_t full = LDspAnnounceTable::kMaxEntries;
  for (int32_t i = 0; i < full; ++i) {
    // A tick of its own for each entry leaves no ties over which was announced least recently.
    ++g_fakeTicks;
    table.AddOrRefresh("x", 0x0A000000u + static_cast<uint32_t>(i), 0);
  }
  // By age alone this entry would be the first to go; its answer must protect it from all three
  // newcomers.
  table.SetAnswer(0x0A000000, DspAnswer::kAnswered);  // the oldest
  table.SetAnswer(0x0A000005, DspAnswer::kSilent);
  auto has = [&](uint32_t key) {
    for (const DspAnnouncement &e : table.Snapshot())
      if (e.key == key) return true;
    return false;
  };
  struct Case {
    uint32_t newcomer;
    uint32_t dropped;
  } cases[] = {
      {0x7F000001, 0x0A000005},  // the silent one
      {0x7F000002, 0x0A000001},  // then the oldest untried
      {0x7F000003, 0x0A000002},
  };
  for (const Case &c : cases) {
    ++g_fakeTicks;
    table.AddOrRefresh("new", c.newcomer, 0);
    EXPECT_TRUE(has(c.newcomer)) << std::hex << c.newcomer;
    EXPECT_FALSE(has(c.dropped)) << std::hex << c.dropped;
    EXPECT_TRUE(has(0x0A000000));
    EXPECT_EQ(table.Snapshot().Count(), full);
  }
  // Nothing is dropped for a newcomer once every entry answered.
  for (const DspAnnouncement &e : table.Snapshot()) table.SetAnswer(e.key, DspAnswer::kAnswered);
  table.AddOrRefresh("late", 0x7F000009, 0);
  EXPECT_FALSE(has(0x7F000009));
}

// A flood of datagrams longer than any the handler reads does not stop it listening: the
// announcement among them is taken while the flood goes on (bounded to 3000 datagrams).
TEST(NetDspComHandler, OversizedDatagramsAreDroppedAndReadingGoesOn) {
  const DspNetworkConfig saved = GetDspNetworkConfig();
  DspNetworkConfig config;
  config.discoveryAddress = 0x7F000002;
  config.discoveryPort = dspsim::FreeUdpPort();
  config.linkPort = saved.linkPort;
  // The configuration is shared, so it is set before the handler is made and restored after Start.
  // Datagrams sent later to config.discoveryPort still arrive, so a started handler keeps the port
  // it began with.
  SetDspNetworkConfig(config);
  LDspAnnounceTable table;
  NetDspComHandler handler(table);
  handler.Start(true);
  SetDspNetworkConfig(saved);

  LSocket flood;
  ASSERT_TRUE(flood.Create(kSocketProtocolUdp));
  ASSERT_TRUE(flood.Bind(0x7F000006, 0));
  const std::vector<uint8_t> oversized(kDspDatagramBufferBytes + 1, 0);
  const std::vector<uint8_t> announce =
      BuildDspListDatagram(kDspKindAnnounce, 0, 0x7F000006, "Flooded");
  int32_t sent = 0;
  constexpr int32_t kFlood = 3000;
  for (; sent < kFlood && table.Snapshot().Count() == 0; ++sent) {
    // The announcement goes out first at sent == 49, then every fifty datagrams, at most 60 times.
    // A lost one is made good by the next, so the result of SendTo does not matter.
    const std::vector<uint8_t> &d = sent % 50 == 49 ? announce : oversized;
    (void)flood.SendTo(d.data(), static_cast<int32_t>(d.size()), 0, 0, 0x7F000001,
                       config.discoveryPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces the flood
  }
  // Reaching kFlood would mean the loop ran out before the table had an entry.
  EXPECT_LT(sent, kFlood);
  ASSERT_EQ(table.Snapshot().Count(), 1);
  EXPECT_STREQ(table.Snapshot()[0].name.Text(), "Flooded");
  handler.Stop();
}

// A handler of its own, on a port of its own, probing toward a capture socket at 127.0.0.2.
TEST(NetDspComHandler, ProbesAndAnnouncementsOnLoopback) {
  const DspNetworkConfig saved = GetDspNetworkConfig();
  DspNetworkConfig config;
  config.discoveryAddress = 0x7F000002;
  config.discoveryPort = dspsim::FreeUdpPort();
  config.linkPort = saved.linkPort;
  SetDspNetworkConfig(config);

  LSocket capture;
  ASSERT_TRUE(capture.Create(kSocketProtocolUdp));
  // Bound before Start so that the first probes are not lost; they queue in this socket until the
  // loop at the end reads them.
  ASSERT_TRUE(capture.Bind(0x7F000002, config.discoveryPort));
  // Declared before the handler that works on it, so it is destroyed after the handler.
  LDspAnnounceTable table;
  NetDspComHandler handler(table);
  handler.Start(true);
  SetDspNetworkConfig(saved);
  EXPECT_GT(handler.GetScanWait(), 0);
  EXPECT_LE(handler.GetScanWait(), kDspScanWindowTicks);

  // Announcements go to the handler's port on 127.0.0.1; only the sender's own address counts.
  auto sendFrom = [&](uint32_t from, const std::vector<uint8_t> &datagram) {
    LSocket s;
    ASSERT_TRUE(s.Create(kSocketProtocolUdp));
    // Sets the source address that the handler compares with the one named. A failed ASSERT leaves
    // only the lambda; the test itself runs on to the next wait.
    ASSERT_TRUE(s.Bind(from, 0));
    ASSERT_EQ(s.SendTo(datagram.data(), static_cast<int32_t>(datagram.size()), 0, 0, 0x7F000001,
                       config.discoveryPort),
              static_cast<int32_t>(datagram.size()));
  };
  // This one names another address than its sender's and the next names none. Real is sent behind
  // them, so once it is listed both have been read and refused.
  sendFrom(0x7F000003, BuildDspListDatagram(kDspKindAnnounce, 0, 0x7F000009, "Impostor"));
  sendFrom(0x7F000003, BuildDspListDatagram(kDspKindAnnounce, 0, 0, "Nobody"));
  // A query that names its own sender is listed just like an announcement.
  sendFrom(0x7F000003, BuildDspListDatagram(kDspKindQuery, 0, 0x7F000003, "Real"));
  ASSERT_TRUE(dspsim::WaitUntil([&] { return table.Snapshot().Count() == 1; }));
  EXPECT_STREQ(table.Snapshot()[0].name.Text(), "Real");
  sendFrom(0x7F000004, BuildDspListDatagram(kDspKindWithdraw, 0, 0x7F000003, ""));
  // Sent behind the foreign withdrawal: a count of 2 means the withdrawal was read and Real is
  // still there.
  sendFrom(0x7F000004, BuildDspListDatagram(kDspKindAnnounce, 0, 0x7F000004, "Marker"));
  ASSERT_TRUE(dspsim::WaitUntil([&] { return table.Snapshot().Count() == 2; }));
  sendFrom(0x7F000003, BuildDspListDatagram(kDspKindWithdraw, 0, 0x7F000003, ""));
  ASSERT_TRUE(dspsim::WaitUntil([&] { return table.Snapshot().Count() == 1; }));
  EXPECT_STREQ(table.Snapshot()[0].name.Text(), "Marker");

  // Five start probes, then three query probes, each 64 bytes, and then nothing for a while.
  std::vector<uint32_t> kinds;
  uint8_t buffer[kDspDatagramBufferBytes];
  while (kinds.size() < 8) {
    uint32_t from = 0;
    uint16_t port = 0;
    const int32_t n = capture.ReceiveFrom(buffer, 1, sizeof buffer, 1000, 0, from, port);
    ASSERT_EQ(n, kDspProbeBytes);
    const DspDatagram d = ParseDspDatagram(buffer, n);
    ASSERT_EQ(d.kind, DspDatagram::Kind::List);
    EXPECT_EQ(d.key, 0u);
    kinds.push_back(d.listKind);
  }
  EXPECT_EQ(kinds, (std::vector<uint32_t>{3, 3, 3, 3, 3, 2, 2, 2}));
  // The scan wait, positive after Start, has run down by the time the last probe is in.
  EXPECT_EQ(handler.GetScanWait(), 0);
  handler.Stop();
  // Marker was still listed, so it is Stop that empties the table.
  EXPECT_EQ(table.Snapshot().Count(), 0);
}

}  // namespace file_dspdiscovery_test
}  // namespace
