/*
 * Passes the command line of a second start to the copy already running, over a loopback TCP
 * connection. The sender encodes its entries into one message, checks that the listener belongs to
 * the same user, sends and waits for a one-byte reply. The server accepts on one thread and serves
 * each admitted connection on another, where the decoder is fed until the message is whole and the
 * sink receives it. The start-up code at the end parses the arguments, claims the instance lock or
 * forwards, and decides whether the program goes on to open windows.
 */
#include "app/handover.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/converter_list.h"
#include "platform/posix/named_lock.h"
#include "platform/posix/socket.h"
#include "platform/settings/settings_store.h"
#include "platform/text/cp1252.h"
#include "system/larchivexstring.h"
#include "system/lsocket.h"

namespace {

constexpr int32_t kTicksPerSecond = 100;  // LSocket time-outs are 10 ms ticks

// Rounds up, so a short wait never becomes a wait of zero: 1 ms gives (100 + 999) / 1000 = 1 tick,
// 15000 ms gives 1500. The product overflows beyond about 21 million ms; the longest fixed wait
// here is 1000000 ms.
int32_t MsToSocketTicks(int32_t ms) {
  return (ms * kTicksPerSecond + 999) / 1000;
}

// Zero is refused because it means "any free port" when binding and can't be connected to.
bool ValidPort(long value) {
  return value > 0 && value <= 65535;
}

// The compact count at p: 1, 3 or 5 bytes; 0 when the bytes are not all there.
size_t ReadCountAt(const std::string &b, size_t p, int32_t &value) {
  if (p >= b.size()) return 0;
  const auto c = static_cast<unsigned char>(b[p]);
  if (c < 254) {
    value = c;
    return 1;
  }
  // A first byte of 254 announces two big-endian bytes, 255 four: 254, 1, 0 reads as 256 and
  // returns 3. The four-byte form can yield a negative value, so callers check the sign before
  // using it as a size.
  const size_t n = c == 254 ? 2 : 4;
  if (p + 1 + n > b.size()) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[p + 1 + i]);
  value = static_cast<int32_t>(v);
  return 1 + n;
}

}  // namespace

// The environment variable wins only when its whole text is a valid port. "7000x", "0" or "70000"
// is passed over in favour of the settings value, and that in turn gives way to the default when
// it is out of range.
uint16_t GetHandoverPort(int32_t settingsValue) {
  if (const char *env = std::getenv("VEDIDOZ_HANDOVER_PORT"); env != nullptr && *env != 0) {
    char *end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (*end == 0 && ValidPort(v)) return static_cast<uint16_t>(v);
  }
  return ValidPort(settingsValue) ? static_cast<uint16_t>(settingsValue) : kDefaultHandoverPort;
}

int32_t ReadHandoverPortSetting(plat::SettingsStore &store) {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (!store.Read(plat::SettingsRoot::kUser, kHandoverSettingsKey, kHandoverPortValue, type,
                  bytes) ||
      type != plat::kSettingsDword || bytes.size() != 4) {
    return kDefaultHandoverPort;
  }
  // The four stored bytes are put together lowest first, whatever the byte order of the machine.
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 |
                         static_cast<uint32_t>(bytes[3]) << 24;
  return ValidPort(value) ? static_cast<int32_t>(value) : kDefaultHandoverPort;
}

uint16_t HandoverPortFromSettings() {
  return GetHandoverPort(ReadHandoverPortSetting(plat::SettingsStore::Default()));
}

// The order of the writes is the wire format and must stay in step with LHandoverDecoder::Parse:
// version and oldest version, kind 1, the minimised flag, the number of entries, a row and a path
// for each, then a closing count.
std::string EncodeHandover(const LHandoverMessage &message) {
  LArchiveXString a(4096);
  a.WriteVersion(0, 0);
  a.WriteCount(1);
  a.WriteBool(message.startMinimised);
  a.WriteCount(static_cast<int32_t>(message.entries.size()));
  for (const LCommandLineEntry &e : message.entries) {
    a.WriteCount(e.row);
    a.WriteAString(e.path);
  }
  a.WriteCount(0);
  const XAString bytes = a.GetContents();
  return std::string(bytes.Text(), static_cast<size_t>(bytes.Length()));
}

