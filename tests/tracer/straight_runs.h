// Test support: the straight lit runs of a traced bitmap measured against the bitmap itself.
//
// A trace draws the boundaries and strokes the bitmap shows. Two kinds of lit line have nothing
// under them and are counted here:
//  - a straight run longer than 8 % of the picture's larger side that lies mostly (over half of
//    its length) farther than 3 px (at 1000 px) from an edge of the source, an edge being a
//    colour jump above 48 between pixels one or two apart (an anti-aliased edge spreads its jump
//    over two; alpha counted as a fourth channel, the colours premultiplied by it);
//  - a lit run that follows an image border where the picture has nothing (over 2 % of the
//    larger side within 2 px, at 1000 px, of a border whose pixels there are transparent or the
//    page's, over such pixels).
// The page is what lies beyond the picture's frame: transparency where a border pixel is
// transparent; else the colour of at least two thirds of the border's pixels (within a jump of
// 48), where there is one. The frame counts as an edge only where the picture changes across it:
// where its pixels show something other than the page (a shape the frame cuts is outlined along
// it); a border that is no page (a photograph's) is an edge all along. A straight run that is the
// centre line of a stroke (edges on both sides within the depth the tracer thins rather than
// outlines) lies on what the picture has.
// The picture is traced as the engine traces it (the readers' tracing road, default parameters),
// and its points are taken back to source pixels through the trace's frame.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/bitmap/bmpcodec.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "picture/readers/gifreader.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/pngreader.h"
#include "picture/readers/tiffreader.h"
#include "tracer/tracebitmap.h"

