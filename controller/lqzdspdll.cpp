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

}  // namespace

// ---- LDspDllConnection ----

LDspDllConnection::LDspDllConnection() noexcept {
  archive.timeout = kDspTransferTicks;
}

LDspDllConnection::~LDspDllConnection() {
  Disconnect();
}

bool LDspDllConnection::Connect(uint32_t controller) {
  Disconnect();
  archive.Reset();
  archive.SetReadBuffer(readBuffer_, kBufferSize);
  archive.SetWriteBuffer(writeBuffer_, kBufferSize);
  archive.timeout = kDspTransferTicks;
  address = controller;
  CError &error = archive.GetError();
  const DspNetworkConfig config = GetDspNetworkConfig();
  LSocket control;
  if (controller == 0 || !control.Create(kSocketProtocolTcp) ||
      !control.Connect(controller, config.linkPort, kDspTransferTicks)) {
    error.SetError(kCannotConnect, 0);
    return false;
  }
  uint32_t peer = 0;
  uint16_t peerPort = 0;
  if (!control.GetPeerAddress(peer, peerPort)) {
    error.SetError(kConnectionFailed, 0);
    return false;
  }
  archive.SetSocket(control);
  // A refused or broken handshake leaves nothing open.
  auto giveUp = [&] {
    archive.SetSocket(LSocket());
    (void)control.Close(true);
    return false;
  };
  int32_t version = 0;
  if (!archive.ReadVersionEx(kDspClientVersion, kDspClientOldestReadable, version)) return giveUp();
  peerVersion = version;
  archive.WriteVersion(kDspClientVersion, kDspClientOldestReadable);
  archive.Flush();
  const int32_t dataPort = archive.ReadCount();
  if (archive.IsError()) return giveUp();
  archive.DiscardReadBuffer();
  LSocket data;
  if (dataPort <= 0 || dataPort > kMaxPort || !data.Create(kSocketProtocolTcp) ||
      !data.Connect(controller, static_cast<uint16_t>(dataPort), kDspTransferTicks)) {
    error.SetError(kCannotConnectData, 0);
    return giveUp();
  }
  archive.SetSocket(data);
  (void)control.Close(true);
  attached = 1;
  return true;
}

void LDspDllConnection::Disconnect() {
  if (archive.socket.IsValid()) (void)archive.socket.Close(true);
  archive.SetSocket(LSocket());
  attached = 0;
  peerVersion = 0;
}

void LDspDllConnection::Detach() {
  archive.GetError().SetError(kConnectionAborted, 0);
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

void LDspDllClient::Abort() {
  LMutexGuard hold(activeLock_);
  aborted_ = true;
  if (active_.IsValid()) (void)active_.Close(true);
}

AMem<LDspDllConnectionToServer> LDspDllClient::NewConnection(uint32_t address) {
  AMem<LDspDllConnectionToServer> connection;
  if (!connection.New()) return connection;
  if (aborted_) {
    connection->address = address;
    connection->archive.GetError().SetError(kConnectionAborted, 0);
    return connection;
  }
  (void)connection->Connect(address);  // a failed set-up is kept: it carries its failure
  return connection;
}

CError LDspDllClient::SelectServer(uint32_t address, int32_t allowance) {
  LMutexGuard hold(lock_);
  lastError_.Clear();
  allowance_ = allowance;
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
      found = NewConnection(address);
    }
    if (current_ && !current_->archive.IsError()) {
      (void)cache_.AddHead(current_);
      while (cache_.Count() > kMaxCached) {
        AMem<LDspDllConnectionToServer> dropped = cache_.RemoveLast();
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
  retriesLeft_ = 1;
  if (!current_) {
    lastError_ = CError::MakeError(kNoCurrentConnection, 0);
    return false;
  }
  return true;
}

template <class Write>
void LDspDllClient::Exchange(const Write &write, bool awaitReply) {
  LDspDllConnection &c = *current_;
  if (c.archive.IsError()) {
    lastError_ = c.archive.GetError();
    return;
  }
  {
    LMutexGuard hold(activeLock_);
    if (aborted_) {
      c.archive.GetError().SetError(kConnectionAborted, 0);
    } else {
      active_ = c.archive.socket;
    }
  }
  CError reply;
  if (!c.archive.IsError()) {
    write(c.archive, c.peerVersion);
    c.archive.Flush();
    if (awaitReply && !c.archive.IsError()) {
      c.archive.timeout = allowance_ + kDspTransferTicks;
      ReadDspReply(c.archive, reply);
      c.archive.timeout = kDspTransferTicks;
    }
  }
  {
    LMutexGuard hold(activeLock_);
    active_ = LSocket();
  }
  if (c.archive.IsError()) {
    lastError_ = c.archive.GetError();
    c.Detach();
    return;
  }
  lastError_ = reply;
}

bool LDspDllClient::Reconnect() {
  if (!lastError_.IsError()) return false;
  if (current_->IsAttached()) return false;  // the controller itself answered
  if (retriesLeft_ <= 0 || aborted_) {
    lastError_ = current_->archive.GetError();
    return false;
  }
  --retriesLeft_;
  if (current_->address == 0) {
    lastError_ = CError::MakeError(kAddressUnknown, 0);
    return false;
  }
  AMem<LDspDllConnectionToServer> fresh = NewConnection(current_->address);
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

void LQZDspDll::CheckInit(bool keepLastError) {
  if (!initialised_) (void)Init();
  if (!keepLastError) lastError_.Clear();
}

void LQZDspDll::Shutdown() {
  {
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
  CheckInit(true);
  CError copy = lastError_;
  if (joinLines) copy.JoinMessageLines();
  lastError_.Clear();
  return copy;
}

int LQZDspDll::RefreshDspList(bool waitForScan) {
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
  lastError_.MessageControllerToAnsi();
  return !lastError_.IsError();
}

bool LQZDspDll::SelectDsp(uint32_t address, int32_t allowance) {
  LMutexGuard hold(lock_);
  CheckInit();
  if (shutDown_) return TakeResult(CError::MakeError(kAlreadyShutdown, 0));
  return TakeResult(client_.SelectServer(address, allowance));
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
  address_ = 0;
  displayName_ = XAString();
  return false;
}
