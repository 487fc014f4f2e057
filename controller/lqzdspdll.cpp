/*
 * Carries requests to a controller over TCP and manages the connections they use. LQZDspDll
 * converts texts, keeps the last error and passes the work to its LDspDllClient, which holds one
 * current connection and a cache of others. A call runs Exchange and then Reconnect, so a broken
 * connection is replaced and the request sent once more. LDspTransferWatch lets another thread
 * close the socket in use without taking the client's lock. A controller must be selected before a
 * request is sent, and after Shutdown selections and sends are refused.
 */
#include "controller/lqzdspdll.h"

#include <cstring>

#include "controller/dspaddress.h"
#include "controller/dspnetconfig.h"
#include "modules/lsockwin.h"
#include "picture/picfile.h"
#include "system/sysclock.h"

namespace {

constexpr const char *kCannotConnect = "Cannot connect to DSP!";
constexpr const char *kConnectionFailed = "Connection failed!";
constexpr const char *kCannotConnectData = "Cannot connect to DSP! (2)";
constexpr const char *kConnectionAborted = "Connection Aborted!";
constexpr const char *kAlreadyShutdown = "Dll already shutdown!";
constexpr const char *kNoMoreDsps = "No more dsps in current list!";
constexpr const char *kNoCurrentConnection = "No current connection";
constexpr const char *kAddressUnknown = "SYSTEM: Current DSP address unknown/invalid";
constexpr const char *kNoCurrent = "SYSTEM: no current connection!";
constexpr const char *kPreferredName = "CF-Zemra";
constexpr int32_t kMaxPort = 65535;

// Atomic because they are read and set without a lock; each value is consistent by itself, not the
// three as a set.
std::atomic<int32_t> gTransferTicks{kDspTransferTicks};
std::atomic<int32_t> gSetupTicks{kDspSetupTicks};
std::atomic<int32_t> gTryTicks{kDspTryTicks};

// Ticks left until the deadline, at most cap; 0 once it has passed.
int32_t TicksUntil(uint32_t deadline, int32_t cap) {
  const int32_t left = TickDiff(deadline, GetSysTicks());
  if (left <= 0) return 0;
  // With a cap of 1000, 2500 ticks left give 1000 and 300 ticks left give 300.
  return left < cap ? left : cap;
}

// True when bytes wait on the connection that no request asked for: a reply followed by more
// bytes, or bytes that came after the last exchange. Either way request and reply are out of
// step, and nothing more read there can be trusted.
bool HasStrayBytes(LArchiveSocket &archive) {
  // The archive's buffer is checked first, since bytes already fetched no longer show on the
  // socket. The probe may consume a byte; the callers fail the connection when this returns true,
  // so it is not missed.
  if (archive.GetReadAvailable() > 0) return true;
  uint8_t probe = 0;
  return archive.socket.Receive(&probe, 0, 1, 0) > 0;
}

// "The controller "name (a.b.c.d)" closed the connection!", the name as announced (controller
// character set, like every text of the request layer), or the address alone.
CError ClosedByController(uint32_t address) {
  XAString who = FormatIPv4Address(address);
  const HArray<DspAnnouncement> announced = DspAnnounceTable().Snapshot();
  for (const DspAnnouncement &entry : announced) {
    if (entry.key == address && !entry.name.IsEmpty()) {
      who = ConcatStringText(ConcatStringText(ConcatStringText(entry.name, " ("), who.Text()), ")");
      break;
    }
  }
  const XAString text =
      ConcatStringText(ConcatTextString("The controller \"", who), "\" closed the connection!");
  return CError::MakeError(text.Text(), 0);
}

}  // namespace

DspLinkTimes GetDspLinkTimes() {
  DspLinkTimes times;
  times.transfer = gTransferTicks;
  times.setup = gSetupTicks;
  times.tryOut = gTryTicks;
  return times;
}

