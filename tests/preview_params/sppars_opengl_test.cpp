// The OpenGL flags in the settings store, and the settings base.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/settings/settings_store.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "system/lregkey.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_sppars_opengl_test {

using plat::SettingsRoot;

const char kBase[] = "Vedidoz converter DSP\\SuperPreview";
const char kKey[] = "Software\\Dizaviza\\VuvuZU\\Vedidoz converter DSP\\SuperPreview\\OpenGL";

class OpenGlFlags : public testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<plat::SettingsStore>(
        plat::SettingsFolders{temp_.Path(), temp_.File("machine")});
    LRegKey::SetStore(store_.get());
  }
  void TearDown() override {
    LSuperPreviewPars::SetRegistryBase(XAString());
    LSuperPreviewPars().WriteToValues(kSppMaskAll);
    LRegKey::SetStore(nullptr);
  }
  void Put(const char *name, uint32_t type, const std::string &bytes) {
    ASSERT_TRUE(store_->Write(SettingsRoot::kUser, kKey, name, type, bytes.data(), bytes.size()));
  }
  void PutDword(const char *name, uint32_t v) {
    Put(name, plat::kSettingsDword, std::string(reinterpret_cast<const char *>(&v), 4));
  }
  // Every required flag at 1.
  void PutRequired() {
    for (const char *name :
         {"ForceGeneric", "EnhancedLines", "BeamProfile", "PolygonSmooth", "Fog3d"}) {
      PutDword(name, 1);
    }
  }

  vztest::TempDir temp_;
  std::unique_ptr<plat::SettingsStore> store_;
};

// A block whose six flags are all on or all off.
LSuperPreviewPars AllFlags(bool on) {
  LSuperPreviewPars p;
  p.force_generic_opengl = p.enhanced_lines = p.enhanced_lines_beam = on;
  p.beam_profile = p.polygon_smooth = p.fog_3d = on;
  return p;
}

TEST_F(OpenGlFlags, EmptyBaseReadsAndWritesNothing) {
  LSuperPreviewPars p = AllFlags(false);
  EXPECT_FALSE(p.ReadOpenGlRegistry());
  EXPECT_EQ(p.TryReadOpenGlRegistry(), 0);
  EXPECT_TRUE(p.EqualsMasked(AllFlags(false), kSppMaskAll));
  EXPECT_FALSE(p.WriteOpenGlRegistry());
  std::vector<std::string> keys;
  EXPECT_FALSE(store_->EnumKeys(SettingsRoot::kUser, "Software\\Dizaviza\\VuvuZU", keys) &&
               !keys.empty());
}

TEST_F(OpenGlFlags, WriteOrderAndRoundTrip) {
  LSuperPreviewPars::SetRegistryBase(XAString(kBase));
  LSuperPreviewPars p = AllFlags(false);
  p.enhanced_lines_beam = true;
  p.fog_3d = true;
  ASSERT_TRUE(p.WriteOpenGlRegistry());
  std::vector<std::string> names;
  ASSERT_TRUE(store_->EnumValues(SettingsRoot::kUser, kKey, names));
  EXPECT_EQ(names, (std::vector<std::string>{"ForceGeneric", "EnhancedLines", "EnhancedLinesBeam",
                                             "BeamProfile", "PolygonSmooth", "Fog3d"}));
  LSuperPreviewPars back = AllFlags(true);
  ASSERT_TRUE(back.ReadOpenGlRegistry());
  EXPECT_TRUE(back.EqualsMasked(p, kSppMaskAll));
}

TEST_F(OpenGlFlags, PresenceNeedsFourBytesAndMissingValuesStopTheRead) {
  LSuperPreviewPars::SetRegistryBase(XAString(kBase));
  // Without the optional flag: read, and the flag turns false.
  PutRequired();
  LSuperPreviewPars p = AllFlags(true);
  p.fog_3d = false;
  EXPECT_TRUE(p.ReadOpenGlRegistry());
  EXPECT_TRUE(p.fog_3d);
  EXPECT_FALSE(p.enhanced_lines_beam);

  // Any 4 bytes count, whatever the type; other sizes are missing.
  PutDword("Fog3d", 2);
  Put("EnhancedLinesBeam", plat::kSettingsString, std::string("ab\0", 3));
  p = AllFlags(false);
  EXPECT_TRUE(p.ReadOpenGlRegistry());
  EXPECT_TRUE(p.fog_3d);
  EXPECT_FALSE(p.enhanced_lines_beam);
  Put("EnhancedLinesBeam", plat::kSettingsString, std::string("abc\0", 4));
  EXPECT_TRUE(p.ReadOpenGlRegistry());
  EXPECT_TRUE(p.enhanced_lines_beam);

  // A missing required value: the earlier ones are taken, the rest keep their values.
  ASSERT_TRUE(store_->DeleteValue(SettingsRoot::kUser, kKey, "PolygonSmooth"));
  p = AllFlags(false);
  EXPECT_FALSE(p.ReadOpenGlRegistry());
  EXPECT_TRUE(p.force_generic_opengl && p.enhanced_lines && p.beam_profile);
  EXPECT_FALSE(p.polygon_smooth || p.fog_3d || p.enhanced_lines_beam);
}

TEST_F(OpenGlFlags, ANewBaseResetsTheParametersWithTheStoredFlags) {
  PutRequired();
  PutDword("EnhancedLines", 0);
  // Registered before or after the base: either way the stored flags reach the descriptors.
  LSuperPreviewPars::SetRegistryBase(XAString(kBase));
  RegisterSuperPreviewParameters(nullptr);
  LSuperPreviewPars now;
  now.ReadFromValues();
  EXPECT_TRUE(now.force_generic_opengl);
  EXPECT_FALSE(now.enhanced_lines);
  EXPECT_TRUE(now.fog_3d);

  // The same base in other letter case changes nothing.
  LSuperPreviewPars changed;
  changed.fog_intensity = 5.0f;
  changed.WriteToValues(kSppMaskAll);
  LSuperPreviewPars::SetRegistryBase(XAString("vedidoz CONVERTER dsp\\superpreview"));
  now.ReadFromValues();
  EXPECT_EQ(now.fog_intensity, 5.0f);
  EXPECT_FALSE(now.force_generic_opengl);

  // Another base resets every parameter; its key holds no flags, so they are the built-in ones.
  LSuperPreviewPars::SetRegistryBase(XAString("Elsewhere"));
  now.ReadFromValues();
  EXPECT_TRUE(now.EqualsMasked(LSuperPreviewPars(), kSppMaskAll));
}

}  // namespace file_sppars_opengl_test
}  // namespace