// Data may arrive cut at any byte, so it is gathered in buffer_ and parsing resumes from the last
// finished step. Once the message is complete or rejected the status is final and further bytes
// are ignored.
LHandoverDecoder::Status LHandoverDecoder::Feed(const void *data, size_t size) {
  if (status_ != Status::kIncomplete) return status_;
  buffer_.append(static_cast<const char *>(data), size);
  status_ = Parse();
  return status_;
}

LHandoverDecoder::Status LHandoverDecoder::Parse() {
  const std::string &b = buffer_;
  // The header is taken whole or not at all: until its last count is there, stage_ stays 0 and the
  // next call reads it again from the first byte.
  if (stage_ == 0) {
    size_t p = 0;
    int32_t version = 0, oldest = 0, kind = 0, n = 0;
    size_t k = ReadCountAt(b, p, version);
    if (k == 0) return Status::kIncomplete;
    p += k;
    if ((k = ReadCountAt(b, p, oldest)) == 0) return Status::kIncomplete;
    p += k;
    // Only the oldest version is tested, not the version itself, so a newer sender is still
    // understood as long as it declares its message readable by version 0.
    if (oldest > 0) return Status::kRejected;
    if ((k = ReadCountAt(b, p, kind)) == 0) return Status::kIncomplete;
    p += k;
    if (kind != 1) return Status::kRejected;
    if (p >= b.size()) return Status::kIncomplete;
    message_.startMinimised = b[p++] != 0;
    if ((k = ReadCountAt(b, p, n)) == 0) return Status::kIncomplete;
    p += k;
    if (n < 0 || n > kHandoverMaxEntries) return Status::kRejected;
    count_ = n;
    pos_ = p;
    stage_ = 1;
  }
  // pos_ moves on only after a full entry has been stored. An entry cut off in its path is
  // therefore read again from its row number, while the entries before it are neither parsed nor
  // added twice.
  while (stage_ == 1 && static_cast<int32_t>(message_.entries.size()) < count_) {
    size_t p = pos_;
    int32_t row = 0, length = 0;
    size_t k = ReadCountAt(b, p, row);
    if (k == 0) return Status::kIncomplete;
    p += k;
    if ((k = ReadCountAt(b, p, length)) == 0) return Status::kIncomplete;
    p += k;
    // The length is bounded before it is added to p or waited for, so a bad length is rejected at
    // once instead of letting the buffer grow towards it.
    if (length < 0 || length > kHandoverMaxPath) return Status::kRejected;
    if (p + static_cast<size_t>(length) > b.size()) return Status::kIncomplete;
    message_.entries.push_back({row, XAString(b.data() + p, length)});
    pos_ = p + static_cast<size_t>(length);
  }
  stage_ = 2;
  int32_t closing = 0;  // accepted whatever its value
  if (ReadCountAt(b, pos_, closing) == 0) return Status::kIncomplete;
  stage_ = 3;
  return Status::kComplete;
}