void SetDspLinkTimesForTest(const DspLinkTimes &times) {
  gTransferTicks = times.transfer;
  gSetupTicks = times.setup;
  gTryTicks = times.tryOut;
}

// ---- LDspTransferWatch ----

bool LDspTransferWatch::Watch(const LSocket &socket) {
  // The test and the registration share one lock with Cancel. Either Cancel came first and the
  // socket is refused, or the socket is registered and Cancel will close it; no transfer can slip
  // in between.
  LMutexGuard hold(lock_);
  if (cancelled_) return false;
  active_ = socket;
  return true;
}

void LDspTransferWatch::Unwatch() {
  LMutexGuard hold(lock_);
  active_ = LSocket();
}

void LDspTransferWatch::Cancel() {
  LMutexGuard hold(lock_);
  // The flag stays set after the socket is closed, so later Watch calls are refused as well.
  cancelled_ = true;
  if (active_.IsValid()) (void)active_.Close(true);
}

// ---- LDspDllConnection ----

LDspDllConnection::LDspDllConnection() noexcept {
  archive.timeout = kDspTransferTicks;
}

LDspDllConnection::~LDspDllConnection() {
  Disconnect();
}

// Sets up the link in two stages over one archive: the handshake on the control connection yields
// the data port, then the archive moves to the data connection. On failure the reason stays in the
// archive's error and attached stays 0, which Reconnect relies on.
bool LDspDllConnection::Connect(uint32_t controller, int32_t setupTicks, LDspTransferWatch *watch) {
  Disconnect();
  archive.Reset();
  archive.SetReadBuffer(readBuffer_, kBufferSize);
  archive.SetWriteBuffer(writeBuffer_, kBufferSize);
  const DspLinkTimes times = GetDspLinkTimes();
  const int32_t transfer = times.transfer;
  // A negative value asks for the configured set-up time; Reconnect passes -1 for this.
  if (setupTicks < 0) setupTicks = times.setup;
  archive.timeout = transfer;
  address = controller;
  CError &error = archive.GetError();
  const DspNetworkConfig config = GetDspNetworkConfig();
  // Every step keeps its own time-out, and all of them together the set-up's deadline, so that a
  // controller that answers slowly, or a byte at a time, cannot hold the caller longer.
  const uint32_t deadline = GetSysTicks() + static_cast<uint32_t>(setupTicks > 0 ? setupTicks : 0);
  archive.SetDeadline(setupTicks);
  LSocket control;
  auto watched = [&](const LSocket &socket) { return !watch || watch->Watch(socket); };
  // A refused or broken handshake leaves nothing open.
  auto giveUp = [&](const char *text) {
    if (text) error.SetError(text, 0);
    // Cancel closes the socket, which would show up as some socket error, so the abort replaces
    // whatever was recorded. A null text keeps the error the archive already holds.
    if (watch && watch->IsCancelled()) error = CError::MakeError(kConnectionAborted, 0);
    archive.SetSocket(LSocket());
    archive.ClearDeadline();
    if (watch) watch->Unwatch();
    (void)control.Close(true);
    return false;
  };
  // The socket is registered with the watch before the blocking connect, so that Cancel can
  // interrupt the connect itself. Each connect gets the smaller of its own time-out and what is
  // left of the set-up time.
  if (controller == 0 || !control.Create(kSocketProtocolTcp) || !watched(control) ||
      !control.Connect(controller, config.linkPort, TicksUntil(deadline, transfer)))
    return giveUp(kCannotConnect);
  uint32_t peer = 0;
  uint16_t peerPort = 0;
  if (!control.GetPeerAddress(peer, peerPort)) return giveUp(kConnectionFailed);
  archive.SetSocket(control);
  int32_t version = 0;
  if (!archive.ReadVersionEx(kDspClientVersion, kDspClientOldestReadable, version))
    return giveUp(nullptr);
  // Kept for the life of the connection, because the layout of a frame depends on it.
  peerVersion = version;
  archive.WriteVersion(kDspClientVersion, kDspClientOldestReadable);
  archive.Flush();
  const int32_t dataPort = archive.ReadCount();
  if (archive.IsError()) return giveUp(nullptr);
  // The same archive goes on to read from the data connection. Bytes left over from the control
  // connection would otherwise be taken for the start of a reply.
  archive.DiscardReadBuffer();
  LSocket data;
  // The range is checked before the cast to 16 bits, which would turn 65537 into port 1.
  if (dataPort <= 0 || dataPort > kMaxPort || !data.Create(kSocketProtocolTcp) || !watched(data) ||
      !data.Connect(controller, static_cast<uint16_t>(dataPort), TicksUntil(deadline, transfer))) {
    (void)data.Close(true);
    return giveUp(kCannotConnectData);
  }
  archive.SetSocket(data);
  // The set-up deadline must not carry over into the requests; Exchange sets its own for each one.
  archive.ClearDeadline();
  if (watch) watch->Unwatch();
  (void)control.Close(true);
  attached = 1;
  return true;
}