namespace straight_runs {

// A bitmap's pixels with their alpha (255 where the file has none): blue, green, red, alpha.
struct Source {
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
  int Alpha(int x, int y) const { return bgra[4 * (size_t(y) * w + x) + 3]; }
};

// The file name's extension in lower case, with its dot.
inline std::string Extension(const std::string &path) {
  const size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The file read by the project's reader of its format, as the tracer gets it (tracing: PNG on
// contrasting paper) or with its alpha kept (PNG only: the other readers lay it on paper).
inline LHMemPtr ReadBitmap(const std::string &path, bool forTracing) {
  LHMemPtr bitmap;
  const std::string ext = Extension(path);
  CError read;
  if (ext == ".png") {
    read = LPngReader(!forTracing, forTracing).ReadFile(bitmap, path.c_str());
  } else if (ext == ".gif") {
    read = LIPictureReader().ReadFile(bitmap, path.c_str(), -1, -1, kTraceMaxPicture,
                                      kTraceMaxPicture);
  } else if (ext == ".tif" || ext == ".tiff") {
    read = LTiffReader().ReadFile(bitmap, path.c_str());
  } else if (ext == ".bmp") {
    read = LoadBmpFile(bitmap, path.c_str());
  } else {
    read = LJPegReader().ReadFile(bitmap, path.c_str(), kTraceMaxPicture, kTraceMaxPicture);
  }
  if (read.IsError()) return LHMemPtr();
  return bitmap;
}

// The pixels of the file with their alpha. Only the PNG reader keeps alpha: a GIF, TIFF or BMP
// is measured against the PNG beside it named as the file up to its first dot (the same pixels:
// "globe.png" for "globe.gif" and "globe.rgba8-strips.tif"), and without one against its pixels
// as read, opaque.
inline bool ReadSource(const std::string &path, Source &out) {
  std::string from = path;
  if (const std::string ext = Extension(path);
      ext == ".gif" || ext == ".tif" || ext == ".tiff" || ext == ".bmp") {
    const size_t slash = path.rfind('/'), start = slash == std::string::npos ? 0 : slash + 1;
    const std::string png = path.substr(0, path.find('.', start)) + ".png";
    if (std::FILE *f = std::fopen(png.c_str(), "rb")) {
      std::fclose(f);
      from = png;
    }
  }
  LHMemPtr bitmap = ReadBitmap(from, false);
  if (bitmap.IsNone()) return false;
  if ((bitmap.As<LHBitmap>()->format & 7) != kBitmapRgb32)
    bitmap = bitmap.As<LHBitmap>()->ToRgb32();
  if (bitmap.IsNone()) return false;
  const auto *b = bitmap.As<LHBitmap>();
  const bool alpha = Extension(from) == ".png" && (b->format & kBitmapAlpha) != 0;
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  const auto *bytes = pixels.As<const uint8_t>();
  out.w = b->width;
  out.h = b->height;
  out.bgra.resize(size_t(4) * out.w * out.h);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const uint8_t *p = bytes + size_t{2} * b->stride * y + 4 * x;
      uint8_t *q = &out.bgra[4 * (size_t(y) * out.w + x)];
      q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = alpha ? p[3] : 255;
    }
  return true;
}

// The picture the engine imports from the file (before processing).
inline bool TraceFile(const std::string &path, LPic &pic, LTraceBoxes &boxes) {
  const LHMemPtr bitmap = ReadBitmap(path, true);
  if (bitmap.IsNone()) return false;
  LCvtCtx ctx;
  std::unique_ptr<LTraceBitmap> t = LTraceBitmap::Make();
  if (!t || !t->LoadBitmap(ctx, bitmap, nullptr)) return false;
  return TraceBitmapInto(ctx, *t, nullptr, pic, boxes);
}

struct Run {
  double x0, y0, x1, y1;  // source pixels (pixel centres at whole numbers)
  double length;
};

struct Faults {
  std::vector<Run> straight;  // straight runs with no edge under them
  std::vector<Run> border;    // runs along a border where the picture has nothing
  std::vector<Run> lines;     // every straight run over 2 % of the larger side
  int paths = 0;
};

inline Faults Measure(const Source &s, const LPic &pic, const LTraceBoxes &boxes) {
  Faults faults;
  const int w = s.w, h = s.h, m = std::max(w, h);
  const double scale = m / 1000.0;
  const double near = std::max(1.5, 3 * scale);      // an edge this close lies under a line
  const double straight = std::max(1.0, 1 * scale);  // a run's points this close to its chord
  const double longRun = 0.08 * m;
  // The tracer outlines ink deeper than max(8, m * 10 / 1024) pixels and thins the rest.
  const double strokeDepth = std::max(8, m * 10 / 1024) + 1;
  const double borderBand = std::max(1.5, 2 * scale), borderRun = 0.02 * m;

  // Edge pixels: a jump above 48 in any channel (premultiplied colours, alpha) to a neighbour.
  std::vector<uint8_t> edge(size_t(w) * h, 0);
  auto channel = [&](int x, int y, int k) {
    const uint8_t *p = &s.bgra[4 * (size_t(y) * w + x)];
    return k == 3 ? p[3] : p[k] * p[3] / 255;
  };
  auto jump = [&](int x0, int y0, int x1, int y1) {
    for (int k = 0; k < 4; ++k)
      if (std::abs(channel(x0, y0, k) - channel(x1, y1, k)) > 48) return true;
    return false;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int d = 1; d <= 2; ++d) {
        if (x + d < w && jump(x, y, x + d, y))
          for (int k = 0; k <= d; ++k) edge[size_t(y) * w + x + k] = 1;
        if (y + d < h && jump(x, y, x, y + d))
          for (int k = 0; k <= d; ++k) edge[size_t(y + k) * w + x] = 1;
      }

  // The page beyond the frame.
  std::vector<std::pair<int, int>> ring;  // the border's pixels
  for (int x = 0; x < w; ++x) {
    ring.emplace_back(x, 0);
    if (h > 1) ring.emplace_back(x, h - 1);
  }
  for (int y = 1; y < h - 1; ++y) {
    ring.emplace_back(0, y);
    if (w > 1) ring.emplace_back(w - 1, y);
  }
  bool transparentBorder = false;
  for (const auto &[x, y] : ring) transparentBorder = transparentBorder || s.Alpha(x, y) == 0;
  // The opaque page: the border pixel that most border pixels are close to, if two thirds are.
  int pageX = -1, pageY = -1;
  if (!transparentBorder) {
    // Candidates: the border's distinct colours, most frequent first (a few suffice).
    std::vector<std::pair<uint32_t, int>> colours;
    for (const auto &[x, y] : ring) {
      const uint8_t *p = &s.bgra[4 * (size_t(y) * w + x)];
      const uint32_t c = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
      auto it =
          std::find_if(colours.begin(), colours.end(), [c](const auto &e) { return e.first == c; });
      if (it == colours.end()) {
        if (colours.size() < 64) colours.emplace_back(c, 1);
      } else {
        ++it->second;
      }
    }
    std::sort(colours.begin(), colours.end(),
              [](const auto &a, const auto &b) { return a.second > b.second; });
    for (size_t i = 0; i < std::min<size_t>(colours.size(), 4) && pageX < 0; ++i)
      for (const auto &[x, y] : ring) {
        const uint8_t *p = &s.bgra[4 * (size_t(y) * w + x)];
        if ((uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) != colours[i].first)
          continue;
        size_t close = 0;
        for (const auto &[x1, y1] : ring) close += !jump(x, y, x1, y1);
        if (3 * close >= 2 * ring.size()) pageX = x, pageY = y;
        break;
      }
  }
  // Whether the picture has nothing at border pixel (x, y): it is transparent, or the page.
  auto blank = [&](int x, int y) {
    return s.Alpha(x, y) == 0 || (pageX >= 0 && !jump(x, y, pageX, pageY));
  };
  auto nearEdge = [&](double u, double v) {
    // The frame where the picture shows something other than the page ends what it shows: a
    // shape it cuts is outlined along it.
    const int bx = std::clamp(static_cast<int>(std::lround(u)), 0, w - 1);
    const int by = std::clamp(static_cast<int>(std::lround(v)), 0, h - 1);
    if ((u < near && !blank(0, by)) || (u > w - 1 - near && !blank(w - 1, by)) ||
        (v < near && !blank(bx, 0)) || (v > h - 1 - near && !blank(bx, h - 1)))
      return true;
    const int r = static_cast<int>(std::ceil(near));
    const int cx = static_cast<int>(std::lround(u)), cy = static_cast<int>(std::lround(v));
    for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
      for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x)
        if (edge[size_t(y) * w + x] && std::hypot(x - u, y - v) <= near) return true;
    return false;
  };

