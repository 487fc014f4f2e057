// LSuperPreviewRenderer: the OpenGL scene of the super preview, without any window. It draws laser
// frames as a projector would show them (the picture on a projection plane, sheets of light
// through fog, bright single beams, character fans), the fog's moving texture, the background
// layers, two test figures, the glowing dots at the projectors' apertures and the overlay texts.
//
// It owns the 22 texture slots, the beam geometry of the record being drawn, the scanner dots and
// the sample buffers. Every call needs the caller's OpenGL context current (a window's, or a
// headless one in tests); it reads the parameters from the block the caller hands it and never
// changes them. UI thread only.
//
// Scene: the camera looks along -z; after BeginFrame the projector plane lies at z = 0 and the
// viewer's plane at z = 1. W and H are the half extents (the longer side 1) and P the size of a
// pixel in scene units.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "superpreview/recording/lpreviewbitmap.h"
#include "superpreview/recording/lpreviewimage.h"
#include "superpreview/recording/lpreviewparams.h"
#include "superpreview/render/glyph_atlas.h"
#include "system/cerror.h"

class LPic;
class LSuperPreviewPars;

namespace sp {

inline constexpr int32_t kTextureSlots = 22;
inline constexpr int32_t kSlotText = 1, kSlotDot = 2, kSlotFog = 3, kSlotProfile = 5;
inline constexpr int32_t kSlotRecordingBitmaps = 6, kSlotBackgrounds = 14;
inline constexpr int32_t kBackgroundLayers = 8;  // records; layers 0..3 are drawn

struct LTextureSlot {
  uint32_t name = 0;
  uint32_t target = 0x0DE1;  // GL_TEXTURE_2D
  int32_t textureWidth = 0, textureHeight = 0, textureDepth = 0;
  int32_t imageWidth = 0, imageHeight = 0, imageDepth = 0;
  bool loaded = false;
};

// What the information overlay shows (the five switches of the window).
struct LDisplayInfos {
  bool infos = true;
  bool timecode = true;
  bool dspTimecode = false;
  bool pcFps = false;
  bool laserFps = true;
};

// Shown while a 3-D fog volume is generated; ShouldAbort is asked now and then. Its events may
// draw other windows (and make their contexts current): End makes the renderer's context current
// again.
class LFogProgress {
 public:
  virtual ~LFogProgress() = default;
  virtual void Begin() = 0;
  virtual bool ShouldAbort() = 0;
  virtual void End() = 0;
};

// A text holding exactly these bytes (zeros included); empty when memory runs out.
XAString BinaryText(const void *bytes, int32_t n);

class LSuperPreviewRenderer {
 public:
  LSuperPreviewRenderer();
  ~LSuperPreviewRenderer();
  LSuperPreviewRenderer(const LSuperPreviewRenderer &) = delete;
  LSuperPreviewRenderer &operator=(const LSuperPreviewRenderer &) = delete;

  // The parameter block drawn with (kept by pointer; the caller keeps it alive).
  void SetParameters(const LSuperPreviewPars *pars) noexcept { pars_ = pars; }
  const LSuperPreviewPars &Pars() const noexcept { return *pars_; }

  // ---- Context lifetime -------------------------------------------------------------------------
  // Reads the driver's strings, sets the GL state and builds every texture slot.
  bool InitGL();
  // Forgets the textures of a context that is going (deletes them when it is still current).
  void ReleaseGL(bool contextCurrent);
  bool GlReady() const noexcept { return glReady_; }
  void SetGlState();
  void SetViewport(int32_t width, int32_t height);
  void SetFogProgress(LFogProgress *progress) noexcept { fogProgress_ = progress; }

  // ---- Texture slots ----------------------------------------------------------------------------
  bool LoadTexture(int32_t n);
  void LoadAllTextures();
  void ReloadBackgrounds();
  void ReloadBackground(int32_t i);
  // The open recording's bitmaps (count records, kept by the caller; null: none) for slots 6..13.
  void SetRecordingBitmaps(const LLaserPreviewBitmap *records, int32_t count) noexcept;
  // Builds slots 6..13 from the recording's bitmaps; deletes their textures. Context current.
  void ReloadRecordingBitmaps();
  void DeleteRecordingBitmaps();
  void BindTexture(int32_t n);
  const LTextureSlot &Slot(int32_t n) const noexcept { return slots_[n]; }
  // The largest texture side the driver takes (0 before InitGL).
  int32_t MaxTextureSide() const noexcept { return maxTextureSide_; }
  // Set when building the fog found the 3-D volume unavailable; the window then turns fog_3d off.
  bool TakeFog3dUnavailable() noexcept;

