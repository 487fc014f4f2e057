/*
 * Checks the preview parameter block together with the table that describes its 132 members. Table
 * rows belong to groups, and a mask picks the groups that comparing, assigning and merging act on,
 * so the mask tests come first and the block tests build on them. The block also holds a table of
 * pointers to its own background members, which has to survive copying, assignment and a reset.
 */
#include "preview_params/lsuperpreviewpars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "params/partable.h"
#include "preview_params/sppars_descriptors.h"
#include "preview_params/sppars_info.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_lsuperpreviewpars_test {

// Gives 1-based sequence numbers, so table row 0 appears as 1.
std::vector<int> SelectedSeqs(uint32_t mask) {
  std::vector<int> seqs;
  for (int i = 0; i < kSppParsCount; ++i) {
    if (CvtParsSelects(mask, kSppParInfo[i].group)) seqs.push_back(i + 1);
  }
  return seqs;
}

// Expands runs with both ends included: {36, 40} gives five numbers.
std::vector<int> Range(std::vector<std::pair<int, int>> runs) {
  std::vector<int> seqs;
  for (auto [a, b] : runs)
    for (int s = a; s <= b; ++s) seqs.push_back(s);
  return seqs;
}

TEST(SuperPreviewParsTable, KindsAndMaskSelection) {
  int kinds[6] = {};
  for (const CvtParInfo &row : kSppParInfo) ++kinds[static_cast<int>(row.kind)];
  // The four counts add up to 132, the same number that mask 0xffff selects below.
  EXPECT_EQ(kinds[static_cast<int>(CvtParKind::kBool)], 44);
  EXPECT_EQ(kinds[static_cast<int>(CvtParKind::kInt)], 15);
  EXPECT_EQ(kinds[static_cast<int>(CvtParKind::kFloat)], 69);
  EXPECT_EQ(kinds[static_cast<int>(CvtParKind::kString)], 4);

  EXPECT_EQ(SelectedSeqs(16), Range({{1, 23}, {36, 40}}));
  // Masks 1 and 2 split the table between them: 60 rows and 72 rows, none in both.
  EXPECT_EQ(SelectedSeqs(1), Range({{1, 23}, {36, 72}}));
  EXPECT_EQ(SelectedSeqs(2), Range({{24, 35}, {73, 132}}));
  // The high bit narrows the selection of mask 2 from 72 rows to 12; high bits without a low one
  // select nothing.
  EXPECT_EQ(SelectedSeqs(0x10002), Range({{24, 35}}));
  EXPECT_TRUE(SelectedSeqs(0x30000).empty());
  EXPECT_TRUE(SelectedSeqs(0).empty());
  EXPECT_EQ(SppParsCountSelected(0xffff), 132);

  // Rows out of id order and the edges the pages rely on.
  EXPECT_EQ(kSppParInfo[82].tag, 0x9007u);
  EXPECT_EQ(kSppParInfo[109].tag, 0x2002u);
  EXPECT_EQ(kSppParInfo[120].tag, 0x10098u);
  EXPECT_EQ(SppParInfoOf(SppParIndex::beam_detect_repeat).min, -100);
  EXPECT_EQ(SppParInfoOf(SppParIndex::sim_pic_speed).min, 0.001);
  EXPECT_EQ(SppParsIndexOfName("o_graphics_passes"), 72);
  EXPECT_EQ(SppParsIndexOfId(0x7120), static_cast<int>(SppParIndex::bg0_filename));
}

TEST(SuperPreviewPars, DefaultsAreTheDescriptorsDefaultsInSinglePrecision) {
  LSuperPreviewPars p;
  EXPECT_EQ(p.fog_cloud_mix, 0.3f);
  // 29.12 has no exact single-precision form; this is the nearest float, written out as a double.
  EXPECT_DOUBLE_EQ(static_cast<double>(p.fog_rot), 29.1200008392334);
  EXPECT_EQ(p.graphics_force, 2);
  EXPECT_TRUE(p.enhanced_lines);
  EXPECT_EQ(p.bg3_filename.Length(), 0);

  LSuperPreviewPars fromDescriptors;
  // Moved off its default so that the comparison fails if ReadFromValues leaves the member alone.
  fromDescriptors.fog_intensity = 5.0f;
  fromDescriptors.ReadFromValues();
  EXPECT_TRUE(fromDescriptors.EqualsMasked(p, kSppMaskAll));
  // The table keeps the default as a double; the block holds it in single precision. (The
  // descriptor's own value and default are the process's: other tests store theirs.)
  EXPECT_EQ(SppParInfoOf(SppParIndex::fog_rot).def, 29.12);
}