// Returns the user id that owns the socket whose own end is localPort and whose far end is
// peerPort, or -1 when there is no such line. Both ends of a loopback connection have a line in
// the table, with the addresses swapped, so the order of the two ports decides whose owner is
// found.
int64_t LoopbackSocketOwner(uint16_t localPort, uint16_t peerPort, const char *tableText) {
  std::string text;
  if (tableText != nullptr) {
    text = tableText;
  } else {
    FILE *f = std::fopen("/proc/net/tcp", "r");
    if (f == nullptr) return -1;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  // Lines: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..."; addresses are
  // hexadecimal in host order, 127.0.0.1 reads 0100007F on little-endian machines.
  char local[32], remote[32];
  // Ports are written as four upper-case hexadecimal digits, so 8080 is looked for as
  // "0100007F:1F90".
  std::snprintf(local, sizeof local, "0100007F:%04X", localPort);
  std::snprintf(remote, sizeof remote, "0100007F:%04X", peerPort);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    char sl[32], la[64], ra[64], st[16], q[64], tr[64], rt[32];
    long uid = -1;
    // All eight fields must be read. The heading line fails this, as it has a word where the user
    // id is expected, and so is skipped.
    if (std::sscanf(line.c_str(), "%31s %63s %63s %15s %63s %63s %31s %ld", sl, la, ra, st, q, tr,
                    rt, &uid) != 8) {
      continue;
    }
    if (std::strcmp(la, local) == 0 && std::strcmp(ra, remote) == 0) return uid;
  }
  return -1;
}

namespace {

int64_t OwnerOf(const LSocketOwnerLookup &owner, uint16_t localPort, uint16_t peerPort) {
  return owner ? owner(localPort, peerPort) : LoopbackSocketOwner(localPort, peerPort);
}

// PublishedHandoverPort spells the same word in its own scan pattern; the two must be changed
// together.
constexpr const char kPortNote[] = "handover %u";

}  // namespace

bool PublishHandoverPort(plat::NamedLock &lock, uint16_t port) {
  char note[32];
  std::snprintf(note, sizeof note, kPortNote, static_cast<unsigned>(port));
  return lock.WriteNote(note);
}

uint16_t PublishedHandoverPort(const plat::NamedLock &lock, uint16_t fallback) {
  char note[64];
  unsigned port = 0;
  char rest = 0;
  // The extra %c catches trailing text: "handover 5000" converts one field and is accepted,
  // "handover 5000x" converts two and gives the fallback.
  if (!lock.ReadNote(note, sizeof note) || std::sscanf(note, "handover %u%c", &port, &rest) != 1 ||
      !ValidPort(static_cast<long>(port))) {
    return fallback;
  }
  return static_cast<uint16_t>(port);
}

// True means that the running copy has received the whole message, not that it has acted on it:
// the server replies before it calls its sink. The owner check comes before the first byte is
// sent, so a listener of another user never sees the paths.
bool ForwardToRunningInstance(const LHandoverMessage &message, uint16_t port,
                              const LSocketOwnerLookup &owner) {
  LSocket socket;
  if (!socket.Create(kSocketProtocolTcp)) return false;
  bool taken = false;
  uint32_t localAddress = 0;
  uint16_t localPort = 0;
  // The listener's end of this connection is the running copy's: it must be this user's.
  if (socket.Connect(plat::kIpv4Loopback, port, MsToSocketTicks(10000)) &&
      socket.GetLocalAddress(localAddress, localPort) &&
      OwnerOf(owner, port, localPort) == static_cast<int64_t>(getuid())) {
    const std::string bytes = EncodeHandover(message);
    const auto length = static_cast<int32_t>(bytes.size());
    if (socket.Send(bytes.data(), length, MsToSocketTicks(15000)) == length && socket.Flush()) {
      uint8_t reply = 0;
      taken = socket.Receive(&reply, 1, 1, MsToSocketTicks(15000)) == 1 && reply != 0;
    }
  }
  (void)socket.Close(true);
  return taken;
}

// One connection being served, on its own thread.
struct LCommandlineServerTask::Served {
  LSocket connection;
  std::thread thread;
  bool done = false;  // Impl::lock
};

struct LCommandlineServerTask::Impl {
  LSocket listener;
  std::mutex lock;
  // A list, because each serving thread keeps a reference to its entry, which must stay valid
  // while others are added or spliced out.
  std::list<Served> served;
  std::mutex sinkLock;  // one sink call at a time
};

