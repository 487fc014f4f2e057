// The colour layers: background separation, colour tests and the extraction of one layer.
#include <algorithm>
#include <cstdlib>

#include "picture/engine/lcvtctx.h"
#include "tracer/spanfill.h"
#include "tracer/tracebitmap.h"

// Splits a colour image into one-colour masks, with the packed RGB colours in a bitmap's levels
// and the working mask in its pixels. Greys computed from the colours go into the pixels first;
// the separation then overwrites them with 0 for background and 255 for foreground still to be
// assigned. That bitmap is next passed as c to the extraction, which writes one layer into the
// levels of the bitmap it is called on. Pixels taken are cleared in c, so repeated calls yield
// further layers until -1. Colours match by squared RGB distance or by HSV thresholds.
void RgbToHsv(int r, int g, int b, int &h, int &s, int &v) {
  const int mx = std::max(r, std::max(g, b));
  const int mn = std::min(r, std::min(g, b));
  v = mx;
  const int d = mx - mn;
  // A spread below 16 counts as grey, with hue and saturation 0; testing mx also keeps the
  // division below from dividing by zero.
  if (mx == 0 || d < 16) {
    s = 0;
    h = 0;
    return;
  }
  s = d * 255 / mx;
  if (r == mx)
    h = (g - b) * 85 / (2 * d);
  else if (g == mx)
    h = (b - r) * 85 / (2 * d) + 85;
  else
    h = (r - g) * 85 / (2 * d) + 170;
  // The hue circle has 256 steps. Magenta (255, 0, 255) takes the red branch, gives -42 and wraps
  // to 214.
  if (h < 0) h += 256;
  if (h >= 256) h -= 256;
}

// Only one component decides: value for a dark reference, saturation for a pale one, hue
// otherwise.
bool HsvColorMatches(int hR, int sR, int vR, int r, int g, int b, int tH, int tS, int tV) {
  int h, s, v;
  RgbToHsv(r, g, b, h, s, v);
  if (vR <= tV) return std::abs(v - vR) <= tV;
  if (sR <= tS) return std::abs(s - sR) <= tS;
  const int dh = std::abs(h - hR);
  // Hue distance goes the shorter way round: 250 and 5 are 11 apart, not 245.
  return std::min(dh, 256 - dh) <= tH;
}

namespace {

int DistSq(int32_t a, int32_t b) {
  const int dr = ((a >> 16) & 255) - ((b >> 16) & 255);
  const int dg = ((a >> 8) & 255) - ((b >> 8) & 255);
  const int db = (a & 255) - (b & 255);
  return dr * dr + dg * dg + db * db;
}

// The colour test of a layer, RGB or HSV, against its reference colour.
struct ColourTest {
  bool hsv;
  int32_t reference;
  int tolSq;
  int h, s, v, tH, tS, tV;
  bool operator()(int32_t c) const {
    if (!hsv) return DistSq(c, reference) <= tolSq;
    return HsvColorMatches(h, s, v, (c >> 16) & 255, (c >> 8) & 255, c & 255, tH, tS, tV);
  }
};

ColourTest MakeTest(const LCvtCtx &ctx, bool hsv, int32_t p) {
  ColourTest t{};
  t.hsv = hsv;
  t.reference = p;
  t.tolSq = ctx.o_trace_color_tol * ctx.o_trace_color_tol;
  RgbToHsv((p >> 16) & 255, (p >> 8) & 255, p & 255, t.h, t.s, t.v);
  t.tH = ctx.o_trace_color_h_thresh;
  t.tS = ctx.o_trace_color_s_thresh;
  t.tV = ctx.o_trace_color_v_thresh;
  return t;
}

}  // namespace

void LTraceBitmap::ColorToGrey(LCvtCtx &ctx) {
  listed = Listed::kNone;
  PixelsChange();
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    const int32_t *c = levels + y * kTracePitch;
    uint8_t *p = pixels + y * kTracePitch;
    for (int x = 0; x < width; ++x) {
      const int r = (c[x] >> 16) & 255, g = (c[x] >> 8) & 255, b = c[x] & 255;
      // The weights add up to 1024, so the shift by 10 keeps white at 255.
      p[x] = static_cast<uint8_t>((601 * g + 306 * r + 117 * b) >> 10);
    }
  }
}

