// The scene drawn into a headless context and read back: pixels are checked within a tolerance
// (Mesa's rasteriser decides the exact coverage of lines and triangles).
#include "superpreview/render/lsprenderer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QBuffer>
#include <QtGui/QImage>

#include "picture/lpic.h"
#include "platform/gl/gl_context.h"
#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/render/fog_noise.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_renderer_test {

struct Pixel {
  int b, g, r, a;
};

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.Create(320, 240));
    pars_.simulate = false;  // points where they are: no mirror inertia
    renderer_.SetParameters(&pars_);
    ASSERT_TRUE(renderer_.InitGL());
    renderer_.SetViewport(320, 240);
  }
  void TearDown() override { renderer_.ReleaseGL(true); }

  std::vector<uint8_t> Read() {
    std::vector<uint8_t> px(320u * 240u * 4u);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, 320, 240, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  static Pixel At(const std::vector<uint8_t> &px, int x, int y) {
    const uint8_t *p = px.data() + (static_cast<size_t>(y) * 320 + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // The brightest pixel in a small box around (x, y) (lines land within a pixel or two).
  static Pixel Near(const std::vector<uint8_t> &px, int x, int y) {
    Pixel best{0, 0, 0, 0};
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        Pixel p = At(px, x + dx, y + dy);
        if (p.r + p.g + p.b > best.r + best.g + best.b) best = p;
      }
    return best;
  }
  // A frame point on screen: the picture fills the height of the 320 x 240 view.
  static int Sx(double x) { return static_cast<int>(std::lround(160 + 120 * x)); }
  static int Sy(double y) { return static_cast<int>(std::lround(120 + 120 * y)); }

  static LPic Polygon(const std::vector<std::pair<double, double>> &corners, int steps,
                      LPicColor colour) {
    LPic pic;
    for (size_t c = 0; c <= corners.size(); ++c) {
      auto [x0, y0] = corners[c % corners.size()];
      auto [x1, y1] = corners[(c + 1) % corners.size()];
      for (int s = 0; s < (c == corners.size() ? 1 : steps); ++s) {
        LPicPoint p;
        p.x = x0 + (x1 - x0) * s / steps;
        p.y = y0 + (y1 - y0) * s / steps;
        p.color = colour;
        p.blank = 0;
        pic.AddPoint(p);
      }
    }
    return pic;
  }

  // The fog generator's cache files go to a private folder, never the user's cache.
  vztest::TempDir cacheDir_;
  vztest::ScopedEnv cacheHome_{"XDG_CACHE_HOME", cacheDir_.Path().c_str()};
  plat::gl::HeadlessContext context_;
  LSuperPreviewPars pars_;
  sp::LSuperPreviewRenderer renderer_;
};

LPicColor Rgb(int r, int g, int b) {
  LPicColor c;
  c.Set(r, g, b);
  return c;
}

TEST_F(RendererTest, ViewportHalfExtentsAndHalfPixelOffsets) {
  ASSERT_TRUE(context_.Resize(641, 480));
  renderer_.SetViewport(641, 480);
  EXPECT_FLOAT_EQ(renderer_.HalfExtentX(), 1.0f);
  EXPECT_FLOAT_EQ(renderer_.HalfExtentY(), 480.0f / 641.0f);
  EXPECT_FLOAT_EQ(renderer_.PixelSize(), 2.0f / 641.0f);
  EXPECT_FLOAT_EQ(renderer_.HalfPixelX(), 1.0f / 641.0f);
  EXPECT_FLOAT_EQ(renderer_.HalfPixelY(), 0.0f);
  renderer_.SetViewport(0, 0);
  EXPECT_EQ(renderer_.ViewportWidth(), 1);
  EXPECT_EQ(renderer_.ViewportHeight(), 1);
  renderer_.SetViewport(240, 320);  // taller than wide
  EXPECT_FLOAT_EQ(renderer_.HalfExtentX(), 0.75f);
  EXPECT_FLOAT_EQ(renderer_.HalfExtentY(), 1.0f);
}

TEST_F(RendererTest, WhiteSquareDrawsItsEdgesOnly) {
  pars_.fog_force = 0;
  renderer_.BeginFrame();
  LPic square =
      Polygon({{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}, 20, Rgb(255, 255, 255));
  renderer_.RenderLivePicture(square, 1, 1, 30000, 0, 0, 0);
  std::vector<uint8_t> px = Read();
  for (auto [x, y] : {std::pair{0.0, -0.5}, {0.5, 0.1}, {-0.2, 0.5}, {-0.5, -0.3}}) {
    Pixel p = Near(px, Sx(x), Sy(y));
    EXPECT_GT(p.r, 120) << x << "," << y;
    EXPECT_NEAR(p.r, p.g, 8);
    EXPECT_NEAR(p.r, p.b, 8);
  }
  Pixel centre = At(px, Sx(0), Sy(0));
  EXPECT_LT(centre.r + centre.g + centre.b, 10);
  Pixel outside = At(px, Sx(0.8), Sy(0.8));
  EXPECT_LT(outside.r + outside.g + outside.b, 10);
}

TEST_F(RendererTest, RedCircleInFogLightsTheFogRed) {
  pars_.fog_force = 1;         // fog for every record, also the live picture's
  pars_.fog_structure = 0.0f;  // an even fog
  ASSERT_TRUE(renderer_.LoadTexture(sp::kSlotFog));
  renderer_.BeginFrame();
  std::vector<std::pair<double, double>> circle;
  for (int k = 0; k < 36; ++k)
    circle.push_back({0.6 * std::sin(k * M_PI / 18), 0.6 * std::cos(k * M_PI / 18)});
  renderer_.RenderLivePicture(Polygon(circle, 4, Rgb(255, 0, 0)), 1, 1, 30000, 0, 0, 0);
  std::vector<uint8_t> px = Read();
  long red = 0, other = 0, lit = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    red += px[i + 2];
    other += px[i] + px[i + 1];
    lit += px[i + 2] > 20;
  }
  EXPECT_GT(lit, 320 * 240 / 20);  // the fog sheets cover a good part of the view
  EXPECT_LT(other, red / 50);
  // The circle itself is drawn brightest on its line.
  EXPECT_GT(Near(px, Sx(0.6), Sy(0)).r, 200);
}

TEST_F(RendererTest, TestFiguresYellowCircleAndCyanSweep) {
  pars_.draw_circle = true;
  pars_.draw_plane = true;
  pars_.fog_structure = 0.0f;
  ASSERT_TRUE(renderer_.LoadTexture(sp::kSlotFog));
  renderer_.BeginFrame();
  renderer_.DrawTestFigures();
  std::vector<uint8_t> px = Read();
  // The circle has radius 1 in frame units: it touches the top and bottom of the view.
  Pixel right = Near(px, Sx(1.0), Sy(0));
  EXPECT_GT(right.r, 150);
  EXPECT_GT(right.g, 150);
  long cyan = 0;
  for (size_t i = 0; i < px.size(); i += 4)
    cyan += px[i] > 30 && px[i + 1] > 30 && px[i + 2] < px[i];
  EXPECT_GT(cyan, 50);
}

TEST_F(RendererTest, ZeroPictureSizeDrawsNothingAndStaysFinite) {
  pars_.graphics_size_x = 0.0f;
  pars_.fog_force = 1;
  renderer_.BeginFrame();
  renderer_.RenderLivePicture(Polygon({{-0.5, 0}, {0.5, 0}}, 10, Rgb(255, 255, 255)), 1, 1, 30000,
                              0, 0, 0);
  std::vector<uint8_t> px = Read();
  long sum = 0;
  for (uint8_t v : px) sum += v;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_LT(sum, 320L * 240L * 255L);  // not a screen of NaN-filled triangles
}

QByteArray Png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(qRgb(10, 200, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST_F(RendererTest, BackgroundBitmapPaddedToPowersOfTwo) {
  QByteArray png = Png(300, 200);
  renderer_.backgrounds[0].data = sp::BinaryText(png.constData(), static_cast<int>(png.size()));
  renderer_.backgrounds[0].name = "picture.bmp";  // PNG bytes behind a .bmp name still load
  renderer_.backgrounds[0].sizeX = renderer_.backgrounds[0].sizeY = 1.0f;
  renderer_.backgrounds[0].intensity = 1.0f;
  ASSERT_TRUE(renderer_.LoadTexture(sp::kSlotBackgrounds));
  const sp::LTextureSlot &slot = renderer_.Slot(sp::kSlotBackgrounds);
  EXPECT_TRUE(slot.loaded);
  EXPECT_EQ(slot.textureWidth, 512);
  EXPECT_EQ(slot.textureHeight, 256);
  EXPECT_EQ(slot.imageWidth, 300);
  EXPECT_EQ(slot.imageHeight, 200);
  // Shown as layer 0 once the layer is switched to its file.
  XAString name("picture.bmp");
  pars_.bg0 = 1;
  pars_.bg0_filename = name;
  pars_.fog_force = 0;
  renderer_.BeginFrame();
  renderer_.DrawFileBackgrounds();
  Pixel middle = At(Read(), 160, 120);
  EXPECT_NEAR(middle.g, 200, 6);
  EXPECT_NEAR(middle.r, 10, 6);
}

TEST_F(RendererTest, PicturesBeyondTheTextureLimitAreRefused) {
  int32_t max = renderer_.MaxTextureSide();
  ASSERT_GT(max, 0);
  QByteArray png = Png(max + 1, 1);
  renderer_.backgrounds[1].data = sp::BinaryText(png.constData(), static_cast<int>(png.size()));
  renderer_.backgrounds[1].name = "wide.png";
  EXPECT_FALSE(renderer_.LoadTexture(sp::kSlotBackgrounds + 1));
  EXPECT_FALSE(renderer_.Slot(sp::kSlotBackgrounds + 1).loaded);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Slot 4 never holds anything; slot 0 is "no texture".
  EXPECT_FALSE(renderer_.LoadTexture(4));
  EXPECT_TRUE(renderer_.LoadTexture(0));
}

TEST_F(RendererTest, BuiltInSlotsAfterInit) {
  EXPECT_TRUE(renderer_.Slot(sp::kSlotText).loaded);
  EXPECT_TRUE(renderer_.Slot(sp::kSlotDot).loaded);
  EXPECT_TRUE(renderer_.Slot(sp::kSlotFog).loaded);
  EXPECT_TRUE(renderer_.Slot(sp::kSlotProfile).loaded);
  EXPECT_EQ(renderer_.Slot(sp::kSlotProfile).textureWidth, 512);
  EXPECT_EQ(renderer_.Slot(sp::kSlotFog).textureWidth, 256);
  EXPECT_EQ(renderer_.Slot(sp::kSlotFog).textureDepth, 1);
}

class AbortingProgress : public sp::LFogProgress {
 public:
  void Begin() override { began = true; }
  bool ShouldAbort() override { return ++asked >= 2; }
  void End() override { ended = true; }
  bool began = false, ended = false;
  int asked = 0;
};

TEST_F(RendererTest, AbortedThreeDimensionalFogFallsBackToTwoDimensions) {
  sp::FogNoiseVolume().Clear();
  sp::FogNoiseVolume().failed = false;
  AbortingProgress progress;
  renderer_.SetFogProgress(&progress);
  pars_.fog_3d = true;
  pars_.fog_3d_64 = true;
  EXPECT_FALSE(renderer_.LoadTexture(sp::kSlotFog));
  EXPECT_TRUE(progress.began);
  EXPECT_TRUE(progress.ended);
  EXPECT_TRUE(renderer_.TakeFog3dUnavailable());
  EXPECT_TRUE(sp::FogNoiseVolume().failed);
  // Until a 3-D volume is made, the fog is 2-D.
  EXPECT_TRUE(renderer_.LoadTexture(sp::kSlotFog));
  EXPECT_EQ(renderer_.Slot(sp::kSlotFog).textureDepth, 1);
  sp::FogNoiseVolume().failed = false;
  sp::FogNoiseVolume().Clear();
  renderer_.SetFogProgress(nullptr);
  ASSERT_TRUE(renderer_.LoadTexture(sp::kSlotFog));
  EXPECT_EQ(renderer_.Slot(sp::kSlotFog).textureDepth, 64);
  sp::FogNoiseVolume().Clear();
}

// The box shown while the fog volume is made draws other windows, whose contexts become current;
// its End gives the renderer's context back. The volume lands in the fog slot, and with the 3-D
// fog bound no 2-D texture shows through (the overlay text's glyphs had been drawn on the beams
// where the 3-D texture was empty).
class ContextSwitchingProgress : public sp::LFogProgress {
 public:
  ContextSwitchingProgress(plat::gl::HeadlessContext &own, plat::gl::HeadlessContext &other)
      : own_(own), other_(other) {}
  void Begin() override {}
  bool ShouldAbort() override {
    (void)other_.MakeCurrent();
    glBindTexture(GL_TEXTURE_3D, 0);
    return false;
  }
  void End() override { (void)own_.MakeCurrent(); }

 private:
  plat::gl::HeadlessContext &own_, &other_;
};

TEST_F(RendererTest, ThreeDimensionalFogMadeBehindABoxIsTheFogTexture) {
  sp::FogNoiseVolume().Clear();
  sp::FogNoiseVolume().failed = false;
  plat::gl::HeadlessContext other;
  ASSERT_TRUE(other.Create(16, 16));
  ASSERT_TRUE(context_.MakeCurrent());
  ContextSwitchingProgress progress(context_, other);
  renderer_.SetFogProgress(&progress);
  pars_.fog_3d = true;
  pars_.fog_3d_64 = true;
  renderer_.BindTexture(sp::kSlotText);
  ASSERT_TRUE(renderer_.LoadTexture(sp::kSlotFog));
  renderer_.SetFogProgress(nullptr);
  renderer_.BindTexture(sp::kSlotText);
  renderer_.BindTexture(sp::kSlotFog);
  GLint side = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &side);
  EXPECT_EQ(side, 64);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_3D));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  renderer_.BindTexture(sp::kSlotText);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  sp::FogNoiseVolume().Clear();
}