// Ends an earlier run first. The port actually bound is read back into port_, which matters when
// zero was asked for or when the second attempt, made only with orAnyFreePort, took a free port.
bool LCommandlineServerTask::Start(uint16_t port, bool orAnyFreePort) {
  Stop();
  impl_ = std::make_shared<Impl>();
  uint32_t address = 0;
  const auto listen = [&](uint16_t at) {
    LSocket &l = impl_->listener;
    if (l.Create(kSocketProtocolTcp) && l.Bind(plat::kIpv4Loopback, at) &&
        l.Listen(kHandoverBacklog) && l.GetLocalAddress(address, port_)) {
      return true;
    }
    (void)l.Close(true);
    return false;
  };
  if (!listen(port) && (!orAnyFreePort || port == 0 || !listen(0))) {
    impl_.reset();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The order matters: stop_ is set before the listener closes, so the woken accept loop sees it and
// leaves, and impl_ is dropped only after the join because the threads use it. Must not be called
// from the sink: the sink runs on a serving thread that this join waits for in turn.
void LCommandlineServerTask::Stop() {
  stop_ = true;
  if (impl_) (void)impl_->listener.Close(true);  // ends a waiting Accept
  if (thread_.joinable()) thread_.join();
  impl_.reset();
}

void LCommandlineServerTask::Run() {
  Impl &impl = *impl_;
  // Joins the threads that have finished; the number still serving.
  auto reap = [&impl]() {
    std::list<Served> finished;
    std::lock_guard<std::mutex> hold(impl.lock);
    for (auto it = impl.served.begin(); it != impl.served.end();) {
      // The successor is taken first, since a spliced entry belongs to the other list and stepping
      // on from it would walk that one.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), impl.served, it);
      it = next;
    }
    const size_t serving = impl.served.size();
    // The flag is set under this same lock as the thread's last step, so a thread seen as done no
    // longer needs the lock and the join can't deadlock.
    for (Served &s : finished) s.thread.join();  // done: returns at once
    return serving;
  };
  while (!stop_) {
    LSocket connection = impl.listener.Accept(MsToSocketTicks(1000000));
    if (stop_) {
      (void)connection.Close(true);
      break;
    }
    if (!connection.IsValid()) continue;
    uint32_t peerAddress = 0;
    uint16_t peerPort = 0;
    // The ports are given from the client's side here, so the owner found is that of the
    // connecting program. reap() comes last and takes impl.lock itself, so it has to be finished
    // before the lock is taken below.
    if (!connection.GetPeerAddress(peerAddress, peerPort) || !plat::IsIpv4Loopback(peerAddress) ||
        OwnerOf(owner_, peerPort, port_) != static_cast<int64_t>(getuid()) ||
        reap() >= static_cast<size_t>(kHandoverMaxServed)) {
      ++dropped_;
      (void)connection.Close(true);
      continue;
    }
    std::lock_guard<std::mutex> hold(impl.lock);
    Served &served = impl.served.emplace_back();
    served.connection = connection;
    served.thread = std::thread([this, &served] { Serve(served); });
  }
  // The end: every connection still being served is cut off, then its thread ends.
  {
    std::lock_guard<std::mutex> hold(impl.lock);
    for (Served &s : impl.served) (void)LSocket(s.connection).Close(true);
  }
  // Joined without the lock, because each thread still has to take it in finish() before it can
  // end.
  for (Served &s : impl.served) s.thread.join();
  impl.served.clear();
}

void LCommandlineServerTask::Serve(Served &served) {
  LSocket connection(served.connection);
  auto finish = [&] {
    std::lock_guard<std::mutex> hold(impl_->lock);
    served.done = true;
  };
  LHandoverDecoder decoder;
  LHandoverDecoder::Status status = LHandoverDecoder::Status::kIncomplete;
  // One deadline covers the whole message. Each wait gets only the time left, so a sender that
  // trickles single bytes can't hold the thread longer than readLimitMs_.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readLimitMs_);
  char buffer[1460];
  while (status == LHandoverDecoder::Status::kIncomplete && !stop_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    const int32_t n =
        connection.Receive(buffer, 1, sizeof buffer, MsToSocketTicks(static_cast<int32_t>(left)));
    if (n <= 0) break;
    status = decoder.Feed(buffer, static_cast<size_t>(n));
  }
  // The connection closes without a reply, which ForwardToRunningInstance reports as not taken.
  if (status != LHandoverDecoder::Status::kComplete) {
    ++dropped_;
    (void)connection.Close(true);
    finish();
    return;
  }
  const uint8_t reply = 1;
  (void)connection.Send(&reply, 1, MsToSocketTicks(10000));
  (void)connection.Flush();
  // The entry in the list of served connections holds another handle to this socket until the
  // thread is reaped (when the next connection arrives): only a forced close ends the connection
  // now, so the second start sees the end of the stream at once.
  (void)connection.CloseGraceful(MsToSocketTicks(10000), true);
  if (sink_) {
    // The sink runs after the reply, so a slow one doesn't hold up the second start. The entry
    // counts towards kHandoverMaxServed until the sink has returned, since finish() follows it.
    std::lock_guard<std::mutex> hold(impl_->sinkLock);
    sink_(decoder.Message());
  }
  finish();
}

namespace {

bool Named(const char *variable) {
  const char *value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Whether the local stream socket at path (a leading '@' names an abstract one) takes a
// connection.
bool LocalSocketAnswers(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path must leave room for the terminating zero, which the zeroed structure supplies.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The length covers the name alone. In the abstract namespace every counted byte belongs to the
  // name, so passing the full structure size would look for a different one.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const bool answered = ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
  (void)::close(fd);
  return answered;
}

// An X display: one on this machine (":N", ":N.S", "unix:N") answers on its socket, in the file
// system or the abstract namespace; one elsewhere is taken as named (it is not probed).
bool XDisplayAnswers() {
  // DISPLAY must be set, which the caller checks with Named() first; a null pointer can't be made
  // into a string.
  const std::string display = std::getenv("DISPLAY");
  std::string rest;
  if (display.starts_with(":")) {
    rest = display.substr(1);
  } else if (display.starts_with("unix:")) {
    rest = display.substr(5);
  } else {
    return true;
  }
  // The screen number is cut off: ":0.1" leaves "0" and leads to /tmp/.X11-unix/X0.
  const std::string number = rest.substr(0, rest.find('.'));
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  if (number.empty() || !std::all_of(number.begin(), number.end(), digit)) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  return LocalSocketAnswers(path) || LocalSocketAnswers("@" + path);
}

// The text on the error stream: UTF-8, one line ending per line.
void Say(std::FILE *err, const XAString &text) {
  std::string utf8;
  // Text that can't be converted is written with its bytes as they are rather than lost.
  if (plat::Cp1252ToUtf8(text.Text(), utf8) != plat::TextStatus::kOk) utf8 = text.Text();
  std::string lines;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '\r') {
      lines += utf8[i];
    } else if (i + 1 >= utf8.size() || utf8[i + 1] != '\n') {
      lines += '\n';
    }
  }
  if (!lines.ends_with('\n')) lines += '\n';
  (void)std::fputs(lines.c_str(), err);
  (void)std::fflush(err);
}

}  // namespace

bool WindowSystemReachable() {
  // A list of platforms ("wayland;xcb") is tried in its order: any one that can start will do.
  const char *platforms = std::getenv("QT_QPA_PLATFORM");
  std::string list = platforms != nullptr && *platforms != '\0' ? platforms : "xcb;wayland";
  size_t start = 0;
  while (start <= list.size()) {
    // An entry without a following semicolon runs to the end of the list; start then passes the
    // size and the loop ends. Anything after a colon is options for the platform, so "xcb:name" is
    // judged as "xcb".
    const size_t end = std::min(list.find(';', start), list.size());
    const std::string entry = list.substr(start, end - start);
    const std::string name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
      if (Named("DISPLAY") && XDisplayAnswers()) return true;
    } else if (name.starts_with("wayland")) {
      if (Named("WAYLAND_DISPLAY")) return true;
    } else if (!name.empty()) {
      return true;  // offscreen, minimal, vnc, eglfs, linuxfb, ...
    }
    start = end + 1;
  }
  return false;
}

