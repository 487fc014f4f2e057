// Small metafiles made in the tests: an enhanced metafile of one polyline over a frame of its own,
// and a placeable Windows metafile of the records given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace vztest