// The address is kept, since Reconnect needs it to open a replacement.
void LDspDllConnection::Disconnect() {
  if (archive.socket.IsValid()) (void)archive.socket.Close(true);
  archive.SetSocket(LSocket());
  attached = 0;
  peerVersion = 0;
}

void LDspDllConnection::Detach() {
  archive.GetError().SetError(kConnectionAborted, 0);
  // The failure is copied out before Disconnect changes the archive and put back afterwards,
  // because Exchange and Reconnect treat the archive's error as the sign of a dead connection.
  const CError failure = archive.GetError();
  Disconnect();
  archive.GetError() = failure;
}

LDspDllConnectionToServer::~LDspDllConnectionToServer() {
  Disconnect();
}

// ---- LDspDllClient ----

LDspDllClient::LDspDllClient() noexcept = default;

LDspDllClient::~LDspDllClient() {
  DropAll();
}

void LDspDllClient::DropAll() {
  LMutexGuard hold(lock_);
  current_.Reset();
  cache_.RemoveAll();
}

// Does not take lock_, because a running call holds it for its whole exchange. Closing the watched
// socket is what ends that call's wait.
void LDspDllClient::Abort() {
  aborted_ = true;
  watch_.Cancel();
}

// Null only when memory runs out. Other failures come back as a connection whose archive carries
// the error, so callers must test both.
AMem<LDspDllConnectionToServer> LDspDllClient::NewConnection(uint32_t address, int32_t setupTicks) {
  AMem<LDspDllConnectionToServer> connection;
  if (!connection.New()) return connection;
  if (watch_.IsCancelled()) {
    connection->address = address;
    connection->archive.GetError().SetError(kConnectionAborted, 0);
    return connection;
  }
  // A failed set-up is kept: it carries its failure.
  if (connection->Connect(address, setupTicks, &watch_)) {
    DspAnnounceTable().SetAnswer(address, DspAnswer::kAnswered);
  } else if (!watch_.IsCancelled()) {
    // The outcome is recorded for the automatic choice, which tries silent controllers last. A
    // cancelled attempt says nothing about the controller and is not recorded.
    DspAnnounceTable().SetAnswer(address, DspAnswer::kSilent);
  }
  return connection;
}

