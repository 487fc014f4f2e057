// The Huffman table reader over arbitrary bits (then decoding with whatever it accepted), and the
// builder over arbitrary counts: a built table must write, read back and decode its own codes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/larchivexstring.h"
#include "system/lhufftable.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

XAString ToXAString(const std::vector<uint8_t> &bytes) {
  XAString result;
  char *block = result.NewBuffer(static_cast<int>(bytes.size()));
  if (block) std::memcpy(block, bytes.data(), bytes.size());
  return result;
}

// A refused table must be left empty. An accepted one decodes up to 64 symbols from the bits after
// it, and each must lie in the range the table states; running out of bits just ends the loop.
void FuzzReader(FuzzedDataProvider &input) {
  std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  LArchiveXString archive(ToXAString(bytes));
  LBitLArchive bits(&archive);
  LHuffTable table;
  if (!table.Read(bits)) {
    Check(table.IsEmpty());
    return;
  }
  for (int i = 0; i < 64 && !archive.IsError(); ++i) {
    int32_t symbol = 0;
    if (!table.DecodeSymbol(symbol, bits)) break;
    Check(symbol >= table.FirstSymbol() && symbol <= table.LastSymbol());
  }
}

void FuzzBuilder(FuzzedDataProvider &input) {
  // The bounds keep first + range - 1 within int32_t: at most 2^30 - 1 + 599.
  const int32_t first = input.ConsumeIntegralInRange<int32_t>(-(1 << 30), (1 << 30) - 1);
  const int32_t range = input.ConsumeIntegralInRange<int32_t>(1, 600);
  LHuffFrequencyTable counts;
  Check(counts.Init(first, first + range - 1));
  std::vector<int32_t> message;
  while (input.remaining_bytes() > 0 && message.size() < 2000) {
    const int32_t symbol = first + input.ConsumeIntegralInRange<int32_t>(0, range - 1);
    // With at most 2000 non-zero counts of up to 2^20, the sum stays at 2,097,152,000, just below
    // the int32_t limit.
    const int32_t n = input.ConsumeIntegralInRange<int32_t>(0, 1 << 20);
    Check(counts.Add(symbol, n));
    // A symbol added with count 0 need not get a code, so it stays out of the message.
    if (n > 0) message.push_back(symbol);
  }
  LHuffTable table;
  // Must also succeed when no symbol was counted; the message is then empty.
  Check(table.Build(counts));
  Check(table.PrepareEncoding());
  LArchiveXString out(0);
  {
    // This bit writer is gone before `out` is examined and its contents are read.
    LBitLArchive bits(&out);
    Check(table.Write(bits));
    for (int32_t s : message) Check(table.EncodeSymbol(s, bits));
  }
  Check(!out.IsError());
  LArchiveXString in(out.GetContents());
  LBitLArchive bits(&in);
  LHuffTable read;
  // The same bit reader goes on to the message, so the table must consume exactly the bits written
  // for it.
  Check(read.Read(bits));
  Check(read.Depth() == table.Depth());
  for (int32_t expected : message) {
    int32_t symbol = 0;
    Check(read.DecodeSymbol(symbol, bits));
    Check(symbol == expected);
  }
}

}  // namespace

// The last input byte decides: odd runs the builder, even the reader on the bytes before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool())
    FuzzBuilder(input);
  else
    FuzzReader(input);
  return 0;
}
