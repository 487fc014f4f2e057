// Reads arbitrary bytes as the replies of a controller, one after the other, as the link client
// does. Any crash, leak, overflow, undefined behaviour or oversized allocation is a finding, and
// so is a reply text longer than the cap.
#include <cstddef>
#include <cstdint>

#include "controller/dsplinkproto.h"
#include "system/cerror.h"
#include "system/larchivexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  LArchiveXString archive(data, static_cast<int32_t>(size), false);
  while (!archive.IsError() && archive.GetPosition() < static_cast<int32_t>(size)) {
    CError reply;
    ReadDspReply(archive, reply);
    if (reply.Text().Length() > kDspMaxReplyTextBytes) __builtin_trap();
  }
  return 0;
}