CError LDspDllClient::SelectServer(uint32_t address, int32_t allowance, int32_t setupTicks) {
  LMutexGuard hold(lock_);
  lastError_.Clear();
  allowance_ = allowance;
  // A healthy current connection to the same address is kept, and only the allowance changes. A
  // failed one is looked up or opened anew.
  if (!(current_ && current_->address == address && !current_->archive.IsError())) {
    AMem<LDspDllConnectionToServer> found;
    for (AMem<LDspDllConnectionToServer> walk = cache_.First(); walk; cache_.Next(walk)) {
      if (walk->address == address) {
        found = walk;
        break;
      }
    }
    if (found) {
      (void)cache_.Remove(found);
    } else {
      found = NewConnection(address, setupTicks);
    }
    // The previous connection is cached only while healthy, at the head, so the tail holds the one
    // set aside longest ago. A failed one is simply replaced.
    if (current_ && !current_->archive.IsError()) {
      (void)cache_.AddHead(current_);
      while (cache_.Count() > kMaxCached) {
        AMem<LDspDllConnectionToServer> dropped = cache_.RemoveLast();
        // A reference count of 1 means that this handle is the last holder, so closing the
        // connection cannot disturb anyone else.
        if (dropped && dropped.RefCount() == 1) dropped->Disconnect();
      }
    }
    current_ = found;
  }
  if (current_) {
    if (current_->archive.IsError()) lastError_ = current_->archive.GetError();
  } else {
    lastError_.SetError(kNoCurrent, 0);
  }
  return lastError_;
}

bool LDspDllClient::BeginCall() {
  lastError_.Clear();
  // One retry for each call, so a request is written at most twice.
  retriesLeft_ = 1;
  if (!current_) {
    lastError_ = CError::MakeError(kNoCurrentConnection, 0);
    return false;
  }
  return true;
}

// Performs one attempt on the current connection. A transport or protocol failure detaches the
// connection, while an error sent by the controller leaves it attached; Reconnect tells the two
// apart by that. Without awaitReply, success means only that the request was written and flushed.
template <class Write>
void LDspDllClient::Exchange(const Write &write, bool awaitReply) {
  LDspDllConnection &c = *current_;
  // A connection that failed earlier is not written to. It is no longer attached, so Reconnect
  // replaces it and this call still gets its attempt.
  if (c.archive.IsError()) {
    lastError_ = c.archive.GetError();
    return;
  }
  if (!watch_.Watch(c.archive.socket)) c.archive.GetError().SetError(kConnectionAborted, 0);
  // Checked before writing, because a leftover byte would be read as the state of the new reply.
  if (!c.archive.IsError() && HasStrayBytes(c.archive))
    c.archive.GetError().SetError(kDspInvalidReplyText, 0);
  CError reply;
  if (!c.archive.IsError()) {
    // The reply's time-out once for the whole exchange: each byte that arrives restarts the
    // time-out of one read, but not this deadline.
    const int32_t transfer = GetDspLinkTimes().transfer;
    // With an allowance of 3000 ticks and a transfer time of 1000, the whole exchange may take
    // 4000.
    c.archive.SetDeadline(allowance_ + transfer);
    write(c.archive, c.peerVersion);
    c.archive.Flush();
    if (awaitReply && !c.archive.IsError()) {
      // The controller may use its full allowance before the first reply byte arrives, so a single
      // read has to wait that long too. The shorter time-out is restored right after the reply.
      c.archive.timeout = allowance_ + transfer;
      ReadDspReply(c.archive, reply);
      c.archive.timeout = transfer;
      if (!c.archive.IsError() && HasStrayBytes(c.archive))
        c.archive.GetError().SetError(kDspInvalidReplyText, 0);
    }
    c.archive.ClearDeadline();
  }
  watch_.Unwatch();
  // Checked before the socket status, since a socket closed by Cancel would otherwise be reported
  // as a failure of the connection.
  if (watch_.IsCancelled() && c.archive.IsError()) {
    c.archive.GetError() = CError::MakeError(kConnectionAborted, 0);
  } else if (c.archive.IsError()) {
    const int32_t status = c.archive.socket.GetStatus();
    if (status == kSocketErrorReset || status == kSocketErrorShutdown ||
        status == kSocketErrorBrokenPipe)
      c.archive.GetError() = ClosedByController(c.address);
  }
  if (c.archive.IsError()) {
    lastError_ = c.archive.GetError();
    c.Detach();
    return;
  }
  lastError_ = reply;
}

