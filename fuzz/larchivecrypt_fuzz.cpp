// Two checks of the enciphered container, chosen by the first byte of the input:
//  - writers: a script of writes at chosen positions, re-attaches with and without append, and
//    flushes, compared with a plain model of the payload; the container must read back exactly
//    the model's bytes;
//  - readers: a valid container whose raw bytes are then damaged or cut short at chosen places,
//    read with a script of reads, skips and seeks; it must never crash or leave the payload.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/larchivecrypt.h"
#include "system/larchivexstring.h"

namespace {

// Aborts in each build, with or without NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

// The length is passed along because the bytes may contain zeros, where a plain C string would
// end.
std::string Bytes(const XAString &s) {
  return std::string(s.Text(), static_cast<size_t>(s.Length()));
}

XAString ToXAString(const std::string &s) {
  XAString result;
  char *block = result.NewBuffer(static_cast<int>(s.size()));
  if (block) std::memcpy(block, s.data(), s.size());
  return result;
}

// The payload as the container delivers it.
std::string ReadPayload(const std::string &raw) {
  // Opens a fresh container over a copy of the raw bytes, so the result depends on what was stored
  // and not on any state of the writer.
  LArchiveXString source(ToXAString(raw));
  LArchiveCrypt crypt;
  Check(crypt.Attach(&source, false));
  std::string payload = Bytes(crypt.ReadStringOfSize(crypt.GetSize()));
  Check(!crypt.IsError());
  return payload;
}

// Each session reopens the raw bytes the one before left behind. `model` is the expected payload
// and `raw` the container holding it; both carry over from session to session, while the archives
// are new each time.
void FuzzWriters(FuzzedDataProvider &input) {
  std::string model;
  std::string raw;
  int sessions = input.ConsumeIntegralInRange<int>(1, 4);
  for (int s = 0; s < sessions; ++s) {
    LArchiveXString target(0);
    if (!raw.empty()) {
      target.WriteBytes(raw.data(), static_cast<int32_t>(raw.size()));
      // Writing left the target at its end; Attach has to find the existing container from the
      // start.
      Check(target.Seek(0) == 0);
    }
    const bool append = input.ConsumeBool();
    LArchiveCrypt crypt;
    Check(crypt.Attach(&target, append));
    // Append goes on at the end of the payload, otherwise writing starts at 0 over the old bytes,
    // which stay in the model until overwritten. With 100 bytes stored, the positions are 100 and
    // 0.
    size_t position = append && !raw.empty() ? model.size() : 0;
    if (raw.empty()) model.clear();
    Check(crypt.GetPosition() == static_cast<int32_t>(position));
    int steps = input.ConsumeIntegralInRange<int>(0, 16);
    for (int i = 0; i < steps && input.remaining_bytes() > 0; ++i) {
      switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
          std::string data = input.ConsumeRandomLengthString(3000);
          crypt.WriteBytes(data.data(), static_cast<int32_t>(data.size()));
          // A write may overlap the end. With 10 bytes in the model, position 8 and 5 new bytes,
          // the model grows to 13, bytes 8 to 12 are replaced and the position becomes 13.
          if (model.size() < position + data.size()) model.resize(position + data.size());
          model.replace(position, data.size(), data);
          position += data.size();
          break;
        }
        case 1: {
          // Seeks stay within the payload, its end included, so the model never needs a gap.
          position = input.ConsumeIntegralInRange<size_t>(0, model.size());
          Check(crypt.Seek(static_cast<int32_t>(position)) == static_cast<int32_t>(position));
          break;
        }
        case 2:
          Check(crypt.Flush());
          break;
      }
      Check(!crypt.IsError());
    }
    // The flush must come before the contents are taken, or bytes still held by the container
    // would be missing from `raw`.
    Check(crypt.Flush());
    raw = Bytes(target.GetContents());
    Check(crypt.Close(false));
    // An empty payload is not read back.
    if (!model.empty()) Check(ReadPayload(raw) == model);
  }
}

// Builds a valid container first, so that the damage falls on a real header and real blocks.
// Refusing it in Attach is a fine outcome; once accepted, it must keep its position in range
// through each step.
void FuzzReaders(FuzzedDataProvider &input) {
  std::string payload = input.ConsumeRandomLengthString(5000);
  LArchiveXString target(0);
  {
    LArchiveCrypt crypt;
    Check(crypt.Attach(&target, false));
    crypt.WriteBytes(payload.data(), static_cast<int32_t>(payload.size()));
    Check(crypt.Flush());
  }
  std::string raw = Bytes(target.GetContents());
  // XOR with 1 to 255 changes the byte on each hit, though a second hit on the same place can undo
  // the first.
  int damage = input.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < damage && !raw.empty(); ++i)
    raw[input.ConsumeIntegralInRange<size_t>(0, raw.size() - 1)] ^=
        static_cast<char>(input.ConsumeIntegralInRange<int>(1, 255));
  if (input.ConsumeBool()) raw.resize(input.ConsumeIntegralInRange<size_t>(0, raw.size()));

  LArchiveXString source(ToXAString(raw));
  LArchiveCrypt crypt;
  if (!crypt.Attach(&source, false)) return;
  const int32_t size = crypt.GetSize();
  // However damaged, the container may not claim more payload than it has raw bytes.
  Check(size >= 0 && static_cast<size_t>(size) <= raw.size());
  uint8_t block[64];
  int steps = input.ConsumeIntegralInRange<int>(0, 32);
  for (int i = 0; i < steps && input.remaining_bytes() > 0; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
        crypt.ReadBytes(block, 0, input.ConsumeIntegralInRange<int32_t>(0, sizeof block));
        break;
      case 1:
        crypt.Skip(input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>());
        break;
      case 2:
        crypt.Seek(input.ConsumeIntegral<int32_t>());
        break;
      case 3:
        // Up to 20000 bytes are asked for, while the payload has at most 5000, so reads past the
        // end are common.
        crypt.ReadStringOfSize(input.ConsumeIntegralInRange<int32_t>(0, 20000));
        break;
      case 4:
        crypt.ReadU64();
        break;
    }
    const int32_t p = crypt.GetPosition();
    // The position may pass the payload size up to the next multiple of 8: a size of 13 allows 16,
    // a size of 16 allows no more than 16.
    Check(p >= 0 && p <= ((size + 7) & ~7));
  }
}

}  // namespace

// The provider takes this choice from the last byte of the input: an odd one runs the writers, an
// even one the readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool())
    FuzzWriters(input);
  else
    FuzzReaders(input);
  return 0;
}
