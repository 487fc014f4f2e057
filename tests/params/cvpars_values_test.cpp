#include <gtest/gtest.h>

#include <string>

#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "tests/support/params_test_support.h"
#include "values/core/lvaluemodifyscope.h"

using vztest::DescriptorTest;

namespace {
namespace file_cvpars_values_test {

// A set that differs from the defaults in every kind and in every group, within every range.
LCvtPars ChangedSet() {
  LCvtPars p;
  p.o_max_clear_bg = true;      // kCvtParsGroup3d | kCvtParsClassRow
  p.o_max_3d_eye_dist = -12.5;  // kCvtParsGroup3d
  p.o_max_debug_dbl2 = 1e50;    // kCvtParsGroupAdvanced
  p.o_keep_right = false;       // kCvtParsGroupConversion
  p.o_thresh = 12;              // kCvtParsGroupConversion | kCvtParsClassInput
  p.o_scale = 0.123456789;
  p.o_overlap_master = 0.006;  // a master: program code does not set its dependants off
  p.o_debug_int3 = 77;         // kCvtParsGroupAdvanced | kCvtParsClassRow
  p.o_dest_dir = "D:\\Out";
  p.o_ilda_info = "text \xE9";  // Windows-1252 survives the 16-bit values
  return p;
}

TEST_F(DescriptorTest, WriteThenReadRoundTrips) {
  const LCvtPars changed = ChangedSet();
  changed.WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
  LCvtPars back;
  back.ReadFromValues(kCvtParsMaskAll);
  EXPECT_TRUE(back.EqualsMasked(changed, kCvtParsMaskAll));
  EXPECT_STREQ(back.o_ilda_info.Text(), "text \xE9");
  // No dependant followed the master.
  EXPECT_EQ(back.o_overlap_close, 0.003);
  EXPECT_EQ(back.o_overlap_minlen, 0.02);

  // With kCvtParsMaskSet the reads leave the per-row members as they are.
  LCvtPars partial;
  partial.ReadFromValues(kCvtParsMaskSet);
  EXPECT_FALSE(partial.o_max_clear_bg);
  EXPECT_EQ(partial.o_debug_int3, 0);
  EXPECT_STREQ(partial.o_dest_dir.Text(), "Vedidoz");
  EXPECT_EQ(partial.o_thresh, 12);

  // Mask 0 changes no descriptor.
  LCvtPars().WriteToValues(0, LValueMsg::kFlagsProgram);
  back.ReadFromValues(kCvtParsMaskAll);
  EXPECT_TRUE(back.EqualsMasked(changed, kCvtParsMaskAll));
}

TEST_F(DescriptorTest, InsideAnOuterScopeTheWorkingValuesCarryTheChange) {
  const LCvtPars changed = ChangedSet();
  {
    LValueModifyScope outer(LValueMsg::kFlagsProgram);
    changed.WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
    LCvtPars working, committed;
    working.ReadFromWorkingValues(kCvtParsMaskAll);
    committed.ReadFromValues(kCvtParsMaskAll);
    EXPECT_TRUE(working.EqualsMasked(changed, kCvtParsMaskAll));
    EXPECT_TRUE(committed.EqualsMasked(LCvtPars(), kCvtParsMaskAll));
  }
  LCvtPars after;
  after.ReadFromValues(kCvtParsMaskAll);
  EXPECT_TRUE(after.EqualsMasked(changed, kCvtParsMaskAll));
  // Outside a scope the working values are the committed ones.
  LCvtPars working;
  working.ReadFromWorkingValues(kCvtParsMaskAll);
  EXPECT_TRUE(working.EqualsMasked(changed, kCvtParsMaskAll));
}

TEST_F(DescriptorTest, ListenersHearTheWholeSetOnce) {
  vztest::NotifyCounter scale, converter;
  LValueHandlerFromRef scaleRef;
  LMsgRegistryFromRef converterRef;
  ASSERT_TRUE(scaleRef.Bind(&scale, "Converter.scale"));
  ASSERT_TRUE(converterRef.Bind(&converter, "Converter"));
  ChangedSet().WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
  EXPECT_EQ(scale.changing, 1);
  EXPECT_EQ(scale.changed, 1);
  EXPECT_EQ(converter.changing, 1);
  EXPECT_EQ(converter.changed, 1);
}

TEST_F(DescriptorTest, OutOfRangeValuesAreClampedQuietly) {
  LCvtPars p;
  p.o_scale = 5e6;              // maximum 1e6
  p.o_thresh = 300;             // maximum 255
  p.o_max_3d_plane_dist = 0.0;  // minimum 1e-6
  p.o_dsp_cat_name = std::string(300, 'a').c_str();
  p.WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
  LCvtPars back;
  back.ReadFromValues(kCvtParsMaskAll);
  EXPECT_EQ(back.o_scale, 1e6);
  EXPECT_EQ(back.o_thresh, 255);
  EXPECT_EQ(back.o_max_3d_plane_dist, 1e-6);
  EXPECT_EQ(back.o_dsp_cat_name.Length(), 255);
  EXPECT_STREQ(back.o_dsp_cat_name.Text(), std::string(255, 'a').c_str());
  // Nothing failed: the rest of the set was taken.
  EXPECT_EQ(back.o_scale, 1e6);
}

TEST_F(DescriptorTest, ABoolMemberReadsAnyNonZeroValueAsTrue) {
  LValueHandler &h = D().o_convert_n;
  (void)LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagsProgram, 5,
                                             LValueModifyMsg::kAttrMaximum);  // maximum 5
  (void)LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagsProgram, 2,
                                             LValueModifyMsg::kAttrValue);
  LCvtPars p;
  p.ReadFromValues(kCvtParsMaskAll);
  EXPECT_TRUE(p.o_convert_n);
  (void)LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagsProgram, 1,
                                             LValueModifyMsg::kAttrMaximum);
}

}  // namespace file_cvpars_values_test
}  // namespace
