// Overlap removal and anchoring by scanner simulation give the same pictures bit for bit as the
// plain versions of these steps gave, on sparse drawings, dense scribbles and long outlines (but
// for the densest scribbles, where overlap removal's bound on tangles applies).
#include <gtest/gtest.h>

#include <ios>

#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picsteps.h"
#include "pipeline_fixtures.h"

namespace {
namespace file_step_fingerprint_test {

// The output fingerprint with the fill-only marks that overlap removal sets.
uint64_t StepFingerprint(const LPic &pic) {
  uint64_t h = pipeline_fixtures::Fingerprint(pic);
  for (int i = 0; i < pic.pointCount; ++i) {
    h = (h ^ static_cast<uint64_t>(pic.pointData[i].pathFlags & kPathFillOnly)) * 1099511628211ull;
  }
  return h;
}

// A traced picture with a copy of itself shifted by less than the overlap distance on top.
LPic Doubled(int points) {
  return pipeline_fixtures::TracedStyleDoubled(points);
}

// As the overlap pass hands it over: split where it crosses itself.
LPic Split(LPic pic) {
  LCvtCtx ctx;
  int inserted = 0;
  EXPECT_TRUE(SplitUpOverlaps(pic, ctx, &inserted));
  return pic;
}

TEST(StepFingerprint, RemoveOverlaps) {
  struct Case {
    const char *name;
    LPic pic;
    uint64_t want;
  } cases[] = {
      {"sparse scribble", pipeline_fixtures::Scribble(60, 0.5), 0x216652fb0353fb92ull},
      {"dense scribble of 20", pipeline_fixtures::Scribble(20, 0.01), 0xc5de71bcdbf659efull},
      // Some points of these two lie near more than kOverlapTangleTouches segments and are no
      // longer split there (the bound on dense tangles), so their pictures differ from the plain
      // step's.
      {"dense scribble of 40", pipeline_fixtures::Scribble(40, 0.01, 5), 0x552793ef845c4b43ull},
      {"dense scribble of 60", pipeline_fixtures::Scribble(60, 0.005, 9), 0x610e9a3bcfefb76full},
      {"traced outlines drawn twice", Doubled(1500), 0xeb493088c8fcd401ull},
      {"dense scribble of 12 split at its crossings", Split(pipeline_fixtures::Scribble(12, 0.01)),
       0xadca442b8b019353ull},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    int changes = 0;
    ASSERT_TRUE(RemoveOverlaps(c.pic, ctx, &changes));
    EXPECT_EQ(StepFingerprint(c.pic), c.want) << std::hex << StepFingerprint(c.pic);
  }
}

TEST(StepFingerprint, AnchorByScanSim) {
  struct Case {
    const char *name;
    LPic pic;
    double scale;
    uint64_t want;
  } cases[] = {
      {"jagged loops", pipeline_fixtures::JaggedLoops(3, 400), 1, 0xc15b6ccd540bc900ull},
      {"jagged loops scaled", pipeline_fixtures::JaggedLoops(3, 400), 10, 0x38f2764ae844453cull},
      {"traced outlines", pipeline_fixtures::TracedStyle(3000), 1, 0x53ecec3f3857cfdbull},
      {"traced outlines scaled", pipeline_fixtures::TracedStyle(3000), 10, 0x99544c1d65c72749ull},
      {"scribble", pipeline_fixtures::Scribble(300, 1.5), 10, 0x8038ecf9c5bac01cull},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    c.pic.Scale(c.scale);
    int added = 0;
    ASSERT_TRUE(AnchorByScanSim(c.pic, ctx, 0.015, 2.015, 4, 4, &added));
    EXPECT_EQ(StepFingerprint(c.pic), c.want) << std::hex << StepFingerprint(c.pic);
  }
}

}  // namespace file_step_fingerprint_test
}  // namespace
