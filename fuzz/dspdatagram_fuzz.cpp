// Reads arbitrary bytes as one discovery datagram, and feeds what it announces to a table of
// controllers. Any crash, overflow, undefined behaviour or read beyond the datagram is a finding,
// and so is a table that grows past its cap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controller/dspdiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kDspDatagramBufferBytes) return 0;
  // An exact copy, so that the sanitizer sees every read past the received bytes.
  const std::vector<uint8_t> datagram(data, data + size);
  const DspDatagram d = ParseDspDatagram(datagram.data(), static_cast<int32_t>(datagram.size()));
  static LDspAnnounceTable table;
  if (d.kind == DspDatagram::Kind::List && d.key != 0) {
    if (d.listKind == kDspKindWithdraw) {
      table.Remove(d.key);
    } else {
      table.AddOrRefresh(d.name, d.key, d.value);
    }
    if (table.Snapshot().Count() > LDspAnnounceTable::kMaxEntries) __builtin_trap();
  }
  return 0;
}