int32_t LTraceBitmap::SeparateBackground(LCvtCtx &ctx) {
  long histogram[256] = {};
  for (int y = 1; y < height - 1; ++y)
    for (int x = 1; x < width - 1; ++x) ++histogram[Pixel(x, y)];
  // With 10 x 10 inner pixels, half is 11 * 11 / 2 = 60. If 90 are white and 10 black, the first
  // step ends the search and the bright end wins.
  const long half = static_cast<long>(width - 1) * (height - 1) / 2;
  int lo = 0, hi = 255;
  while (lo < 255 && histogram[lo] == 0) ++lo;
  while (hi > 0 && histogram[hi] == 0) --hi;
  long sumLo = 0, sumHi = 0;
  for (;;) {
    sumLo += histogram[lo];
    sumHi += histogram[hi];
    ++lo;
    --hi;
    if (lo >= hi || sumLo >= half || sumHi >= half) break;
  }
  int from, to;
  // Both indices have already moved past the last grey counted, hence hi + 1 here and lo - 1
  // below. A tie goes to the bright side.
  if (sumHi >= sumLo)
    from = hi + 1, to = 255;
  else
    from = 0, to = lo - 1;
  long r = 0, g = 0, b = 0, count = 0;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return -1;
    for (int x = 1; x < width - 1; ++x) {
      const int grey = Pixel(x, y);
      if (grey >= from && grey <= to) {
        Pixel(x, y) = 0;
        const int32_t c = Level(x, y);
        r += (c >> 16) & 255, g += (c >> 8) & 255, b += c & 255, ++count;
      } else {
        Pixel(x, y) = 255;
      }
    }
  }
  // Without inner pixels the sums are 0 too, and the background comes out black.
  if (count == 0) count = 1;
  auto mean = [&](long sum) { return static_cast<int32_t>(std::min<long>(sum / count, 255)); };
  const int32_t background = (mean(r) << 16) | (mean(g) << 8) | mean(b);
  const int tolSq = ctx.o_trace_bg_color_tol * ctx.o_trace_bg_color_tol;
  // Foreground whose colour is near the mean joins the background, even if its grey lay outside
  // the range.
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return -1;
    for (int x = 1; x < width - 1; ++x)
      if (Pixel(x, y) == 255 && DistSq(Level(x, y), background) <= tolSq) Pixel(x, y) = 0;
  }
  return background;
}

int32_t LTraceBitmap::ExtractColorLayer(LCvtCtx &ctx, int32_t background, LTraceBitmap &c) {
  listed = Listed::kNone;
  const bool hsv = ctx.o_trace_color_hsv_mode;
  const int bgTolSq = ctx.o_trace_bg_color_tol * ctx.o_trace_bg_color_tol;
  const int limit = ctx.o_trace_color_min_pixels;
  const LSpanFillBounds bounds{1, c.width - 2, 1, c.height - 2};
  int32_t layer = -1;
  for (int y = 1; y < c.height - 1 && layer < 0; ++y) {
    if (ctx.abortFlag) return -1;
    for (int x = 1; x < c.width - 1; ++x) {
      if (c.Pixel(x, y) != 255) continue;
      const int32_t p = c.Level(x, y);
      // This bars a pixel only as a seed; the final pass may still take it if it matches the
      // layer's colour.
      if (DistSq(p, background) <= bgTolSq) continue;
      const ColourTest test = MakeTest(ctx, hsv, p);
      const ColourTest rgbTest = MakeTest(ctx, false, p);
      const ColourTest &blockTest = (hsv && ctx.o_trace_color_min_block_hsv) ? test : rgbTest;
      auto matches = [&](const ColourTest &t, int px, int py) {
        return c.Pixel(px, py) == 255 && t(c.Level(px, py));
      };
      // The seed block.
      const int size = ctx.o_trace_color_min_block;
      bool block = true;
      if (size > 1) {
        const int h = size / 2;
        // An even size reaches one further up and left: size 4 covers x - 2 to x + 1.
        const int x0 = x - h, y0 = y - h, x1 = x0 + size - 1, y1 = y0 + size - 1;
        if (x0 < 1 || y0 < 1 || x1 > c.width - 2 || y1 > c.height - 2) {
          block = false;
        } else {
          for (int by = y0; by <= y1 && block; ++by)
            for (int bx = x0; bx <= x1 && block; ++bx) block = matches(blockTest, bx, by);
        }
      }
      if (!block) continue;
      // Visited pixels become 128, which no longer matches; the second fill turns them back to
      // 255, so a rejected seed leaves the mask as it was.
      const int64_t n = SpanFill(
          ctx.abortFlag, x, y, true, limit, bounds,
          [&](int px, int py) { return matches(test, px, py); },
          [&](int px, int py) { c.Pixel(px, py) = 128; });
      (void)SpanFill(
          ctx.abortFlag, x, y, true, -1, bounds,
          [&](int px, int py) { return c.Pixel(px, py) == 128; },
          [&](int px, int py) { c.Pixel(px, py) = 255; });
      if (n >= limit) {
        layer = p;
        break;
      }
    }
  }
  if (layer < 0) return -1;
  // The layer takes every matching inner pixel, not just the region that proved large enough.
  const ColourTest test = MakeTest(ctx, hsv, layer);
  for (int y = 1; y < c.height - 1; ++y) {
    if (ctx.abortFlag) return -1;
    for (int x = 1; x < c.width - 1; ++x) {
      if (c.Pixel(x, y) == 255 && test(c.Level(x, y))) {
        Level(x, y) = 255;
        c.Pixel(x, y) = 0;
      } else {
        Level(x, y) = 0;
      }
    }
  }
  return layer;
}
