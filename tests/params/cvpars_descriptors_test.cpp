/*
 * Checks the shared converter parameter descriptors against the kCvtParInfo table, from their
 * built state through registration. Values are read by slot number: 1 and 2 hold the value and its
 * default, 3 and 4 the range, 5 and 6 the step and fine step, 7 the has-default flag and 8 the
 * enabled flag. Slot 7 stays clear until registration, which sets it just for members of a
 * parameter set. The later tests resolve registry paths back to the descriptor objects and
 * register a second time.
 */
#include "params/cvpars_descriptors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/lcvtparsdependencychecker.h"
#include "system/larchivexstring.h"
#include "tests/support/params_test_support.h"
#include "values/core/lmsgregistry.h"
#include "values/core/lvaluetyped.h"

using vztest::DescriptorTest;

TEST(CvtParsDescriptors, BuiltWithTheTableDefaultsAndRanges) {
  LCvtParsDescriptors &d = CvtParsDescriptors();
  // A fresh set read from the descriptors equals the default set exactly.
  LCvtPars p;
  p.SetDefaults(kCvtParsMaskAll, 1);
  // Moves a number and a text off their defaults (1.0 and "Vedidoz"), so a ReadFromValues that did
  // nothing would fail the comparison below.
  p.o_scale = 9.0;
  p.o_dest_dir = "x";
  p.ReadFromValues(kCvtParsMaskAll);
  EXPECT_TRUE(p.EqualsMasked(DefaultCvtPars(), kCvtParsMaskAll));
  // Bit for bit: the records of both sets carry every member.
  LArchiveXString a(8192), b(8192);
  p.Write(a, kCvtParsMaskAll);
  DefaultCvtPars().Write(b, kCvtParsMaskAll);
  const XAString ra = a.GetContents(), rb = b.GetContents();
  // Must stop the test on a mismatch: memcmp reads ra.Length() bytes from both records and would
  // run past a shorter rb.
  ASSERT_EQ(ra.Length(), rb.Length());
  EXPECT_EQ(std::memcmp(ra.Text(), rb.Text(), ra.Length()), 0);

  // Descriptor i and table row i describe the same parameter, so the order of both has to stay in
  // step.
  for (int i = 0; i < kCvtParsCount; ++i) {
    const LValue *v = d.At(i)->GetCommittedValue();
    const CvtParInfo &info = kCvtParInfo[i];
    // Every descriptor is built holding its default, enabled.
    if (info.kind == CvtParKind::kString) {
      EXPECT_STREQ(v->GetString(1).Text(), v->GetString(2).Text()) << info.name;
      EXPECT_EQ(v->GetInt(4), 255) << info.name;
    } else {
      EXPECT_EQ(v->GetDouble(1), v->GetDouble(2)) << info.name;
    }
    EXPECT_TRUE(v->GetBool(8)) << info.name;
    if (info.kind == CvtParKind::kBool) {
      EXPECT_EQ(v->GetInt(3), 0) << info.name;
      EXPECT_EQ(v->GetInt(4), 1) << info.name;
      // Steps are held divided by 65536. Dividing by a power of two loses no digits here, so exact
      // comparison of the doubles is sound.
      EXPECT_EQ(v->GetDouble(5), 0.1 / 65536) << info.name;
    }
  }
  // One past the last index gives null instead of reading beyond the descriptors.
  EXPECT_EQ(d.At(kCvtParsCount), nullptr);

  // Spot checks of ranges, steps and formats.
  EXPECT_EQ(d.o_fgnoise.GetValue().GetInt(3), -1);
  EXPECT_EQ(d.o_fgnoise.GetValue().GetInt(1), -1);
  EXPECT_EQ(d.o_max_3d_plane_dist.GetValue().GetDouble(3), 1e-6);
  EXPECT_EQ(d.o_max_debug_dbl1.GetValue().GetDouble(4), 1e99);
  EXPECT_EQ(d.o_point_limit_min_pts.GetValue().GetDouble(5), 2.0 / 65536);
  EXPECT_EQ(d.o_optimize_fails.GetValue().GetDouble(5), 0.1 / 65536);
  EXPECT_EQ(d.o_anchor_minlen_master.GetValue().GetDouble(5), 5e-5 / 65536);
  // A fine step of 0 in the table becomes a hundredth of the step: 0.0001 / 65536 is about 1.5e-9,
  // so slot 6 holds about 1.5e-11.
  EXPECT_EQ(d.o_scale.GetValue().GetDouble(6), 0.0001 / 65536 / 100);  // fine step 0
  EXPECT_EQ(d.o_touchup_minlenf.GetValue().IntDigits(), 1);
  EXPECT_EQ(d.o_touchup_minlenf.GetValue().Decimals(), 3);
  EXPECT_EQ(d.o_scsim_freq.GetValue().IntDigits(), 3);
  EXPECT_EQ(d.o_scsim_freq.GetValue().Width(), 0);
  EXPECT_STREQ(d.o_dsp_save_path.GetValue().GetString(1).Text(), "C:\\AutoSave\\Vedidoz");
  EXPECT_STREQ(d.o_dest_dir.GetValue().GetString(2).Text(), "Vedidoz");
  EXPECT_TRUE(d.o_max_interactive_shaded.GetValue().GetBool(1));
}

