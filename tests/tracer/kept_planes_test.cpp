// The kept planes carry what a trace left in them to the next trace image. A trace of any kind
// in between (distance map, edges, colour layers, stage images, other sizes) must not change
// what a later trace delivers: every trace of a sequence gives the picture and stage images of
// the same trace made right after one that leaves nothing to reuse.
#include <cmath>
#include <string>
#include <vector>

#include "picture/bitmap/lhbitmap.h"
#include "picture/lpic.h"
#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_kept_planes_test {

uint64_t Mix(uint64_t h, uint64_t v) {
  return (h ^ v) * 1099511628211ull;
}

// Hashes the picture and every stage image the trace delivers (when stages are wanted).
class StageHashCtx : public LCvtCtx {
 public:
  bool wantStages = false;
  int onlyStage = -1;  // wanted even without wantStages
  // The blurred levels wanted but not hashed: the blur and the threshold then run apart, and
  // every step after them reads levels written in full.
  bool apart = false;
  uint64_t h = 1469598103934665603ull;
  bool WantsStageImage(int stage) override {
    return wantStages || stage == onlyStage || (apart && stage == 3);
  }
  void OnStageImage(int stage, const LHMemPtr &image) override {
    if (apart && stage == 3) return;
    h = Mix(h, static_cast<uint64_t>(stage));
    const auto *b = image.As<LHBitmap>();
    const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
    const auto *bytes = pixels.As<const uint8_t>();
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x)
        h = Mix(h, bytes[size_t{2} * static_cast<size_t>(b->stride) * y + x]);
  }
};

struct Step {
  const char *name;
  int input;   // index into the inputs
  int params;  // index into the parameter sets
};

struct KeptParams {
  const char *name;
  void (*set)(StageHashCtx &);
};

const KeptParams kKeptParams[] = {
    {"default", [](StageHashCtx &) {}},
    {"distance map", [](StageHashCtx &c) { c.o_trace_with_dm = true; }},
    {"bridges", [](StageHashCtx &c) { c.o_trace_mode = 1; }},
    {"edges", [](StageHashCtx &c) { c.o_cedge = true; }},
    {"thinnings",
     [](StageHashCtx &c) {
       c.o_thin_xforce = true;
       c.o_thin_xforce_passes = 2;
       c.o_thin_manzanera = true;
     }},
    {"colour layers", [](StageHashCtx &c) { c.o_trace_multipass_color_mode = true; }},
    {"stage images", [](StageHashCtx &c) { c.wantStages = true; }},
    {"class image alone", [](StageHashCtx &c) { c.onlyStage = 17; }},
    {"no blur", [](StageHashCtx &c) { c.o_gaussian_en = false; }},
};
constexpr int kDefault = 0, kStages = 6;

// Strokes, a ring and a solid block in a colour on paper (or the inverse: light ink on dark).
LHMemPtr Input(int index) {
  struct Shape {
    int w, h;
    bool inverse;
  } const shapes[] = {{150, 110, false}, {90, 170, false}, {60, 40, true}, {150, 110, true}};
  const Shape s = shapes[index];
  return RgbBitmap(s.w, s.h, [s](int x, int y) {
    const bool ring = std::fabs(std::hypot(x - s.w / 2.0, y - s.h / 2.0) - s.h / 4.0) < 2;
    const bool bar = (y % 23 < 3 && x > 4 && x < s.w - 6) || (x % 31 < 2 && y > 8);
    const bool block = x > 10 && x < 30 && y > 10 && y < 25;
    const bool ink = ring || bar || block;
    if (block) return s.inverse ? 0xF0F0F0 : 0x2040C0;
    return (ink != s.inverse) ? 0x000000 : 0xFFFFFF;
  });
}

template <class Set>
uint64_t TraceWith(const LHMemPtr &bitmap, Set set) {
  StageHashCtx ctx;
  ctx.o_as_raw_as_possible = true;
  set(ctx);
  auto t = LTraceBitmap::Make();
  std::unique_ptr<LTraceBitmap> c;
  if (ctx.o_trace_multipass_color_mode) c = LTraceBitmap::Make();
  EXPECT_TRUE(t && t->LoadBitmap(ctx, bitmap, c.get()));
  LPic pic;
  LTraceBoxes boxes;
  uint64_t h = Mix(ctx.h, TraceBitmapInto(ctx, *t, c.get(), pic, boxes));
  h = Mix(h, static_cast<uint64_t>(pic.pointCount));
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    h = Mix(h, static_cast<uint64_t>(std::llround(p.x * 1e9)));
    h = Mix(h, static_cast<uint64_t>(std::llround(p.y * 1e9)));
    h = Mix(h, static_cast<uint64_t>(p.blank));
  }
  return Mix(h, ctx.h);
}

uint64_t Trace(const LHMemPtr &bitmap, int params) {
  return TraceWith(bitmap, kKeptParams[params].set);
}

