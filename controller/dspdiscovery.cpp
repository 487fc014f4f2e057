/*
 * Finds controllers on the network and keeps the list of those heard. The receiver task sends a
 * probe when a cycle is due, then waits on the socket until the next one; what arrives is parsed
 * into a DspDatagram, and Handle stores a show time, restarts cycle counts or updates the announce
 * table. The table has its own lock, so it can be read while the receiver runs. Stop ends the task
 * before it disables the table, and neither comes back into use.
 */
#include "controller/dspdiscovery.h"

#include "controller/dspnetconfig.h"
#include "system/crc32.h"
#include "system/ltask.h"
#include "system/random.h"
#include "system/sysclock.h"

namespace {

constexpr uint32_t kSentVersion = 1;
constexpr uint32_t kMaxThirdWord = 1;
constexpr int32_t kListFixedBytes = 12;
constexpr int32_t kShowTimeBytes = 12;
constexpr int32_t kGuardedMinLength = 28;
constexpr int32_t kGuardedMaxLength = 1024;
constexpr int32_t kGuardedCrcStart = 8;
constexpr int32_t kMaxNameBytes = 255;
constexpr int64_t kUsPerSecond = 1000000;
constexpr int32_t kReceiverStack = 0;  // the system's default

// The caller must have checked that four bytes are there. The casts come before the shifts because
// a byte promotes to int, where shifting 0x80 or more by 24 leaves the signed range.
uint32_t GetU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void PutU32(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Microseconds of a show time in the given unit; false for an unknown unit or no time.
bool ShowTimeUs(uint32_t unit, int32_t value, int64_t &us) {
  if (value < 0) return false;
  const int64_t v = value;
  switch (unit) {
    case 0:
    case 25:
      us = v * (kUsPerSecond / 25);
      return true;
    case 24:
    case 30:
    case 50:
    case 60:
      // Multiplying before dividing keeps the rounding below one microsecond in total: 90 frames
      // at 30/s give exactly 3000000, where 90 times a rounded 33333 would give 2999970. The
      // largest 32-bit value times a million still fits in 64 bits.
      us = v * kUsPerSecond / unit;
      return true;
    case 100:
      us = v * (kUsPerSecond / 100);
      return true;
    case 1:
      us = v * (kUsPerSecond / 1000);
      return true;
    default:
      return false;
  }
}

// The four words fill kDspDatagramHeaderBytes. The caller must append at least payloadLength
// bytes, or ParseDspDatagram rejects the result as too short.
std::vector<uint8_t> Header(uint32_t type, int32_t payloadLength) {
  std::vector<uint8_t> out;
  PutU32(out, type);
  PutU32(out, kSentVersion);
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(payloadLength));
  return out;
}

}  // namespace

DspDatagram ParseDspDatagram(const uint8_t *data, int32_t size) {
  DspDatagram out;
  if (!data || size < kDspDatagramHeaderBytes) return out;
  const uint32_t type = GetU32(data);
  const uint32_t third = GetU32(data + 8);
  const uint32_t length = GetU32(data + 12);
  if (third > kMaxThirdWord) return out;
  // The size check above keeps the subtraction from going negative. Comparing unsigned rejects a
  // length such as 0xFFFFFFFF, and what passes fits the int32_t cast below.
  if (length > static_cast<uint32_t>(size - kDspDatagramHeaderBytes)) return out;
  const uint8_t *payload = data + kDspDatagramHeaderBytes;
  const int32_t payloadBytes = static_cast<int32_t>(length);
  switch (type) {
    case kDspTypeShowTime: {
      if (payloadBytes < kShowTimeBytes) return out;
      out.kind = DspDatagram::Kind::ShowTime;
      // The kind stays ShowTime even when no time can be read, so that Handle clears the time it
      // held before.
      out.hasShowTime =
          ShowTimeUs(GetU32(payload), static_cast<int32_t>(GetU32(payload + 8)), out.showTimeUs);
      return out;
    }
    case kDspTypeList: {
      if (payloadBytes < kListFixedBytes) return out;
      out.kind = DspDatagram::Kind::List;
      out.listKind = GetU32(payload);
      out.value = GetU32(payload + 4);
      out.key = GetU32(payload + 8);
      const char *name = reinterpret_cast<const char *>(payload + kListFixedBytes);
      int32_t n = 0;
      // A payload of exactly 12 bytes leaves no room, and the name is empty. The name needs no
      // closing zero byte, as the payload's end also stops the scan.
      const int32_t room = payloadBytes - kListFixedBytes;
      while (n < room && n < kMaxNameBytes && name[n] != '\0') ++n;
      out.name = XAString(name, n);
      return out;
    }
    case kDspTypeGuarded: {
      if (payloadBytes < kGuardedMinLength) return out;
      if (GetU32(payload) != kDspGuardConstant) return out;
      const uint32_t guardedLength = GetU32(payload + 8);
      // The lower bound keeps the subtraction for the CRC from wrapping (28 gives 20 bytes), and
      // the comparison with length keeps the CRC from reading past the payload.
      if (guardedLength < kGuardedMinLength || guardedLength > kGuardedMaxLength ||
          guardedLength > length)
        return out;
      const uint32_t crc = Crc32(payload + kGuardedCrcStart, guardedLength - kGuardedCrcStart);
      if (crc != GetU32(payload + 4)) return out;
      out.kind = DspDatagram::Kind::Guarded;
      return out;
    }
    default:
      return out;
  }
}

