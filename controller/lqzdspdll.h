// The client of the controller link (wire format: controller/dsplinkproto.h). Three layers:
//   LDspDllConnection    one set-up connection to one controller (control handshake, then the
//                        data connection every request and reply goes over);
//   LDspDllClient        the request layer: the current connection, one reconnect for a broken
//                        one, the time allowance sent with every request, and a cache of the
//                        connections to other controllers (most recently used first, at most 10);
//   LQZDspDll            the public object with its own lock, last error and controller list;
//                        LQZDspDllOneDsp stays bound to one controller name.
// Every public object has its own lock, request layer and connections; all share the discovery
// handler and its table (controller/dspdiscovery.h). A public operation holds the object's lock
// and takes the request layer's lock inside it, never the other way round.
//
// The last error of a public object is the result of its last operation: every operation except
// GetLastError starts by clearing it (CheckInit), and GetLastError hands it out once.
#pragma once

#include <atomic>
#include <cstdint>

#include "controller/dspdiscovery.h"
#include "controller/dsplinkproto.h"
#include "modules/larchivesocket.h"
#include "system/cerror.h"
#include "system/defines/amem.h"
#include "system/defines/glist.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "system/lmutex.h"

class LDspDllBase {};

// The link's times in ticks: the wait of one transfer, the whole set-up of a connection and the
// set-up of a controller only tried because it announced itself. Tests shorten them.
struct DspLinkTimes {
  int32_t transfer = kDspTransferTicks;
  int32_t setup = kDspSetupTicks;
  int32_t tryOut = kDspTryTicks;
};
DspLinkTimes GetDspLinkTimes();
void SetDspLinkTimesForTest(const DspLinkTimes &times);

// The socket of the set-up or exchange under way, so that another thread can cut it off at once:
// closing the socket wakes every wait on it.
class LDspTransferWatch {
 public:
  // Registers the socket; false (nothing registered) while cancelled.
  [[nodiscard]] bool Watch(const LSocket &socket);
  void Unwatch();
  // Closes the registered socket; every Watch fails until Rearm.
  void Cancel();
  void Rearm() { cancelled_ = false; }
  bool IsCancelled() const { return cancelled_; }

 private:
  LMutex lock_;
  LSocket active_;
  std::atomic<bool> cancelled_{false};
};

class LDspDllConnection : public LDspDllBase {
 public:
  static constexpr int32_t kBufferSize = LArchiveSocket::kBufferSize;

  LDspDllConnection() noexcept;
  virtual ~LDspDllConnection();
  LDspDllConnection(const LDspDllConnection &) = delete;
  LDspDllConnection &operator=(const LDspDllConnection &) = delete;

  // The handshake with the controller at address (link port of GetDspNetworkConfig), all of it
  // within setupTicks (-1: GetDspLinkTimes().setup); a failure stays in the archive's error. The
  // sockets are registered with the watch (when given) while they are in use. True when the data
  // connection is attached.
  [[nodiscard]] bool Connect(uint32_t controller, int32_t setupTicks = -1,
                             LDspTransferWatch *watch = nullptr);
  // Closes the connection; the peer version goes back to 0.
  void Disconnect();
  // After a failed transfer: "Connection Aborted!" unless a failure is recorded, and detached.
  void Detach();
  bool IsAttached() const { return attached != 0; }

  LArchiveSocket archive;
  int32_t peerVersion = 0;
  int16_t attached = 0;
  uint32_t address = 0;

 private:
  uint8_t readBuffer_[kBufferSize];
  uint8_t writeBuffer_[kBufferSize];
};

class LDspDllConnectionToServer : public GNode<LDspDllConnectionToServer>,
                                  public LDspDllConnection {
 public:
  LDspDllConnectionToServer() noexcept = default;
  ~LDspDllConnectionToServer() override;
};

class LDspDllClient : public LDspDllBase {
 public:
  static constexpr int32_t kMaxCached = 10;

  LDspDllClient() noexcept;
  virtual ~LDspDllClient();
  LDspDllClient(const LDspDllClient &) = delete;
  LDspDllClient &operator=(const LDspDllClient &) = delete;

  // Makes the controller at address current; allowance is sent with every later request. A new
  // connection's set-up may take setupTicks (-1: GetDspLinkTimes().setup).
  CError SelectServer(uint32_t address, int32_t allowance, int32_t setupTicks = -1);
  // Command 12 and command 17 to the current controller (texts in its character set).
  CError CallFrame(const DspFrameRequest &request);
  CError CallFileList(const char *sequence, const char *catalog, const HArray<XAString> &names);
  // Drops the current connection and the cache.
  void DropAll();
  // From any thread, for good: ends a transfer under way (its socket is closed) and makes every
  // later call fail with "Connection Aborted!" without a new connection.
  void Abort();
  // From any thread: the same until Rearm (one conversion's time limit or abort).
  void Cancel() { watch_.Cancel(); }
  void Rearm() {
    if (!aborted_) watch_.Rearm();
  }

