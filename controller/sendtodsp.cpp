// One picture sent to a controller as a frame (command 12).
#include "controller/lcvtconnection.h"
#include "picture/lpic.h"
#include "picture/picfile.h"

// Failures arrive by two routes: Connect is handed error directly, while for a frame that
// SendFrame turns down the reason is fetched from the link and merged here.
bool SendDeviceFrame(LCvtConnection &connection, CError &error, const DevicePoint *records,
                     const DeviceColor *colors, int count, int32_t outputPoints, bool display,
                     bool editor, bool memory, const char *catalog, const char *picture) {
  if (!connection.Connect(error)) return false;
  if (connection.link.SendFrame(kDspFrameValue, records, count, colors, outputPoints, nullptr, 0, 0,
                                display, editor, memory, catalog, picture, "", false))
    return true;
  error.Merge(connection.link.GetLastError(false));
  return false;
}

bool LPic::SendToDsp(LCvtConnection *connection, CError &error, bool withColours, bool display,
                     bool editor, bool memory, const char *catalog, const char *picture) const {
  if (!connection) return false;
  AMem<DevicePoint> records;
  AMem<DeviceColor> colors;
  const int count = ToDevicePoints(error, records, withColours ? &colors : nullptr);
  // A picture that yields no records ends here, before any connection is made, and error then
  // holds only what the conversion put there.
  if (count <= 0) return false;
  return SendDeviceFrame(*connection, error, records.Get(), withColours ? colors.Get() : nullptr,
                         count, outputPoints, display, editor, memory, catalog, picture);
}