std::vector<uint8_t> BuildDspListDatagram(uint32_t kind, uint32_t value, uint32_t key,
                                          const char *name) {
  int32_t nameBytes = 0;
  while (name && name[nameBytes] && nameBytes < kMaxNameBytes) ++nameBytes;
  // The extra byte is the closing zero. The name "ab" gives a payload of 12 + 2 + 1 = 15 bytes and
  // a datagram of 31; a null name is sent as an empty one.
  std::vector<uint8_t> out = Header(kDspTypeList, kListFixedBytes + nameBytes + 1);
  PutU32(out, kind);
  PutU32(out, value);
  PutU32(out, key);
  for (int32_t i = 0; i < nameBytes; ++i) out.push_back(static_cast<uint8_t>(name[i]));
  out.push_back(0);
  return out;
}

std::vector<uint8_t> BuildDspProbe(uint32_t kind) {
  std::vector<uint8_t> out = Header(kDspTypeList, kDspProbePayloadBytes);
  PutU32(out, kind);
  PutU32(out, 0);
  PutU32(out, 0);
  // Header and three words make 28 bytes; the resize adds the 36 zero bytes of name, which matches
  // the payload length of 48 already written.
  out.resize(kDspProbeBytes, 0);
  return out;
}

// ---- LDspAnnounceTable ----

LDspAnnounceTable::LDspAnnounceTable(Clock clock) : entries_(0, kGrowBy), clock_(clock) {}

LDspAnnounceTable::~LDspAnnounceTable() {
  disabled_ = true;
  entries_.Clear();
}

uint32_t LDspAnnounceTable::Now() const {
  return clock_ ? clock_() : GetSysTicks();
}

// The caller must hold lock_. The index moves on only when an entry stays, since a removal brings
// the next one to the same place. A failed removal ends the loop, which would otherwise retry that
// entry forever.
void LDspAnnounceTable::Expire() {
  const uint32_t now = Now();
  for (int32_t i = 0; i < entries_.Count();) {
    if (TickDiff(now, entries_[i].lastSeen) >= kDspExpiryTicks) {
      if (!entries_.RemoveAt(entries_.ItorAt(i), 1)) return;
    } else {
      ++i;
    }
  }
}

void LDspAnnounceTable::AddOrRefresh(const XAString &name, uint32_t key, uint32_t value) {
  LMutexGuard hold(lock_);
  if (disabled_) return;
  Expire();
  for (DspAnnouncement &entry : entries_) {
    // One address announced under two names takes two entries. A refresh leaves the answer as it
    // was, so a controller that answered keeps its protection from eviction.
    if (entry.key == key && EqualNoCase(entry.name.Text(), name.Text())) {
      entry.lastSeen = Now();
      entry.value = value;
      return;
    }
  }
  // Expire has already run, so a live entry is given up only when no old one made room. When every
  // entry has answered, the newcomer is dropped.
  if (entries_.Count() >= kMaxEntries) {
    const int32_t victim = EvictionCandidate();
    if (victim < 0 || !entries_.RemoveAt(entries_.ItorAt(victim), 1)) return;
  }
  DspAnnouncement entry;
  entry.name = name;
  entry.key = key;
  entry.value = value;
  entry.lastSeen = Now();
  (void)entries_.Add(entry);
}

