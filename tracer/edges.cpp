// The edge detector's steps: gradients, magnitude, non-maximum suppression and hysteresis.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

// Marks edge pixels in a grey picture, in place. DetectEdges runs the steps: both derivatives pass
// through levels, their magnitude replaces them there, thinning then overwrites pixels with 0 or
// 128, and hysteresis raises 128 to 255 along strong chains. The steps share both planes, so the
// derivatives must be taken while pixels still holds the picture.
void LTraceBitmap::GradientX(LCvtCtx &ctx) {
  WritePixelRows();
  SetLevelsBorder(0);
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return;
    const uint8_t *p = pixels + y * kTracePitch;
    int32_t *l = levels + y * kTracePitch;
    for (int x = 1; x < width - 1; ++x) l[x] = p[x + 1] - p[x - 1];
  }
}

void LTraceBitmap::GradientY(LCvtCtx &ctx) {
  WritePixelRows();
  SetLevelsBorder(0);
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return;
    const uint8_t *p = pixels + y * kTracePitch;
    int32_t *l = levels + y * kTracePitch;
    for (int x = 1; x < width - 1; ++x) l[x] = p[x + kTracePitch] - p[x - kTracePitch];
  }
}

void LTraceBitmap::CombineGradients(const LTraceBitmap &other, bool sumOfAbs) {
  for (int y = 0; y < height; ++y) {
    int32_t *a = levels + y * kTracePitch;
    const int32_t *b = other.levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) {
      if (sumOfAbs) {
        a[x] = std::abs(a[x]) + std::abs(b[x]);
      } else {
        const double s =
            std::sqrt(static_cast<double>(b[x]) * b[x] + static_cast<double>(a[x]) * a[x]);
        // The fraction is cut off. Gradients 30 and 40 give 50 here but 70 as a sum, so the same
        // thresholds act differently in the two modes.
        a[x] = static_cast<int32_t>(s);
      }
    }
  }
}

void LTraceBitmap::SuppressNonMaxima(LCvtCtx &, const int32_t *dxPlane, const int32_t *dyPlane) {
  PixelsChange();
  SetLevelsBorder(0);
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      const int i = y * kTracePitch + x;
      const int32_t m = levels[i];
      if (m == 0) {
        pixels[i] = 0;
        continue;
      }
      const int32_t gx = dxPlane[i], gy = dyPlane[i];
      auto N = [&](int dx, int dy) { return levels[i + dy * kTracePitch + dx]; };
      int32_t mag1, mag2;
      // The signs and relative size of gx and gy pick one of eight sectors. mag1 compares m with a
      // value interpolated between two neighbours against the gradient, mag2 with one along it,
      // both scaled by the larger component to avoid a division. In A with gx 4, gy 2, m 10, N(-1,
      // 0) 6 and N(-1, -1) 8, mag1 is -16 + 4 = -12, so that side is lower.
      if (gx >= 0) {
        if (gy >= 0) {
          if (gx >= gy) {  // A
            mag1 = (m - N(-1, 0)) * (-gx) + (N(-1, -1) - N(-1, 0)) * gy;
            mag2 = (m - N(1, 0)) * (-gx) + (N(1, 1) - N(1, 0)) * gy;
          } else {  // B
            mag1 = (N(0, -1) - N(-1, -1)) * (-gx) + (N(0, -1) - m) * gy;
            mag2 = (N(0, 1) - N(1, 1)) * (-gx) + (N(0, 1) - m) * gy;
          }
        } else if (gx >= -gy) {  // C
          mag1 = (m - N(-1, 0)) * (-gx) + (N(-1, 0) - N(-1, 1)) * gy;
          mag2 = (m - N(1, 0)) * (-gx) + (N(1, 0) - N(1, -1)) * gy;
        } else {  // D
          mag1 = (N(0, 1) - N(-1, 1)) * (-gx) + (m - N(0, 1)) * gy;
          mag2 = (N(0, -1) - N(1, -1)) * (-gx) + (m - N(0, -1)) * gy;
        }
      } else if (gy >= 0) {
        if (-gx >= gy) {  // E
          mag1 = (N(1, 0) - m) * (-gx) + (N(1, -1) - N(1, 0)) * gy;
          mag2 = (N(-1, 0) - m) * (-gx) + (N(-1, 1) - N(-1, 0)) * gy;
        } else {  // F
          mag1 = (N(1, -1) - N(0, -1)) * (-gx) + (N(0, -1) - m) * gy;
          mag2 = (N(-1, 1) - N(0, 1)) * (-gx) + (N(0, 1) - m) * gy;
        }
      } else if (-gx > -gy) {  // G
        mag1 = (N(1, 0) - m) * (-gx) + (N(1, 0) - N(1, 1)) * gy;
        mag2 = (N(-1, 0) - m) * (-gx) + (N(-1, 0) - N(-1, -1)) * gy;
      } else {  // H
        mag1 = (N(1, 1) - N(0, 1)) * (-gx) + (m - N(0, 1)) * gy;
        mag2 = (N(-1, -1) - N(0, -1)) * (-gx) + (m - N(0, -1)) * gy;
      }
      // The uneven tests break ties: of two equal maxima side by side across an edge, the one
      // farther along the gradient stays.
      pixels[i] = (mag1 > 0 || mag2 >= 0) ? 0 : 128;
    }
  }
}

void LTraceBitmap::FollowEdge(LCvtCtx &ctx, int x, int y, int low, int) {
  // The marked set does not depend on the order; a stack of positions keeps the depth off the
  // call stack.
  std::vector<int> stack;
  // Marked before the push, so no position enters the stack twice.
  pixels[y * kTracePitch + x] = 255;
  stack.push_back(y * kTracePitch + x);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    for (int dy = -1; dy <= 1; ++dy) {
      if (ctx.abortFlag) return;
      for (int dx = -1; dx <= 1; ++dx) {
        const int j = i + dy * kTracePitch + dx;
        // With low at 0 or more, the zero border levels fail this test, which keeps the walk and
        // its neighbour reads inside the planes.
        if (pixels[j] == 128 && levels[j] > low) {
          pixels[j] = 255;
          stack.push_back(j);
        }
      }
    }
  }
}

void LTraceBitmap::ApplyHysteresis(LCvtCtx &ctx, int low, int high) {
  PixelsChange();
  SetLevelsBorder(0);
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return;
    for (int x = 1; x < width - 1; ++x) {
      const int i = y * kTracePitch + x;
      // With low 50 and high 100, a level of 100 starts a chain, 51 can only join one and 50 does
      // neither. Candidates no chain reaches stay 128.
      if (pixels[i] == 128 && levels[i] >= high) FollowEdge(ctx, x, y, low, high);
    }
  }
}

bool LTraceBitmap::DetectEdges(LCvtCtx &ctx, int low, int high, bool sumOfAbs) {
  PixelsChange();
  listed = Listed::kNone;
  std::unique_ptr<LTraceBitmap> gx = Make();
  std::unique_ptr<LTraceBitmap> gy = Make();
  if (!gx || !gy) return false;
  GradientY(ctx);
  // Saved now because GradientX overwrites levels. The X copy is needed too, since
  // CombineGradients works in place and the thinning reads the signed values.
  gy->CopyLevels(*this);
  GradientX(ctx);
  gx->CopyLevels(*this);
  CombineGradients(*gy, sumOfAbs);
  SuppressNonMaxima(ctx, gx->levels, gy->levels);
  ApplyHysteresis(ctx, low, high);
  return true;
}
