// Small AVI files made in the tests: RIFF chunks and uncompressed videos of a few frames in every
// layout a DIB frame may have (palette, 16, 24 and 32 bits, masks, rows either way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// An AVI of one uncompressed video stream of w x h pixels whose stream format is `strf` (a bitmap
// info header and what follows it) and whose frames are the given chunk data ("00db" chunks).
// Its headers declare `declared` frames (-1: the frames it holds); without `indexed` it has no
// index.
inline std::string AviOfFrames(int w, int h, const std::string &strf,
                               const std::vector<std::string> &frames, int declared = -1,
                               bool indexed = true) {
  const auto headerFrames = static_cast<uint32_t>(declared < 0 ? frames.size() : declared);
  const auto frameBytes = static_cast<uint32_t>(frames.empty() ? 0 : frames[0].size());
  std::string avih;
  for (uint32_t v : {100000u, 0u, 0u, 0x10u, headerFrames, 0u, 1u, 0u, static_cast<uint32_t>(w),
                     static_cast<uint32_t>(h), 0u, 0u, 0u, 0u})
    Put32(avih, v);
  std::string strh = "vids";
  strh += std::string(4, '\0');
  for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, headerFrames, frameBytes, 0xFFFFFFFFu, 0u})
    Put32(strh, v);
  for (unsigned v : {0u, 0u, static_cast<unsigned>(w), static_cast<unsigned>(h)}) Put16(strh, v);
  const std::string hdrl =
      List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", strf)));
  std::string movi;
  std::string idx1;
  for (const std::string &pixels : frames) {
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

// A bitmap info header of 40 bytes.
inline std::string BitmapInfoHeader(int w, int h, int bits, uint32_t compression,
                                    uint32_t imageBytes, uint32_t colours = 0) {
  std::string s;
  for (uint32_t v : {40u, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) Put32(s, v);
  Put16(s, 1);
  Put16(s, static_cast<unsigned>(bits));
  for (uint32_t v : {compression, imageBytes, 0u, 0u, colours, 0u}) Put32(s, v);
  return s;
}

// An uncompressed AVI of `frames` frames of w x h pixels at `bits` bits; frame k has the colour
// 0x10 * (k + 1) in red and a white bottom row. Its headers declare `declared` frames (-1: the
// frames it holds); without `indexed` it has no index.
inline std::string MakeAvi(int w, int h, int bits, int frames, int declared = -1,
                           bool indexed = true) {
  const int rowBytes = (w * bits / 8 + 3) / 4 * 4;
  std::vector<std::string> data;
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
    data.push_back(std::move(pixels));
  }
  const std::string strf = BitmapInfoHeader(w, h, bits, 0, static_cast<uint32_t>(rowBytes * h));
  return AviOfFrames(w, h, strf, data, declared, indexed);
}

// How the frames of an uncompressed video lie: 8 bits through a palette of 256 colours, or 16, 24
// or 32 bits, with masks (compression 3) or without (0), rows bottom-up or top-down (a negative
// height).
struct AviLayout {
  const char *name;
  int bits;
  uint32_t compression;
  uint32_t masks[3];  // red, green, blue (compression 3)
  bool topDown;
};

// The layouts an uncompressed AVI frame may have, each row order of each.
inline std::vector<AviLayout> AviLayouts() {
  std::vector<AviLayout> out;
  const AviLayout kinds[] = {
      {"pal8", 8, 0, {}, false},
      {"rgb555", 16, 0, {}, false},
      {"bitfields555", 16, 3, {0x7C00, 0x03E0, 0x001F}, false},
      {"bitfields565", 16, 3, {0xF800, 0x07E0, 0x001F}, false},
      {"bgr24", 24, 0, {}, false},
      {"bgr32", 32, 0, {}, false},
      {"bitfields32", 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}, false},
  };
  for (const AviLayout &k : kinds) {
    for (const bool topDown : {false, true}) {
      AviLayout l = k;
      l.topDown = topDown;
      out.push_back(l);
    }
  }
  return out;
}

// The colour (0xRRGGBB) of pixel x, y (y counted from the top) of frame k in the layout: one the
// layout holds exactly (16 bits: each colour all or nothing), different from frame to frame and
// from row to row and column to column, so that a frame upside down, shifted or of another frame
// shows.
inline uint32_t AviPixel(const AviLayout &l, int x, int y, int k) {
  uint32_t v = static_cast<uint32_t>(x * 73856093 ^ y * 19349663 ^ (k + 1) * 83492791);
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  if (l.bits == 8) {
    // Through the palette below.
    const uint32_t i = v & 255;
    return (i << 16) | ((255 - i) << 8) | ((i * 37) & 255);
  }
  if (l.bits == 16) {
    return ((v & 1) ? 0xFF0000u : 0) | ((v & 2) ? 0x00FF00u : 0) | ((v & 4) ? 0x0000FFu : 0);
  }
  return v & 0xFFFFFF;
}

// The video of `frames` frames of w x h pixels in the layout, each pixel AviPixel.
inline std::string MakeLayoutAvi(const AviLayout &l, int w, int h, int frames, int declared = -1,
                                 bool indexed = true) {
  const int rowBytes = (w * l.bits / 8 + 3) / 4 * 4;
  const auto imageBytes = static_cast<uint32_t>(rowBytes * h);
  std::string strf = BitmapInfoHeader(w, l.topDown ? -h : h, l.bits, l.compression, imageBytes,
                                      l.bits == 8 ? 256 : 0);
  if (l.compression == 3) {
    for (uint32_t m : l.masks) Put32(strf, m);
  }
  if (l.bits == 8) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t rgb = (i << 16) | ((255 - i) << 8) | ((i * 37) & 255);
      Put32(strf, rgb);  // blue, green, red, 0
    }
  }
  // A 16-bit field of a colour: the mask's width of its top bits.
  const auto field = [](uint32_t value, uint32_t mask) {
    int shift = 0, width = 0;
    while (mask && !((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + width)) & 1) ++width;
    return (value >> (8 - width)) << shift;
  };
  const uint32_t masks555[3] = {0x7C00, 0x03E0, 0x001F};
  const uint32_t *masks = l.compression == 3 ? l.masks : masks555;
  std::vector<std::string> data;
  for (int k = 0; k < frames; ++k) {
    std::string pixels(imageBytes, '\0');
    for (int y = 0; y < h; ++y) {
      const int row = l.topDown ? y : h - 1 - y;
      for (int x = 0; x < w; ++x) {
        const uint32_t c = AviPixel(l, x, y, k);
        const uint32_t r = c >> 16, g = (c >> 8) & 255, b = c & 255;
        char *p = &pixels[static_cast<size_t>(row * rowBytes + x * l.bits / 8)];
        if (l.bits == 8) {
          p[0] = static_cast<char>(r);  // the palette's index is the red
        } else if (l.bits == 16) {
          const uint32_t word = field(r, masks[0]) | field(g, masks[1]) | field(b, masks[2]);
          p[0] = static_cast<char>(word);
          p[1] = static_cast<char>(word >> 8);
        } else {
          p[0] = static_cast<char>(b);
          p[1] = static_cast<char>(g);
          p[2] = static_cast<char>(r);
        }
      }
    }
    data.push_back(std::move(pixels));
  }
  return AviOfFrames(w, h, strf, data, declared, indexed);
}

}  // namespace vztest
