/*
 * Changes master parameters the way a control does and checks what their dependants hold
 * afterwards. The ControlSet helpers add LValueMsg::kFlagControl to the change, and that flag is
 * what sets the dependants off: the same masters written with kFlagsProgram alone move nothing
 * else. The descriptors are global, so the fixture registers them before a test and writes the
 * defaults back after it. Results are read from the committed values, so a check has to follow the
 * end of any enclosing scope.
 */
#include "params/lcvtparsdependencychecker.h"

#include <gtest/gtest.h>

#include "params/cvpars_descriptors.h"
#include "tests/support/params_test_support.h"
#include "values/core/lvaluemodifyscope.h"

using vztest::Committed;
using vztest::CommittedInt;
using vztest::ControlSetBool;
using vztest::ControlSetDouble;
using vztest::ControlSetInt;
using vztest::DescriptorTest;

TEST_F(DescriptorTest, OverlapMasterSetsItsDependants) {
  ControlSetDouble(D().o_overlap_master, 0.006);
  EXPECT_EQ(Committed(D().o_overlap_master), 0.006);
  EXPECT_EQ(Committed(D().o_overlap_close), 0.006);
  // An exact comparison, so the grouping matters: 0.0031 - 0.003 is rounded in binary, and another
  // order of operations could differ in the last bit.
  EXPECT_EQ(Committed(D().o_overlap_mindist), (0.0031 - 0.003) + 0.006);
  EXPECT_DOUBLE_EQ(Committed(D().o_overlap_mindist), 0.0061);
  EXPECT_DOUBLE_EQ(Committed(D().o_overlap_minlen), 0.04);
  EXPECT_EQ(Committed(D().o_overlap_minlen), (0.02 / 0.003) * 0.006);

  // A derived value above its maximum is clamped like any quiet change (1.333... > 1).
  ControlSetDouble(D().o_overlap_master, 0.2);
  EXPECT_EQ(Committed(D().o_overlap_mindist), (0.0031 - 0.003) + 0.2);
  EXPECT_EQ(Committed(D().o_overlap_minlen), 1.0);

  // The defaults already satisfy the rule.
  ControlSetDouble(D().o_overlap_master, 0.003);
  EXPECT_EQ(Committed(D().o_overlap_close), 0.003);
  EXPECT_EQ(Committed(D().o_overlap_mindist), 0.0031);
  EXPECT_EQ(Committed(D().o_overlap_minlen), 0.02);
}

TEST_F(DescriptorTest, ChangesFromProgramCodeLeaveTheDependants) {
  LCvtPars p;
  p.o_overlap_master = 0.006;
  p.o_anchor_minlen_master = 0.5;
  p.o_anchor_scsim_master_rep = 9;
  p.o_max_3d_trimagic = true;
  p.o_max_3d_left_only = true;
  p.WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
  EXPECT_EQ(Committed(D().o_overlap_master), 0.006);
  EXPECT_EQ(Committed(D().o_overlap_close), 0.003);
  EXPECT_EQ(Committed(D().o_overlap_minlen), 0.02);
  EXPECT_EQ(Committed(D().o_anchor_a2_minlen), 0.015);
  EXPECT_EQ(CommittedInt(D().o_anchor_s0_r), 4);
  EXPECT_EQ(CommittedInt(D().o_max_3d_trimagic), 1);
  // Both stereo modes stay on here, so their exclusion is a reaction to control changes and not a
  // rule that the stored values always obey.
  EXPECT_EQ(CommittedInt(D().o_max_3d_left_only), 1);

  // A single change without the control flag does not either.
  (void)LValueModifyMsgToReceiver(&D().o_overlap_master)
      .SetDouble(LValueMsg::kFlagsProgram, 0.01, LValueModifyMsg::kAttrValue);
  EXPECT_EQ(Committed(D().o_overlap_close), 0.003);
}

