// Pictures for the pipeline's benchmarks and its repeatability test, generated the same way in
// every build: integer random numbers, one sine and cosine per shape, the rest by rotation.
#pragma once

#include <cmath>
#include <cstdint>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"

namespace pipeline_fixtures {

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : s_(seed) {}
  uint32_t Next() {
    s_ = s_ * 1664525u + 1013904223u;
    return s_ >> 8;
  }
  // -1..1 in steps of 2^-23.
  double Unit() {
    return static_cast<double>(static_cast<int32_t>(Next() & 0xFFFFFF) - 0x800000) / 0x800000;
  }

 private:
  uint32_t s_;
};

// A closed, slightly wobbly loop of n points (the last on the first) around (cx, cy).
inline void AddLoop(LPic &pic, Lcg &rng, double cx, double cy, double radius, int n, bool wobble) {
  volatile double step = 2.0 * 3.14159265358979323846 / n;
  const double c = std::cos(step), s = std::sin(step);
  double ux = 1.0, uy = 0.0;
  LPicPoint first;
  for (int k = 0; k < n; ++k) {
    const double r = wobble ? radius * (1.0 + 0.15 * rng.Unit()) : radius;
    LPicPoint p(cx + r * ux, cy + r * uy, 0.0, LPicColor());
    if (k == 0) first = p;
    pic.AddPoint(p);
    const double nx = ux * c - uy * s;
    uy = ux * s + uy * c;
    ux = nx;
  }
  first.blank = 1;
  pic.AddPoint(first);
}

// Outlines as a bitmap tracer leaves them: many closed loops of 20 to 180 points with jagged
// edges and a few specks, about `points` points in all.
inline LPic TracedStyle(int points, uint32_t seed = 7) {
  LPic pic;
  pic.SetGrowBy(points + 1024);
  Lcg rng(seed);
  while (pic.pointCount < points) {
    const double cx = 0.9 * rng.Unit(), cy = 0.9 * rng.Unit();
    const int n = 20 + static_cast<int>(rng.Next() % 161);
    const double radius = 0.01 + 0.08 * (0.5 + 0.5 * rng.Unit());
    AddLoop(pic, rng, cx, cy, radius, n, true);
    if (rng.Next() % 8 == 0) AddLoop(pic, rng, cx + 0.05, cy, 0.001, 4, false);
  }
  return pic;
}

// A traced picture with a copy of itself 0.001 beside it, less than the overlap distance: every
// outline is drawn twice.
inline LPic TracedStyleDoubled(int points) {
  LPic pic = TracedStyle(points);
  const int n = pic.pointCount;
  for (int i = 0; i < n; ++i) {
    LPicPoint p = pic.pointData[i];
    p.x += 0.001;
    pic.AddPoint(p);
  }
  return pic;
}

inline LPic Circle(int points) {
  LPic pic;
  Lcg rng(1);
  AddLoop(pic, rng, 0.0, 0.0, 0.8, points, false);
  return pic;
}

// A scribble: one open lit path of n points drawn at random in a square of side `box` around
// the origin.
inline LPic Scribble(int n, double box, uint32_t seed = 3) {
  LPic pic;
  Lcg rng(seed);
  for (int k = 0; k < n; ++k) {
    // y before x, as these pictures were first drawn: the arguments of a call are evaluated in
    // no set order, and the pictures must be the same from every compiler.
    const double y = 0.5 * box * rng.Unit();
    const double x = 0.5 * box * rng.Unit();
    pic.AddPoint(LPicPoint(x, y, 0.0, LPicColor(), k == n - 1));
  }
  return pic;
}

// Long jagged outlines: `loops` closed loops of `points` points each, side by side.
inline LPic JaggedLoops(int loops, int points, uint32_t seed = 11) {
  LPic pic;
  pic.SetGrowBy(loops * (points + 1) + 16);
  Lcg rng(seed);
  for (int k = 0; k < loops; ++k) {
    AddLoop(pic, rng, -0.8 + 0.4 * (k % 5), -0.6 + 0.4 * (k / 5 % 4), 0.15, points, true);
  }
  return pic;
}

// The conversion parameters at their defaults with hidden lines, overlap removal, recombination
// and the contour-order steps switched off: a run that repeats bit for bit without seams.
inline void WithoutJoiningAndOrderSteps(LCvtCtx &c) {
  c.o_hidden_line = false;
  c.o_overlap_removal = false;
  c.o_recombine = false;
  c.o_recombine2 = false;
  c.o_optimize_blanking = false;
  c.o_reshuffle_pic = false;
  c.o_animation_korrelation = false;
  c.o_sort_to_ref = false;
}

// FNV-1a over every field the output reads: positions (bit patterns), repeat count, blank flag,
// colour.
inline uint64_t Fingerprint(const LPic &pic) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void *data, int n) {
    const unsigned char *b = static_cast<const unsigned char *>(data);
    for (int i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  };
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    mix(&p.x, 8);
    mix(&p.y, 8);
    mix(&p.z, 8);
    mix(&p.repeatCount, 4);
    mix(&p.blank, 1);
    mix(&p.color.r, 4);
    mix(&p.color.g, 4);
    mix(&p.color.b, 4);
  }
  mix(&pic.outputPoints, 4);
  return h;
}

}  // namespace pipeline_fixtures