TEST(SuperPreviewPars, BackgroundTablePointsIntoEachBlock) {
  LSuperPreviewPars a;
  a.bg2_filename = "sky.jpg";
  a.bg1_intensity = 3.0f;
  // The copy must point its table at its own members. Copied pointers would still lead into a, and
  // the writes through b.bg below would change a.
  LSuperPreviewPars b(a);
  EXPECT_EQ(b.bg.filename[2], &b.bg2_filename);
  EXPECT_EQ(b.bg.intensity[1], &b.bg1_intensity);
  EXPECT_EQ(b.bg.mode[3], &b.bg3);
  EXPECT_EQ(b.bg.pos_y[0], &b.bg0_pos_y);
  EXPECT_EQ(vztest::Str(b.bg2_filename), "sky.jpg");
  *b.bg.filename[2] = "other.png";
  *b.bg.intensity[1] = 4.0f;
  EXPECT_EQ(vztest::Str(a.bg2_filename), "sky.jpg");
  EXPECT_EQ(a.bg1_intensity, 3.0f);

  a.SetDefaults();
  EXPECT_EQ(a.bg2_filename.Length(), 0);
  // Resetting and assigning replace the values but must leave the pointers aimed at this block.
  EXPECT_EQ(a.bg.filename[2], &a.bg2_filename);
  a = b;
  EXPECT_EQ(a.bg.filename[2], &a.bg2_filename);
  EXPECT_EQ(vztest::Str(a.bg2_filename), "other.png");
}

TEST(SuperPreviewPars, FloatsCompareWithinARelativeTolerance) {
  // The limit lies near one millionth of the value: 100 and 100.00009 differ by 0.9 millionths and
  // are equal, 100.0002 differs by 2 and is not. Near zero a relative limit is useless, yet 1e-31
  // still counts as 0.
  struct Case {
    double a, b;
    bool equal;
  } cases[] = {{1.0, 1.0000005, true},
               {1.0, 1.000002, false},
               {0.0, 1e-31, true},
               {100.0, 100.00009, true},
               {100.0, 100.0002, false}};
  for (const Case &c : cases) {
    LSuperPreviewPars a, b;
    a.fog_intensity = static_cast<float>(c.a);
    b.fog_intensity = static_cast<float>(c.b);
    EXPECT_EQ(a.EqualsMasked(b, kSppMaskAll), c.equal) << c.a << " " << c.b;
  }
  LSuperPreviewPars a, b;
  a.bg0_filename = "Sky.jpg";
  b.bg0_filename = "sky.jpg";
  // Texts compare exactly, including letter case.
  EXPECT_FALSE(a.EqualsMasked(b, kSppMaskAll));
  b.bg0_filename = "Sky.jpg";
  EXPECT_TRUE(a.EqualsMasked(b, kSppMaskAll));

  a.fog_rot = NAN;
  // With == a NaN would differ even from itself, and a block holding one would always look
  // changed.
  EXPECT_TRUE(a.EqualsMasked(a, kSppMaskAll));
  EXPECT_FALSE(a.EqualsMasked(b, kSppMaskAll));
  EXPECT_TRUE(a.EqualsMasked(b, 0x22));  // fog_rot outside the mask
}

TEST(SuperPreviewPars, AssignAndMergeActOnTheSelectedGroupsOnly) {
  LSuperPreviewPars other;
  other.polygon_smooth = false;
  other.fog_intensity = 2.0f;
  other.bg0 = 1;
  LSuperPreviewPars p;
  p.AssignMasked(other, kSppMaskFile);
  // The file mask leaves polygon_smooth out, so it keeps its default of true although the other
  // block has false.
  EXPECT_TRUE(p.polygon_smooth);
  EXPECT_EQ(p.fog_intensity, 2.0f);
  EXPECT_EQ(p.bg0, 1);

  // A member takes the source's value only if it still equals the base. With a base of 1.0 and a
  // source of 2.5, a block at 1.0 becomes 2.5 and a block at 3.0 stays.
  LSuperPreviewPars base, source;
  source.fog_intensity = 2.5f;
  source.fog_3d = true;
  LSuperPreviewPars untouched;  // still at the default: takes the source's value
  untouched.MergeMasked(base, source, kSppMaskRecording);
  EXPECT_EQ(untouched.fog_intensity, 2.5f);
  EXPECT_FALSE(untouched.fog_3d);  // outside mask 16
  LSuperPreviewPars changed;       // changed by the user: keeps its value
  changed.fog_intensity = 3.0f;
  changed.MergeMasked(base, source, kSppMaskRecording);
  EXPECT_EQ(changed.fog_intensity, 3.0f);
  // With itself as the base every selected member takes the source's value.
  changed.MergeMasked(changed, source, kSppMaskRecording);
  EXPECT_EQ(changed.fog_intensity, 2.5f);
}

}  // namespace file_lsuperpreviewpars_test
}  // namespace