// Registration cannot be undone within a process, and other tests of this program register the
// parameters: the check runs in a fresh copy of the program (the thread-safe death test style
// starts one), so it holds whichever tests ran before it.
TEST(CvtParsDescriptors, NoDefaultFlagBeforeRegistration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int flagged = CvtParametersRegistered() ? -1 : 0;
        for (int i = 0; i < kCvtParsCount && flagged == 0; ++i) {
          // Stores the index plus one, so a flag on descriptor 0 reports 1 and stays distinct from
          // 0 for none; -1 means the parameters were already registered.
          if (CvtParsDescriptors().At(i)->GetCommittedValue()->GetBool(7)) flagged = i + 1;
        }
        std::fprintf(stderr, "flagged=%d\n", flagged);
        std::_Exit(flagged == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "flagged=0");
}

TEST(CvtParsRegistryPath, FromParameterNames) {
  const struct {
    const char *name, *path;
  } cases[] = {
      {"", "Converter"},
      {"o_clip_xmin", "Converter.clip.xmin"},
      {"clip_xmin", "Converter.clip.xmin"},
      {"O_clip", "Converter.O.clip"},
      {"o_max_3d_eye_dist", "Converter.max.3d.eye.dist"},
      {"o_recombine2_epsilon", "Converter.recombine2.epsilon"},
      {"o_", "Converter."},
  };
  // The path is "Converter." plus the name without a leading lower-case "o_", each remaining
  // underscore turned into a dot. "O_clip" keeps its O because the prefix is case-sensitive, and
  // an empty name gives the root without a dot.
  for (const auto &c : cases) {
    EXPECT_STREQ(CvtParsRegistryPath(XAString(c.name), XAString("double")).Text(), c.path);
  }
}

TEST_F(DescriptorTest, RegisteredUnderTheirPaths) {
  ASSERT_TRUE(CvtParametersRegistered());
  struct Case {
    const char *path;
    LValueHandler *handler;
  } cases[] = {
      {"Converter.scale", &D().o_scale},
      {"Converter.clip.xmin", &D().o_clip_xmin},
      {"converter.CLIP.XMIN", &D().o_clip_xmin},
      {"Converter.max.epsilon.tri.clip.distq", &D().o_max_epsilon_tri_clip_distQ},
      {"Converter.recombine", &D().o_recombine},  // a parameter and a node above others
      {"Converter.recombine.epsilon", &D().o_recombine_epsilon},
      {"Converter.recombine.epsilon.master", &D().o_recombine_epsilon_master},
      {"Converter.ld2000.filename", &D().o_ld2000_filename},
  };
  for (const Case &c : cases) {
    LValueHandlerToRef ref;
    EXPECT_TRUE(ref.Bind(c.path)) << c.path;
    // Compares addresses: the registry must lead to the descriptor itself, not to an equal copy.
    // Lookup ignores case, as "converter.CLIP.XMIN" shows.
    EXPECT_EQ(ref.Resolve(), c.handler) << c.path;
  }

  LValueHandlerToRef scale;
  ASSERT_TRUE(scale.Bind("Converter.scale"));
  EXPECT_EQ(scale.Resolve()->GetCommittedValue()->GetDouble(1), 1.0);
  EXPECT_TRUE(scale.Resolve()->GetCommittedValue()->GetBool(7));
  LValueHandlerToRef addr;
  ASSERT_TRUE(addr.Bind("Converter.dsp.addr.or.name"));
  EXPECT_TRUE(addr.Resolve()->GetCommittedValue()->GetString(1).IsEmpty());
  EXPECT_FALSE(addr.Resolve()->GetCommittedValue()->GetBool(7));

  // Exactly the members of a parameter set have a default.
  int withDefault = 0;
  for (int i = 0; i < kCvtParsCount; ++i) {
    const bool has = D().At(i)->GetCommittedValue()->GetBool(7);
    EXPECT_EQ(has, CvtParsSelects(kCvtParsMaskSet, kCvtParInfo[i].group)) << kCvtParInfo[i].name;
    withDefault += has;
  }
  // The loop takes its expectation from the table and would follow a wrong group there; this fixed
  // count would not. Update it when parameters join or leave the set.
  EXPECT_EQ(withDefault, 300);
}

TEST_F(DescriptorTest, SecondRegistrationChangesNothing) {
  // One registry node per descriptor, seven references of the checker.
  ASSERT_EQ(D().o_scale.SourceCount(), 1);
  ASSERT_EQ(CvtParsDependencyChecker().SourceCount(), 7);
  // Declared before the listener so that it is destroyed after it.
  vztest::NotifyCounter counter;
  LValueHandlerFromRef listen;
  ASSERT_TRUE(listen.Bind(&counter, "Converter.scale"));

  RegisterCvtParameters(nullptr);
  CvtParsDependencyChecker().Connect();
  EXPECT_EQ(D().o_scale.SourceCount(), 1);
  // A Connect that added its references again would give 14.
  EXPECT_EQ(CvtParsDependencyChecker().SourceCount(), 7);
  EXPECT_EQ(counter.changing + counter.changed + counter.failed, 0);
}