// The caller must hold lock_. With an untried entry last seen at tick 100 and silent ones at 500
// and 300, best moves from the first to the second by rank, then to the third by age.
int32_t LDspAnnounceTable::EvictionCandidate() const {
  // Silent entries go before untried ones, and among equals the one announced longest ago.
  auto rank = [](DspAnswer a) { return a == DspAnswer::kSilent ? 0 : 1; };
  int32_t best = -1;
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    const DspAnnouncement &e = entries_[i];
    if (e.answer == DspAnswer::kAnswered) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const DspAnnouncement &b = entries_[best];
    if (rank(e.answer) < rank(b.answer) ||
        (rank(e.answer) == rank(b.answer) && TickDiff(e.lastSeen, b.lastSeen) < 0))
      best = i;
  }
  return best;
}

// The answer lasts as long as the entry: once expired or removed, a controller that announces
// itself again starts as untried.
void LDspAnnounceTable::SetAnswer(uint32_t key, DspAnswer answer) {
  LMutexGuard hold(lock_);
  if (disabled_) return;
  for (DspAnnouncement &entry : entries_)
    if (entry.key == key) entry.answer = answer;
}

void LDspAnnounceTable::Remove(uint32_t key) {
  LMutexGuard hold(lock_);
  if (disabled_) return;
  Expire();
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    if (entries_[i].key == key) {
      (void)entries_.RemoveAt(entries_.ItorAt(i), 1);
      return;
    }
  }
}

// The caller gets its own array, so it can go through the entries without the lock while
// announcements keep changing the table.
HArray<DspAnnouncement> LDspAnnounceTable::Snapshot() {
  LMutexGuard hold(lock_);
  Expire();
  HArray<DspAnnouncement> copy(0, kGrowBy);
  copy.Assign(entries_);
  return copy;
}

// The flag and the clearing share one hold of the lock, so an announcement arriving at the same
// time is either wiped here or refused by AddOrRefresh.
void LDspAnnounceTable::Disable() {
  LMutexGuard hold(lock_);
  disabled_ = true;
  entries_.Clear();
}

// ---- NetDspComHandler ----

NetDspComHandler::NetDspComHandler(LDspAnnounceTable &table) : table_(table) {}

NetDspComHandler::~NetDspComHandler() {
  Stop();
}

void NetDspComHandler::Start(bool freshCycle) {
  LMutexGuard big(BigLock);
  if (started_) return;
  // counterA_ begins at kProbesStart, which means no kind-3 probes are due. Only a fresh cycle
  // sets it to 0; otherwise the receiver goes straight to the kind-2 probes.
  if (freshCycle && counterA_ >= kProbesStart) {
    counterA_ = 0;
    nextCycle_ = 0;
  }
  const DspNetworkConfig config = GetDspNetworkConfig();
  target_ = config.discoveryAddress;
  port_ = config.discoveryPort;
  // A socket that cannot be made or bound simply hears nothing. The probes go to the broadcast
  // address by default, so this is the one socket that asks for the permission.
  if (socket_.Create(kSocketProtocolUdp)) {
    (void)socket_.AllowBroadcast();  // without it only probes to a broadcast target fail
    (void)socket_.Bind(0, port_);
  }
  // The receiver uses the socket, target and port at once, so the task is created after they are
  // set.
  task_ = LTask::Create("NDspCom Receiver", 0, &ReceiverEntry, kReceiverStack, this, 0);
  started_ = true;
  const uint32_t now = GetSysTicks();
  // A scanStart_ of 0 means that the window is closed, so a start at tick 0 is stored as 1.
  scanStart_ = now != 0 ? now : 1;
}

