/*
 * Plays the controller's end of the link on loopback addresses, so that a client can be run
 * against scripted replies. Start opens the listener and its accepting thread, plus an announcing
 * thread if a discovery port is given. Each control connection gets a thread of its own, which
 * does the handshake, opens the data connection and then decodes, records and answers requests,
 * taking one Action for each. These threads and the public methods share the state in Impl under
 * one mutex, with one condition variable for every kind of change. The stop flag is not cleared
 * again, so a Controller serves one Start and one Stop.
 */
#include "tools/dspsim/dspsim.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "controller/dspdiscovery.h"
#include "system/lsocket.h"
#include "tools/dspsim/loopback.h"

namespace dspsim {

namespace {

constexpr int32_t kCommandFrame = 12;
constexpr int32_t kCommandFileList = 17;
constexpr int32_t kMaxPoints = 32767;
constexpr int32_t kMaxTextBytes = 65535;
constexpr int32_t kMaxNames = 65535;
// A short wait for accepting and receiving, so that the loops get back to testing the stop flag.
constexpr int32_t kPollTicks = 20;
constexpr int32_t kConnectTicks = 1000;
constexpr size_t kReceiveChunk = 4096;
constexpr int32_t kStateInvalid = 7;
// How long Stop waits for this process to take its withdrawal in.
constexpr int kWithdrawalWaitMs = 2000;

// The whole 127 block is loopback, so the first octet decides. It is expected in the top byte of
// the number.
bool IsLoopback(uint32_t address) {
  return (address >> 24) == 127;
}

// Bounds-checked reading of the archive encoding; any read past the end marks it short.
class Cursor {
 public:
  // The bytes are borrowed and must outlive the cursor.
  Cursor(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Short() const { return short_; }
  size_t Position() const { return pos_; }
  size_t Left() const { return short_ ? 0 : size_ - pos_; }
  // Comparing against size_ - pos_ cannot wrap, since pos_ never passes size_, while pos_ + n
  // could. Once short, the cursor stays short and stops moving, so callers may read several fields
  // and test Short once afterwards.
  bool Take(size_t n, const uint8_t **out) {
    if (short_ || size_ - pos_ < n) {
      short_ = true;
      return false;
    }
    *out = data_ + pos_;
    pos_ += n;
    return true;
  }
  // Reads big-endian: the bytes 1, 44 give 300. When short the result is 0. Calls with n above 4
  // serve only to mark the cursor short and never reach the loop.
  uint32_t Unsigned(size_t n) {
    const uint8_t *p = nullptr;
    if (!Take(n, &p)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t U32() { return Unsigned(4); }
  bool Bool() { return U8() != 0; }
  // Values up to 253 take one byte; 254 announces two more bytes and 255 four more. So 254, 1, 44
  // is 300. The four-byte form is signed, hence the callers' tests for negative counts.
  int32_t Count() {
    const uint8_t b = U8();
    if (b == 254) return U16();
    if (b == 255) return static_cast<int32_t>(U32());
    return b;
  }
  // A text; false (malformed) for a length outside 0..kMaxTextBytes.
  bool Text(std::string &out) {
    const int32_t n = Count();
    // Short is not malformed: true lets DecodeRequest ask for more bytes instead of dropping the
    // connection.
    if (short_) return true;
    if (n < 0 || n > kMaxTextBytes) return false;
    const uint8_t *p = nullptr;
    if (Take(static_cast<size_t>(n), &p)) out.assign(reinterpret_cast<const char *>(p), n);
    return true;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  bool short_ = false;
};

// False means that the bytes cannot be a frame. True means a complete frame or too few bytes, and
// the cursor's Short tells which. Mode 0 has points alone, mode 1 adds colours, mode 2 colours and
// an extra word.
bool DecodeFrame(Cursor &c, Request &r) {
  r.mode = c.Count();
  if (!c.Short() && (r.mode < 0 || r.mode > 2)) return false;
  // Modes 1 and 2 carry one more count here, which must be 0. Mode 0 does not have it, so the mode
  // has to be tested before the read.
  if (r.mode >= 1 && c.Count() != 0 && !c.Short()) return false;
  r.value = c.U32();
  const int32_t n = c.Count();
  if (c.Short()) return true;
  if (n < 0 || n > kMaxPoints) return false;
  // A point takes four 16-bit fields, 8 bytes. Testing this before the resize keeps a large count
  // with few bytes behind it from allocating.
  if (c.Left() < static_cast<size_t>(n) * 8) {
    c.Unsigned(c.Left() + 1);  // short
    return true;
  }
  r.points.resize(static_cast<size_t>(n));
  for (DevicePoint &p : r.points) {
    p.status = c.U16();
    // The cast restores the sign: 0xFFFF becomes -1.
    p.x = static_cast<int16_t>(c.U16());
    p.y = static_cast<int16_t>(c.U16());
    p.z = static_cast<int16_t>(c.U16());
  }
  if (r.mode >= 1) {
    r.colorCount = c.Count();
    if (c.Short()) return true;
    // Either there are no colours or exactly one for each point.
    if (r.colorCount != 0 && r.colorCount != n) return false;
    if (c.Left() < static_cast<size_t>(r.colorCount) * 3) {
      c.Unsigned(c.Left() + 1);
      return true;
    }
    r.colors.resize(static_cast<size_t>(r.colorCount));
    // A braced list is evaluated from left to right, which keeps the three bytes in their order;
    // function arguments would not guarantee that.
    for (auto &rgb : r.colors) rgb = {c.U8(), c.U8(), c.U8()};
  }
  if (r.mode == 2) {
    r.hasExtra = true;
    r.extra = c.U32();
  }
  // From here on nothing tests for short input: such reads yield 0 or leave a text empty, and
  // DecodeRequest discards the result.
  r.replyLimit = c.U32();
  r.reserved = c.U32();
  r.display = c.Bool();
  r.editor = c.Bool();
  r.memory = c.Bool();
  if (!c.Text(r.catalog) || !c.Text(r.picture) || !c.Text(r.third)) return false;
  r.noReply = c.Bool();
  return true;
}

// Follows the same contract as DecodeFrame: true also covers input that ends too early.
bool DecodeNames(Cursor &c, std::vector<std::string> &names) {
  const int32_t n = c.Count();
  if (c.Short()) return true;
  if (n < 0 || n > kMaxNames) return false;
  if (c.Left() < static_cast<size_t>(n)) {  // every text takes at least its count byte
    c.Unsigned(c.Left() + 1);
    return true;
  }
  names.resize(static_cast<size_t>(n));
  for (std::string &name : names)
    if (!c.Text(name)) return false;
  return true;
}

bool DecodeFileList(Cursor &c, Request &r) {
  r.secondListPresent = c.Count();
  if (!c.Short() && (r.secondListPresent < 0 || r.secondListPresent > 1)) return false;
  if (!c.Text(r.sequence) || !c.Text(r.listCatalog)) return false;
  if (!DecodeNames(c, r.names)) return false;
  // The second list is in the bytes only when the leading count is 1; otherwise the two flags
  // follow the first list directly.
  if (r.secondListPresent == 1 && !DecodeNames(c, r.secondNames)) return false;
  r.flag1 = c.Bool();
  r.flag2 = c.Bool();
  return true;
}

// The inverse of Cursor::Count. 253 is one byte, 300 becomes 254, 1, 44. The number 254 needs the
// longer form because that byte is a marker, and negative numbers take the five-byte form.
void PutCount(std::vector<uint8_t> &out, int32_t v) {
  if (v >= 0 && v <= 253) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v >= 254 && v <= 65535) {
    out.push_back(254);
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(255);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

// A partial send counts as a failure.
bool SendAll(LSocket &socket, const std::vector<uint8_t> &bytes) {
  const int32_t n = static_cast<int32_t>(bytes.size());
  return socket.Send(bytes.data(), n, kConnectTicks, kSendFlushNoDelay) == n;
}

}  // namespace

// Returns the number of bytes used, 0 when more are needed, or -1 for malformed input and unknown
// commands. out is written only on success.
int DecodeRequest(const uint8_t *data, size_t size, Request &out) {
  Cursor c(data, size);
  Request r;
  r.command = c.Count();
  r.time = c.Count();
  if (c.Short()) return 0;
  bool ok = false;
  if (r.command == kCommandFrame) {
    ok = DecodeFrame(c, r);
  } else if (r.command == kCommandFileList) {
    ok = DecodeFileList(c, r);
  }
  // Malformed is tested before short, so a bad field ends the connection without waiting for the
  // rest of the request.
  if (!ok) return -1;
  if (c.Short()) return 0;
  // The buffer may already hold the start of the next request, so only the bytes consumed are
  // kept.
  r.raw.assign(data, data + c.Position());
  out = std::move(r);
  return static_cast<int>(c.Position());
}

// ---- The controller ----

struct Controller::Impl {
  Options options;
  // Atomic because the loops read it without holding the lock.
  std::atomic<bool> stop{false};
  std::atomic<bool> announcing{true};
  LSocket listener;
  LSocket udp;
  // Guards the script, the fallback, the request record, the counters and the lists of connections
  // and threads.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Action> script;
  Action fallback;
  bool released = false;
  std::deque<Request> requests;  // the newest kept, oldest first
  size_t forgotten = 0;          // requests received before the kept ones
  int handshakes = 0;
  int accepted = 0;
  int closed = 0;
  int saved = 0;
  std::vector<LSocket> open;  // every connection, for Stop
  std::vector<std::thread> threads;
  std::thread acceptor;
  std::thread announcer;

  void Announce(uint32_t kind) {
    const std::vector<uint8_t> datagram =
        BuildDspListDatagram(kind, options.announceValue, options.address, options.name.c_str());
    (void)udp.SendTo(datagram.data(), static_cast<int32_t>(datagram.size()), 0, 0,
                     options.discoveryTarget, options.discoveryPort);
  }

  void AnnounceLoop() {
    std::unique_lock<std::mutex> hold(lock);
    while (!stop) {
      if (announcing) {
        // The lock is released while sending, so that a slow send does not hold up the other
        // threads.
        hold.unlock();
        Announce(kDspKindAnnounce);
        hold.lock();
      }
      // There is no predicate, so a notification for something else also ends the wait and the
      // next announcement may come before the interval is over.
      changed.wait_for(hold, std::chrono::milliseconds(options.announceEveryMs));
    }
  }

  void Keep(const LSocket &socket) {
    std::lock_guard<std::mutex> hold(lock);
    open.push_back(socket);
  }

  // Scripted actions are used up one by one, in order and across all connections; after that the
  // fallback repeats.
  Action NextAction() {
    std::lock_guard<std::mutex> hold(lock);
    if (script.empty()) return fallback;
    Action a = script.front();
    script.pop_front();
    return a;
  }

  void Save(const Request &r) {
    if (options.saveFolder.empty() || r.command != kCommandFrame) return;
    std::vector<DeviceColor> colors;
    for (const auto &c : r.colors) colors.push_back(DeviceColor{0, c[0], c[1], c[2]});
    int number;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Taking the number under the lock gives frames from parallel connections different files.
      // The first is frame0001.PIC. The file itself is written outside the lock.
      number = ++saved;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/frame%04d.PIC", number);
    const std::string path = options.saveFolder + name;
    (void)WritePicFile(r.points.data(), colors.empty() ? nullptr : colors.data(),
                       static_cast<int>(r.points.size()), static_cast<int>(r.extra), path.c_str());
  }

  // Answers one request; false when the connection is to be dropped.
  bool Reply(LSocket &data, const Request &r) {
    // An action is used up even when the request wants no reply.
    const Action action = NextAction();
    std::vector<uint8_t> reply;
    switch (action.kind) {
      case Action::Kind::Drop:
        return false;
      case Action::Kind::Error:
        // An error reply is the state 2, the code, the length of the text and the text.
        PutCount(reply, 2);
        PutCount(reply, action.code);
        PutCount(reply, static_cast<int32_t>(action.text.size()));
        reply.insert(reply.end(), action.text.begin(), action.text.end());
        break;
      case Action::Kind::Invalid:
        PutCount(reply, kStateInvalid);
        break;
      case Action::Kind::Late: {
        std::unique_lock<std::mutex> hold(lock);
        // Stop cuts the delay short. The !! yields a bool; returning the atomic itself would not
        // compile, since it cannot be copied.
        changed.wait_for(hold, std::chrono::milliseconds(action.delayMs), [&] { return !!stop; });
        PutCount(reply, 0);
        break;
      }
      case Action::Kind::Hold: {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return released || stop; });
        // One release frees one held request; the next Hold waits again.
        released = false;
        PutCount(reply, 0);
        break;
      }
      case Action::Kind::Ok:
        PutCount(reply, 0);
        break;
      case Action::Kind::Junk: {
        // The reply starts as a normal ok; the surplus bytes follow it.
        PutCount(reply, 0);
        const std::string junk = action.text.empty() ? std::string("\x02\x05junk") : action.text;
        reply.insert(reply.end(), junk.begin(), junk.end());
        break;
      }
      case Action::Kind::Drip:
        return Drip(data, action.delayMs);
      case Action::Kind::Reset:
        return false;  // handled before the request was read
    }
    // Any delay or hold has been served by now, so a request without a reply still keeps its place
    // in the script. Drop and Drip have returned earlier.
    if (r.noReply) return true;
    return SendAll(data, reply);
  }

  // An error reply whose text is long enough to take minutes, a byte every delayMs.
  bool Drip(LSocket &data, int delayMs) {
    // The header takes 5 bytes, so 4005 are sent in all; at 50 ms each that is about 200 seconds.
    constexpr int32_t kDripText = 4000;
    std::vector<uint8_t> reply;
    PutCount(reply, 2);
    PutCount(reply, 1);
    PutCount(reply, kDripText);
    reply.resize(reply.size() + kDripText, 'd');
    for (uint8_t byte : reply) {
      if (data.Send(&byte, 1, kConnectTicks, kSendFlushNoDelay) != 1) return false;
      // The lock is held for the wait and not for the send, and Stop ends the wait early.
      std::unique_lock<std::mutex> hold(lock);
      if (changed.wait_for(hold, std::chrono::milliseconds(delayMs), [&] { return !!stop; }))
        return false;
    }
    return true;
  }

  // Looks at the next action without taking it, because Reset has to act before the request is
  // read.
  bool NextIsReset() {
    std::lock_guard<std::mutex> hold(lock);
    return script.empty() ? fallback.kind == Action::Kind::Reset
                          : script.front().kind == Action::Kind::Reset;
  }

  // With keepRequests at 0 everything is kept. Otherwise the oldest goes and is counted: a limit
  // of 100 after 103 requests leaves forgotten at 3, so positions counted from the start stay
  // valid.
  void Record(Request r) {
    std::lock_guard<std::mutex> hold(lock);
    requests.push_back(std::move(r));
    if (options.keepRequests > 0 && requests.size() > options.keepRequests) {
      requests.pop_front();
      ++forgotten;
    }
  }

  void DataLoop(LSocket data) {
    // TCP keeps no message boundaries: a request may arrive in pieces, or several at once, so
    // bytes collect here until one is complete.
    std::vector<uint8_t> pending;
    uint8_t chunk[kReceiveChunk];
    while (!stop) {
      if (NextIsReset()) {
        // Closing with bytes unread makes the system reset the connection.
        if (data.Receive(chunk, 1, 1, kPollTicks) != 1) continue;
        (void)NextAction();
        // An empty request stands in for the unread one, so that callers waiting for a count still
        // see it arrive.
        Record(Request());
        changed.notify_all();
        break;
      }
      // Zero bytes do not end the loop, which goes round to test stop and the script again; a
      // negative result does.
      const int32_t n = data.Receive(chunk, 1, static_cast<int32_t>(sizeof chunk), kPollTicks);
      if (n < 0) break;
      pending.insert(pending.end(), chunk, chunk + n);
      bool drop = false;
      for (;;) {
        Request r;
        const int used = DecodeRequest(pending.data(), pending.size(), r);
        if (used == 0) break;
        if (used < 0) {
          drop = true;
          break;
        }
        pending.erase(pending.begin(), pending.begin() + used);
        // Saving and recording come before the reply, so a caller can wait for the request and
        // then release it while its reply is still held.
        Save(r);
        Record(r);
        changed.notify_all();
        if (!Reply(data, r)) {
          drop = true;
          break;
        }
      }
      if (drop) break;
    }
    (void)data.Close(true);
    {
      // Counted after the close, so WaitForClosed returns only once the socket has been closed
      // here.
      std::lock_guard<std::mutex> hold(lock);
      ++closed;
    }
    changed.notify_all();
  }

  // The handshake on one control connection, then the data connection.
  void Handshake(LSocket control) {
    {
      std::unique_lock<std::mutex> hold(lock);
      // Counted before the stall, so stalled connections show up in AcceptedCount but not in
      // HandshakeCount.
      ++accepted;
      changed.notify_all();
      if (options.stallHandshake) {
        changed.wait(hold, [&] { return !!stop; });
        return;
      }
    }
    std::vector<uint8_t> hello;
    PutCount(hello, options.version);
    PutCount(hello, options.oldest);
    if (!SendAll(control, hello)) return;
    uint8_t answer[2];
    // Both bytes must arrive, but their content is not examined.
    if (control.Receive(answer, 2, 2, kConnectTicks) != 2) return;
    LSocket dataListener;
    uint32_t address = 0;
    uint16_t port = 0;
    // Port 0 lets the system choose a port, which is then read back and sent to the client as a
    // count: 40000 goes out as 254, 156, 64.
    if (!dataListener.Create(kSocketProtocolTcp) || !dataListener.Bind(options.address, 0) ||
        !dataListener.Listen(1) || !dataListener.GetLocalAddress(address, port))
      return;
    // Listed so that Stop can close it while this thread is waiting in Accept.
    Keep(dataListener);
    std::vector<uint8_t> portCount;
    PutCount(portCount, port);
    if (!SendAll(control, portCount)) return;
    LSocket data = dataListener.Accept(kConnectTicks);
    (void)dataListener.Close(true);
    if (!data.IsValid()) return;
    Keep(data);
    {
      std::lock_guard<std::mutex> hold(lock);
      ++handshakes;
    }
    changed.notify_all();
    DataLoop(data);
  }

  void AcceptLoop() {
    while (!stop) {
      LSocket control = listener.Accept(kPollTicks);
      if (!control.IsValid()) continue;
      Keep(control);
      std::lock_guard<std::mutex> hold(lock);
      // A connection accepted while Stop is running gets no thread. It is already in open, where
      // Stop finds and closes it.
      if (stop) break;
      threads.emplace_back([this, control] { Handshake(control); });
    }
  }
};

Controller::Controller() : impl_(std::make_unique<Impl>()) {}

// The threads must be joined before Impl goes, since they use it and destroying a joinable
// std::thread ends the process.
Controller::~Controller() {
  Stop();
}

bool Controller::Start(const Options &options) {
  if (!IsLoopback(options.address) || !IsLoopback(options.discoveryTarget)) return false;
  options_ = options;
  Impl &d = *impl_;
  // Set before the threads start, because they read the options without the lock.
  d.options = options;
  if (!d.listener.Create(kSocketProtocolTcp) ||
      !d.listener.Bind(options.address, options.linkPort) || !d.listener.Listen(8))
    return false;
  if (options.discoveryPort != 0) {
    // On failure here no thread has been started, and the listener stays open until Stop.
    if (!d.udp.Create(kSocketProtocolUdp) || !d.udp.Bind(options.address, 0)) return false;
    d.announcer = std::thread([&d] { d.AnnounceLoop(); });
  }
  d.acceptor = std::thread([&d] { d.AcceptLoop(); });
  return true;
}

void Controller::Stop() {
  Impl &d = *impl_;
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (d.stop.exchange(true)) return;
  {
    // Taking the lock ensures that a thread which has just tested stop in its wait predicate is
    // already waiting when the notification comes.
    std::lock_guard<std::mutex> hold(d.lock);
    d.changed.notify_all();
  }
  // The announcer ends before the withdrawal goes, so that no announcement follows it. When this
  // process listens for the announcements, the withdrawal is awaited in its table: a stand-in
  // started next at the same address is then never found through this one's entry, which the
  // withdrawal would take away under the next conversion.
  if (d.announcer.joinable()) d.announcer.join();
  if (d.udp.IsValid()) {
    d.Announce(kDspKindWithdraw);
    (void)WaitUntil(
        [&d] {
          const HArray<DspAnnouncement> listed = DspAnnounceTable().Snapshot();
          // Both address and name must match, so entries of other controllers do not prolong the
          // wait. After the time limit Stop carries on regardless.
          for (const DspAnnouncement &a : listed)
            if (a.key == d.options.address &&
                std::strcmp(a.name.Text(), d.options.name.c_str()) == 0)
              return false;
          return true;
        },
        kWithdrawalWaitMs);
  }
  (void)d.listener.Close(true);
  // Only the acceptor adds to threads, so after this join the list is complete.
  if (d.acceptor.joinable()) d.acceptor.join();
  std::vector<LSocket> open;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    // The lists are moved out because the joins must run without the lock: a connection's thread
    // takes it once more to count itself as closed.
    open.swap(d.open);
    threads.swap(d.threads);
  }
  // Closing first ends sends and receives in progress, so the joins need not wait for their
  // timeouts.
  for (LSocket &s : open) (void)s.Close(true);
  for (std::thread &t : threads) t.join();
  (void)d.udp.Close(true);
}

void Controller::Script(const Action &action) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->script.push_back(action);
}

void Controller::SetDefault(const Action &action) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->fallback = action;
}

// The release is remembered if nothing is held yet, but two calls before a Hold count as one.
void Controller::ReleaseHeld() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->released = true;
  impl_->changed.notify_all();
}