  // ---- Frames -----------------------------------------------------------------------------------
  // Advances the frame clock to `tick` (10 ms ticks) with the wall tick `now`: frame time step,
  // instant and averaged rates, laser rate window and fog drift.
  void AdvanceFrameClock(int64_t tick, int64_t now);
  // Clears, sets the model view (translated by -1 along z), empties the dots and the texts.
  void BeginFrame();
  void DrawFileBackgrounds();
  // The recording's bitmaps under their layers' modes (a file layer of mode 1 replaces one).
  void DrawRecordingBitmaps();
  void DrawTestFigures();
  void RenderFrame(const LLaserPreviewImage &frame, const LLaserPreviewChannelParams *table);
  void RenderLivePicture(const LPic &picture, float halfX, float halfY, float scanRate,
                         int32_t colourDelay, float softBlankUp, float softBlankDown);
  // The picture information line (size, position, scanner position), when asked for.
  void CollectPictureInfo(bool show);
  void DrawOverlay(const LDisplayInfos &infos, int32_t glInfoLevel);

  // ---- Text
  // ---------------------------------------------------------------------------------------
  void DrawText(float x, float y, const char *text, uint32_t colour, bool shadow);
  void DrawTextTopLeft(int32_t a, int32_t b, const char *text, uint32_t colour, bool shadow);
  void DrawTextBottomLeft(int32_t a, int32_t b, const char *text, uint32_t colour, bool shadow);
  void DrawTextBottomRight(int32_t a, int32_t b, const char *text, uint32_t colour, bool shadow);
  void MeasureText(const char *text, bool shadow, int32_t *width, int32_t *height) const;
  const LGlyphAtlas &Atlas() const noexcept { return atlas_; }

  // ---- State read by the window and by tests
  // ------------------------------------------------------
  float HalfExtentX() const noexcept { return W_; }
  float HalfExtentY() const noexcept { return H_; }
  float PixelSize() const noexcept { return P_; }
  float HalfPixelX() const noexcept { return halfPixelX_; }
  float HalfPixelY() const noexcept { return halfPixelY_; }
  int32_t ViewportWidth() const noexcept { return viewportWidth_; }
  int32_t ViewportHeight() const noexcept { return viewportHeight_; }
  float FrameStep() const noexcept { return frameStep_; }
  float InstantRate() const noexcept { return instantRate_; }
  float AveragedRate() const noexcept { return averagedRate_; }
  const std::string &InfoText() const noexcept { return infoText_; }
  // Lines added to this frame's information text (lines separated by '\r').
  void AppendInfoText(const char *text) { infoText_ += text; }
  const std::string &GlDescription() const noexcept { return glDescription_; }
  const std::string &GlRenderer() const noexcept { return glRenderer_; }
  float LargestLineWidth() const noexcept { return lineWidthMax_; }

  // The fallback channel table (frames without their own records, test figures).
  void ResetFallbackChannelParams();
  // The window's background layer records (0..3 shown; 4..7 for parameter files).
  LLaserPreviewBitmap backgrounds[kBackgroundLayers];

  // The slot that shows a layer (0 when none) and the parameter change that moves it by pixels.
  int32_t LayerSlot(int32_t layer) const;
  [[nodiscard]] bool LayerDragDelta(int32_t layer, float dx, float dy, float *ox, float *oy) const;

 private:
  struct Dot {
    float x, y, r, g, b;
    bool used;
  };
  struct Geometry {
    float graphicsIntensity = 0, Cx = 0, Cy = 0, ox = 0, oy = 0, r = 0;
    float fogNear = 0, fogFar = 0;
    float bx = 0, by = 0, bxo = 0, byo = 0, farZ = 1;
    float px = 0, py = 0, pz = 0;
    float detectNear = 0, detectFar = 0;
    int32_t detectRepeat = 0;
    float characterIntensity = 0;
    bool drawable = true;  // a zero picture size leaves nothing to draw
  };

  bool BuildFogTexture(int32_t n);
  bool BuildBitmapTexture(int32_t n);
  bool Upload(int32_t n, int32_t w, int32_t h, int32_t d, int32_t internal, uint32_t format,
              const void *data);
  bool CreateTextTexture();