TEST_F(RendererTest, ThreeDimensionalFogIsKeptInTheCacheFolder) {
  sp::FogNoiseVolume().Clear();
  sp::FogNoiseVolume().failed = false;
  pars_.fog_3d = true;
  pars_.fog_3d_64 = true;
  ASSERT_TRUE(renderer_.LoadTexture(sp::kSlotFog));
  ASSERT_EQ(renderer_.Slot(sp::kSlotFog).textureDepth, 64);
  const std::vector<uint8_t> made = sp::FogNoiseVolume().bytes;
  const std::string file = cacheDir_.Path() + "/Dizaviza/SuperPreview/F64x64x64.dat";
  EXPECT_EQ(vztest::FileBytes(file).size(), 64u * 64u * 64u + 10u);
  // The next start reads the same volume back instead of making it again.
  sp::FogNoiseVolume().Clear();
  ASSERT_TRUE(renderer_.LoadTexture(sp::kSlotFog));
  EXPECT_EQ(sp::FogNoiseVolume().bytes, made);
  sp::FogNoiseVolume().Clear();
}

// Pixels lit by one character of the given code drawn with a beam record using charTable.
int LitByCharacter(sp::LSuperPreviewRenderer &renderer, LSuperPreviewPars &pars, int code,
                   int charTable) {
  auto frame = std::make_unique<LLaserPreviewImage>();
  const uint32_t words[] = {0x44u | (static_cast<uint32_t>(code & 0xFFFF) << 8), 0x1000u << 8,
                            0x1000u << 8, 0xFFFFFF, 3};
  for (uint32_t w : words) frame->words[frame->count++] = w;
  std::vector<LLaserPreviewChannelParams> table(96);
  table[0].beams[0] = LLaserPreviewBeamParams(true);
  table[0].beams[0].charTable = charTable;
  table[0].beams[1].enabled = 0;
  pars.beam_tab_force = 1;
  renderer.BeginFrame();
  renderer.RenderFrame(*frame, table.data());
  std::vector<uint8_t> px(320u * 240u * 4u);
  glReadPixels(0, 0, 320, 240, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  int lit = 0;
  for (size_t i = 0; i < px.size(); i += 4) lit += px[i] + px[i + 1] + px[i + 2] > 0;
  return lit;
}

TEST_F(RendererTest, CharactersDrawTheirShapeTableGlyphs) {
  pars_.enhanced_lines_beam = false;
  const int single = LitByCharacter(renderer_, pars_, 0, 0);
  const int glyph = LitByCharacter(renderer_, pars_, 0, 1);
  EXPECT_GT(single, 0);
  EXPECT_GT(glyph, single);                                    // a fan of three beams against one
  EXPECT_EQ(LitByCharacter(renderer_, pars_, -1, 1), single);  // a negative code: one beam
  // The first table holds 8 glyphs, the second 20.
  EXPECT_EQ(LitByCharacter(renderer_, pars_, 8, 1), 0);
  EXPECT_GT(LitByCharacter(renderer_, pars_, 8, 2), 0);
}

TEST_F(RendererTest, PictureInformationLine) {
  renderer_.BeginFrame();
  renderer_.CollectPictureInfo(true);
  EXPECT_EQ(renderer_.InfoText(), "320 x 240");
  pars_.graphics_size_x = 1.5f;
  pars_.scanner_pos_y = -0.25f;
  renderer_.BeginFrame();
  renderer_.CollectPictureInfo(true);
  EXPECT_EQ(renderer_.InfoText(), "320 x 240  Size: 1.500, 1.000  ScanPos: 0.000, -0.250");
  renderer_.BeginFrame();
  renderer_.CollectPictureInfo(false);
  EXPECT_EQ(renderer_.InfoText(), "");
}

TEST_F(RendererTest, OverlayTextIsDrawnTopLeft) {
  renderer_.BeginFrame();
  renderer_.DrawTextTopLeft(4, 2, "Hello", 0xFFFFFF, true);
  std::vector<uint8_t> px = Read();
  long top = 0, bottom = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 80; ++x) (y > 200 ? top : bottom) += At(px, x, y).g > 128;
  EXPECT_GT(top, 20);  // GL rows count from the bottom: the text sits in the top rows
  EXPECT_EQ(bottom, 0);
  int32_t w = 0, h = 0;
  renderer_.MeasureText("Hi\r\nthere", false, &w, &h);
  EXPECT_EQ(h, 2 * renderer_.Atlas().lineHeight);
  renderer_.MeasureText("Hi\n\rx", false, &w, &h);
  EXPECT_EQ(h, 3 * renderer_.Atlas().lineHeight);
}

TEST_F(RendererTest, FrameClockRates) {
  renderer_.AdvanceFrameClock(-1, 1000);
  renderer_.AdvanceFrameClock(-1, 1000);  // no time between frames
  EXPECT_FLOAT_EQ(renderer_.InstantRate(), 999.9f);
  renderer_.AdvanceFrameClock(-1, 1002);
  EXPECT_FLOAT_EQ(renderer_.InstantRate(), 50.0f);
  EXPECT_FLOAT_EQ(renderer_.FrameStep(), 0.02f);
}

}  // namespace file_renderer_test
}  // namespace