// Decides whether Call makes another attempt: true only after a broken connection has been
// replaced by a working one. On false, lastError_ holds the result of the call.
bool LDspDllClient::Reconnect() {
  if (!lastError_.IsError()) return false;
  if (current_->IsAttached()) return false;  // the controller itself answered
  if (retriesLeft_ <= 0 || watch_.IsCancelled()) {
    lastError_ = current_->archive.GetError();
    return false;
  }
  --retriesLeft_;
  if (current_->address == 0) {
    lastError_ = CError::MakeError(kAddressUnknown, 0);
    return false;
  }
  AMem<LDspDllConnectionToServer> fresh = NewConnection(current_->address, -1);
  if (!fresh) {
    lastError_ = CError::MakeOutOfMemory();
    return false;
  }
  current_ = fresh;
  if (current_->archive.IsError()) {
    lastError_ = current_->archive.GetError();
    return false;
  }
  return true;
}

// Holds the lock for the whole call, retry included, so requests of one client never interleave.
// write may run twice and on different connections, so it must produce the full request each time
// and leave its data unchanged.
template <class Write>
CError LDspDllClient::Call(const Write &write, bool awaitReply) {
  LMutexGuard hold(lock_);
  if (!BeginCall()) return lastError_;
  do {
    Exchange(write, awaitReply);
  } while (Reconnect());
  return lastError_;
}

CError LDspDllClient::CallFrame(const DspFrameRequest &request) {
  const int32_t allowance = allowance_;
  return Call(
      [&](LArchiveBase &archive, int32_t peerVersion) {
        WriteDspFrameRequest(archive, allowance, peerVersion, request);
      },
      !request.noReply);
}

CError LDspDllClient::CallFileList(const char *sequence, const char *catalog,
                                   const HArray<XAString> &names) {
  const int32_t allowance = allowance_;
  return Call(
      [&](LArchiveBase &archive, int32_t /*peerVersion*/) {
        WriteDspFileListRequest(archive, allowance, sequence, catalog, names);
      },
      true);
}

uint32_t LDspDllClient::CurrentAddress() {
  LMutexGuard hold(lock_);
  return current_ ? current_->address : 0;
}

int32_t LDspDllClient::CachedCount() {
  LMutexGuard hold(lock_);
  return cache_.Count();
}

// The selected connection is held in current_ and not in the cache, so its address gives false
// here.
bool LDspDllClient::IsCached(uint32_t address) {
  LMutexGuard hold(lock_);
  for (AMem<LDspDllConnectionToServer> walk = cache_.First(); walk; cache_.Next(walk))
    if (walk->address == address) return true;
  return false;
}

// ---- LQZDspDll ----

LQZDspDll::LQZDspDll() noexcept = default;

LQZDspDll::~LQZDspDll() = default;

bool LQZDspDll::Init() {
  LMutexGuard hold(lock_);
  if (shutDown_) return false;
  if (initialised_) return true;
  DspDiscovery().Start(true);
  initialised_ = true;
  return true;
}

// Can take lock_ a second time through Init while the caller already holds it, so the lock has to
// be recursive. Init's refusal after a shutdown is ignored here, which is why the selecting and
// sending methods test shutDown_ themselves.
void LQZDspDll::CheckInit(bool keepLastError) {
  if (!initialised_) (void)Init();
  if (!keepLastError) lastError_.Clear();
}

void LQZDspDll::Shutdown() {
  {
    // Sends hold this lock until they finish, so a running request is waited for. The flag is set
    // before anything is dropped, and the process-wide services are stopped after the lock is
    // released.
    LMutexGuard hold(lock_);
    if (shutDown_) return;
    shutDown_ = true;
    lastError_.Clear();
    list_.Clear();
    listPosition_ = 0;
    client_.DropAll();
  }
  DspDiscovery().Stop();
  LSockWin::Shutdown();
  StopSysTimeResync();
}

