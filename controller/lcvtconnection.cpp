/*
 * Turns a controller text into a selected controller and keeps idle connections for reuse. Connect
 * resolves the requested name to an address, requires that address to be announced, and then
 * selects it on the connection's own link. Failures go through ReportConnectError, which builds
 * the message and marks the connection as not connected. AcquireCvtConnection takes a connection
 * out of the shared pool or makes one, and ReturnCvtConnection puts it back; both hold the pool's
 * lock.
 */
#include "controller/lcvtconnection.h"

#include <algorithm>
#include <vector>

#include "controller/dspaddress.h"
#include "platform/posix/resolver.h"

namespace {

constexpr const char *kAnyAddress = "0.0.0.0";

struct CvtConnectionPool {
  LMutex lock;
  GList<LCvtConnection> idle;  // oldest first
};

CvtConnectionPool &Pool() {
  static CvtConnectionPool pool;
  return pool;
}

}  // namespace

LCvtConnection::~LCvtConnection() {
  Disconnect();
}

void LCvtConnection::SetDspName(const char *name) {
  const char *text = name ? name : "";
  // The same text keeps the connection as it is. Otherwise Disconnect only clears the connected
  // flag; the link keeps its current controller until the next selection.
  if (StringsEqual(text, requestedName.Text())) return;
  Disconnect();
  requestedName = text;
}

XAString LCvtConnection::GetDisplayName() const {
  XAString display = foundName;
  if (address != 0) {
    const XAString dotted = FormatIPv4Address(address);
    if (display.IsEmpty()) {
      display = dotted;
    } else {
      display =
          ConcatStringText(ConcatStringText(ConcatStringText(display, " ("), dotted.Text()), ")");
    }
  }
  if (display.IsEmpty() && !nameAtConnect.IsEmpty() && !nameAtConnect.EqualsText(kAnyAddress))
    display = nameAtConnect;
  return display;
}

bool LCvtConnection::ReportConnectError(int32_t number, CError *error, const char *extra) {
  const XAString display = GetDisplayName();
  XAString text = "Cannot connect to DSP";
  if (!display.IsEmpty()) {
    text =
        ConcatStringText(ConcatStringText(ConcatStringText(text, " \""), display.Text()), "\"!\n");
  } else {
    text = ConcatStringText(text, "! (no controller was found on the network)\n");
  }
  text =
      ConcatStringText(text, XAString::Format("Error code: %d\n", static_cast<int>(number)).Text());
  if (extra) text = ConcatStringText(text, extra);
  if (error) error->SetError(text.Text(), 0);
  Disconnect();
  return false;
}

// Reads the list afresh, after waiting for the scan. A match also supplies the name when the
// address came from dotted text, so that messages can show it.
bool LCvtConnection::IsAnnounced(uint32_t candidate) {
  (void)link.RefreshDspList(true);
  uint32_t entry = 0;
  XAString name;
  while (link.GetNextDsp(entry, name)) {
    if (entry == candidate) {
      if (foundName.IsEmpty()) foundName = name;
      return true;
    }
  }
  return false;
}

bool LCvtConnection::ChooseAnnounced() {
  (void)link.RefreshDspList(true);
  struct Candidate {
    uint32_t address;
    XAString name;
    bool silent;  // did not answer the last connection tried: tried last
  };
  // GetNextDsp yields only address and name, so the last answer of each controller is looked up in
  // a separate snapshot of the table.
  const HArray<DspAnnouncement> announced = DspAnnounceTable().Snapshot();
  auto silentOf = [&](uint32_t key) {
    for (const DspAnnouncement &a : announced)
      if (a.key == key) return a.answer == DspAnswer::kSilent;
    return false;
  };
  std::vector<Candidate> candidates;
  uint32_t entry = 0;
  XAString name;
  while (link.GetNextDsp(entry, name)) candidates.push_back({entry, name, silentOf(entry)});
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate &a, const Candidate &b) {
                     // Controllers not marked silent come first, then the lower address. With
                     // addresses 5 (silent), 9 and 7 the order of trial is 7, 9, 5.
                     return a.silent != b.silent ? b.silent : a.address < b.address;
                   });
  // Each only within the short bound: a controller that announces itself but does not answer
  // costs a moment, not a whole connection's time-out.
  const int32_t bound = GetDspLinkTimes().tryOut;
  for (const Candidate &c : candidates) {
    if (link.SelectDsp(c.address, LQZDspDll::kSelectTicks, bound)) {
      address = c.address;
      foundName = c.name;
      return true;
    }
  }
  return false;
}

bool LCvtConnection::Connect(CError &error) {
  if (!connected) (void)link.Init();
  // The results of an earlier attempt are cleared first, so that a failure message cannot name the
  // controller found last time.
  connected = false;
  address = 0;
  foundName = XAString();
  nameAtConnect = requestedName;
  const char *requested = requestedName.Text();
  if (requestedName.IsEmpty() || requestedName.EqualsText(kAnyAddress)) {
    (void)ChooseAnnounced();
  } else if (const uint32_t dotted = ParseIPv4Address(requested)) {
    // Dotted text is taken as it is; other text is looked up among the announced names first and
    // as a host name only after that.
    address = dotted;
  } else {
    uint32_t found = 0;
    XAString name;
    if (link.FindDsp(requestedName, found, name)) {
      address = found;
      foundName = name;
    } else if (plat::ResolveHostIpv4(requested, &found)) {
      address = found;
      foundName = requestedName;
    }
  }
  // Address 0 means that nothing was resolved. A resolved host name still has to belong to an
  // announced controller.
  if (address == 0 || !IsAnnounced(address))
    return ReportConnectError(kCvtErrorNotAnnounced, &error, nullptr);
  // After ChooseAnnounced this address is already current in the link, so a healthy connection is
  // kept and only the time allowance changes from kSelectTicks to kOutputTicks.
  if (!link.SelectDsp(address, LQZDspDll::kOutputTicks)) {
    const CError cause = link.GetLastError(false);
    return ReportConnectError(kCvtErrorSelectFailed, &error, cause.GetErrorText().Text());
  }
  connected = true;
  return true;
}

void LCvtConnection::ShutdownAll() {
  CvtConnectionPool &pool = Pool();
  LMutexGuard hold(pool.lock);
  (void)link.Init();
  Disconnect();
  pool.idle.RemoveAll();
  link.Shutdown();
}

AMem<LCvtConnection> AcquireCvtConnection(const char *name) {
  CvtConnectionPool &pool = Pool();
  LMutexGuard hold(pool.lock);
  const char *text = name ? name : "";
  for (AMem<LCvtConnection> walk = pool.idle.Last(); walk; pool.idle.Prev(walk)) {
    // The connection keeps the spelling it was first requested with. Removing it under the lock
    // means that no other caller can be given it until it is returned.
    if (EqualNoCase(walk->requestedName.Text(), text)) {
      (void)pool.idle.Remove(walk);
      return walk;
    }
  }
  AMem<LCvtConnection> connection;
  if (!connection.New()) return connection;
  connection->SetDspName(text);
  return connection;
}

void ReturnCvtConnection(const AMem<LCvtConnection> &connection) {
  if (!connection) return;
  CvtConnectionPool &pool = Pool();
  LMutexGuard hold(pool.lock);
  (void)pool.idle.AddTail(connection);
  while (pool.idle.Count() > LCvtConnection::kMaxIdle) pool.idle.RemoveFirst().Reset();
}

int32_t CvtConnectionPoolCount() {
  CvtConnectionPool &pool = Pool();
  LMutexGuard hold(pool.lock);
  return pool.idle.Count();
}