// Wakes nobody; the announcer sees the change on its next round.
void Controller::SetAnnouncing(bool on) {
  impl_->announcing = on;
}

// Sends a single withdrawal. The announcer carries on, so call SetAnnouncing(false) first if the
// entry is to stay away.
void Controller::Withdraw() {
  impl_->Announce(kDspKindWithdraw);
}

std::vector<Request> Controller::Requests() {
  return RequestsFrom(0);
}

// first counts from the first request ever received. With 3 forgotten, first 5 skips 2 of the kept
// ones, while first 1 starts at the oldest kept. received is read under the same lock, so it can
// serve as first in the next call without repeating a request.
std::vector<Request> Controller::RequestsFrom(size_t first, size_t *received) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  const std::deque<Request> &kept = impl_->requests;
  if (received) *received = impl_->forgotten + kept.size();
  const size_t skip = first > impl_->forgotten ? first - impl_->forgotten : 0;
  if (skip >= kept.size()) return {};
  return std::vector<Request>(kept.begin() + static_cast<std::ptrdiff_t>(skip), kept.end());
}

size_t Controller::RequestCount() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->forgotten + impl_->requests.size();
}

// n is the total since the start, forgotten requests included, not the number arriving during the
// call. False means that the time ran out.
bool Controller::WaitForRequests(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> hold(impl_->lock);
  return impl_->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->forgotten + impl_->requests.size() >= n; });
}

int Controller::HandshakeCount() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->handshakes;
}

int Controller::AcceptedCount() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->accepted;
}

// Counts ended data connections; control connections are not included.
int Controller::ClosedCount() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->closed;
}

bool Controller::WaitForClosed(int n, int timeoutMs) {
  std::unique_lock<std::mutex> hold(impl_->lock);
  return impl_->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->closed >= n; });
}

// Binds to port 0, reads the port chosen and closes the socket again. The port is therefore not
// reserved for the caller. The result is 0 on failure.
uint16_t FreeTcpPort(uint32_t address) {
  LSocket s;
  uint32_t a = 0;
  uint16_t port = 0;
  if (s.Create(kSocketProtocolTcp) && s.Bind(address, 0)) (void)s.GetLocalAddress(a, port);
  (void)s.Close(true);
  return port;
}

uint16_t FreeUdpPort() {
  LSocket s;
  uint32_t a = 0;
  uint16_t port = 0;
  if (s.Create(kSocketProtocolUdp) && s.Bind(0, 0)) (void)s.GetLocalAddress(a, port);
  (void)s.Close(true);
  return port;
}

}  // namespace dspsim