CError LQZDspDll::GetLastError(bool joinLines) {
  LMutexGuard hold(lock_);
  // The error is kept here because it is the result being asked for. Reading it clears it, so a
  // second call in a row returns no error.
  CheckInit(true);
  CError copy = lastError_;
  if (joinLines) copy.JoinMessageLines();
  lastError_.Clear();
  return copy;
}

int LQZDspDll::RefreshDspList(bool waitForScan) {
  // Waits before taking the lock, so that a scan in progress does not hold up other users of this
  // object.
  if (waitForScan) DspDiscovery().WaitForScan();
  LMutexGuard hold(lock_);
  CheckInit();
  list_ = DspAnnounceTable().Snapshot();
  listPosition_ = 0;
  return lastError_.IsError() ? -1 : list_.Count();
}

bool LQZDspDll::GetNextDsp(uint32_t &address, XAString &name) {
  LMutexGuard hold(lock_);
  CheckInit();
  if (listPosition_ >= list_.Count()) {
    address = 0;
    name = XAString();
    // Reaching the end also sets the last error, so a loop over the list leaves this text behind
    // until a later call clears or replaces it.
    lastError_ = CError::MakeError(kNoMoreDsps, 0);
    return false;
  }
  const DspAnnouncement &entry = list_[listPosition_++];
  address = entry.key;
  name = entry.name.ControllerToAnsi();
  return true;
}

bool LQZDspDll::FindDsp(XAString text, uint32_t &address, XAString &name) {
  address = 0;
  name = XAString();
  uint32_t wanted = ParseIPv4Address(text.Text());
  if (wanted == 0) {
    // The last opening bracket is used, so a name may contain brackets itself: "Lab (2) (a.b.c.d)"
    // yields a.b.c.d.
    const char *open = std::strrchr(text.Text(), '(');
    if (open) {
      const char *close = std::strchr(open + 1, ')');
      if (close) {
        const XAString inner(open + 1, static_cast<int>(close - open - 1));
        wanted = ParseIPv4Address(inner.Text());
      }
    }
  }
  for (;;) {
    // Sampled before the list is read. The pass that may give up therefore sees the announcements
    // that arrived up to the end of the window.
    const bool windowOver = DspDiscovery().GetScanWait() <= 0;
    (void)RefreshDspList(false);
    bool found = false;
    uint32_t entryAddress = 0;
    XAString entryName;
    while (GetNextDsp(entryAddress, entryName)) {
      if (wanted != 0) {
        if (entryAddress == wanted) {
          address = entryAddress;
          name = entryName;
          return true;
        }
      } else if (text.IsEmpty()) {
        // With no text given, nothing is chosen until the window is over. Then the first entry is
        // taken, and an entry whose name contains kPreferredName replaces it; of several such
        // entries the last one wins.
        if (!windowOver) break;
        if (!found || entryName.Find(kPreferredName) >= 0) {
          address = entryAddress;
          name = entryName;
          found = true;
        }
      } else if (EqualNoCase(entryName.Text(), text.Text())) {
        address = entryAddress;
        name = entryName;
        return true;
      }
    }
    if (found) return true;
    if (windowOver) return false;
    SleepTicks(1);
  }
}

bool LQZDspDll::TakeResult(const CError &result) {
  lastError_ = result;
  // Errors below this layer are in the controller's character set and are converted once here, on
  // the way to the caller.
  lastError_.MessageControllerToAnsi();
  return !lastError_.IsError();
}

bool LQZDspDll::SelectDsp(uint32_t address, int32_t allowance, int32_t setupTicks) {
  LMutexGuard hold(lock_);
  CheckInit();
  if (shutDown_) return TakeResult(CError::MakeError(kAlreadyShutdown, 0));
  return TakeResult(client_.SelectServer(address, allowance, setupTicks));
}

