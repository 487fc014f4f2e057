// The descriptors, their registration, the exchange, the current-parameter holder and the generic
// list. The descriptors are global: tests leave them at their defaults.
#include <gtest/gtest.h>

#include <string>

#include "preview_params/lcurrentqzppars.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "system/defines/harray.h"
#include "tests/support/value_test_support.h"
#include "tests/support/xastring_text.h"
#include "values/core/lautovaluerow.h"
#include "values/core/lmsgregistry.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluehandler.h"
#include "values/core/lvaluemodifyscope.h"

namespace {
namespace file_sppars_values_test {

// The descriptors outlive each test, so TearDown writes a default-constructed block under the full
// mask, which runs even when an ASSERT has ended the test early.
class SuperPreviewValues : public ::testing::Test {
 protected:
  void TearDown() override { LSuperPreviewPars().WriteToValues(kSppMaskAll); }
  LSuperPreviewDescriptors &D() { return SuperPreviewDescriptors(); }
};

bool HasDefault(LValueHandler *h) {
  return h->GetCommittedValue()->GetBool(LValue::kAttrHasDefault);
}

// The handler a path reaches, or null.
LValueHandler *Reached(const char *path) {
  LValueHandlerToRef ref;
  return ref.Bind(path) ? ref.Resolve() : nullptr;
}

// Registration lasts for the whole process, so the check for missing defaults runs only when
// nothing has registered the parameters yet. The second call shows that registering again is
// harmless: the defaults and the paths below still hold.
TEST_F(SuperPreviewValues, RegistrationPathsAndHasDefault) {
  if (!SuperPreviewParametersRegistered()) {
    for (int i = 0; i < kSppParsCount; ++i) EXPECT_FALSE(HasDefault(D().At(i))) << i;
  }
  RegisterSuperPreviewParameters(nullptr);
  RegisterSuperPreviewParameters(nullptr);
  for (int i = 0; i < kSppParsCount; ++i) EXPECT_TRUE(HasDefault(D().At(i))) << i;

  // A leading "o_" is dropped and each remaining underscore becomes a dot, so "o_fog_min_int"
  // gives "fog.min.int" under the root. The prefix is matched by case: "O_fog" keeps its "O".
  EXPECT_EQ(vztest::Str(SuperPreviewRegistryPath(XAString())), "SuperPreview");
  EXPECT_EQ(vztest::Str(SuperPreviewRegistryPath(XAString("o_"))), "SuperPreview.");
  EXPECT_EQ(vztest::Str(SuperPreviewRegistryPath(XAString("O_fog"))), "SuperPreview.O.fog");
  EXPECT_EQ(vztest::Str(SuperPreviewRegistryPath(XAString("o_fog_min_int"))),
            "SuperPreview.fog.min.int");
  // Some parameters are registered under a hexadecimal name instead of their dotted one.
  // graphics_passes is reached as "0x10010", and the dotted path that its name suggests reaches
  // nothing.
  EXPECT_EQ(vztest::Str(SuperPreviewRegistrationName(72)), "0x10010");
  EXPECT_EQ(vztest::Str(SuperPreviewRegistrationName(82)), "0x9007");
  EXPECT_EQ(Reached("SuperPreview.0x10010"), &D().graphics_passes);
  EXPECT_EQ(Reached("SuperPreview.graphics.passes"), nullptr);
  EXPECT_EQ(Reached("SuperPreview.bg2.pos.x"), &D().bg2_pos_x);
  // The background page's prefix reaches the layer switch.
  const XAString prefix = SuperPreviewRegistryPath(XAString("o_bg0_"));
  EXPECT_EQ(vztest::Str(prefix), "SuperPreview.bg0.");
  EXPECT_EQ(Reached(prefix.Text()), &D().bg0);
}

TEST_F(SuperPreviewValues, WriteClampsQuietlyInOneScopeAndReadsBack) {
  vztest::NotifyCounter counter;
  LMsgRegistryFromRef ref;
  // Repeated here so that the test also works when it is run alone.
  RegisterSuperPreviewParameters(nullptr);
  ASSERT_TRUE(ref.Bind(&counter, "SuperPreview"));

  LSuperPreviewPars p;
  // 12 lies above the upper limit and is stored as 9, and the 300 characters are cut to 255.
  // 29.12f has no exact decimal value, so the stored double is compared with the widened float and
  // not with 29.12.
  p.fog_intensity = 12.0f;
  p.fog_rot = 29.12f;
  p.graphics_passes = 7;
  p.enhanced_lines = false;
  p.bg0_filename = XAString(std::string(300, 'a').c_str());
  p.WriteToValues(kSppMaskAll);
  // The whole block arrives as one change at the root, however many members differ, and a clamped
  // value does not count as a failure.
  EXPECT_EQ(counter.changed, 1);
  EXPECT_EQ(counter.failed, 0);
  EXPECT_EQ(D().fog_intensity.GetCommittedValue()->GetDouble(1), 9.0);
  EXPECT_EQ(D().fog_rot.GetCommittedValue()->GetDouble(1), static_cast<double>(29.12f));
  EXPECT_EQ(D().graphics_passes.GetCommittedValue()->GetInt(1), 7);  // advanced, reached directly
  EXPECT_EQ(D().enhanced_lines.GetCommittedValue()->GetInt(1), 0);
  EXPECT_EQ(D().bg0_filename.GetCommittedValue()->GetString(1).Length(), 255);
  LSuperPreviewPars back;
  back.ReadFromValues();
  EXPECT_EQ(back.fog_intensity, 9.0f);
  EXPECT_EQ(back.fog_rot, 29.12f);
  EXPECT_EQ(back.graphics_passes, 7);

  // Mask 16 leaves OpenGL, backgrounds and advanced members alone; mask 0 changes nothing.
  LSuperPreviewPars defaults;
  // Only fog_intensity goes back to its default here. The 7 passes and the switched-off lines are
  // still those of the first write, which shows that the mask held them back.
  defaults.WriteToValues(kSppMaskRecording);
  EXPECT_EQ(D().fog_intensity.GetCommittedValue()->GetDouble(1), 1.0);
  EXPECT_EQ(D().graphics_passes.GetCommittedValue()->GetInt(1), 7);
  EXPECT_EQ(D().enhanced_lines.GetCommittedValue()->GetInt(1), 0);
  defaults.WriteToValues(0);
  EXPECT_EQ(D().graphics_passes.GetCommittedValue()->GetInt(1), 7);
  // One change from the full write and one from the recording write; the write with mask 0 sends
  // none.
  EXPECT_EQ(counter.changed, 2);
}

TEST_F(SuperPreviewValues, WorkingValuesDuringAScopeAndStoredDefaults) {
  {
    // While this outer scope is open, the write reaches only the working values. The commit comes
    // when the scope ends at the closing brace, so committed still reads true inside and after
    // reads false.
    LValueModifyScope scope(LValueMsg::kFlagsProgram);
    LSuperPreviewPars p;
    p.polygon_smooth = false;
    p.WriteToValues(kSppMaskAll);
    LSuperPreviewPars committed, working;
    committed.ReadFromValues();
    working.ReadFromWorkingValues();
    EXPECT_TRUE(committed.polygon_smooth);
    EXPECT_FALSE(working.polygon_smooth);
  }
  LSuperPreviewPars after;
  after.ReadFromValues();
  EXPECT_FALSE(after.polygon_smooth);

  // StoreAsDefaults replaces the shared defaults, while TearDown only writes values. The copy must
  // therefore be taken first and stored back at the end, or later tests would start from a line
  // width of 3.
  const LSuperPreviewPars saved = SuperPreviewDefaults();
  LSuperPreviewPars block;
  block.line_width = 3.0f;
  block.StoreAsDefaults();
  EXPECT_TRUE(SuperPreviewDefaults().EqualsMasked(block, kSppMaskAll));
  // Storing defaults changes the default attribute alone: the current value stays 2 while the
  // default becomes 3.
  EXPECT_EQ(D().line_width.GetCommittedValue()->GetDouble(LValue::kAttrDefault), 3.0);
  EXPECT_EQ(D().line_width.GetCommittedValue()->GetDouble(LValue::kAttrValue), 2.0);
  saved.StoreAsDefaults();
}

TEST_F(SuperPreviewValues, CurrentHolderFollowsCommits) {
  LCurrentQZPPars &holder = CurrentQZPPars();
  EXPECT_EQ(holder.Get().fog_intensity, 1.0f);
  EXPECT_TRUE(holder.IsConnected());
  // Starts at a value the holder is not expected to have, so a listener that is never called fails
  // the check below.
  float seenWhileChanging = -1.0f;
  vztest::EventLog log;
  vztest::Listener listener("l", log);
  listener.onChanging = [&](LValueNotifyMsg &) { seenWhileChanging = holder.Get().fog_intensity; };
  LMsgRegistryFromRef ref;
  ASSERT_TRUE(ref.Bind(&listener, "SuperPreview.fog.intensity"));
  LSuperPreviewPars p;
  p.fog_intensity = 4.0f;
  p.WriteToValues(kSppMaskAll);
  // During the changing notification the holder still gives the old 1; it takes the new 4 only
  // with the commit, which is done when WriteToValues returns.
  EXPECT_EQ(seenWhileChanging, 1.0f);
  EXPECT_EQ(holder.Get().fog_intensity, 4.0f);
  // A plain message that is no value notification is left unhandled.
  LMsg other;
  EXPECT_FALSE(holder.Receive(other));
}

TEST(SuperPreviewList, PagesAndRows) {
  HArray<LAutoValueRow> rows;
  // This row must be gone afterwards: the builder replaces the content of the array and does not
  // append to it.
  ASSERT_TRUE(rows.Add(LAutoValueRow{LAutoValueRow::kPage, XAString("old")}));
  ASSERT_TRUE(LSuperPreviewPars::BuildParameterList(rows));
  ASSERT_EQ(rows.Count(), 82);
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(vztest::Str(rows[0].name), "Main");
  EXPECT_EQ(rows[1].type, 4);
  EXPECT_EQ(vztest::Str(rows[1].name), "SuperPreview.graphics.force");
  EXPECT_EQ(rows[2].type, 5);
  EXPECT_EQ(vztest::Str(rows[2].name), "SuperPreview.graphics.intensity");
  // The list is closed by a row of type 0 with an empty name, which is included in the count of
  // 82.
  EXPECT_EQ(rows[81].type, 0);
  EXPECT_EQ(rows[81].name.Length(), 0);
  std::vector<std::string> pages;
  std::string types;
  for (int i = 0; i < rows.Count(); ++i) {
    if (rows[i].type == 1) pages.push_back(vztest::Str(rows[i].name));
    // One digit per row, so a run of rows can be compared as text. This holds as long as the types
    // stay below 10.
    types += static_cast<char>('0' + rows[i].type);
    // Parameters registered under a hexadecimal name do not appear in the list.
    EXPECT_EQ(vztest::Str(rows[i].name).find("0x"), std::string::npos);
    if (vztest::Str(rows[i].name) == "SuperPreview.opengl.reset") {
      EXPECT_EQ(rows[i].type, 3);
    }
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"Main", "Fog", "OpenGL Setup", "Test",
                                             "Scanner Simulate Parameters", "Background 1",
                                             "Background 2", "Background 3", "Background 4"}));
  // The last page row, its eight parameters and the closing row.
  EXPECT_EQ(types.substr(types.size() - 10),
            "143655555"
            "0");
}

}  // namespace file_sppars_values_test
}  // namespace