int32_t NetDspComHandler::GetScanWait() {
  LMutexGuard big(BigLock);
  if (!started_) Start(true);
  if (scanStart_ == 0) return 0;
  const int32_t elapsed = TickDiff(GetSysTicks(), scanStart_);
  const int32_t rest = kDspScanWindowTicks - elapsed;
  if (rest <= 0) {
    // Remembering the end keeps the window from seeming open again when the tick counter wraps.
    scanStart_ = 0;
    return 0;
  }
  // The cap matters when the start was moved from tick 0 to 1: elapsed is then -1 and rest 151,
  // but 150 is returned. Normally, 40 ticks elapsed give 110.
  return rest < kDspScanWindowTicks ? rest : kDspScanWindowTicks;
}

void NetDspComHandler::WaitForScan() {
  const int32_t wait = GetScanWait();
  if (wait > 0) SleepTicks(wait);
  LMutexGuard big(BigLock);
  scanStart_ = 0;
}

void NetDspComHandler::Stop() {
  LMutexGuard big(BigLock);
  // Set before the socket is closed, so that the receiver, woken by the close, sees the flag and
  // leaves instead of taking it for a socket failure.
  stop_ = true;
  (void)socket_.Close(true);  // ends a waiting receive
  if (task_) {
    // Closing the socket does not end the wait ReceiveLoop makes after a failed receive; this
    // signal does.
    LTask::Signal(task_, stopSignal_);
    (void)LTask::WaitForEnd(task_, kStopTicks);
  }
  // Comes last, so an announcement still being handled when the wait runs out cannot refill the
  // table afterwards.
  table_.Disable();
}

// Adds the header itself, so payload must not contain one. The target and port are those Start has
// read.
bool NetDspComHandler::SendPacket(uint32_t type, const void *payload, int32_t length) {
  std::vector<uint8_t> datagram = Header(type, length);
  const uint8_t *bytes = static_cast<const uint8_t *>(payload);
  datagram.insert(datagram.end(), bytes, bytes + length);
  const int32_t n = static_cast<int32_t>(datagram.size());
  return socket_.SendTo(datagram.data(), n, 0, 0, target_, port_) == n;
}

// Both outputs are written even when the result is false, so the caller must check the result
// before using them.
bool NetDspComHandler::GetShowTime(int64_t &timeUs, uint64_t &receivedUs) const {
  LMutexGuard big(BigLock);
  timeUs = showTimeUs_;
  receivedUs = showTimeReceivedUs_;
  return hasShowTime_;
}

void NetDspComHandler::ReceiverEntry(void *handler, int32_t /*argument*/) {
  static_cast<NetDspComHandler *>(handler)->ReceiveLoop();
}

void NetDspComHandler::PlanNextCycle(uint32_t now) {
  int32_t base = kIdleTicks;
  if (counterA_ < kProbesStart || counterB_ < kProbesStart) {
    base = kQuickTicks;
  } else if (counterC_ < kProbesQuery || counterD_ < kProbesStart) {
    base = kSlowTicks;
  }
  // The random part, drawn from half the base, keeps hosts that started together from probing in
  // step.
  nextCycle_ = now + static_cast<uint32_t>(base + RandomBelow(base / 2));
  // 0 is reserved for a cycle not yet planned, so a sum that wraps to 0 becomes 1.
  if (nextCycle_ == 0) nextCycle_ = 1;
}

// After a fresh start five quick cycles send kind 3, three slow ones send kind 2, two more slow
// ones send nothing while counterD_ reaches 5, and then the idle pace begins. A probe counts even
// when sending fails, so the schedule always moves on.
void NetDspComHandler::ProbeCycle(uint32_t now) {
  bool sentStartProbe = false;
  if (counterA_ < kProbesStart) {
    // BuildDspProbe returns a whole datagram while SendPacket adds its own header, so the first 16
    // bytes are skipped.
    const std::vector<uint8_t> probe = BuildDspProbe(kDspKindQueryStart);
    (void)SendPacket(kDspTypeList, probe.data() + kDspDatagramHeaderBytes, kDspProbePayloadBytes);
    ++counterA_;
    sentStartProbe = true;
  } else if (counterC_ < kProbesQuery) {
    const std::vector<uint8_t> probe = BuildDspProbe(kDspKindQuery);
    (void)SendPacket(kDspTypeList, probe.data() + kDspDatagramHeaderBytes, kDspProbePayloadBytes);
    ++counterC_;
  }
  // These two counters send nothing. They count cycles after Handle has reset them, which holds
  // PlanNextCycle at the quick or slow pace for that long.
  if (counterB_ < kProbesStart) {
    ++counterB_;
  } else if (counterD_ < kProbesStart && !sentStartProbe) {
    ++counterD_;
  }
  PlanNextCycle(now);
}

