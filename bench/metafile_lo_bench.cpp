// Our metafile reader against an independent renderer's picture of the same file: the lines the
// import draws (the imported picture, before processing) laid over the ink of a PNG that
// LibreOffice rendered (bench/metafile_lo_bench.sh makes them).
//
//   vz_metafile_lo_bench FILE.wmf|FILE.emf RENDER.png
//
// prints one line: "recall precision note". The render places the drawing somewhere on its page
// at a scale of its own, so our lines are laid over its ink by the affine map (scale and shift per
// axis) that fits them best, searched from the map of our lines' box onto the ink's box.
// Precision: the share of our lines (sampled every pixel) within kNear of ink; recall: the share
// of the ink's edge pixels within kNear of our lines. Both on the render cut to its ink's box and
// scaled to at most kWork pixels a side; kNear is 1% of that side.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "tools/dspsim/loopback.h"

namespace {

constexpr int kWork = 800;
constexpr double kNearShare = 0.01;
constexpr int kMaxSamples = 6000;
// Grey levels from this one up are the page's white: no ink.
constexpr int kWhite = 224;

struct Pt {
  double x, y;
};
struct Move {
  Pt a, b;
};

struct Ctx : LCvtCtx {
  Ctx() {
    (void)dspsim::UseLoopbackNetwork();  // nothing leaves the loopback network
    o_dsp_addr_or_name = "127.0.0.109";
  }
};

// The lit moves of the imported picture; error text when the import failed.
std::vector<Move> ImportMoves(const std::string &path, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  XAString data = BytesAsString(bytes.data(), static_cast<int>(bytes.size()));
  if (!IsEmfData(data)) {
    XAString why("not read");
    data = WmfToEmf(data, &why);
    if (data.IsEmpty()) {
      error = why.Text();
      return {};
    }
  }
  Ctx ctx;
  LDxfParser e(&ctx, nullptr);
  ctx.error.Clear();
  ctx.o_auto_maximize = false;
  (void)e.ImportMetafile(path.c_str(), data);
  if (ctx.error.IsError()) {
    error = ctx.error.GetErrorText().Text();
    return {};
  }
  std::vector<Move> moves;
  for (int i = 0; i + 1 < e.pic.pointCount; ++i) {
    const LPicPoint &a = e.pic.pointData[i], &b = e.pic.pointData[i + 1];
    // A white line on the render's white page shows no ink: it is left out on both sides.
    const int grey = (306 * a.color.r + 601 * a.color.g + 117 * a.color.b) >> 10;
    if (!a.blank && grey < kWhite) moves.push_back({{a.x, -a.y}, {b.x, -b.y}});  // y downwards
  }
  return moves;
}

struct Grid {
  int w = 0, h = 0;
  std::vector<float> v;
  float &At(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
  float Get(double x, double y) const {
    const int ix = int(std::lround(x)), iy = int(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= w || iy >= h) return 1e9f;
    return v[size_t(iy) * size_t(w) + size_t(ix)];
  }
};

// Chamfer distances (3-4, in pixels) to the cells that are 0.
void Distances(Grid &g) {
  const float a = 1.0f, d = 1.4142f;
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) {
      float &c = g.At(x, y);
      if (x > 0) c = std::min(c, g.At(x - 1, y) + a);
      if (y > 0) c = std::min(c, g.At(x, y - 1) + a);
      if (x > 0 && y > 0) c = std::min(c, g.At(x - 1, y - 1) + d);
      if (x + 1 < g.w && y > 0) c = std::min(c, g.At(x + 1, y - 1) + d);
    }
  }
  for (int y = g.h - 1; y >= 0; --y) {
    for (int x = g.w - 1; x >= 0; --x) {
      float &c = g.At(x, y);
      if (x + 1 < g.w) c = std::min(c, g.At(x + 1, y) + a);
      if (y + 1 < g.h) c = std::min(c, g.At(x, y + 1) + a);
      if (x + 1 < g.w && y + 1 < g.h) c = std::min(c, g.At(x + 1, y + 1) + d);
      if (x > 0 && y + 1 < g.h) c = std::min(c, g.At(x - 1, y + 1) + d);
    }
  }
}

