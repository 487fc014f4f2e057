// Every final picture of a conversion reaches the final-picture hook (the super preview) with
// the picture's aspect scales; the stages before it do not.
#include <gtest/gtest.h>

#include <vector>

#include "app/engine/vedidoz_cvtctx.h"
#include "picture/lpic.h"

namespace {
namespace file_final_picture_hook_test {

struct Call {
  const LCvtCtx *context;
  const LPic *picture;
  float halfX, halfY;
};
std::vector<Call> g_calls;

void Record(const LCvtCtx &context, const LPic *picture, float halfX, float halfY) {
  g_calls.push_back({&context, picture, halfX, halfY});
}

TEST(FinalPictureHook, OnlyTheFinalPictureGoesWithItsAspect) {
  g_calls.clear();
  SetFinalPictureHook(&Record);
  LVedidozCvtCtx ctx;
  LPic picture;
  ctx.OnExtent(-2, 2, -1, 1, 0, 0);
  ctx.OnPicture(1, picture);
  ctx.OnPicture(2, picture);
  EXPECT_TRUE(g_calls.empty());
  ctx.OnPicture(kStageFinal, picture);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].context, &ctx);
  EXPECT_EQ(g_calls[0].picture, &picture);
  EXPECT_FLOAT_EQ(g_calls[0].halfX, 1.0f);
  EXPECT_FLOAT_EQ(g_calls[0].halfY, 0.5f);

  // Without a hook nothing is called.
  SetFinalPictureHook(nullptr);
  ctx.OnPicture(kStageFinal, picture);
  EXPECT_EQ(g_calls.size(), 1u);
}

}  // namespace file_final_picture_hook_test
}  // namespace