TEST(KeptPlanes, TracesInBetweenLeaveLaterTracesAsFreshOnes) {
  std::vector<LHMemPtr> inputs;
  for (int i = 0; i < 4; ++i) inputs.push_back(Input(i));
  // Default traces of the same and of other sizes follow each other and every other kind of trace.
  const Step runs[] = {
      {"first", 0, kDefault},
      {"again", 0, kDefault},
      {"taller", 1, kDefault},
      {"smaller", 2, kDefault},
      {"inverse", 3, kDefault},
      {"after dm", 0, 1},
      {"dm", 0, 1},
      {"after dm", 0, kDefault},
      {"bridges", 1, 2},
      {"after bridges", 1, kDefault},
      {"edges", 0, 3},
      {"after edges", 0, kDefault},
      {"thinnings", 3, 4},
      {"after thinnings", 3, kDefault},
      {"colours", 0, 5},
      {"after colours", 0, kDefault},
      {"stages", 1, kStages},
      {"after stages", 1, kDefault},
      {"classes", 0, 7},
      {"after classes", 0, kDefault},
      {"no blur", 2, 8},
      {"after no blur", 2, kDefault},
      {"stages again", 0, kStages},
      {"last", 0, kDefault},
  };
  std::vector<uint64_t> sequence;
  for (const Step &r : runs) sequence.push_back(Trace(inputs[r.input], r.params));
  // Each again, right after a trace with stage images (which leaves nothing to reuse).
  for (size_t k = 0; k < std::size(runs); ++k) {
    (void)Trace(inputs[2], kStages);
    EXPECT_EQ(sequence[k], Trace(inputs[runs[k].input], runs[k].params))
        << k << " " << runs[k].name << " (" << kKeptParams[runs[k].params].name << ")";
  }
}

// The default road leaves the ink's levels to the outline; every other road reads them written.
// Each road, traced between default traces, gives what it gives with the blur and the threshold
// run apart (which write every level).
TEST(KeptPlanes, RoadsThatReadTheInkSeeItWritten) {
  struct Road {
    const char *name;
    void (*set)(StageHashCtx &);
  };
  const Road roads[] = {
      {"threshold image", [](StageHashCtx &c) { c.onlyStage = 5; }},
      {"speck image", [](StageHashCtx &c) { c.onlyStage = 6; }},
      {"hole image", [](StageHashCtx &c) { c.onlyStage = 7; }},
      {"outline image", [](StageHashCtx &c) { c.onlyStage = 9; }},
      // The last image shows the pixel plane's border as the threshold leaves it.
      {"last image", [](StageHashCtx &c) { c.onlyStage = 20; }},
      {"thinning image", [](StageHashCtx &c) { c.onlyStage = 14; }},
      {"stops after specks", [](StageHashCtx &c) { c.o_stop_after_bs = 6; }},
      {"no outline", [](StageHashCtx &c) { c.o_outline_en = false; }},
      {"no specks", [](StageHashCtx &c) { c.o_fgnoise_en = false; }},
      {"no holes", [](StageHashCtx &c) { c.o_bgnoise_en = false; }},
      {"neither",
       [](StageHashCtx &c) {
         c.o_fgnoise_en = false;
         c.o_bgnoise_en = false;
       }},
      {"neither, no outline",
       [](StageHashCtx &c) {
         c.o_fgnoise_en = false;
         c.o_bgnoise_en = false;
         c.o_outline_en = false;
       }},
      {"large specks and holes",
       [](StageHashCtx &c) {
         c.o_fgnoise = 400;
         c.o_bgnoise = 400;
       }},
      {"outline 2", [](StageHashCtx &c) { c.o_outline = 2; }},
      {"outline 3", [](StageHashCtx &c) { c.o_outline = 3; }},
      {"outline 5", [](StageHashCtx &c) { c.o_outline = 5; }},
      {"outline 7", [](StageHashCtx &c) { c.o_outline = 7; }},
      {"outline 1", [](StageHashCtx &c) { c.o_outline = 1; }},
      {"outline 300", [](StageHashCtx &c) { c.o_outline = 300; }},
      {"neither, outline 300",
       [](StageHashCtx &c) {
         c.o_fgnoise_en = false;
         c.o_bgnoise_en = false;
         c.o_outline = 300;
       }},
      {"distance map", [](StageHashCtx &c) { c.o_trace_with_dm = true; }},
      {"distance map, no outline",
       [](StageHashCtx &c) {
         c.o_trace_with_dm = true;
         c.o_outline_en = false;
       }},
      {"early xforce",
       [](StageHashCtx &c) {
         c.o_thin_xforce = true;
         c.o_thin_xforce_passes = 2;
         c.o_thin_xforce_late = false;
       }},
      {"late xforce, no outline",
       [](StageHashCtx &c) {
         c.o_thin_xforce = true;
         c.o_thin_xforce_passes = 1;
         c.o_outline_en = false;
       }},
      {"manzanera, no outline",
       [](StageHashCtx &c) {
         c.o_thin_manzanera = true;
         c.o_outline_en = false;
       }},
      // The outline's ink read by the thinnings between it and the standard one.
      {"late xforce after the outline",
       [](StageHashCtx &c) {
         c.o_thin_xforce = true;
         c.o_thin_xforce_passes = 1;
       }},
      {"manzanera after the outline", [](StageHashCtx &c) { c.o_thin_manzanera = true; }},
      {"bridges", [](StageHashCtx &c) { c.o_trace_mode = 1; }},
  };
  std::vector<LHMemPtr> inputs;
  for (int i = 0; i < 4; ++i) inputs.push_back(Input(i));
  for (const Road &road : roads) {
    for (int input = 0; input < 4; ++input) {
      const LHMemPtr &bitmap = inputs[input];
      (void)Trace(bitmap, kDefault);
      const uint64_t fused = TraceWith(bitmap, road.set);
      (void)Trace(bitmap, kDefault);
      const uint64_t apart = TraceWith(bitmap, [&](StageHashCtx &c) {
        road.set(c);
        c.apart = true;
      });
      EXPECT_EQ(fused, apart) << road.name << ", input " << input;
    }
  }
  // And a default trace after each kind is as fresh.
  const uint64_t fresh = Trace(inputs[0], kDefault);
  for (const Road &road : roads) {
    (void)TraceWith(inputs[0], road.set);
    EXPECT_EQ(Trace(inputs[0], kDefault), fresh) << "after " << road.name;
  }
}

}  // namespace file_kept_planes_test
}  // namespace
