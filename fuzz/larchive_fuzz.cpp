// Runs the archive readers over arbitrary bytes: a script at the front of the input chooses the
// reads (values, counts, texts, blocks, skips, seeks, version pairs, error records), the rest is
// the data. Any crash, leak, overflow or undefined behaviour is a finding; so is a position outside
// the data of a string archive.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/cerror.h"
#include "system/larchive.h"
#include "system/larchivexstring.h"

namespace {

// A transport that cannot seek and reports no size, as a socket archive does.
class StreamArchive : public LArchiveBase {
 public:
  // The read buffer is handed over in the body, once buffer_ exists. The vector must not be
  // resized afterwards, as that could move the storage the base class was given.
  StreamArchive(const uint8_t *data, size_t size, int32_t bufferSize)
      : data_(data), size_(size), buffer_(static_cast<size_t>(bufferSize)) {
    SetReadBuffer(buffer_.data(), bufferSize);
  }
  // Delivers what is left, up to max, and sets an error if that is less than min; the bytes are
  // still copied and counted. With 5 left, min 8 and max 16, it copies 5, sets the error and
  // returns 5.
  int32_t UnbufferedReadRaw(void *destination, int32_t min, int32_t max) override {
    // A negative max would become a huge size_t in the cast below.
    if (max < 0) max = 0;
    size_t n = std::min(size_ - pos_, static_cast<size_t>(max));
    // With no content data_ may be null, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(destination, data_ + pos_, n);
    pos_ += n;
    if (static_cast<int32_t>(n) < min) GetError().SetError("Stream: End of data!", 0);
    return static_cast<int32_t>(n);
  }
  // Writes are dropped but reported as complete.
  int32_t UnbufferedWriteRaw(const void *, int32_t n) override { return n; }
  bool Close(bool) override { return !IsError(); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<uint8_t> buffer_;
};

// Aborts by itself, unlike assert, so the checks hold in a build with NDEBUG too.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Runs up to 64 steps and stops early when the script is used up. A read error does not end the
// loop, so later steps also exercise an archive that has already failed. `size` is the content
// length and matters only when `seekable` is set.
void RunScript(FuzzedDataProvider &script, LArchiveBase &archive, int32_t size, bool seekable) {
  XAString text;
  uint8_t block[64];
  int steps = script.ConsumeIntegralInRange<int>(1, 64);
  for (int i = 0; i < steps && script.remaining_bytes() > 0; ++i) {
    switch (script.ConsumeIntegralInRange<int>(0, 19)) {
      case 0:
        archive.ReadU8();
        break;
      case 1:
        archive.ReadU16();
        break;
      case 2:
        archive.ReadU32();
        break;
      case 3:
        archive.ReadU64();
        break;
      case 4:
        archive.ReadFloat();
        break;
      case 5:
        archive.ReadDouble();
        break;
      case 6:
        archive.ReadBool();
        break;
      case 7:
        archive.ReadCount();
        break;
      case 8:
        archive.ReadAString(
            text, script.ConsumeBool() ? kArchiveNoLengthLimit : script.ConsumeIntegral<int32_t>());
        Check(text.Length() >= 0);
        break;
      case 9: {
        // The size comes from the data itself, so it may be far larger than what is left.
        XAString s = archive.ReadStringOfSize(archive.ReadCount());
        Check(s.Length() >= 0);
        break;
      }
      case 10:
        archive.SkipCountedBlock();
        break;
      case 11: {
        // min is unrestricted and may be negative or above max; max stays within the block,
        // because the block may be the destination. A null destination is tried as well.
        int32_t min = script.ConsumeIntegral<int32_t>();
        int32_t max = script.ConsumeIntegralInRange<int32_t>(-1, sizeof block);
        int32_t got = archive.ReadCountMinMax(script.ConsumeBool() ? block : nullptr,
                                              archive.ReadCount(), min, max, script.ConsumeBool());
        Check(got <= static_cast<int32_t>(sizeof block));
        break;
      }
      case 12: {
        int32_t min = script.ConsumeIntegral<int32_t>();
        archive.Skip(min, script.ConsumeIntegral<int32_t>());
        break;
      }
      case 13: {
        // max is drawn first so that min can be kept at or below it; -1 lets a negative min
        // through.
        int32_t max = script.ConsumeIntegralInRange<int32_t>(0, sizeof block);
        int32_t got =
            archive.ReadBytes(block, script.ConsumeIntegralInRange<int32_t>(-1, max), max);
        Check(got >= 0 && got <= max);
        break;
      }
      case 14:
        archive.Seek(script.ConsumeIntegral<int32_t>());
        break;
      case 15:
        archive.SeekRel(script.ConsumeIntegral<int32_t>());
        break;
      case 16: {
        int32_t stored;
        int32_t own = script.ConsumeIntegral<int32_t>();
        int32_t oldest = script.ConsumeIntegral<int32_t>();
        // The script reads on whatever the answer: later steps must cope with a failed read.
        if (script.ConsumeBool())
          (void)archive.ReadVersionEx(own, oldest, stored);
        else
          (void)archive.ReadVersion2Ex(own, oldest, stored);
        break;
      }
      case 17: {
        // A fresh record each time, so nothing carries over from an earlier step. Its text is
        // fetched even when the read failed.
        CError e;
        e.Read(archive);
        (void)e.GetText();
        break;
      }
      case 18: {
        // The request may be negative or larger than the stream's whole buffer. Whatever comes
        // back must match the available count, and each of those bytes is touched through a
        // volatile so that the sanitizer checks that the cursor really covers them.
        int32_t n = archive.FillReadBuffer(script.ConsumeIntegralInRange<int32_t>(-1, 2048));
        Check(n == archive.GetReadAvailable());
        const uint8_t *cursor = archive.GetReadCursor();
        volatile uint8_t sink = 0;
        for (int32_t k = 0; k < n; ++k) sink = sink + cursor[k];
        break;
      }
      case 19:
        archive.DiscardReadBuffer();
        break;
    }
    // Checked after each step, whichever read it was and whether or not it failed.
    Check(archive.GetReadAvailable() >= 0);
    // The stream has no position to hold to the content size, so only the string archives are
    // checked. The end itself, p == size, is allowed.
    if (seekable) {
      int32_t p = archive.GetPosition();
      Check(p >= 0 && p <= size);
    }
  }
  (void)archive.GetErrorText();
}

}  // namespace

// FuzzedDataProvider takes integers from the end of the input and byte blocks from the front. The
// archive kind and script length therefore sit in the last bytes, the script comes first and the
// content lies between. The script gets a provider of its own, so its reads cannot eat into the
// content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider script(data, size);
  const int kind = script.ConsumeIntegralInRange<int>(0, 2);
  const size_t scriptSize = script.ConsumeIntegralInRange<size_t>(0, size);
  std::vector<uint8_t> scriptBytes = script.ConsumeBytes<uint8_t>(scriptSize);
  std::vector<uint8_t> content = script.ConsumeRemainingBytes<uint8_t>();
  FuzzedDataProvider steps(scriptBytes.data(), scriptBytes.size());
  // `content` must outlive the archives below, since the borrowed buffer and the stream both read
  // from its storage.
  const auto n = static_cast<int32_t>(content.size());

  switch (kind) {
    case 0: {  // a borrowed buffer, read in place
      LArchiveXString archive(content.data(), n, false);
      RunScript(steps, archive, n, true);
      break;
    }
    case 1: {  // a string (shared block)
      LArchiveXString archive(content.data(), n, true);
      RunScript(steps, archive, n, true);
      break;
    }
    default: {  // a stream with a small buffer
      // The buffer holds 16 to 79 bytes, so refills happen often: 100 bytes of content give 16 +
      // 36 = 52.
      StreamArchive archive(content.data(), content.size(), 16 + (n % 64));
      RunScript(steps, archive, n, false);
      break;
    }
  }
  return 0;
}
