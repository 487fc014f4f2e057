// Test support for tagged parameter records (conversion and super preview parameters).
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"
#include "system/larchivexstring.h"

namespace vztest {

// Builds parameter records entry by entry, also hostile ones: count type code, u32 tag, value.
class RecordBuilder {
 public:
  // The version pair of the conversion parameter record by default.
  explicit RecordBuilder(int32_t version = 2, int32_t oldest = 1) : out_(4096) {
    out_.WriteVersion(version, oldest);
  }
  RecordBuilder &Bool(uint32_t tag, uint8_t byte) {
    out_.WriteCount(1);
    out_.WriteU32(tag);
    out_.WriteU8(byte);
    return *this;
  }
  RecordBuilder &Int(uint32_t tag, int32_t v) {
    out_.WriteCount(2);
    out_.WriteU32(tag);
    out_.WriteU32(static_cast<uint32_t>(v));
    return *this;
  }
  RecordBuilder &Double(uint32_t tag, double v) {
    out_.WriteCount(3);
    out_.WriteU32(tag);
    out_.WriteDouble(v);
    return *this;
  }
  RecordBuilder &Text(uint32_t tag, const char *text) {
    out_.WriteCount(4);
    out_.WriteU32(tag);
    out_.WriteCString(text);
    return *this;
  }
  RecordBuilder &Raw(int32_t count) {
    out_.WriteCount(count);
    return *this;
  }
  RecordBuilder &Tag(uint32_t tag) {
    out_.WriteU32(tag);
    return *this;
  }
  XAString End(bool trailer = true) {
    out_.WriteCount(0);
    if (trailer)
      for (int k = 0; k < 4; ++k) out_.WriteU32(0);
    return out_.GetContents();
  }
  XAString Unfinished() { return out_.GetContents(); }

 private:
  LArchiveXString out_;
};

}  // namespace vztest
