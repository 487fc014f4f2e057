#include "superpreview/render/texture_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/render/glyph_atlas.h"

namespace {
namespace file_texture_data_test {

TEST(BeamProfile, DefaultTexelsAcrossAndAlongTheBeam) {
  LSuperPreviewPars pars;
  std::vector<uint8_t> p = sp::BuildBeamProfile(pars);
  ASSERT_EQ(p.size(), 512u * 256u);
  auto at = [&](int j, int i) { return p[static_cast<size_t>(i) * 512 + j]; };
  EXPECT_EQ(at(256, 128), 255);  // middle of the body
  EXPECT_EQ(at(256, 64), 141);   // a quarter across
  EXPECT_EQ(at(64, 128), 141);   // half-way up the rising cap
  EXPECT_EQ(at(256, 0), 0);      // the edge
  EXPECT_EQ(at(0, 128), 0);
}

TEST(BeamProfile, PowersAtTheEdgeNeverGiveNaN) {
  LSuperPreviewPars pars;
  pars.beam_pow = 0.5f;  // e^0.5 - 1 is fractional: a negative cosine would give NaN
  pars.beam_glow = 0.5f;
  pars.beam_glow_pow = 0.0f;  // exponent 0
  for (double x : {-1.0, -0.999999, 1.0, 0.0}) {
    double v = sp::BeamCrossProfile(pars, x);
    EXPECT_TRUE(v >= 0.0 && v <= 1.0) << x << " gives " << v;
  }
}

TEST(FogTable, DefaultsFromTheStoredSinglePrecisionValues) {
  LSuperPreviewPars pars;
  uint8_t t[256];
  sp::BuildFogTable(pars, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[50], 47);
  EXPECT_EQ(t[100], 96);
  EXPECT_EQ(t[150], 216);
  EXPECT_LT(t[171], 255);
  for (int i = 172; i < 256; ++i) EXPECT_EQ(t[i], 255) << i;
}

TEST(FogTable, StructureZeroIsEvenFogAndOneKeepsTheNoise) {
  LSuperPreviewPars pars;
  pars.fog_clouds = false;
  pars.fog_mul = 1.0f;
  uint8_t t[256];
  pars.fog_structure = 0.0f;
  sp::BuildFogTable(pars, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 255);
  pars.fog_structure = 1.0f;
  sp::BuildFogTable(pars, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
}

TEST(TextureSize, PowersOfTwoInSixtyFourBitsAndTheLimit) {
  struct Case {
    int64_t w, h, max;
    bool ok;
    int32_t tw, th;
  } cases[] = {
      {300, 200, 16384, true, 512, 256},
      {1, 1, 16384, true, 1, 1},
      {16384, 16384, 16384, true, 16384, 16384},
      {16385, 10, 16384, false, 0, 0},  // pads to 32768
      {20000, 20000, 1 << 30, true, 32768, 32768},
      {int64_t{1} << 40, 1, int64_t{1} << 62, false, 0, 0},  // beyond 32-bit sizes
      {0, 10, 16384, false, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t tw = 0, th = 0;
    EXPECT_EQ(sp::PaddedTextureSize(c.w, c.h, c.max, &tw, &th), c.ok) << c.w << "x" << c.h;
    if (c.ok) {
      EXPECT_EQ(tw, c.tw);
      EXPECT_EQ(th, c.th);
    }
  }
}

TEST(TextureSize, PaddingPutsTheLastRowFirstWithOpaqueAlpha) {
  // 3 x 2 picture: top row pixels blue 1, 2, 3; bottom row 4, 5, 6.
  uint8_t px[2][3][4] = {};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) px[y][x][0] = static_cast<uint8_t>(y * 3 + x + 1);
  std::vector<uint8_t> tex;
  ASSERT_TRUE(sp::PadPictureTexels(&px[0][0][0], 3, 2, 12, 4, 4, tex));
  ASSERT_EQ(tex.size(), 64u);
  EXPECT_EQ(tex[0], 4);  // row 0 of the texture is the picture's bottom row
  EXPECT_EQ(tex[3], 255);
  EXPECT_EQ(tex[16], 1);
  EXPECT_EQ(tex[3 * 4 + 3], 0);   // padding column
  EXPECT_EQ(tex[2 * 16 + 3], 0);  // padding row
}

TEST(DotSprite, SoftSpotDarkInTheCorners) {
  std::vector<uint8_t> d = sp::BuildDotSprite();
  ASSERT_EQ(d.size(), 32u * 32u);
  EXPECT_GE(d[16 * 32 + 16], 240);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[16 * 32 + 31], 0);
}

// A cmap with one format-4 subtable for 'A'..'C' (glyphs 10..12) and the end segment.
std::vector<uint8_t> SmallCmap(uint16_t segCountX2Override = 0, uint16_t lengthOverride = 0) {
  std::vector<uint16_t> w = {0, 1, 3, 1, 0, 12};  // version, 1 table: (3, 1, offset 12)
  std::vector<uint16_t> sub = {4,   0,      0, 4,   0,      0,
                               0,  // format, length, lang, segCountX2, ...
                               'C', 0xFFFF, 0, 'A', 0xFFFF, static_cast<uint16_t>(10 - 'A'),
                               1,   0,      0};
  sub[1] = static_cast<uint16_t>(sub.size() * 2);
  if (segCountX2Override) sub[3] = segCountX2Override;
  if (lengthOverride) sub[1] = lengthOverride;
  w.insert(w.end(), sub.begin(), sub.end());
  std::vector<uint8_t> bytes;
  for (uint16_t v : w) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v & 255));
  }
  return bytes;
}

