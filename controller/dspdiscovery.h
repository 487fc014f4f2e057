// Discovery of controllers: the datagrams controllers announce themselves with, the table of
// announced controllers, and the process-wide handler that listens for them and sends probes.
//
// Datagram (UDP, discovery port), all fields big-endian u32 unless said otherwise:
//   0   type            1 show time, 2 controller list, 3 guarded; others are ignored
//   4   version         1 when sent; not examined
//   8   third word      a datagram with a value above 1 here is ignored
//   12  payload length  a datagram shorter than 16 + this is ignored
//   16  payload         at most kDspDatagramMaxPayload bytes are received
// Type 2 payload (announcements, withdrawals, queries; also the probes):
//   0 kind (0 announce, 1 withdraw, 2 and 3 query and announce) | 4 value | 8 key: the
//   controller's IPv4 address, 0 for none | 12 name: 8-bit text up to the first zero byte, never
//   read beyond the payload (kDspProbeNameBytes zero bytes in a probe)
// Type 1 payload: 0 unit (0 or 25: frames at 25/s; 24, 30, 50, 60: frames at that rate; 100:
//   hundredths; 1: milliseconds) | 4 unused | 8 signed value, negative: no time
// Type 3 payload: 0 guard (kDspGuardConstant) | 4 CRC-32 of the payload bytes 8..length |
//   8 length (28..1024, counted from the payload start, within the bytes received) | 12 sub-type
//   and three words. Validated, then ignored.
//
// Announcements and withdrawals are taken only from the address they name (the datagram's sender
// must be the key), and the table holds at most kMaxEntries controllers: any host of the network
// can send these datagrams. A full table makes room for a newcomer by dropping the entry that
// least deserves its place: one that failed to answer a connection before one never tried, the
// least recently announced first; a controller that answered keeps its place. So announcers that
// never answer cannot shut a real controller out. A datagram longer than the largest one read
// (kDspDatagramBufferBytes) is dropped, and reading goes on at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "system/lmutex.h"
#include "system/lsocket.h"

class LTask;

inline constexpr int32_t kDspDatagramHeaderBytes = 16;
inline constexpr int32_t kDspDatagramMaxPayload = 256;
inline constexpr int32_t kDspDatagramBufferBytes = kDspDatagramHeaderBytes + kDspDatagramMaxPayload;
inline constexpr uint32_t kDspTypeShowTime = 1;
inline constexpr uint32_t kDspTypeList = 2;
inline constexpr uint32_t kDspTypeGuarded = 3;
inline constexpr uint32_t kDspKindAnnounce = 0;
inline constexpr uint32_t kDspKindWithdraw = 1;
inline constexpr uint32_t kDspKindQuery = 2;
inline constexpr uint32_t kDspKindQueryStart = 3;
inline constexpr int32_t kDspProbeNameBytes = 36;
inline constexpr int32_t kDspProbePayloadBytes = 12 + kDspProbeNameBytes;
inline constexpr int32_t kDspProbeBytes = kDspDatagramHeaderBytes + kDspProbePayloadBytes;
inline constexpr uint32_t kDspGuardConstant = 0x565A4447;  // "VZDG"
// Ticks: the discovery window after the start, and the age at which an entry expires.
inline constexpr int32_t kDspScanWindowTicks = 150;
inline constexpr int32_t kDspExpiryTicks = 30000;

// What a received datagram says.
struct DspDatagram {
  enum class Kind { Ignored, ShowTime, List, Guarded };
  Kind kind = Kind::Ignored;
  uint32_t listKind = 0;  // List: the kind word
  uint32_t value = 0;     // List: the value word
  uint32_t key = 0;       // List: the controller's address
  XAString name;          // List: the name (controller character set)
  bool hasShowTime = false;
  int64_t showTimeUs = 0;  // ShowTime with hasShowTime: the time in microseconds
};

// Reads one datagram of size bytes (peer data: every field is checked against the bytes there).
DspDatagram ParseDspDatagram(const uint8_t *data, int32_t size);
// A type-2 datagram of the given kind (header and payload); the name is cut at 255 bytes.
std::vector<uint8_t> BuildDspListDatagram(uint32_t kind, uint32_t value, uint32_t key,
                                          const char *name);
// A probe: kind 2 or 3, value and key 0, kDspProbeNameBytes zero bytes of name.
std::vector<uint8_t> BuildDspProbe(uint32_t kind);

// Whether a controller answered the last connection the link tried with it.
enum class DspAnswer : int8_t { kUntried, kAnswered, kSilent };

