// Small metafiles made in the tests: an enhanced metafile of one polyline over a frame of its own,
// a placeable Windows metafile of the records given, and builders of both record by record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "picture/import/wmftoemf.h"

namespace vztest {

inline void PutLittle(std::string &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The bits of a float, as metafile records hold them.
inline uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// A point as a POLYLINE16 record holds it: x in the low 16 bits, y in the high ones.
inline uint32_t Point16(int x, int y) {
  return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) & 0xFFFF) << 16;
}

// An enhanced metafile whose header frames 0..1000 (10 x 10 mm at a pixel of 0.01 mm): the
// records given (type, words), the white stock pen, then the polyline as a POLYLINE16.
inline std::string EmfPolyline(
    const std::vector<std::pair<int, int>> &line,
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &records = {}) {
  std::string e;
  const auto record = [&e](uint32_t type, const std::vector<uint32_t> &words) {
    PutLittle(e, type, 4);
    PutLittle(e, static_cast<uint32_t>(8 + 4 * words.size()), 4);
    for (uint32_t w : words) PutLittle(e, w, 4);
  };
  record(1, {0, 0, 1000, 1000, 0, 0,    1000, 1000, 0x464D4520, 0x10000, 0,
             0, 0, 0,    0,    0, 1000, 1000, 10,   10,         0});
  for (const auto &[type, words] : records) record(type, words);
  record(37, {0x80000006});  // the white stock pen
  std::vector<uint32_t> poly = {0, 0, 0, 0, static_cast<uint32_t>(line.size())};
  for (const auto &[x, y] : line) poly.push_back(Point16(x, y));
  record(87, poly);
  record(14, {0, 16, 20});
  const uint32_t size = static_cast<uint32_t>(e.size());
  std::memcpy(e.data() + 48, &size, 4);
  return e;
}

// A placeable Windows metafile (box 0, 0, 1000, 1000 at 1000 units an inch) of the records given
// (function, parameters), ended.
inline std::string PlaceableWmf(
    const std::vector<std::pair<uint16_t, std::vector<int16_t>>> &records) {
  std::string w;
  PutLittle(w, 0x9AC6CDD7, 4);
  for (int v : {0, 0, 0, 1000, 1000, 1000}) PutLittle(w, static_cast<uint16_t>(v), 2);
  PutLittle(w, 0, 4);
  PutLittle(w, 0, 2);
  for (int v : {1, 9, 0x300}) PutLittle(w, static_cast<uint16_t>(v), 2);
  PutLittle(w, 0, 4), PutLittle(w, 0, 2), PutLittle(w, 0, 4), PutLittle(w, 0, 2);
  const auto record = [&w](uint16_t function, const std::vector<int16_t> &params) {
    PutLittle(w, static_cast<uint32_t>(3 + params.size()), 4);
    PutLittle(w, function, 2);
    for (int16_t p : params) PutLittle(w, static_cast<uint16_t>(p), 2);
  };
  for (const auto &[function, params] : records) record(function, params);
  record(0, {});
  return w;
}

// The records that make a red pen and select it.
inline std::vector<std::pair<uint16_t, std::vector<int16_t>>> WmfRedPen() {
  return {{0x02FA, {0, 1, 0, 0x00FF, 0}},  // CREATEPENINDIRECT: red
          {0x012D, {0}}};                  // SELECTOBJECT
}

// An enhanced metafile built record by record.
struct Emf {
  std::string bytes;
  void Rec(uint32_t type, std::vector<uint32_t> words) {
    Put(type);
    Put(static_cast<uint32_t>(8 + 4 * words.size()));
    for (uint32_t w : words) Put(w);
  }
  void Put(uint32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
  void Header(int32_t r, int32_t b) {
    Rec(1, {0, 0, 0, 0, 0, 0,    uint32_t(r), uint32_t(b), 0x464D4520, 0x10000, 0,
            0, 0, 0, 0, 0, 1000, 1000,        10,          10,         0});
  }
  // The metafile with its end-of-file record.
  XAString Get() const {
    const std::string whole =
        bytes + std::string("\x0e\0\0\0\x14\0\0\0\0\0\0\0\x10\0\0\0\x14\0\0\0", 20);
    return BytesAsString(whole.data(), static_cast<int>(whole.size()));
  }
};

// A Windows metafile built record by record (parameters as 16-bit words), placeable over the box
// 0, 0, 1000, bottom at 1000 units per inch when asked.
struct Wmf {
  std::string bytes;
  void Put16(uint16_t v) { bytes.append(reinterpret_cast<const char *>(&v), 2); }
  void Put32(uint32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
  explicit Wmf(bool placeable, uint16_t bottom = 500) {
    if (placeable) {
      Put32(0x9AC6CDD7), Put16(0), Put16(0), Put16(0), Put16(1000), Put16(bottom), Put16(1000);
      Put32(0), Put16(0);
    }
    Put16(1), Put16(9), Put16(0x300), Put32(0), Put16(0), Put32(0), Put16(0);
  }
  void Rec(uint16_t function, std::vector<int16_t> params) {
    Put32(static_cast<uint32_t>(3 + params.size()));
    Put16(function);
    for (int16_t p : params) Put16(static_cast<uint16_t>(p));
  }
  XAString Get() {
    std::string done = bytes;
    done.append("\x03\0\0\0\0\0", 6);
    return BytesAsString(done.data(), static_cast<int>(done.size()));
  }
};

}  // namespace vztest