TEST(CharacterMap, FormatFourLookupAndPresence) {
  std::vector<uint8_t> cmap = SmallCmap();
  sp::LW32GetGlyphIndices map;
  map.Load(cmap.data(), cmap.size());
  ASSERT_TRUE(map.HasMap());
  EXPECT_EQ(map.GlyphOf('A'), 10);
  EXPECT_EQ(map.GlyphOf('C'), 12);
  EXPECT_EQ(map.GlyphOf('D'), 0);
  uint8_t present[256];
  ASSERT_TRUE(map.GetPresence(present, 256));
  EXPECT_EQ(present['B'], 1);
  EXPECT_EQ(present['Z'], 0);
  EXPECT_EQ(present[0], 0);
}

TEST(CharacterMap, MalformedTablesGiveNoMapInsteadOfReadingOutside) {
  for (auto cmap : {SmallCmap(200), SmallCmap(0, 2000), SmallCmap(0, 10)}) {
    sp::LW32GetGlyphIndices map;
    map.Load(cmap.data(), cmap.size());
    EXPECT_FALSE(map.HasMap());
    uint8_t present[4];
    EXPECT_FALSE(map.GetPresence(present, 4));
  }
  std::vector<uint8_t> truncated = SmallCmap();
  truncated.resize(20);
  sp::LW32GetGlyphIndices map;
  map.Load(truncated.data(), truncated.size());
  EXPECT_FALSE(map.HasMap());
}

TEST(GlyphAtlas, TakesANamedFaceOnlyWhenItIsThatFamily) {
  sp::LGlyphAtlas atlas;
  ASSERT_TRUE(atlas.Build());
  // The face used is one of the four asked for when installed under that name, else the default.
  std::string expected = sp::MatchedFamily(nullptr);
  for (const char *name : {"Tahoma", "Arial", "Helvetica", "Courier"}) {
    if (strcasecmp(sp::MatchedFamily(name).c_str(), name) == 0) {
      expected = sp::MatchedFamily(name);
      break;
    }
  }
  EXPECT_EQ(atlas.family, expected);
  EXPECT_TRUE(atlas.glyphs['A'].present);
  EXPECT_FALSE(atlas.glyphs[0].present);
  EXPECT_GT(atlas.lineHeight, 10);
  EXPECT_GE(atlas.side, 256);
  EXPECT_EQ(atlas.alpha.size(), static_cast<size_t>(atlas.side) * atlas.side);
  // The plain 'A' has ink inside its rectangle.
  const sp::LGlyphEntry &a = atlas.glyphs['A'];
  int ink = 0;
  for (int y = static_cast<int>(a.vTop * atlas.side); y < static_cast<int>(a.vBottom * atlas.side);
       ++y)
    for (int x = static_cast<int>(a.uLeft * atlas.side);
         x < static_cast<int>(a.uRight * atlas.side); ++x)
      ink += atlas.alpha[static_cast<size_t>(y) * atlas.side + x] > 128;
  EXPECT_GT(ink, 10);
}

#include <fontconfig/fontconfig.h>

// fontconfig keeps its configuration for the process; released at the end so that leak checks
// see only what the program itself leaves behind.
class FontconfigRelease : public ::testing::Environment {
 public:
  void TearDown() override { FcFini(); }
};
const ::testing::Environment *const kFontconfigRelease =
    ::testing::AddGlobalTestEnvironment(new FontconfigRelease);

#include "platform/gl/gl_context.h"
#include "tests/support/mesa_driver.h"

// Mesa's driver stays loaded to the end (see mesa_driver.h).
class MesaDriver : public ::testing::Environment {
 public:
  void SetUp() override {
    plat::gl::HeadlessContext context;
    if (context.Create(1, 1)) vztest::KeepMesaDriverLoaded();
  }
};
const ::testing::Environment *const kMesaDriver =
    ::testing::AddGlobalTestEnvironment(new MesaDriver);

}  // namespace file_texture_data_test
}  // namespace