// o_recombine follows the master switch. o_recombine2 is on if the master is on or the tolerance
// is small, and its epsilon is the master's tolerance, or 0.0031 when that is small. The threshold
// 0.0002 itself no longer counts as small.
TEST_F(DescriptorTest, RecombineMasters) {
  struct Case {
    const char *what;
    bool master;
    double epsilon;
    bool recombine, recombine2;
    double epsilon1, epsilon2;
  } cases[] = {
      {"small tolerance", true, 0.0001, true, true, 0.0001, 0.0031},
      {"tolerance at the threshold", true, 0.0002, true, true, 0.0001, 0.0002},
      {"off, large tolerance", false, 0.0031, false, false, 0.0001, 0.0031},
      {"off, small tolerance", false, 0.0001, false, true, 0.0001, 0.0031},
  };
  // Nothing is reset between cases. The checks follow the tolerance's change, so that change has
  // to take the current switch into account too.
  for (const Case &c : cases) {
    ControlSetBool(D().o_recombine_master, c.master);
    ControlSetDouble(D().o_recombine_epsilon_master, c.epsilon);
    EXPECT_EQ(CommittedInt(D().o_recombine), c.recombine) << c.what;
    EXPECT_EQ(CommittedInt(D().o_recombine2), c.recombine2) << c.what;
    EXPECT_EQ(Committed(D().o_recombine_epsilon), c.epsilon1) << c.what;
    EXPECT_EQ(Committed(D().o_recombine2_epsilon), c.epsilon2) << c.what;
  }
  ControlSetDouble(D().o_recombine_minangle_master, 12.5);
  EXPECT_EQ(Committed(D().o_recombine_minangle), 12.5);
  EXPECT_EQ(Committed(D().o_recombine2_minangle), 12.5);
}

TEST_F(DescriptorTest, AnchorMasters) {
  ControlSetDouble(D().o_anchor_minlen_master, 0.02);
  EXPECT_EQ(Committed(D().o_anchor_a0_minlen), 0.02);
  EXPECT_EQ(Committed(D().o_anchor_a1_minlen), 0.02);
  EXPECT_EQ(Committed(D().o_anchor_a2_minlen), 0.02);
  EXPECT_EQ(Committed(D().o_anchor_a3_minlen), 0.02);
  ControlSetInt(D().o_anchor_scsim_master_rep, 7);
  EXPECT_EQ(CommittedInt(D().o_anchor_s0_r), 7);
  EXPECT_EQ(CommittedInt(D().o_anchor_s1_r), 7);
}

TEST_F(DescriptorTest, StereoModesExcludeEachOther) {
  vztest::NotifyCounter trimagic;
  LValueHandlerFromRef trimagicRef;
  ASSERT_TRUE(trimagicRef.Bind(&trimagic, "Converter.max.3d.trimagic"));

  ControlSetBool(D().o_max_3d_trimagic, true);
  EXPECT_EQ(CommittedInt(D().o_max_3d_trimagic), 1);
  EXPECT_EQ(trimagic.changed, 1);

  ControlSetBool(D().o_max_3d_left_only, true);
  EXPECT_EQ(CommittedInt(D().o_max_3d_trimagic), 0);
  EXPECT_EQ(CommittedInt(D().o_max_3d_left_only), 1);
  EXPECT_EQ(CommittedInt(D().o_max_3d_right_only), 0);
  // The second notification is trimagic being switched off by left only.
  EXPECT_EQ(trimagic.changed, 2);

  ControlSetBool(D().o_max_3d_right_only, true);
  EXPECT_EQ(CommittedInt(D().o_max_3d_left_only), 0);
  EXPECT_EQ(CommittedInt(D().o_max_3d_right_only), 1);

  // Nothing was just switched on: nothing is sent.
  ControlSetBool(D().o_max_3d_anaglyph, false);
  ControlSetDouble(D().o_max_3d_eye_dist, 20.0);
  // Still 2 after three further changes, so none of them touched trimagic again.
  EXPECT_EQ(trimagic.changing, 2);
  EXPECT_EQ(CommittedInt(D().o_max_3d_right_only), 1);

  // Two switched on at once (one scope): left only wins.
  {
    // The changes commit together when this scope ends, so two modes appear as newly switched on;
    // right only, on from before, must go off as well.
    LValueModifyScope both(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl);
    ControlSetBool(D().o_max_3d_trimagic, true);
    ControlSetBool(D().o_max_3d_left_only, true);
  }
  EXPECT_EQ(CommittedInt(D().o_max_3d_trimagic), 0);
  EXPECT_EQ(CommittedInt(D().o_max_3d_left_only), 1);
  EXPECT_EQ(CommittedInt(D().o_max_3d_right_only), 0);
}
