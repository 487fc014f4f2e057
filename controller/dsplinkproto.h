// The wire format of the controller link: requests and replies in the archive encoding
// (system/larchive.h: big-endian, counts of 1, 3 or 5 bytes, texts as a count and the bytes).
//
// Set-up, on the control connection (link port, 8204 by default):
//   controller -> client   version pair: the controller's version, the oldest client it serves
//   client -> controller   version pair (1, 0)
//   controller -> client   count: the TCP port of the data connection
// Every request and reply then goes over the data connection, to the same address.
//
// Request:  count command (12 or 17) | count time allowance in ticks | arguments
//
// Command 12, one frame:
//   count mode                0 points; 1 points and colours; 2 points, colours and extra value
//   count 0                   modes 1 and 2 only
//   u32 value                 free for the client's use (kDspFrameValue)
//   count n                   point records, 0..32767
//   n x (u16 status, u16 x, u16 y, u16 z)   x, y, z as 16-bit two's complement
//   count c                   modes 1 and 2 only: n, or 0 without colours
//   c x (u8, u8, u8)          the last three bytes of each colour record {0, hue, sat, value}
//   u32 extra                 mode 2 only: the picture's output point count
//   u32 reply limit, u32 reserved, bool display, bool editor, bool memory
//   text catalog, text picture, text third (empty), bool no reply (false)
//   The mode is 1 with colours and 0 without; 2 when the controller's version is 1 or more and
//   the extra value is not 0.
//
// Command 17, file list:
//   count second list present (0) | text sequence | text catalog | count n, n texts (names)
//   | (second list: only when the first count is 1; never sent) | bool false | bool false
//
// Reply (one per request):
//   count state               0 ok, 1 ok with information, 2 error, 3 file-system error
//   count code, text          present when the state is not 0; the text at most
//                             kDspMaxReplyTextBytes (peer data: a longer one is refused unread)
//   A state outside 0..3, or an over-long text, is a protocol error: "CError::Read () invalid!",
//   which also becomes the archive's error, so that the client detaches the connection.
//
// Texts travel in the controller's character set; the callers convert.
#pragma once

#include <cstdint>

#include "system/cerror.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"

class LArchiveBase;
struct DevicePoint;
struct DeviceColor;

inline constexpr int32_t kDspCommandFrame = 12;
inline constexpr int32_t kDspCommandFileList = 17;
inline constexpr int32_t kDspClientVersion = 1;
inline constexpr int32_t kDspClientOldestReadable = 0;
inline constexpr int32_t kDspFrameModePoints = 0;
inline constexpr int32_t kDspFrameModeColors = 1;
inline constexpr int32_t kDspFrameModeExtra = 2;
inline constexpr int32_t kDspMaxFramePoints = 32767;
// The value field of every frame this client sends ("VZ12").
inline constexpr uint32_t kDspFrameValue = 0x565A3132;
// Ticks: the default time allowance, and the time every other transfer may take.
inline constexpr int32_t kDspDefaultAllowance = 1000;
inline constexpr int32_t kDspTransferTicks = 1000;
// Ticks the whole set-up of a connection (both connects and the handshake) may take, and the
// shorter bound for a controller tried only because it announced itself (the automatic choice).
inline constexpr int32_t kDspSetupTicks = 2 * kDspTransferTicks;
inline constexpr int32_t kDspTryTicks = 150;
// The longest reply text taken from a controller.
inline constexpr int32_t kDspMaxReplyTextBytes = 4096;
inline constexpr const char *kDspInvalidReplyText = "CError::Read () invalid!";

// The arguments of command 12. Texts are in the controller's character set.
struct DspFrameRequest {
  uint32_t value = kDspFrameValue;
  const DevicePoint *points = nullptr;  // [count]
  int32_t count = 0;
  const DeviceColor *colors = nullptr;  // [count], or null: no colours
  int32_t extra = 0;
  uint32_t replyLimit = 0;
  uint32_t reserved = 0;
  bool display = false;
  bool editor = false;
  bool memory = false;
  const char *catalog = "";
  const char *picture = "";
  const char *third = "";
  bool noReply = false;
};

// The frame's mode for a controller of the given version.
int32_t DspFrameMode(const DspFrameRequest &request, int32_t peerVersion);
// Writes the whole request (command, time, arguments); the caller flushes.
void WriteDspFrameRequest(LArchiveBase &archive, int32_t timeAllowance, int32_t peerVersion,
                          const DspFrameRequest &request);
void WriteDspFileListRequest(LArchiveBase &archive, int32_t timeAllowance, const char *sequence,
                             const char *catalog, const HArray<XAString> &names);
// Reads one reply record into reply (texts as sent, in the controller's character set). A
// protocol error gives state 2 with kDspInvalidReplyText, also recorded in the archive's error.
void ReadDspReply(LArchiveBase &archive, CError &reply);