// One announced controller.
struct DspAnnouncement {
  XAString name;          // as announced (controller character set)
  uint32_t key = 0;       // the controller's IPv4 address
  uint32_t value = 0;     // the value of the last announcement
  uint32_t lastSeen = 0;  // ticks of the last announcement
  DspAnswer answer = DspAnswer::kUntried;
};

// The announced controllers; every operation takes the table's lock.
class LDspAnnounceTable {
 public:
  static constexpr int32_t kMaxEntries = 256;
  static constexpr int32_t kGrowBy = 16;
  using Clock = uint32_t (*)();

  // Ticks from GetSysTicks, or from the given clock (tests).
  explicit LDspAnnounceTable(Clock clock = nullptr);
  ~LDspAnnounceTable();
  LDspAnnounceTable(const LDspAnnounceTable &) = delete;
  LDspAnnounceTable &operator=(const LDspAnnounceTable &) = delete;

  // Refreshes the entry of this key and name (any letter case), or appends one; a full table
  // first drops the entry that least deserves its place (see above), none when every entry
  // answered. Nothing once disabled.
  void AddOrRefresh(const XAString &name, uint32_t key, uint32_t value);
  // Records how the controller of the key answered a connection (every entry of the key).
  void SetAnswer(uint32_t key, DspAnswer answer);
  // Removes the first entry of the key. Nothing once disabled.
  void Remove(uint32_t key);
  // Expires old entries, then copies the rest in table order.
  HArray<DspAnnouncement> Snapshot();
  // Empties the table for good: later announcements are dropped.
  void Disable();

 private:
  // Drops every entry of age kDspExpiryTicks or more.
  void Expire();
  // The entry a newcomer replaces in a full table; -1 when every entry answered.
  int32_t EvictionCandidate() const;
  uint32_t Now() const;

  LMutex lock_;
  HArray<DspAnnouncement> entries_;
  bool disabled_ = false;
  Clock clock_;
};

// The listener on the discovery port with its thread "NDspCom Receiver", the probe schedule and
// the discovery window. It starts once and, once stopped, never again.
class NetDspComHandler {
 public:
  static constexpr int32_t kProbesStart = 5;  // kind-3 probes after a fresh start
  static constexpr int32_t kProbesQuery = 3;  // kind-2 probes after them
  static constexpr int32_t kQuickTicks = 20;
  static constexpr int32_t kSlowTicks = 100;
  static constexpr int32_t kIdleTicks = 2000;
  static constexpr int32_t kStopTicks = 1000;

  explicit NetDspComHandler(LDspAnnounceTable &table);
  virtual ~NetDspComHandler();
  NetDspComHandler(const NetDspComHandler &) = delete;
  NetDspComHandler &operator=(const NetDspComHandler &) = delete;

  // Once: binds the discovery port of GetDspNetworkConfig on every local address, starts the
  // receiver and opens the discovery window. A fresh cycle restarts the probes when none remain.
  void Start(bool freshCycle);
  // Ticks left of the discovery window (starting the handler when it has not started); 0 once
  // the window is over.
  int32_t GetScanWait();
  // Sleeps (the BigLock released) until the window is over.
  void WaitForScan();
  // Closes the socket, waits for the receiver to end and disables the table.
  void Stop();
  // One datagram of type and payload to the configured discovery target; true when it all went.
  [[nodiscard]] bool SendPacket(uint32_t type, const void *payload, int32_t length);

  // The last show time received (microseconds), and whether there is one.
  bool GetShowTime(int64_t &timeUs, uint64_t &receivedUs) const;

 private:
  static void ReceiverEntry(void *handler, int32_t argument);
  void ReceiveLoop();
  void Handle(const DspDatagram &datagram, uint32_t sender);
  void PlanNextCycle(uint32_t now);
  void ProbeCycle(uint32_t now);

  LDspAnnounceTable &table_;
  bool started_ = false;
  uint32_t scanStart_ = 0;
  LSocket socket_;
  std::atomic<bool> stop_{false};
  LTask *task_ = nullptr;
  uint32_t stopSignal_ = 0;
  uint32_t target_ = 0;
  uint16_t port_ = 0;
  int32_t counterA_ = kProbesStart;
  int32_t counterB_ = kProbesStart;
  int32_t counterC_ = 0;
  int32_t counterD_ = 0;
  uint32_t nextCycle_ = 0;  // 0: not planned
  bool hasShowTime_ = false;
  int64_t showTimeUs_ = 0;
  uint64_t showTimeReceivedUs_ = 0;
};

// The process-wide table and handler (made at first use, the table first).
LDspAnnounceTable &DspAnnounceTable();
NetDspComHandler &DspDiscovery();
