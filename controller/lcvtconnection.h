// Output connections: an LCvtConnection resolves a controller text (a dotted address, a name, a
// name with its address in brackets, or nothing for "any announced controller") into a selected
// controller of its own link, and the process-wide pool keeps up to kMaxIdle idle connections, so
// that the next conversion for the same controller finds its connection open.
//
// Only announced controllers are used: an address that no controller announced is refused with
// error 1010, a controller whose selection fails with 1020. Host names are looked up through the
// platform's resolver seam (platform/posix/resolver.h).
#pragma once

#include <cstdint>

#include "controller/lqzdspdll.h"
#include "system/cerror.h"
#include "system/defines/amem.h"
#include "system/defines/glist.h"
#include "system/defines/xastring.h"

inline constexpr int32_t kCvtErrorNotAnnounced = 1010;
inline constexpr int32_t kCvtErrorSelectFailed = 1020;

class LCvtConnection : public GNode<LCvtConnection> {
 public:
  static constexpr int32_t kMaxIdle = 4;

  LCvtConnection() noexcept = default;
  ~LCvtConnection() override;

  // A different text (compared exactly) disconnects and replaces the requested name.
  void SetDspName(const char *name);
  // Resolves the requested name, checks it against the announced controllers and selects it with
  // a time allowance of 3000 ticks. Failures into error.
  [[nodiscard]] bool Connect(CError &error);
  void Disconnect() { connected = false; }
  // "name (a.b.c.d)", the address alone without a name, else the name at connect.
  XAString GetDisplayName() const;
  // "Cannot connect to DSP ..." with the number and the extra text into error (when given and not
  // failed yet); disconnects; false.
  bool ReportConnectError(int32_t number, CError *error, const char *extra);
  // Empties the pool and shuts the controller link of the whole process down.
  void ShutdownAll();

  XAString requestedName;
  bool connected = false;
  uint32_t address = 0;
  XAString foundName;
  XAString nameAtConnect;
  LQZDspDll link;

 private:
  // The announced controller of the lowest address that can be selected, each tried only for
  // GetDspLinkTimes().tryOut; those that did not answer when last tried come last.
  bool ChooseAnnounced();
  bool IsAnnounced(uint32_t candidate);
};

// Sends the device records of a picture as one frame (command 12) over the connection, which is
// connected first; colors may be null. False for any failure, which goes into error.
[[nodiscard]] bool SendDeviceFrame(LCvtConnection &connection, CError &error,
                                   const DevicePoint *records, const DeviceColor *colors, int count,
                                   int32_t outputPoints, bool display, bool editor, bool memory,
                                   const char *catalog, const char *picture);

// A connection for the controller name: an idle one of that name (any letter case, the most
// recently returned first), else a new one. Null when memory runs out.
AMem<LCvtConnection> AcquireCvtConnection(const char *name);
// Gives a connection back to the pool (it stays connected); the oldest beyond kMaxIdle go.
void ReturnCvtConnection(const AMem<LCvtConnection> &connection);
// The number of idle connections (tests).
int32_t CvtConnectionPoolCount();
