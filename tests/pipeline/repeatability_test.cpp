// The same picture and parameters give the same result bit for bit, in this build and in the
// release build (the benchmark program checks the same fingerprint).
#include <gtest/gtest.h>

#include <cstdio>

#include "pipeline/pipeline.h"
#include "pipeline_fixtures.h"

namespace {
namespace file_repeatability_test {

TEST(Repeatability, FingerprintOfAProcessedTracedPicture) {
  LCvtCtx ctx;
  pipeline_fixtures::WithoutJoiningAndOrderSteps(ctx);
  ctx.o_softblank = true;
  LPic pic = pipeline_fixtures::TracedStyle(1000);
  ASSERT_TRUE(ProcessPicture(pic, ctx, LPipelineSource(), false, false));
  const uint64_t first = pipeline_fixtures::Fingerprint(pic);
  LPic again = pipeline_fixtures::TracedStyle(1000);
  ASSERT_TRUE(ProcessPicture(again, ctx, LPipelineSource(), false, false));
  EXPECT_EQ(pipeline_fixtures::Fingerprint(again), first);
  // The release build's benchmark program prints the same value for this fixture.
  EXPECT_EQ(first, 0x4edd27c26b4360c2ull);
  std::printf("fingerprint %016llx, %d points\n", static_cast<unsigned long long>(first),
              pic.pointCount);
}

}  // namespace file_repeatability_test
}  // namespace