bool LQZDspDll::SendFrame(uint32_t value, const DevicePoint *points, int32_t count,
                          const DeviceColor *colors, int32_t extra, XAString *replyData,
                          int32_t /*replyLimit*/, uint32_t reserved, bool display, bool editor,
                          bool memory, const char *catalog, const char *picture, const char *third,
                          bool noReply) {
  LMutexGuard hold(lock_);
  CheckInit();
  if (shutDown_) return TakeResult(CError::MakeError(kAlreadyShutdown, 0));
  if (replyData) *replyData = XAString();
  // The request stores plain pointers into these texts, so they must live until CallFrame returns,
  // including a second attempt.
  const XAString catalogText = XAString(catalog).AnsiToController();
  const XAString pictureText = XAString(picture).AnsiToController();
  const XAString thirdText = XAString(third).AnsiToController();
  DspFrameRequest request;
  request.value = value;
  request.points = points;
  request.count = count;
  request.colors = colors;
  request.extra = extra;
  request.replyLimit = 0;
  request.reserved = reserved;
  request.display = display;
  request.editor = editor;
  request.memory = memory;
  request.catalog = catalogText.Text();
  request.picture = pictureText.Text();
  request.third = thirdText.Text();
  request.noReply = noReply;
  return TakeResult(client_.CallFrame(request));
}

bool LQZDspDll::SendFileList(const char *sequence, const char *catalog,
                             const HArray<XAString> &names) {
  LMutexGuard hold(lock_);
  CheckInit();
  if (shutDown_) return TakeResult(CError::MakeError(kAlreadyShutdown, 0));
  // A converted copy is sent, so the caller's names keep their character set.
  HArray<XAString> converted;
  if (!converted.SetSize(names.Count()))
    return TakeResult(CError::MakeError("Client: Out of memory!", 0));
  for (int32_t i = 0; i < names.Count(); ++i) converted[i] = names[i].AnsiToController();
  const XAString sequenceText = XAString(sequence).AnsiToController();
  const XAString catalogText = XAString(catalog).AnsiToController();
  return TakeResult(client_.CallFileList(sequenceText.Text(), catalogText.Text(), converted));
}

// ---- LQZDspDllOneDsp ----

bool LQZDspDllOneDsp::Connect(const char *name, CError *error, bool joinLines) {
  LMutexGuard hold(lock_);
  (void)Init();
  CheckInit();
  CError local;
  CError &out = error ? *error : local;
  // A null or empty name, or the same name in other letter case, keeps the controller found
  // before. A different name forgets it and forces a new search.
  if (name && *name && !EqualNoCase(name, name_.Text())) {
    address_ = 0;
    displayName_ = XAString();
    name_ = name;
  }
  if (address_ != 0) return true;
  uint32_t found = 0;
  XAString foundName;
  if (FindDsp(name_, found, foundName)) {
    address_ = found;
    displayName_ = foundName;
    if (SelectDsp(found, kSelectTicks)) return true;
  }
  // Picks the most useful message. A found controller keeps the error from its selection; when
  // none was found, the end-of-list text left by the search is replaced by one that names the
  // controller.
  if (found != 0) {
    if (!lastError_.IsError())
      lastError_ = CError::MakeError(
          ConcatStringText(ConcatTextString("Cannot connect to DSP '", name_), "'!").Text(), 0);
  } else if (name_.IsEmpty()) {
    lastError_ = CError::MakeError("Cannot find DSP!", 0);
  } else {
    lastError_ = CError::MakeError(
        ConcatStringText(ConcatTextString("Cannot find DSP '", name_), "'!").Text(), 0);
  }
  CError merged = lastError_;
  if (joinLines) merged.JoinMessageLines();
  out.Merge(merged);
  // Forgetting the address makes the next Connect search again; name_ is kept, so that call may
  // pass no name.
  address_ = 0;
  displayName_ = XAString();
  return false;
}
