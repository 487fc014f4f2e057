// Hand-over of a second start's command line to the running instance of the same user over TCP
// on 127.0.0.1.
//
// Message (archive encoding): version pair (0,0); kind 1 (count); start minimised (bool); n
// (count); n entries of row (count, zero-based, -1 for none) and path (text); closing count.
// Reply: one bool, true when every entry was taken.
//
// Each account's copies find each other only: the first copy listens on the setting's port, or on
// any free one when that is taken (another account's copy holds it), and writes the port it got
// into its instance lock file, which lies in the account's private runtime folder. A second start
// reads it there and hands over only to a listener whose socket belongs to its own user.
//
// The listener binds 127.0.0.1 only. Each accepted connection is served on a thread of its own
// with its own read limit, up to kHandoverMaxServed at once (one beyond is dropped at once), so a
// peer that sends slowly holds only its own connection, never a real second start. A peer whose
// socket belongs to another user, a message with a path over 4096 bytes or over 100,000 entries,
// or one that takes longer than the read limit to arrive is dropped without a reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/vedidoz_app.h"

namespace plat {
class NamedLock;
class SettingsStore;
}  // namespace plat

inline constexpr uint16_t kDefaultHandoverPort = 8207;
inline constexpr int32_t kHandoverMaxPath = 4096;
inline constexpr int32_t kHandoverMaxEntries = 100000;
// The whole message must arrive within the read time-out of one read (1000 ticks): a peer that
// sends at once is never cut off, however loaded the machine, and a trickling one cannot hold
// its connection longer than that.
inline constexpr int32_t kHandoverReadLimitMs = 10000;
inline constexpr int32_t kHandoverMaxServed = 16;
inline constexpr int32_t kHandoverBacklog = 16;

// The port: VEDIDOZ_HANDOVER_PORT when set to a valid port, else the settings value (default
// 8207) when valid, else 8207.
uint16_t GetHandoverPort(int32_t settingsValue = kDefaultHandoverPort);
// The settings value of the port: the dword "HandoverPort" of the key beside the controller
// link's ports; 8207 when it is missing or no port.
inline constexpr const char *kHandoverSettingsKey =
    "Software\\Dizaviza\\VuvuZU\\Vedidoz converter DSP\\Network";
inline constexpr const char *kHandoverPortValue = "HandoverPort";
int32_t ReadHandoverPortSetting(plat::SettingsStore &store);
// The port the program uses: ReadHandoverPortSetting of the default store through
// GetHandoverPort.
uint16_t HandoverPortFromSettings();

struct LHandoverMessage {
  bool startMinimised = false;
  std::vector<LCommandLineEntry> entries;
};

std::string EncodeHandover(const LHandoverMessage &message);

// Decodes a message as its bytes arrive.
class LHandoverDecoder {
 public:
  enum class Status { kIncomplete, kComplete, kRejected };
  // Adds bytes and decodes as far as they go.
  Status Feed(const void *data, size_t size);
  const LHandoverMessage &Message() const { return message_; }

 private:
  Status Parse();
  std::string buffer_;
  size_t pos_ = 0;
  int stage_ = 0;  // 0 header, 1 entries, 2 closing count, 3 done
  int32_t count_ = 0;
  Status status_ = Status::kIncomplete;
  LHandoverMessage message_;
};

// The uid that owns the local TCP socket of 127.0.0.1:localPort connected to 127.0.0.1:peerPort
// (looked up in /proc/net/tcp); -1 when not found. The table text can be given for tests.
int64_t LoopbackSocketOwner(uint16_t localPort, uint16_t peerPort, const char *tableText = nullptr);

// Who owns the local TCP socket of 127.0.0.1:localPort connected to 127.0.0.1:peerPort: a uid or
// -1. Tests put in another answer; null is LoopbackSocketOwner.
using LSocketOwnerLookup = std::function<int64_t(uint16_t localPort, uint16_t peerPort)>;

