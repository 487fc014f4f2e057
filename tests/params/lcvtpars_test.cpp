/*
 * Checks the static parameter table and the value type built on it, using local objects and no
 * registered descriptors. CountKinds tallies the table for a mask, and the first tests pin its
 * totals, groups, order and lookups. The later tests change members of LCvtPars objects and check
 * masked defaults, comparison and assignment, and the pointer tables an object holds into its own
 * members. No test depends on another, so their order is free. The counts are literals, so adding,
 * removing or regrouping a parameter means updating several of them together.
 */
#include "params/lcvtpars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {
namespace file_lcvtpars_test {

struct KindCounts {
  int b = 0, i = 0, d = 0, s = 0;
};

// Tallies the entries the mask selects. Doubles and floats go into the same counter, so d counts
// floating-point members whatever their storage.
KindCounts CountKinds(uint32_t mask) {
  KindCounts c;
  for (const CvtParInfo &info : kCvtParInfo) {
    if (!CvtParsSelects(mask, info.group)) continue;
    switch (info.kind) {
      case CvtParKind::kBool:
        ++c.b;
        break;
      case CvtParKind::kInt:
        ++c.i;
        break;
      case CvtParKind::kDouble:
      case CvtParKind::kFloat:
        ++c.d;
        break;
      case CvtParKind::kString:
        ++c.s;
        break;
    }
  }
  return c;
}

// The kind totals add up to 356 (160 + 76 + 110 + 10), which is also the number of distinct tags
// and the sum of the six group counts below.
TEST(CvtParsTable, KindsGroupsAndTags) {
  KindCounts all = CountKinds(kCvtParsMaskAll);
  EXPECT_EQ(all.b, 160);
  EXPECT_EQ(all.i, 76);
  EXPECT_EQ(all.d, 110);
  EXPECT_EQ(all.s, 10);
  // What a parameter file carries.
  KindCounts set = CountKinds(kCvtParsMaskSet);
  // 122 + 69 + 109 gives 300. The 56 entries left out are the per-row ones (11 + 45 in the group
  // counts), and the ten texts are among them.
  EXPECT_EQ(set.b, 122);
  EXPECT_EQ(set.i, 69);
  EXPECT_EQ(set.d, 109);
  EXPECT_EQ(set.s, 0);

  std::set<uint32_t> tags;
  int byGroup[6] = {};
  const uint32_t groups[6] = {kCvtParsGroupConversion, kCvtParsGroupConversion | kCvtParsClassInput,
                              kCvtParsGroup3d,         kCvtParsGroup3d | kCvtParsClassRow,
                              kCvtParsGroupAdvanced,   kCvtParsGroupAdvanced | kCvtParsClassRow};
  for (const CvtParInfo &info : kCvtParInfo) {
    tags.insert(info.tag);
    // Compares the whole group word, so an entry with a class bit counts in the combined column
    // and not also in the plain one.
    for (int g = 0; g < 6; ++g) byGroup[g] += info.group == groups[g];
  }
  // A set drops duplicates, so a tag used twice would make this smaller than the entry count.
  EXPECT_EQ(tags.size(), 356u);
  EXPECT_EQ(byGroup[0], 190);
  EXPECT_EQ(byGroup[1], 49);
  EXPECT_EQ(byGroup[2], 12);
  EXPECT_EQ(byGroup[3], 11);
  EXPECT_EQ(byGroup[4], 49);
  EXPECT_EQ(byGroup[5], 45);

  // Order and lookups: first, last, and the tags that run against member order.
  EXPECT_STREQ(kCvtParInfo[0].name, "o_max_interactive_rendering");
  EXPECT_STREQ(kCvtParInfo[355].name, "o_ld2000_filename");
  EXPECT_EQ(CvtParsIndexOfName("o_stop_after_bs") + 1, CvtParsIndexOfName("o_stop_after_ps"));
  EXPECT_EQ(kCvtParInfo[CvtParsIndexOfName("o_stop_after_bs")].tag, 0x10199u);
  EXPECT_EQ(CvtParsIndexOfTag(0x11F80), CvtParsIndexOfName("o_deanchor_by_angle"));
  // The larger tag has the lower index: the table is not sorted by tag, so a binary search by tag
  // directly over it would go wrong.
  EXPECT_LT(CvtParsIndexOfTag(0x11F80), CvtParsIndexOfTag(0x11000));
  // An unknown tag and a null name both give -1, which a caller has to rule out before indexing
  // the table.
  EXPECT_EQ(CvtParsIndexOfTag(0x12345), -1);
  EXPECT_EQ(CvtParsIndexOfName(nullptr), -1);
}

// A group bit in a mask includes and a class bit excludes, so a class bit alone selects nothing.
// The conversion group has 190 + 49 = 239 members and drops to 190 with kCvtParsClassInput;
// kCvtParsMaskSet likewise goes from 300 to 251.
TEST(CvtParsTable, MembersSelectedPerMask) {
  const struct {
    uint32_t mask;
    int members;
  } cases[] = {
      {0, 0},
      {kCvtParsClassInput, 0},
      {kCvtParsClassRow, 0},
      {kCvtParsGroupConversion, 239},
      {kCvtParsGroupConversion | kCvtParsClassInput, 190},
      {kCvtParsGroup3d, 23},
      {kCvtParsGroup3d | kCvtParsClassRow, 12},
      {kCvtParsGroupAdvanced, 94},
      {kCvtParsMaskAll | kCvtParsClassInput, 307},
      {kCvtParsMaskSet, 300},
      {kCvtParsMaskAll, 356},
      {kCvtParsMaskSet | kCvtParsClassInput, 251},
  };
  for (const auto &c : cases) EXPECT_EQ(CvtParsCountSelected(c.mask), c.members) << c.mask;
}

// A newly constructed set already carries these defaults; no call to SetDefaults is needed first.
TEST(LCvtPars, DefaultsFromTheTable) {
  LCvtPars p;
  EXPECT_FALSE(p.o_max_interactive_rendering);
  EXPECT_TRUE(p.o_max_interactive_shaded);
  EXPECT_EQ(p.o_max_3d_eye_dist, 10.0);
  EXPECT_EQ(p.o_max_epsilon_same, 1e-6);
  EXPECT_EQ(p.o_scale, 1.0);
  EXPECT_EQ(p.o_clip_xmin, -1.0);
  EXPECT_EQ(p.o_clip_ymin, -1.0);
  EXPECT_EQ(p.o_fgnoise, -1);
  EXPECT_EQ(p.o_bgnoise, -1);
  EXPECT_EQ(p.o_outline, -1);
  EXPECT_EQ(p.o_thresh, 170);
  EXPECT_EQ(p.o_reshuffle_cc_ref_x, -2.0);
  EXPECT_EQ(p.o_reshuffle_cc_ref_y, 10.0);
  EXPECT_EQ(p.o_sort_to_ref_z, -2.0);
  EXPECT_EQ(p.o_optimize_timeout, 6000);
  EXPECT_EQ(p.o_point_limit_min_pts, 600);
  EXPECT_EQ(p.o_scp_vbon, 5);
  EXPECT_EQ(p.o_scp_vboff, 6);
  EXPECT_EQ(p.o_soft_nbon_rep, 4);
  EXPECT_EQ(p.o_ld2000_no, 4000);
  EXPECT_STREQ(p.o_dsp_save_path.Text(), "C:\\AutoSave\\Vedidoz");
  EXPECT_STREQ(p.o_dest_dir.Text(), "Vedidoz");
  EXPECT_TRUE(p.o_dsp_addr_or_name.IsEmpty());
  EXPECT_TRUE(p.o_ld2000_filename.IsEmpty());
}

TEST(LCvtPars, SetDefaultsTouchesOnlySelectedMembers) {
  LCvtPars p;
  p.o_scale = 2.5;          // kCvtParsGroupConversion
  p.o_gaussian = 0.7;       // kCvtParsGroupConversion | kCvtParsClassInput
  p.o_max_clear_bg = true;  // kCvtParsGroup3d | kCvtParsClassRow
  p.o_debug_int1 = 9;       // kCvtParsGroupAdvanced | kCvtParsClassRow
  p.o_anchor_s0_h = 0.5;    // kCvtParsGroupAdvanced
  const char *texts[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  XAString *strings[] = {&p.o_dsp_addr_or_name, &p.o_dsp_cat_name, &p.o_dsp_pic_name,
                         &p.o_dsp_save_path,    &p.o_dest_dir,     &p.o_dest_filename,
                         &p.o_ilda_filename,    &p.o_ilda_info,    &p.o_ld2000_info,
                         &p.o_ld2000_filename};
  // A different text in each string shows which ones a reset has touched; o_dest_dir, the fifth,
  // gets "e".
  for (int i = 0; i < 10; ++i) strings[i]->AssignText(texts[i]);

  LCvtPars before(p);
  p.SetDefaults(0);
  EXPECT_TRUE(p.EqualsMasked(before, kCvtParsMaskAll));
  p.SetDefaults(kCvtParsClassInput);
  EXPECT_TRUE(p.EqualsMasked(before, kCvtParsMaskAll));

  p.SetDefaults(kCvtParsGroupConversion | kCvtParsClassInput);  // not input-specific
  // The class bit shields o_gaussian, which keeps 0.7 although its group is selected.
  EXPECT_EQ(p.o_scale, 1.0);
  EXPECT_EQ(p.o_gaussian, 0.7);

  p.SetDefaults(kCvtParsMaskSet);
  // This mask has no input bit, so o_gaussian is reset now, while the per-row flag, number and
  // text survive.
  EXPECT_EQ(p.o_gaussian, 0.5);
  EXPECT_EQ(p.o_anchor_s0_h, 0.008);
  EXPECT_TRUE(p.o_max_clear_bg);
  EXPECT_EQ(p.o_debug_int1, 9);
  EXPECT_STREQ(p.o_dest_dir.Text(), "e");

  p.SetDefaults(kCvtParsMaskAll);
  EXPECT_TRUE(p.EqualsMasked(LCvtPars(), kCvtParsMaskAll));
  EXPECT_FALSE(p.o_max_clear_bg);
  for (int i = 0; i < 10; ++i) {
    // These two have defaults that are not empty; they are compared after the loop.
    if (strings[i] == &p.o_dsp_save_path || strings[i] == &p.o_dest_dir) continue;
    EXPECT_TRUE(strings[i]->IsEmpty()) << i;
  }
  EXPECT_STREQ(p.o_dsp_save_path.Text(), "C:\\AutoSave\\Vedidoz");
  EXPECT_STREQ(p.o_dest_dir.Text(), "Vedidoz");
}

TEST(LCvtPars, SecondDisplayProfile) {
  LCvtPars p;
  p.SetDefaults(kCvtParsMaskAll, 1);
  EXPECT_EQ(p.o_scp_vbon, 2);
  EXPECT_EQ(p.o_scp_nbon, 3);
  EXPECT_EQ(p.o_scp_vboff, 4);
  EXPECT_EQ(p.o_scp_nboff, 2);
  EXPECT_EQ(p.o_scp_color_delay, 3);
  // The same in both profiles: q below never sets it and still equals p.
  EXPECT_EQ(p.o_scp_tsp, 20);
  // Only those five differ from the first profile.
  LCvtPars q;
  q.o_scp_vbon = 2;
  q.o_scp_nbon = 3;
  q.o_scp_vboff = 4;
  q.o_scp_nboff = 2;
  q.o_scp_color_delay = 3;
  EXPECT_TRUE(p.EqualsMasked(q, kCvtParsMaskAll));
  // The profile honours the mask too.
  LCvtPars r;
  r.SetDefaults(kCvtParsGroupAdvanced, 1);
  // This member lies outside the advanced group, so it keeps the first profile's 5 instead of
  // taking 2.
  EXPECT_EQ(r.o_scp_vbon, 5);
}

// The anchor tables hold pointers to members of the object they belong to. A plain memberwise copy
// would leave the new object's tables aimed at the source, so both copy construction and
// assignment have to end with pointers to the object's own members.
TEST(LCvtPars, CopiesKeepTheirOwnAnchorTables) {
  LCvtPars source;
  source.o_anchor_a2_angle = 99.0;
  LCvtPars copy(source);
  EXPECT_EQ(*copy.AnchorAngleTable.angle[2], 99.0);
  copy.o_anchor_a2_angle = 120.0;
  EXPECT_EQ(*copy.AnchorAngleTable.angle[2], 120.0);
  EXPECT_EQ(*source.AnchorAngleTable.angle[2], 99.0);
  EXPECT_EQ(copy.AnchorAngleTable.angle[2], &copy.o_anchor_a2_angle);

  LCvtPars assigned;
  assigned = source;
  EXPECT_EQ(assigned.AnchorScanSimTable.r[1], &assigned.o_anchor_s1_r);
  EXPECT_EQ(*assigned.AnchorAngleTable.angle[2], 99.0);

  // The tables walk the rules by index in field-major order.
  LCvtPars p;
  EXPECT_EQ(*p.AnchorAngleTable.repeat[0], 4);
  EXPECT_EQ(*p.AnchorAngleTable.repeat[3], 1);
  EXPECT_FALSE(*p.AnchorAngleTable.en[3]);
  EXPECT_EQ(*p.AnchorAngleTable.minlen[1], 0.015);
  EXPECT_EQ(*p.AnchorScanSimTable.scale[1], 10.0);
  EXPECT_EQ(*p.AnchorScanSimTable.l[0], 2.005);
  EXPECT_EQ(*p.AnchorScanSimTable.h[1], 0.015);
}

// Each case changes a fresh pair of default sets. Numbers compare with a relative tolerance: 1.0 +
// 5e-15 still equals 1.0, 1.0 + 2e-14 does not. Texts compare with case. A difference in a member
// the mask leaves out does not count, which is why the per-row texts are equal under
// kCvtParsMaskSet.
TEST(LCvtPars, EqualsMaskedByKindAndMask) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *what;
    void (*change)(LCvtPars &, LCvtPars &);
    bool all, set, noInput;  // under kCvtParsMaskAll, kCvtParsMaskSet, and all but input-specific
  } cases[] = {
      {"tiny relative difference", [](LCvtPars &, LCvtPars &b) { b.o_scale = 1.0 + 5e-15; }, true,
       true, true},
      {"relative difference above 1e-14", [](LCvtPars &, LCvtPars &b) { b.o_scale = 1.0 + 2e-14; },
       false, false, false},
      {"near zero within 1e-300",
       [](LCvtPars &a, LCvtPars &b) { a.o_clip_xmin = 0.0, b.o_clip_xmin = 1e-301; }, true, true,
       true},
      {"near zero above 1e-300",
       [](LCvtPars &a, LCvtPars &b) { a.o_clip_xmin = 0.0, b.o_clip_xmin = 1e-299; }, false, false,
       false},
      {"NaN on both sides", [](LCvtPars &a, LCvtPars &b) { a.o_scale = b.o_scale = NAN; }, false,
       false, false},
      {"case of a per-row text",
       [](LCvtPars &a, LCvtPars &b) { a.o_dsp_cat_name = "A", b.o_dsp_cat_name = "a"; }, false,
       true, false},
      {"input-specific member", [](LCvtPars &, LCvtPars &b) { b.o_thresh = 171; }, false, false,
       true},
      {"bool", [](LCvtPars &, LCvtPars &b) { b.o_keep_right = false; }, false, false, false},
      {"empty against non-empty text", [](LCvtPars &, LCvtPars &b) { b.o_dest_filename = "x"; },
       false, true, false},
  };
  for (const Case &c : cases) {
    LCvtPars a, b;
    c.change(a, b);
    EXPECT_EQ(a.EqualsMasked(b, kCvtParsMaskAll), c.all) << c.what;
    // The swapped call makes sure the result does not depend on which side is the reference.
    EXPECT_EQ(b.EqualsMasked(a, kCvtParsMaskAll), c.all) << c.what;
    EXPECT_EQ(a.EqualsMasked(b, kCvtParsMaskSet), c.set) << c.what;
    EXPECT_EQ(a.EqualsMasked(b, kCvtParsMaskAll | kCvtParsClassInput), c.noInput) << c.what;
    // Mask 0 compares nothing, so even the NaN pair counts as equal.
    EXPECT_TRUE(a.EqualsMasked(b, 0)) << c.what;
  }
  // A set with a NaN member still equals itself.
  LCvtPars p;
  p.o_scale = nan;
  // Two objects that both hold NaN were unequal above, so this result rests on both sides being
  // the same object.
  EXPECT_TRUE(p.EqualsMasked(p, kCvtParsMaskAll));
}