bool ReadInk(const char *path, int &w, int &h, std::vector<uint8_t> &ink) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
  w = int(image.width), h = int(image.height);
  ink.assign(size_t(w) * size_t(h), 0);
  for (size_t i = 0; i < ink.size(); ++i) {
    const uint8_t *p = &rgba[4 * i];
    const int grey = (306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10;
    ink[i] = p[3] > 128 && grey < kWhite;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s METAFILE RENDER.png\n", argv[0]);
    return 2;
  }
  std::string error;
  const std::vector<Move> moves = ImportMoves(argv[1], error);
  if (!error.empty()) {
    std::printf("- - not read: %s\n", error.c_str());
    return 0;
  }
  int W = 0, H = 0;
  std::vector<uint8_t> full;
  if (!ReadInk(argv[2], W, H, full)) {
    std::printf("- - no render\n");
    return 0;
  }
  // The ink's box, and the render cut to it and scaled down to kWork.
  int x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (full[size_t(y) * size_t(W) + size_t(x)]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0 || moves.empty()) {
    std::printf("%s %s %s\n", x1 < 0 ? "-" : "0.000", "-", x1 < 0 ? "no ink" : "no line drawn");
    return 0;
  }
  const int margin = std::max(x1 - x0, y1 - y0) / 20 + 2;
  x0 = std::max(0, x0 - margin), y0 = std::max(0, y0 - margin);
  x1 = std::min(W - 1, x1 + margin), y1 = std::min(H - 1, y1 + margin);
  const double shrink = std::max(1.0, double(std::max(x1 - x0, y1 - y0) + 1) / kWork);
  Grid ink;
  ink.w = int((x1 - x0 + 1) / shrink) + 1, ink.h = int((y1 - y0 + 1) / shrink) + 1;
  ink.v.assign(size_t(ink.w) * size_t(ink.h), 1e9f);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (full[size_t(y) * size_t(W) + size_t(x)])
        ink.At(int((x - x0) / shrink), int((y - y0) / shrink)) = 0;
    }
  }
  // Edge pixels of the ink, sampled evenly.
  std::vector<Pt> edges;
  for (int y = 0; y < ink.h; ++y) {
    for (int x = 0; x < ink.w; ++x) {
      if (ink.At(x, y) != 0) continue;
      const bool edge = x == 0 || y == 0 || x + 1 == ink.w || y + 1 == ink.h ||
                        ink.At(x - 1, y) != 0 || ink.At(x + 1, y) != 0 || ink.At(x, y - 1) != 0 ||
                        ink.At(x, y + 1) != 0;
      if (edge) edges.push_back({double(x), double(y)});
    }
  }
  if (edges.size() > size_t(kMaxSamples)) {
    std::vector<Pt> even;
    for (size_t i = 0; i < kMaxSamples; ++i) even.push_back(edges[i * edges.size() / kMaxSamples]);
    edges.swap(even);
  }
  Distances(ink);
  const double near = kNearShare * std::max(ink.w, ink.h);
  // Our lines' box; a grid of their distances over it at the same resolution.
  double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
  for (const Move &m : moves) {
    for (Pt p : {m.a, m.b}) {
      bx0 = std::min(bx0, p.x), bx1 = std::max(bx1, p.x), by0 = std::min(by0, p.y),
      by1 = std::max(by1, p.y);
    }
  }
  const double span = std::max({bx1 - bx0, by1 - by0, 1e-9});
  const double unit = span / kWork;  // picture units per cell of our grid
  Grid ours;
  const int pad = kWork / 10;
  ours.w = int((bx1 - bx0) / unit) + 2 * pad + 1, ours.h = int((by1 - by0) / unit) + 2 * pad + 1;
  ours.v.assign(size_t(ours.w) * size_t(ours.h), 1e9f);
  std::vector<Pt> samples;
  for (const Move &m : moves) {
    const double len = std::hypot(m.b.x - m.a.x, m.b.y - m.a.y) / unit;
    const int n = std::max(1, int(std::ceil(len)));
    for (int k = 0; k <= n; ++k) {
      const Pt p{m.a.x + (m.b.x - m.a.x) * k / n, m.a.y + (m.b.y - m.a.y) * k / n};
      samples.push_back(p);
      const int gx = int((p.x - bx0) / unit) + pad, gy = int((p.y - by0) / unit) + pad;
      if (gx >= 0 && gy >= 0 && gx < ours.w && gy < ours.h) ours.At(gx, gy) = 0;
    }
  }
  if (samples.size() > size_t(kMaxSamples)) {
    std::vector<Pt> even;
    for (size_t i = 0; i < kMaxSamples; ++i)
      even.push_back(samples[i * samples.size() / kMaxSamples]);
    samples.swap(even);
  }
  Distances(ours);
  // Picture to ink cells: x' = sx x + tx, y' = sy y + ty; first our box onto the ink's.
  double ix0 = 1e300, iy0 = 1e300, ix1 = -1e300, iy1 = -1e300;
  for (Pt e : edges) {
    ix0 = std::min(ix0, e.x), ix1 = std::max(ix1, e.x), iy0 = std::min(iy0, e.y),
    iy1 = std::max(iy1, e.y);
  }
  struct Fit {
    double sx, sy, tx, ty, recall, precision, score;
  };
  const auto measure = [&](double sx, double sy, double tx, double ty) {
    int hit = 0;
    for (Pt p : samples) hit += ink.Get(sx * p.x + tx, sy * p.y + ty) <= near;
    int found = 0;
    for (Pt e : edges) {
      const double px = (e.x - tx) / sx, py = (e.y - ty) / sy;
      const float d = ours.Get((px - bx0) / unit + pad, (py - by0) / unit + pad);
      found += d * unit * std::fabs(sx) <= near;
    }
    const double precision = double(hit) / samples.size(), recall = double(found) / edges.size();
    return Fit{sx, sy, tx, ty, recall, precision, precision + recall};
  };
  const double sx0 = (ix1 - ix0) / std::max(bx1 - bx0, 1e-12);
  const double sy0 = (iy1 - iy0) / std::max(by1 - by0, 1e-12);
  const double s0 = std::max(bx1 - bx0, by1 - by0) > 0 ? std::min(sx0, sy0) : 1;
  Fit best = measure(s0, s0, ix0 - s0 * bx0, iy0 - s0 * by0);
  for (const double scale : {sx0, sy0}) {
    for (const double sxy : {scale}) {
      const Fit f = measure(sxy, sxy, (ix0 + ix1) / 2 - sxy * (bx0 + bx1) / 2,
                            (iy0 + iy1) / 2 - sxy * (by0 + by1) / 2);
      if (f.score > best.score) best = f;
    }
  }
  // Local search: scale per axis and shift, in shrinking steps.
  for (double step = 0.08; step > 0.002; step /= 2) {
    bool better = true;
    while (better) {
      better = false;
      const double shift = step * std::max(ink.w, ink.h);
      const Fit tries[] = {measure(best.sx * (1 + step), best.sy, best.tx, best.ty),
                           measure(best.sx / (1 + step), best.sy, best.tx, best.ty),
                           measure(best.sx, best.sy * (1 + step), best.tx, best.ty),
                           measure(best.sx, best.sy / (1 + step), best.tx, best.ty),
                           measure(best.sx, best.sy, best.tx + shift, best.ty),
                           measure(best.sx, best.sy, best.tx - shift, best.ty),
                           measure(best.sx, best.sy, best.tx, best.ty + shift),
                           measure(best.sx, best.sy, best.tx, best.ty - shift)};
      for (const Fit &f : tries) {
        if (f.score > best.score + 1e-9) best = f, better = true;
      }
    }
  }
  // VZ_OVERLAY=FILE.png: the ink (grey) and our lines at the fit (red), to look at.
  if (const char *overlay = std::getenv("VZ_OVERLAY")) {
    std::vector<uint8_t> rgb(size_t(ink.w) * size_t(ink.h) * 3, 255);
    for (int y = 0; y < ink.h; ++y) {
      for (int x = 0; x < ink.w; ++x) {
        if (ink.At(x, y) == 0)
          std::memset(&rgb[(size_t(y) * size_t(ink.w) + size_t(x)) * 3], 160, 3);
      }
    }
    for (const Move &m : moves) {
      const double len = std::hypot(m.b.x - m.a.x, m.b.y - m.a.y) * std::fabs(best.sx);
      const int n = std::max(1, int(std::ceil(len * 2)));
      for (int k = 0; k <= n; ++k) {
        const double px = best.sx * (m.a.x + (m.b.x - m.a.x) * k / n) + best.tx;
        const double py = best.sy * (m.a.y + (m.b.y - m.a.y) * k / n) + best.ty;
        const int ix = int(px), iy = int(py);
        if (ix < 0 || iy < 0 || ix >= ink.w || iy >= ink.h) continue;
        uint8_t *c = &rgb[(size_t(iy) * size_t(ink.w) + size_t(ix)) * 3];
        c[0] = 255, c[1] = 0, c[2] = 0;
      }
    }
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(ink.w), out.height = png_uint_32(ink.h);
    out.format = PNG_FORMAT_RGB;
    (void)png_image_write_to_file(&out, overlay, 0, rgb.data(), 0, nullptr);
  }
  std::printf("%.3f %.3f\n", best.recall, best.precision);
  return 0;
}