// The client: hands the entries to the instance listening on the port; true when it answered
// that it took them. A listener whose end of the connection belongs to another user gets nothing:
// the paths a user hands over are none of another account's business.
bool ForwardToRunningInstance(const LHandoverMessage &message, uint16_t port,
                              const LSocketOwnerLookup &owner = nullptr);

// The running copy's port as it published it in its instance lock file; fallback when it
// published none (it may not be listening yet).
[[nodiscard]] bool PublishHandoverPort(plat::NamedLock &lock, uint16_t port);
uint16_t PublishedHandoverPort(const plat::NamedLock &lock, uint16_t fallback);

// Whether this start can reach a window system: QT_QPA_PLATFORM names a platform that needs no
// display server, or the display the platform needs is named (DISPLAY, WAYLAND_DISPLAY) and, for
// an X display on this machine, its socket answers. Without one the windows cannot start.
bool WindowSystemReachable();

// What a start does before it opens any window, so that a second start never needs the display
// (a display that refuses this process would abort it in the window system's connection): the
// command line is read, paths that name nothing are told on err, and the files go to the running
// copy (status 0). A second start left with nothing to hand over ends with status 1 at once, its
// reason on err, and never waits for a box. Only the first copy goes on to the windows, holding
// the instance lock in `lock`; without a window system it says so instead (status 1). A bad
// option is told on err with the usage text (status 1). The usage text, and a first start given
// only paths that name nothing, are told in a box where the windows can open (openWindows without
// the lock: the windows' start shows the box and ends), else on err.
inline constexpr const char *kNoWindowSystemText =
    "Cannot open the windows: there is no display (DISPLAY or WAYLAND_DISPLAY is not set, or the "
    "display does not answer), and no running 'Vedidoz converter DSP' to hand the files to.";
struct LWindowlessStart {
  std::string lockFolder;  // empty: the per-user lock folder
  int32_t port = -1;       // -1: HandoverPortFromSettings()
  int32_t waitTicks = LVedidozApp::kInstanceWaitTicks;
};
struct LEarlyStart {
  bool openWindows = false;
  int status = 0;  // the exit status when the windows do not open
};
LEarlyStart StartBeforeWindows(const std::string &programPath,
                               const std::vector<std::string> &arguments, std::FILE *err,
                               plat::NamedLock &lock, bool windowSystem,
                               const LWindowlessStart &options = {});
// StartBeforeWindows without a window system: its exit status.
int HandOverWithoutWindows(const std::string &programPath,
                           const std::vector<std::string> &arguments, std::FILE *err,
                           const LWindowlessStart &options = {});

// The listening side, a thread of its own ("CommandlineServerTask").
class LCommandlineServerTask {
 public:
  // Gets every accepted message, after the reply went out and the connection was closed; one
  // call at a time, on the thread that served the connection.
  using Sink = std::function<void(const LHandoverMessage &)>;

  explicit LCommandlineServerTask(Sink sink) : sink_(std::move(sink)) {}
  ~LCommandlineServerTask() { Stop(); }

  // Binds 127.0.0.1:port (0: any free port) and starts the thread; false when it cannot listen.
  // orAnyFreePort: a port that is taken gives way to any free one (Port() tells which).
  [[nodiscard]] bool Start(uint16_t port, bool orAnyFreePort = false);
  void Stop();
  uint16_t Port() const { return port_; }
  // Connections dropped so far (wrong peer, malformed, too large, too slow, or too many at once).
  int32_t DroppedCount() const { return dropped_.load(); }
  // Tests: a shorter read limit, set before Start.
  void SetReadLimitMs(int32_t ms) { readLimitMs_ = ms; }
  // Tests: who owns a peer's socket, set before Start.
  void SetPeerOwnerLookup(LSocketOwnerLookup owner) { owner_ = std::move(owner); }

 private:
  struct Served;
  void Run();
  // Reads, answers and passes on the message of one connection.
  void Serve(Served &served);
  Sink sink_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> dropped_{0};
  uint16_t port_ = 0;
  int32_t readLimitMs_ = kHandoverReadLimitMs;
  LSocketOwnerLookup owner_;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