  void SetupGraphicsGeometry(const LLaserPreviewChannelParams &c, const LLaserPreviewBeamParams &b);
  void SetupFogGeometry(const LLaserPreviewChannelParams &c, const LLaserPreviewBeamParams &b);
  void SetupBeamDetectGeometry(const LLaserPreviewChannelParams &c,
                               const LLaserPreviewBeamParams &b);
  void SetupCharacterGeometry(const LLaserPreviewChannelParams &c,
                              const LLaserPreviewBeamParams &b);

  void FogTexCoord(float x, float y, float z);
  void SampleColour(uint8_t red, uint8_t green, uint8_t blue, float e, bool accumulate);
  void ScaledColour(float r, float g, float b, float f);
  void FogTriangle(float xa, float ya, float xb, float yb, uint8_t red, uint8_t green, uint8_t blue,
                   float i0, float i1);
  void FogQuad(float xa, float ya, float xb, float yb, uint8_t red, uint8_t green, uint8_t blue,
               float i0, float i1);
  void GraphicsLine(float xa, float ya, float xb, float yb, uint8_t red, uint8_t green,
                    uint8_t blue, float i0, float i1, bool enhanced);
  void DetectBeam(float x0, float y0, const float sums[3], float factor, bool enhanced,
                  bool fogTextured);
  void CharacterGlyph(const CharacterShapeTable &shapes, const uint16_t *entries, float mirror,
                      const LLaserPreviewCharacter &ch, bool enhanced);
  void CharacterSegment(float ax, float ay, float bx, float by, const LLaserPreviewCharacter &ch,
                        bool enhanced);

  void FogPass(const LLaserPreviewChannelParams *table, int32_t count);
  void DetectPass(const LLaserPreviewChannelParams *table, int32_t count);
  void GraphicsPass(const LLaserPreviewImage &frame, const LLaserPreviewChannelParams *table);
  void CharacterPass(const LLaserPreviewImage &frame, const LLaserPreviewChannelParams *table);
  void DrawLayer(int32_t layer, int32_t slot, const LLaserPreviewBitmap &record, bool apply);
  void DrawScannerDots();
  void LayerScale(int32_t slot, float *A, float *B, float *l, float *v, float *w, float *m,
                  float *a) const;

  const LSuperPreviewPars *pars_;
  LTextureSlot slots_[kTextureSlots];
  bool glReady_ = false;
  bool buildingTexture_ = false;
  bool fog3dUnavailable_ = false;
  bool fogReentry_ = false;
  LFogProgress *fogProgress_ = nullptr;
  int32_t maxTextureSide_ = 0;
  float lineWidthMax_ = 1;
  void (*texImage3D_)() = nullptr;

  int32_t viewportWidth_ = 1, viewportHeight_ = 1;
  float W_ = 1, H_ = 1, P_ = 2, halfPixelX_ = 0, halfPixelY_ = 0;

  // Frame clock.
  int64_t frameCounter_ = 0;
  int64_t lastTick_ = -1, lastNow_ = -1;
  int64_t sampleFrame_ = 0, sampleTick_ = -1;
  float frameStep_ = 0, instantRate_ = 0, averagedRate_ = 0;
  float longestFrame_ = 0;
  float laserSum_ = 0, laserRate_ = 0;
  int32_t laserCount_ = 0;
  bool laserRestarted_ = false;
  float fogU_ = 0, fogV_ = 0, fogW_ = 0, fogVBase_ = 0;
  float fogRotCached_ = 1e30f, fogSin_ = 0, fogCos_ = 1;
  float sweep_ = -1;
  bool sweepHorizontal_ = true;

  Geometry geo_;
  std::array<Dot, 32> dots_{};
  int32_t dotCount_ = 0, dotIndex_ = -1;

  LLaserPreviewChannelParams fallback_[LLaserPreviewChannelParams::kRecords];
  std::unique_ptr<LLaserPreviewSample[]> samples_;
  std::unique_ptr<LLaserPreviewCharacter[]> characters_;
  std::unique_ptr<LLaserPreviewImage> liveImage_;
  int32_t sampleCount_ = 0;

  LGlyphAtlas atlas_;
  bool atlasFailed_ = false;
  std::string infoText_;
  std::string glVendor_, glRenderer_, glVersion_, glExtensionsText_, glDescription_;
  const LLaserPreviewBitmap *recordingBitmaps_ = nullptr;  // [recordingBitmapCount_]
  int32_t recordingBitmapCount_ = 0;
};

}  // namespace sp