// A result that begins with true lets the caller go on to the windows; otherwise the program ends
// with the status given, which is 0 only when the running copy took the message.
LEarlyStart StartBeforeWindows(const std::string &programPath,
                               const std::vector<std::string> &arguments, std::FILE *err,
                               plat::NamedLock &lock, bool windowSystem,
                               const LWindowlessStart &options) {
  const auto end = [](int status) { return LEarlyStart{false, status}; };
  const LCommandLine line = LVedidozApp::ParseCommandLine(arguments);
  if (line.outcome != LCommandLine::Outcome::kStart) {
    // Nothing to hand over: the usage text (in a box where the windows can open), or a bad option
    // with it, always on err and at once: a box waiting for its answer had held up the next start.
    if (windowSystem && line.outcome == LCommandLine::Outcome::kUsage) return LEarlyStart{true, 0};
    XAString text;
    if (line.outcome == LCommandLine::Outcome::kInvalid) text = LVedidozApp::kInvalidOptionText;
    text.Append(LVedidozApp::UsageText(programPath.c_str()));
    Say(err, text);
    return end(1);
  }
  if (!options.lockFolder.empty()) {
    (void)lock.Open(LVedidozApp::kInstanceLockName, options.lockFolder.c_str());
  }
  std::vector<LCommandLineEntry> entries = line.entries;
  if (const XAString untaken = LConverterList::TakeOutEntriesWithoutFiles(entries);
      !untaken.IsEmpty()) {
    Say(err, untaken);
    if (entries.empty()) {
      // Nothing was taken. A first start shows it in a box too (it may have come from a desktop
      // launcher, without a terminal); a second start ends at once.
      const bool first = windowSystem &&
                         (lock.IsOpen() || lock.Open(LVedidozApp::kInstanceLockName)) &&
                         lock.Lock(0);
      // The lock was taken only to learn whether another copy is running, so it is released
      // whatever the answer.
      lock.Unlock();
      return first ? LEarlyStart{true, 0} : end(1);
    }
  }
  const uint16_t port =
      options.port >= 0 ? static_cast<uint16_t>(options.port) : HandoverPortFromSettings();
  LHandoverMessage message;
  message.startMinimised = line.startMinimised;
  message.entries = std::move(entries);
  // The published port is read at each forwarding attempt, because the running copy may listen on
  // a port other than the configured one; the configured port serves only when no valid note is
  // found.
  const LVedidozApp::InstanceResult result = LVedidozApp::ClaimSingleInstance(
      lock, [&] { return ForwardToRunningInstance(message, PublishedHandoverPort(lock, port)); },
      [err](const char *text) { Say(err, XAString(text)); }, options.waitTicks);
  if (result == LVedidozApp::InstanceResult::kForwarded) return end(0);
  if (result == LVedidozApp::InstanceResult::kRefused) return end(1);
  if (windowSystem) return LEarlyStart{true, 0};
  // This start had become the single instance but can't show a window, so it gives the claim up
  // before ending.
  lock.Unlock();
  Say(err, XAString(kNoWindowSystemText));
  return end(1);
}

// With windowSystem false no path asks for the windows to open, so the status alone is the result:
// 0 when the entries were handed over, 1 otherwise.
int HandOverWithoutWindows(const std::string &programPath,
                           const std::vector<std::string> &arguments, std::FILE *err,
                           const LWindowlessStart &options) {
  plat::NamedLock lock;
  return StartBeforeWindows(programPath, arguments, err, lock, false, options).status;
}
