/*
 * Encodes the requests of the controller link into an archive and decodes the reply record that
 * answers them. Both writers send the command and the time allowance first, then the arguments,
 * and leave the flush to the caller. The frame writer takes its layout from DspFrameMode, so the
 * mode sent and the optional fields that follow come from one decision. The reader checks state
 * and text length before it builds the CError.
 */
#include "controller/dsplinkproto.h"

#include "picture/picfile.h"
#include "system/larchive.h"
#include "system/larchivexstring.h"

namespace {
// Room for the state and code counts of a reply record.
constexpr int32_t kCheckedRecordCapacity = 16;
}  // namespace

// The extra value takes precedence over colours. With peerVersion 1, extra 500 and no colours the
// mode is 2 and the colour count goes out as 0; with peerVersion 0 the same request gets mode 0
// and its extra value is not sent.
int32_t DspFrameMode(const DspFrameRequest &request, int32_t peerVersion) {
  if (peerVersion >= 1 && request.extra != 0) return kDspFrameModeExtra;
  return request.colors ? kDspFrameModeColors : kDspFrameModePoints;
}

void WriteDspFrameRequest(LArchiveBase &archive, int32_t timeAllowance, int32_t peerVersion,
                          const DspFrameRequest &request) {
  const int32_t mode = DspFrameMode(request, peerVersion);
  // The number written must match the records that follow, so the clamped count also drives both
  // loops: -5 sends no records, 40000 sends the first 32767.
  const int32_t count = request.count < 0                    ? 0
                        : request.count > kDspMaxFramePoints ? kDspMaxFramePoints
                                                             : request.count;
  archive.WriteCount(kDspCommandFrame);
  archive.WriteCount(timeAllowance);
  archive.WriteCount(mode);
  if (mode != kDspFrameModePoints) archive.WriteCount(0);
  archive.WriteU32(request.value);
  archive.WriteCount(count);
  for (int32_t i = 0; i < count; ++i) {
    const DevicePoint &p = request.points[i];
    archive.WriteU16(p.status);
    archive.WriteU16(static_cast<uint16_t>(p.x));
    archive.WriteU16(static_cast<uint16_t>(p.y));
    archive.WriteU16(static_cast<uint16_t>(p.z));
  }
  if (mode != kDspFrameModePoints) {
    // Mode 2 can occur without colours, so the colour count is decided by the pointer and not by
    // the mode.
    const int32_t colors = request.colors ? count : 0;
    archive.WriteCount(colors);
    for (int32_t i = 0; i < colors; ++i) {
      const DeviceColor &c = request.colors[i];
      archive.WriteU8(c.hue);
      archive.WriteU8(c.saturation);
      archive.WriteU8(c.value);
    }
  }
  if (mode == kDspFrameModeExtra) archive.WriteU32(static_cast<uint32_t>(request.extra));
  archive.WriteU32(request.replyLimit);
  archive.WriteU32(request.reserved);
  archive.WriteBool(request.display);
  archive.WriteBool(request.editor);
  archive.WriteBool(request.memory);
  archive.WriteCString(request.catalog);
  archive.WriteCString(request.picture);
  archive.WriteCString(request.third);
  archive.WriteBool(request.noReply);
}

void WriteDspFileListRequest(LArchiveBase &archive, int32_t timeAllowance, const char *sequence,
                             const char *catalog, const HArray<XAString> &names) {
  archive.WriteCount(kDspCommandFileList);
  archive.WriteCount(timeAllowance);
  archive.WriteCount(0);  // no second list
  archive.WriteCString(sequence);
  archive.WriteCString(catalog);
  WriteStringArray(archive, names);
  archive.WriteBool(false);
  archive.WriteBool(false);
}

void ReadDspReply(LArchiveBase &archive, CError &reply) {
  reply.Clear();
  const int32_t state = archive.ReadCount();
  if (archive.IsError()) {
    reply = archive.GetError();
    return;
  }
  if (state < CError::kStateOk || state > CError::kStateFileSystemError) {
    archive.GetError().SetError(kDspInvalidReplyText, 0);
    reply = CError::MakeError(kDspInvalidReplyText, 0);
    return;
  }
  if (state == CError::kStateOk) return;
  const int32_t code = archive.ReadCount();
  const int32_t length = archive.ReadCount();
  // The length comes from the peer and sizes the read below, so it is checked first: 5000 is
  // refused before a byte of the text is taken.
  if (!archive.IsError() && (length < 0 || length > kDspMaxReplyTextBytes)) {
    archive.GetError().SetError(kDspInvalidReplyText, 0);
    reply = CError::MakeError(kDspInvalidReplyText, 0);
    return;
  }
  const XAString text = archive.ReadStringOfSize(length);
  if (archive.IsError()) {
    reply = archive.GetError();
    return;
  }
  // The checked record is handed to the record's own reader, so that every state keeps its code
  // and text exactly as sent.
  LArchiveXString checked(kCheckedRecordCapacity + length);
  checked.WriteCount(state);
  checked.WriteCount(code);
  checked.WriteAString(text);
  LArchiveXString again(checked.GetContents());
  reply.Read(again);
}
