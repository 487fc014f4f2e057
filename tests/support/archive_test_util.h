// Test support for archives: byte strings and a stream transport that is not seekable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "system/defines/xastring.h"
#include "system/larchive.h"
#include "tests/support/xastring_text.h"

namespace vztest {

inline std::string ByteString(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
// Bytes of a bit text ("00011 101"; blanks ignored), padded with zero bits to whole bytes.
inline std::string BitBytes(const std::string &bits) {
  std::string bytes;
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) bytes.push_back('\0');
    if (c == '1') bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return bytes;
}

// Hexadecimal digits of the bytes, for readable failures ("03 61 62").
inline std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// An archive over an input string and an output string that cannot seek and reports no size, like
// a socket archive; it counts the transport calls. A buffer size of 0 installs no buffer of that
// direction.
class StreamArchive : public LArchiveBase {
 public:
  explicit StreamArchive(std::string in = {}, int32_t readBufferSize = 64,
                         int32_t writeBufferSize = 64)
      : input(std::move(in)),
        readBuffer_(static_cast<size_t>(readBufferSize) + 1),
        writeBuffer_(static_cast<size_t>(writeBufferSize) + 1) {
    SetReadBuffer(readBuffer_.data(), readBufferSize);
    SetWriteBuffer(writeBuffer_.data(), writeBufferSize);
  }
  ~StreamArchive() override { FlushWriteBuffer(); }

  int32_t UnbufferedReadRaw(void *destination, int32_t min, int32_t max) override {
    ++reads;
    int32_t n = static_cast<int32_t>(
        std::min<size_t>(input.size() - inputPos, static_cast<size_t>(std::max(max, 0))));
    if (n > 0) std::memcpy(destination, input.data() + inputPos, static_cast<size_t>(n));
    inputPos += static_cast<size_t>(n);
    if (n < min) GetError().SetError("Stream: End of data!", 0);
    return n;
  }
  int32_t UnbufferedWriteRaw(const void *source, int32_t n) override {
    writes.push_back(n);
    output.append(static_cast<const char *>(source), static_cast<size_t>(n));
    return n;
  }
  bool Close(bool) override {
    FlushWriteBuffer();
    return !IsError();
  }
  int32_t SeekRel(int32_t delta) override {
    ++seeks;
    return LArchiveBase::SeekRel(delta);
  }

  std::string input;
  size_t inputPos = 0;
  std::string output;
  std::vector<int32_t> writes;  // sizes of the transport's write calls
  int reads = 0;
  int seeks = 0;

 private:
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;
};

}  // namespace vztest