void NetDspComHandler::Handle(const DspDatagram &datagram, uint32_t sender) {
  switch (datagram.kind) {
    case DspDatagram::Kind::ShowTime: {
      LMutexGuard big(BigLock);
      hasShowTime_ = datagram.hasShowTime;
      showTimeUs_ = datagram.showTimeUs;
      showTimeReceivedUs_ = GetSysTimeUsNow();
      return;
    }
    case DspDatagram::Kind::List:
      break;
    default:
      return;
  }
  switch (datagram.listKind) {
    case kDspKindQuery:
      // Only a finished count is restarted, so repeated queries cannot hold back one that is
      // running. Clearing nextCycle_ makes the loop plan again instead of sitting out a long idle
      // wait.
      if (counterD_ >= kProbesStart) {
        counterD_ = 0;
        nextCycle_ = 0;
      }
      break;
    case kDspKindQueryStart:
      if (counterB_ >= kProbesStart) {
        counterB_ = 0;
        nextCycle_ = 0;
      }
      break;
    case kDspKindAnnounce:
    case kDspKindWithdraw:
      break;
    default:
      return;
  }
  // Only the controller itself may announce or withdraw its address.
  if (datagram.key == 0 || datagram.key != sender) return;
  // Queries that carry their sender's own address also get here and are entered like
  // announcements; probes, whose key is 0, have already returned.
  if (datagram.listKind == kDspKindWithdraw) {
    table_.Remove(datagram.key);
  } else {
    table_.AddOrRefresh(datagram.name, datagram.key, datagram.value);
  }
}

void NetDspComHandler::ReceiveLoop() {
  {
    LMutexGuard big(BigLock);
    LTask *self = LTask::Find(nullptr);
    const int32_t bit = LTask::AllocSignal(self);
    stopSignal_ = bit >= 0 ? 1u << bit : 0;
  }
  // Room for the largest datagram there is: one longer than kDspDatagramBufferBytes is then
  // seen whole and dropped here, where a read into a smaller buffer would fail like a broken
  // socket and stop the listening until the next cycle.
  constexpr int32_t kLargestDatagram = 65536;
  std::vector<uint8_t> room(kLargestDatagram);
  uint8_t *buffer = room.data();
  while (!stop_) {
    const uint32_t now = GetSysTicks();
    if (nextCycle_ == 0) PlanNextCycle(now);
    int32_t wait = TickDiff(nextCycle_, now);
    // ProbeCycle plans the next cycle from the same now, so the new wait is at least kQuickTicks
    // and the receive below gets a positive time.
    if (wait < 1) {
      ProbeCycle(now);
      wait = TickDiff(nextCycle_, now);
    }
    uint32_t sender = 0;
    uint16_t senderPort = 0;
    const int32_t n = socket_.ReceiveFrom(buffer, kDspDatagramHeaderBytes, kLargestDatagram, wait,
                                          0, sender, senderPort);
    // Tested before n, because a receive ended by Stop may look like a failed one.
    if (stop_) break;
    if (n < 0) {
      // A socket that failed hears nothing: wait for the next cycle or the stop.
      LMutexGuard big(BigLock);
      (void)LTask::Wait(LTask::Find(nullptr), stopSignal_, wait);
      continue;
    }
    if (n == 0 || n > kDspDatagramBufferBytes) continue;
    Handle(ParseDspDatagram(buffer, n), sender);
  }
  LMutexGuard big(BigLock);
  // Tells a later Stop, such as the destructor's, that there is no task left to signal or wait
  // for.
  task_ = nullptr;
}

LDspAnnounceTable &DspAnnounceTable() {
  static LDspAnnounceTable table;
  return table;
}

NetDspComHandler &DspDiscovery() {
  // Making the table first means it is destroyed last: the handler's destructor calls Stop, which
  // still uses the table.
  LDspAnnounceTable &table = DspAnnounceTable();
  static NetDspComHandler handler(table);
  return handler;
}
