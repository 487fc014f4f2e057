// Small AVI files made in the tests: RIFF chunks and an uncompressed video of a few frames.
#pragma once

#include <cstdint>
#include <string>

namespace vztest {

inline void Put16(std::string &s, unsigned v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string &s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline std::string Chunk(const std::string &id, const std::string &data) {
  std::string s = id;
  Put32(s, static_cast<uint32_t>(data.size()));
  s += data;
  if (data.size() & 1) s.push_back('\0');
  return s;
}
inline std::string List(const std::string &type, const std::string &data) {
  return Chunk("LIST", type + data);
}

// An uncompressed AVI of `frames` frames of w x h pixels at `bits` bits; frame k has the colour
// 0x10 * (k + 1) in red and a white bottom row. Its headers declare `declared` frames (-1: the
// frames it holds); without `indexed` it has no index.
inline std::string MakeAvi(int w, int h, int bits, int frames, int declared = -1,
                           bool indexed = true) {
  const uint32_t headerFrames = static_cast<uint32_t>(declared < 0 ? frames : declared);
  const int rowBytes = (w * bits / 8 + 3) / 4 * 4;
  std::string avih;
  for (uint32_t v : {100000u, 0u, 0u, 0x10u, headerFrames, 0u, 1u, 0u, static_cast<uint32_t>(w),
                     static_cast<uint32_t>(h), 0u, 0u, 0u, 0u})
    Put32(avih, v);
  std::string strh = "vids";
  strh += std::string(4, '\0');
  for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, headerFrames, static_cast<uint32_t>(rowBytes * h),
                     0xFFFFFFFFu, 0u})
    Put32(strh, v);
  Put16(strh, 0);
  Put16(strh, 0);
  Put16(strh, static_cast<unsigned>(w));
  Put16(strh, static_cast<unsigned>(h));
  std::string strf;
  for (uint32_t v : {40u, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) Put32(strf, v);
  Put16(strf, 1);
  Put16(strf, static_cast<unsigned>(bits));
  for (uint32_t v : {0u, static_cast<uint32_t>(rowBytes * h), 0u, 0u, 0u, 0u}) Put32(strf, v);
  const std::string hdrl =
      List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", strf)));
  std::string movi;
  std::string idx1;
  for (int k = 0; k < frames; ++k) {
    std::string pixels(static_cast<size_t>(rowBytes * h), '\0');
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        char *p = &pixels[static_cast<size_t>(y * rowBytes + x * bits / 8)];
        const bool bottom = y == 0;  // rows are stored bottom-up
        p[0] = static_cast<char>(bottom ? 255 : 0);
        p[1] = static_cast<char>(bottom ? 255 : 0);
        p[2] = static_cast<char>(bottom ? 255 : 0x10 * (k + 1));
      }
    }
    Put32(idx1, 0x62643030);  // "00db"
    Put32(idx1, 0x10);
    Put32(idx1, static_cast<uint32_t>(4 + movi.size()));
    Put32(idx1, static_cast<uint32_t>(pixels.size()));
    movi += Chunk("00db", pixels);
  }
  const std::string body =
      "AVI " + hdrl + List("movi", movi) + (indexed ? Chunk("idx1", idx1) : std::string());
  return Chunk("RIFF", body);
}

}  // namespace vztest