  // Observers for tests.
  uint32_t CurrentAddress();
  int32_t CachedCount();
  bool IsCached(uint32_t address);
  int32_t GetAllowance() const { return allowance_; }

 private:
  template <class Write>
  CError Call(const Write &write, bool awaitReply);
  bool BeginCall();
  // One exchange over the current connection; the result becomes the last error.
  template <class Write>
  void Exchange(const Write &write, bool awaitReply);
  // True when the call should be sent again (over a new connection).
  bool Reconnect();
  AMem<LDspDllConnectionToServer> NewConnection(uint32_t address, int32_t setupTicks);

  LMutex lock_;
  // The socket of the set-up or transfer under way, for Abort and Cancel.
  LDspTransferWatch watch_;
  std::atomic<bool> aborted_{false};
  CError lastError_;
  int32_t retriesLeft_ = 0;
  AMem<LDspDllConnectionToServer> current_;
  int32_t allowance_ = kDspDefaultAllowance;
  GList<LDspDllConnectionToServer> cache_;
};

class LQZDspDll : public LDspDllBase {
 public:
  // Time allowances of the selections.
  static constexpr int32_t kSelectTicks = 1000;
  static constexpr int32_t kOutputTicks = 3000;

  LQZDspDll() noexcept;
  virtual ~LQZDspDll();
  LQZDspDll(const LQZDspDll &) = delete;
  LQZDspDll &operator=(const LQZDspDll &) = delete;

  // Starts discovery with a fresh probe cycle once; false after Shutdown.
  [[nodiscard]] bool Init();
  // Once per object: drops the lists and connections, then stops discovery, the socket module's
  // tasks and the clock's re-base for the whole process.
  void Shutdown();
  // The last error (lines joined when asked); the last error is then cleared.
  CError GetLastError(bool joinLines);
  // Copies the announced controllers (after the discovery window when asked); their number, or
  // -1 on a failure.
  [[nodiscard]] int RefreshDspList(bool waitForScan);
  // The next entry of the copied list (name in ANSI); false with "No more dsps in current list!"
  // at its end.
  [[nodiscard]] bool GetNextDsp(uint32_t &address, XAString &name);
  // A controller by dotted address, by "name (a.b.c.d)", by name (any letter case), or, for the
  // empty text, the preferred one once the discovery window is over.
  [[nodiscard]] bool FindDsp(XAString text, uint32_t &address, XAString &name);
  [[nodiscard]] bool SelectDsp(uint32_t address, int32_t allowance, int32_t setupTicks = -1);
  // Command 12; texts in ANSI. replyData receives nothing: this system's requests ask for none.
  [[nodiscard]] bool SendFrame(uint32_t value, const DevicePoint *points, int32_t count,
                               const DeviceColor *colors, int32_t extra, XAString *replyData,
                               int32_t replyLimit, uint32_t reserved, bool display, bool editor,
                               bool memory, const char *catalog, const char *picture,
                               const char *third, bool noReply);
  // Command 17; texts in ANSI.
  [[nodiscard]] bool SendFileList(const char *sequence, const char *catalog,
                                  const HArray<XAString> &names);

  // Ends a transfer under way for good (LDspDllClient::Abort), from any thread.
  void Abort() { client_.Abort(); }
  // Ends a transfer under way and refuses the next ones until Rearm, from any thread.
  void Cancel() { client_.Cancel(); }
  void Rearm() { client_.Rearm(); }

  bool IsShutDown() const { return shutDown_; }
  LDspDllClient &Client() { return client_; }

 protected:
  // Initialises silently when needed; clears the last error unless asked to keep it.
  void CheckInit(bool keepLastError = false);
  // Stores a result of the request layer (controller texts converted to ANSI); true when ok.
  bool TakeResult(const CError &result);

  LMutex lock_;
  bool initialised_ = false;
  bool shutDown_ = false;
  CError lastError_;
  HArray<DspAnnouncement> list_;
  int32_t listPosition_ = 0;
  LDspDllClient client_;
};

class LQZDspDllOneDsp : public LQZDspDll {
 public:
  // Finds (once per name) and selects the controller; failures are merged into error (when
  // given), with their lines joined when asked.
  [[nodiscard]] bool Connect(const char *name, CError *error, bool joinLines);

  const XAString &GetDisplayName() const { return displayName_; }

 private:
  XAString name_;
  uint32_t address_ = 0;
  XAString displayName_;
};
