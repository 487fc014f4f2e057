// Pictures and contexts for the pipeline tests.
#pragma once

#include <initializer_list>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/pipeline.h"

namespace pipeline_test {

struct Pt {
  double x;
  double y;
  int blank = 0;
  int repeat = 0;
};

// A picture of the points in order (white, z 0).
inline LPic MakePic(std::initializer_list<Pt> points) {
  LPic pic;
  for (const Pt &p : points) pic.AddPoint(LPicPoint(p.x, p.y, 0.0, LPicColor(), p.blank, p.repeat));
  return pic;
}

// Hidden lines, overlap removal, recombination and every contour-order step switched off (the
// optimiser's order depends on its random numbers and clock), the rest at their defaults.
inline void SwitchOffJoiningAndOrderSteps(LCvtCtx &c) {
  c.o_hidden_line = false;
  c.o_overlap_removal = false;
  c.o_recombine = false;
  c.o_recombine2 = false;
  c.o_optimize_blanking = false;
  c.o_reshuffle_pic = false;
  c.o_animation_korrelation = false;
  c.o_sort_to_ref = false;
}

}  // namespace pipeline_test

namespace pipeline_test {

// Every switchable step off; the steps that always run stay (scale, closing treatment, estimate).
inline void SwitchOffAllSteps(LCvtCtx &c) {
  SwitchOffJoiningAndOrderSteps(c);
  c.o_early_smoothing = false;
  c.o_map_black_to_white = true;
  c.o_clip_frame = false;
  c.o_touchup_blanks_enable_vec = false;
  c.o_to_dot = false;
  c.o_dist_thin = false;
  c.o_straighten = false;
  c.o_keep_right = false;
  c.o_smoothing = false;
  c.o_deanchor_by_angle = false;
  c.o_anchor3d_by_angle = false;
  c.o_anchor_by_angle = false;
  c.o_anchor_by_scansim = false;
  c.o_max_anchor_min_max = false;
  c.o_reshuffle_cc = false;
  c.o_straighten_late = false;
  c.o_overlap_cc = false;
  c.o_smart_interpolate = false;
  c.o_softblank = false;
  c.o_point_limit_min = false;
}

}  // namespace pipeline_test

namespace pipeline_test {

// A clock that stands still, so that every optimiser run repeats whatever the machine's load.
inline uint32_t StillClock() {
  return 0;
}

struct FixedEnv {
  LPipelineEnv env;
  FixedEnv() { env.ticks = &StillClock; }
};

}  // namespace pipeline_test