  // Picture points to source pixels: the frame spans the plane from 0.5 to size + 0.5, the
  // source's pixel c lies at c + 1 of the plane, and the picture's y runs up.
  const double *f = boxes.frameBox;
  auto toSource = [&](const LPicPoint &p, double &u, double &v) {
    u = -0.5 + (p.x - f[0]) / (f[1] - f[0]) * w;
    v = h - 0.5 - (p.y - f[2]) / (f[3] - f[2]) * h;
  };

  std::vector<std::vector<std::pair<double, double>>> paths(1);
  for (int i = 0; i < pic.pointCount; ++i) {
    double u, v;
    toSource(pic.pointData[i], u, v);
    paths.back().emplace_back(u, v);
    if (pic.pointData[i].blank && i + 1 < pic.pointCount) paths.emplace_back();
  }
  for (const auto &path : paths) {
    if (path.size() < 2) continue;
    ++faults.paths;
    // Straight runs, greedily from each run's first point as far as every point between stays
    // near the chord.
    size_t i = 0;
    while (i + 1 < path.size()) {
      size_t j = i + 1;
      while (j + 1 < path.size()) {
        const auto [ax, ay] = path[i];
        const auto [bx, by] = path[j + 1];
        const double len = std::hypot(bx - ax, by - ay);
        bool ok = len > 0;
        for (size_t k = i + 1; k <= j && ok; ++k) {
          const double d =
              std::fabs((bx - ax) * (path[k].second - ay) - (by - ay) * (path[k].first - ax)) / len;
          const double t =
              ((path[k].first - ax) * (bx - ax) + (path[k].second - ay) * (by - ay)) / (len * len);
          ok = d <= straight && t > 0 && t < 1;
        }
        if (!ok) break;
        ++j;
      }
      const auto [ax, ay] = path[i];
      const auto [bx, by] = path[j];
      const double len = std::hypot(bx - ax, by - ay);
      if (len > longRun) {
        int far = 0, all = 0;
        // The centre line of a stroke lies half the stroke's width from its edges: a point
        // with an edge on either side within the depth the tracer thins (rather than outlines)
        // lies on a stroke.
        const double nx = -(by - ay) / len, ny = (bx - ax) / len;
        auto edgeAlong = [&](double u, double v, double sign) {
          for (double d = 1; d <= strokeDepth; d += 1)
            if (nearEdge(u + sign * d * nx, v + sign * d * ny)) return true;
          return false;
        };
        for (double t = 0; t <= len; t += 0.5, ++all) {
          const double u = ax + (bx - ax) * t / len, v = ay + (by - ay) * t / len;
          far += !nearEdge(u, v) && !(edgeAlong(u, v, 1) && edgeAlong(u, v, -1));
        }
        if (2 * far > all) faults.straight.push_back({ax, ay, bx, by, len});
      }
      if (len > borderRun) faults.lines.push_back({ax, ay, bx, by, len});
      i = j;
    }
    // Stretches along a border where the picture has nothing.
    int side = -1;
    double run = 0, sx = 0, sy = 0;
    bool counted = false;
    // A side of the picture whose border has nothing there, when (u, v) lies near it over a pixel
    // that has nothing either (a line over a shape's edge one pixel in is the shape's); else -1.
    auto sideOf = [&](double u, double v) {
      const int x = std::clamp(static_cast<int>(std::lround(u)), 0, w - 1);
      const int y = std::clamp(static_cast<int>(std::lround(v)), 0, h - 1);
      if (!blank(x, y)) return -1;
      if (u < borderBand && blank(0, y)) return 0;
      if (u > w - 1 - borderBand && blank(w - 1, y)) return 1;
      if (v < borderBand && blank(x, 0)) return 2;
      if (v > h - 1 - borderBand && blank(x, h - 1)) return 3;
      return -1;
    };
    for (size_t k = 0; k + 1 < path.size(); ++k) {
      const auto [ax, ay] = path[k];
      const auto [bx, by] = path[k + 1];
      const double len = std::hypot(bx - ax, by - ay);
      const int steps = std::max(1, static_cast<int>(len / 0.5));
      for (int q = 0; q < steps; ++q) {
        const double u = ax + (bx - ax) * q / steps, v = ay + (by - ay) * q / steps;
        const int now = sideOf(u, v);
        if (now != side || now < 0) {
          side = now, run = 0, sx = u, sy = v, counted = false;
          continue;
        }
        run += len / steps;
        if (run > borderRun && !counted) {
          faults.border.push_back({sx, sy, u, v, run});
          counted = true;
        } else if (counted) {
          faults.border.back().x1 = u, faults.border.back().y1 = v,
          faults.border.back().length = run;
        }
      }
    }
  }
  return faults;
}

}  // namespace straight_runs