TEST(LCvtPars, AssignMaskedCopiesSelectedMembersOnly) {
  LCvtPars target;
  target.o_dest_dir = "Elsewhere";
  target.o_scale = 3.0;
  target.o_max_clear_bg = true;
  target.o_thresh = 1;
  LCvtPars source;
  source.o_dsp_pic_name = "Pic";
  // The selected members take the source's defaults (o_scale 3.0 to 1.0, o_thresh 1 to 170);
  // per-row members keep the target's values, so "Pic" does not arrive.
  target.AssignMasked(source, kCvtParsMaskSet);
  EXPECT_STREQ(target.o_dest_dir.Text(), "Elsewhere");
  EXPECT_TRUE(target.o_max_clear_bg);
  EXPECT_TRUE(target.o_dsp_pic_name.IsEmpty());
  EXPECT_EQ(target.o_scale, 1.0);
  EXPECT_EQ(target.o_thresh, 170);
  EXPECT_TRUE(target.EqualsMasked(source, kCvtParsMaskSet));
  EXPECT_FALSE(target.EqualsMasked(source, kCvtParsMaskAll));
  // A masked copy must leave the pointer tables aimed at the target itself.
  EXPECT_EQ(target.AnchorAngleTable.en[0], &target.o_anchor_a0_en);

  target.AssignMasked(source, kCvtParsMaskAll);
  EXPECT_TRUE(target.EqualsMasked(source, kCvtParsMaskAll));
  // The texts are shared, not copied.
  EXPECT_EQ(target.o_dsp_pic_name.Text(), source.o_dsp_pic_name.Text());

  // Self-assignment must not lose the texts, which are shared with the source at this point.
  target.AssignMasked(target, kCvtParsMaskAll);
  EXPECT_TRUE(target.EqualsMasked(source, kCvtParsMaskAll));
}

}  // namespace file_lcvtpars_test
}  // namespace
