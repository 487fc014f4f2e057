/*
 * Draws laser frames as a simulated projection with fixed-function OpenGL: beams through fog, the
 * projected picture, character beams, background bitmaps, projector dots and an overlay of text.
 * The parameters must be set before InitGL, which reads the driver's limits and then fills the
 * texture slots; SetViewport fixes the unit system that the geometry code relies on. Per frame,
 * AdvanceFrameClock comes before the drawing and BeginFrame clears, then RenderFrame has the frame
 * simulated into one shared sample buffer and runs its passes over it. Each pass first fills the
 * shared geometry record, which the primitives then read. DrawOverlay comes last, using up the
 * dots and timings the passes collected.
 */
#include "superpreview/render/lsprenderer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "picture/bitmap/lhbitmap.h"
#include "picture/lpic.h"
#include "platform/gl/gl_context.h"
#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/render/fog_noise.h"
#include "superpreview/render/texture_data.h"

namespace sp {

namespace {

constexpr float kPiF = 3.1415927f;
// Room for 131072 samples. The one buffer of this size serves the fog, detection and graphics
// passes, so a longer simulated frame has to fit this limit.
constexpr int32_t kSampleRoom = 0x20000;
constexpr int32_t kCharacterRoom = 1024;
// Turns 16-bit scanner coordinates into the range -1 to 1: -32768 gives -1.0 and 16384 gives 0.5.
constexpr float kFrameUnit = 1.0f / 32768.0f;

// A record value combined with its global factor.
float Combine(float v, float g) {
  // Up to 1 the global factor scales the value, above 1 its excess is added, so a global setting
  // can light up even a record value of 0. With v = 0.8, g = 0.5 gives 0.4 and g = 1.5 gives 1.3;
  // the two rules meet at g = 1, where v is unchanged.
  return g > 1.0f ? v + (g - 1.0f) : v * g;
}

bool Finite(float v) {
  return std::isfinite(v);
}

}  // namespace

// Copies exactly n raw bytes, zeros included, since the length is given rather than searched for.
// A count of zero or less gives an empty text, and nothing is copied when no buffer can be had.
XAString BinaryText(const void *bytes, int32_t n) {
  XAString text;
  if (n <= 0) return text;
  if (char *p = text.NewBuffer(n)) std::memcpy(p, bytes, static_cast<size_t>(n));
  return text;
}

LSuperPreviewRenderer::LSuperPreviewRenderer() : pars_(nullptr) {
  ResetFallbackChannelParams();
}

LSuperPreviewRenderer::~LSuperPreviewRenderer() = default;

// Fills the table RenderFrame uses when its caller passes none. Every record is set to its
// defaults first, and only then does sub-channel 0 of each server receive the prepared channel; in
// the other order the defaults would wipe it again.
void LSuperPreviewRenderer::ResetFallbackChannelParams() {
  LLaserPreviewBeamParams beam(true);
  LLaserPreviewChannelParams channel(true);
  channel.beams[0] = beam;
  for (auto &record : fallback_) record.SetDefaults(false);
  for (int32_t s = 0; s < LLaserPreviewChannelParams::kServers; ++s) {
    fallback_[s * LLaserPreviewChannelParams::kSubChannels] = channel;
  }
}

// ---- Context lifetime ---------------------------------------------------------------------------

bool LSuperPreviewRenderer::InitGL() {
  // Needs a current GL context and the parameters already set, because SetGlState and the texture
  // builders read them without a null check.
  plat::gl::GlInfo info = plat::gl::CurrentGlInfo();
  glVendor_ = info.vendor;
  glRenderer_ = info.renderer;
  glVersion_ = info.version;
  glDescription_ = glVendor_ + " " + glRenderer_ + " " + glVersion_;
  // The extension list wrapped into lines of at most 80 characters.
  glExtensionsText_.clear();
  std::string line;
  size_t at = 0;
  // The bound is inclusive so that the last name, which has no space after it, is still handled;
  // the next start then lies past the end and stops the loop. Doubled spaces give empty pieces,
  // which are skipped. A name longer than 80 characters is not cut but gets a line of its own.
  while (at <= info.extensions.size()) {
    size_t end = info.extensions.find(' ', at);
    if (end == std::string::npos) end = info.extensions.size();
    std::string piece = info.extensions.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    if (!line.empty() && line.size() + 1 + piece.size() <= 80) {
      line += " " + piece;
      continue;
    }
    if (!line.empty()) {
      // A lone carriage return separates the lines; the overlay's text code counts it as a full
      // line break.
      if (!glExtensionsText_.empty()) glExtensionsText_ += "\r";
      glExtensionsText_ += line;
    }
    line = piece;
  }
  if (!line.empty()) {
    if (!glExtensionsText_.empty()) glExtensionsText_ += "\r";
    glExtensionsText_ += line;
  }
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  maxTextureSide_ = maxSide;
  GLfloat range[2] = {1, 1};
  glGetFloatv(GL_LINE_WIDTH_RANGE, range);
  lineWidthMax_ = range[1];
  // Fetched before the textures are loaded, because LoadTexture chooses the 3-D fog target only
  // when this pointer is set.
  texImage3D_ = plat::gl::GetProcAddress("glTexImage3D");
  SetGlState();
  // Has to be set before the loading below: LoadTexture refuses to work while it is false.
  glReady_ = true;
  LoadAllTextures();
  return true;
}

// Without the context current the texture names are only forgotten, since glDeleteTextures would
// act on whatever context is current instead. Clearing the ready flag first keeps later reload
// calls from creating textures. The glyph atlas in memory is left alone, so the next InitGL need
// not rasterise the font again.
void LSuperPreviewRenderer::ReleaseGL(bool contextCurrent) {
  glReady_ = false;
  for (auto &slot : slots_) {
    if (slot.name != 0 && contextCurrent) glDeleteTextures(1, &slot.name);
    slot = LTextureSlot();
  }
}

void LSuperPreviewRenderer::SetGlState() {
  const LSuperPreviewPars &p = *pars_;
  glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
  glClearDepth(10.0);
  glDepthFunc(GL_LEQUAL);
  // Depth testing stays off, so what is drawn depends on call order and blending alone, and
  // BeginFrame has only the colour buffer to clear.
  glDisable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  // With GL_ONE as the destination factor light adds up, so crossing beams get brighter and their
  // drawing order does not matter. The no_blending setting makes later shapes cover earlier ones
  // instead.
  glBlendFunc(GL_SRC_ALPHA, p.no_blending ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE);
  // glLineWidth rejects zero and negative widths with a GL error, hence the small floor.
  glLineWidth(std::max(p.line_width, 0.01f));
  auto set = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
  set(GL_POINT_SMOOTH, p.point_smooth);
  set(GL_LINE_SMOOTH, p.line_smooth);
  set(GL_POLYGON_SMOOTH, p.polygon_smooth);
  if (p.enable_hints) {
    glHint(GL_POINT_SMOOTH_HINT, p.point_smooth_nicest ? GL_NICEST : GL_FASTEST);
    glHint(GL_LINE_SMOOTH_HINT, p.line_smooth_nicest ? GL_NICEST : GL_FASTEST);
    glHint(GL_POLYGON_SMOOTH_HINT, p.polygon_smooth_nicest ? GL_NICEST : GL_FASTEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, p.perspective_nicest ? GL_NICEST : GL_FASTEST);
  }
}

// Defines the units everything else uses. BeginFrame puts the plane z = 0 one unit from the eye,
// and there the view spans -W_ to W_ and -H_ to H_, the longer side being 1. For 1920 x 1080 that
// is W_ = 1, H_ = 0.5625 and a vertical angle of about 58.7 degrees. Larger z is nearer to the
// viewer, with the eye at z = 1.
void LSuperPreviewRenderer::SetViewport(int32_t width, int32_t height) {
  // A minimised window can report a size of 0, which would divide by zero below.
  width = std::max(width, 1);
  height = std::max(height, 1);
  viewportWidth_ = width;
  viewportHeight_ = height;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  double fov;
  if (width >= height) {
    W_ = 1.0f;
    H_ = static_cast<float>(height) / static_cast<float>(width);
    fov = 2.0 * std::atan(std::tan(M_PI / 4.0) * H_) * 180.0 / M_PI;
  } else {
    W_ = static_cast<float>(width) / static_cast<float>(height);
    H_ = 1.0f;
    fov = 90.0;
  }
  // The size of one pixel on the plane z = 0, the same in x and y: 2 / 1920 for a 1920 x 1080 view
  // and also for a 1080 x 1920 one.
  P_ = 2.0f * W_ / static_cast<float>(width);
  // With an odd size the middle of the view falls inside a pixel, so pixel edges lie half a pixel
  // off the multiples of P_. At width 5, P_ is 0.4 and the edges are at -1, -0.6, -0.2, 0.2 and so
  // on. DrawText adds this offset to keep glyphs sharp.
  halfPixelX_ = (width & 1) ? P_ / 2.0f : 0.0f;
  halfPixelY_ = (height & 1) ? P_ / 2.0f : 0.0f;
  gluPerspective(fov, W_ / H_, 0.001, 10.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// ---- Texture slots ------------------------------------------------------------------------------

void LSuperPreviewRenderer::BindTexture(int32_t n) {
  // Out-of-range slots are clamped, not refused. Slot 0 means no texture: it binds name 0, which
  // has no image here, so shapes are drawn in their plain colour. As glBindTexture is not allowed
  // between glBegin and glEnd, the passes bind before they begin.
  const LTextureSlot &slot = slots_[std::clamp(n, 0, kTextureSlots - 1)];
  glBindTexture(slot.target, n == 0 ? 0 : slot.name);
  // One target on at a time: with both on, a 3-D fog not (yet) complete let the driver draw the
  // 2-D texture bound last, the overlay text's glyphs, on the beams.
  if (slot.target == GL_TEXTURE_3D) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_3D);
  } else {
    glDisable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_2D);
  }
}

// Reading clears the flag, so a failed fog build is reported to the caller once, not on every
// poll.
bool LSuperPreviewRenderer::TakeFog3dUnavailable() noexcept {
  bool was = fog3dUnavailable_;
  fog3dUnavailable_ = false;
  return was;
}

void LSuperPreviewRenderer::LoadAllTextures() {
  for (int32_t n = 0; n < kTextureSlots; ++n) (void)LoadTexture(n);
}

void LSuperPreviewRenderer::ReloadBackgrounds() {
  for (int32_t i = 0; i < kBackgroundLayers; ++i) ReloadBackground(i);
}

// Keeps only the pointer, so the records must stay alive while the textures are built and the
// layers drawn from them. The textures are not touched here; ReloadRecordingBitmaps has to follow
// for the new records to show. A null pointer forces the count to 0.
void LSuperPreviewRenderer::SetRecordingBitmaps(const LLaserPreviewBitmap *records,
                                                int32_t count) noexcept {
  recordingBitmaps_ = records;
  recordingBitmapCount_ = records ? std::clamp(count, 0, kBackgroundLayers) : 0;
}

void LSuperPreviewRenderer::ReloadRecordingBitmaps() {
  if (!glReady_) return;
  for (int32_t n = kSlotRecordingBitmaps; n < kSlotBackgrounds; ++n) (void)LoadTexture(n);
}

// The name and the loaded flag are cleared together, because the drawing code goes by the flag and
// a later LoadTexture would delete the name a second time.
void LSuperPreviewRenderer::DeleteRecordingBitmaps() {
  for (int32_t n = kSlotRecordingBitmaps; n < kSlotBackgrounds; ++n) {
    LTextureSlot &slot = slots_[n];
    if (glReady_ && slot.name != 0) glDeleteTextures(1, &slot.name);
    slot.name = 0;
    slot.loaded = false;
  }
}

void LSuperPreviewRenderer::ReloadBackground(int32_t i) {
  if (i < 0 || i >= kBackgroundLayers) return;
  if (glReady_) (void)LoadTexture(kSlotBackgrounds + i);
}

// Fills the texture currently bound, so slot n must have been bound by the caller. The slot's
// texture sizes are recorded only on success; the image sizes are the caller's business, as an
// image may be padded into a larger texture.
bool LSuperPreviewRenderer::Upload(int32_t n, int32_t w, int32_t h, int32_t d, int32_t internal,
                                   uint32_t format, const void *data) {
  const LSuperPreviewPars &p = *pars_;
  LTextureSlot &slot = slots_[n];
  // GL keeps errors until they are read. Old ones are drained here so that the check at the end
  // speaks of this upload alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  bool linear = p.texture_bi_linear || p.texture_tri_linear;
  if (slot.target == GL_TEXTURE_3D) {
    using TexImage3D = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLsizei, GLint, GLenum,
                                GLenum, const void *);
    auto texImage3D = reinterpret_cast<TexImage3D>(texImage3D_);
    if (!texImage3D) return false;
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    texImage3D(GL_TEXTURE_3D, 0, internal, w, h, d, 0, format, GL_UNSIGNED_BYTE, data);
  } else if (p.texture_mipmap) {
    // Only this branch may use the mipmap filters: a texture with such a filter but no mipmap
    // levels is incomplete, and GL then draws as if no texture were bound.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    p.texture_tri_linear  ? GL_LINEAR_MIPMAP_LINEAR
                    : p.texture_bi_linear ? GL_NEAREST_MIPMAP_LINEAR
                                          : GL_NEAREST_MIPMAP_NEAREST);
    if (gluBuild2DMipmaps(GL_TEXTURE_2D, internal, w, h, format, GL_UNSIGNED_BYTE, data) != 0) {
      return false;
    }
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data);
  }
  // A texture the driver refused (too large, out of memory) must not count as loaded.
  if (glGetError() != GL_NO_ERROR) return false;
  slot.textureWidth = w;
  slot.textureHeight = h;
  slot.textureDepth = d;
  return true;
}

// Rebuilds one slot from nothing. The old texture is deleted and the loaded flag cleared before
// anything can fail, so a failure leaves a slot that the layer and text code skips, not a stale
// picture. A name generated for a failed build stays in the slot and is deleted by the next load
// or by ReleaseGL.
bool LSuperPreviewRenderer::LoadTexture(int32_t n) {
  if (n < 0 || n >= kTextureSlots) return false;
  if (n == 0) return true;
  // Puts the building flag back to its former value on every return path, and to true rather than
  // false if one load runs inside another.
  struct Flag {
    bool &flag;
    bool saved;
    ~Flag() { flag = saved; }
  } guard{buildingTexture_, buildingTexture_};
  buildingTexture_ = true;
  LTextureSlot &slot = slots_[n];
  if (slot.name != 0) {
    glDeleteTextures(1, &slot.name);
    slot.name = 0;
  }
  slot.loaded = false;
  if (!glReady_) return false;
  if (n == 4) return false;
  glGenTextures(1, &slot.name);
  // The target must be settled before BindTexture, because GL ties a texture name to the target of
  // its first binding. The 3-D target needs the setting, the entry point and no earlier failure of
  // the noise volume.
  slot.target = GL_TEXTURE_2D;
  if (n == kSlotFog && pars_->fog_3d && !FogNoiseVolume().failed && texImage3D_) {
    slot.target = GL_TEXTURE_3D;
  }
  BindTexture(n);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  slot.imageDepth = 1;
  bool ok = false;
  if (n == kSlotText) {
    ok = CreateTextTexture();
  } else if (n == kSlotDot) {
    std::vector<uint8_t> dot = BuildDotSprite();
    ok = Upload(n, kDotSpriteSide, kDotSpriteSide, 1, GL_ALPHA8, GL_ALPHA, dot.data());
    slot.imageWidth = slot.imageHeight = kDotSpriteSide;
  } else if (n == kSlotFog) {
    ok = BuildFogTexture(n);
  } else if (n == kSlotProfile) {
    std::vector<uint8_t> profile = BuildBeamProfile(*pars_);
    ok = Upload(n, kBeamProfileWidth, kBeamProfileHeight, 1, GL_ALPHA8, GL_ALPHA, profile.data());
    slot.imageWidth = kBeamProfileWidth;
    slot.imageHeight = kBeamProfileHeight;
  } else {
    ok = BuildBitmapTexture(n);
  }
  slot.loaded = ok;
  return ok;
}

// Noise is costly to generate, so it is kept in a shared volume and only remapped through a table
// for each upload. A change of the fog's contrast settings thus reuses the noise, while a change
// of size generates it anew. The sizes are 256 x 256 for the flat fog and 64 or 256 a side for the
// 3-D one.
bool LSuperPreviewRenderer::BuildFogTexture(int32_t n) {
  LTextureSlot &slot = slots_[n];
  LFogVolume &volume = FogNoiseVolume();
  int32_t s = pars_->fog_3d_64 ? 64 : 256;
  int32_t w = 256, h = 256, d = 1;
  if (slot.target == GL_TEXTURE_3D) {
    using TexImage3D = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLsizei, GLint, GLenum,
                                GLenum, const void *);
    auto texImage3D = reinterpret_cast<TexImage3D>(texImage3D_);
    // A proxy upload carries no data; it asks whether the driver would accept this size. A refused
    // size reads back as 0, so the three comparisons below fail. A side of 256 means 16,777,216
    // texels, 64 only 262,144.
    texImage3D(GL_PROXY_TEXTURE_3D, 0, GL_ALPHA8, s, s, s, 0, GL_ALPHA, GL_UNSIGNED_BYTE, nullptr);
    GLint pw = 0, ph = 0, pd = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &pw);
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &ph);
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &pd);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (pw == s && ph == s && pd == s) {
      w = h = d = s;
    } else {
      glBindTexture(GL_TEXTURE_2D, 0);
      // The name is already tied to the 3-D target, so falling back to flat fog takes a fresh
      // name.
      glDeleteTextures(1, &slot.name);
      glGenTextures(1, &slot.name);
      slot.target = GL_TEXTURE_2D;
      BindTexture(n);
    }
  }
  // Width and height must match exactly, but a deeper volume may stay: flat fog then reads just
  // the first 256 x 256 bytes of a 256-cubed volume.
  if (volume.HasData() && (volume.width != w || volume.height != h || volume.depth < d)) {
    volume.Clear();
  }
  if (!volume.HasData()) {
    bool showProgress = d > 1 && fogProgress_;
    if (showProgress) fogProgress_->Begin();
    // The setting is an exponent held between 0 and 8, so the base frequency runs from 1 to 256; a
    // setting of 3 gives 8.
    int32_t base = 1 << std::clamp(pars_->fog_base_freqs, 0, 8);
    std::function<bool()> abort;
    if (showProgress) abort = [this] { return fogProgress_->ShouldAbort(); };
    std::vector<uint8_t> bytes;
    bool made = FogNoiseSource().Generate(w, h, d, base, abort, bytes);
    if (showProgress) {
      // The box's events may have drawn meanwhile: End gives this context back, and the slot is
      // bound again before its upload.
      fogProgress_->End();
      BindTexture(n);
    }
    volume.Clear();
    // An aborted or short result is dropped whole, because the remapping loop below reads w * h *
    // d bytes without a further check.
    if (made && bytes.size() == static_cast<size_t>(w) * h * d) {
      volume.bytes = std::move(bytes);
      volume.width = w;
      volume.height = h;
      volume.depth = d;
    }
    if (!volume.HasData()) {
      // While this is set, LoadTexture picks the flat fog, so an aborted 3-D build is not started
      // again at the next reload.
      volume.failed = true;
      fog3dUnavailable_ = true;
      return false;
    }
    // Only a finished 3-D volume clears the failure; a flat one proves nothing about 3-D and
    // leaves the flag as it was.
    if (d > 1) volume.failed = false;
  }
  uint8_t table[256];
  BuildFogTable(*pars_, table);
  std::vector<uint8_t> texels;
  try {
    texels.resize(static_cast<size_t>(w) * h * d);
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = table[volume.bytes[i]];
  slot.imageWidth = w;
  slot.imageHeight = h;
  slot.imageDepth = d;
  return Upload(n, w, h, d, GL_ALPHA8, GL_ALPHA, texels.data());
}

// Decodes the slot's picture and uploads it in the corner of a texture of a size the driver takes.
// Image size and texture size then differ, and DrawLayer uses their ratio to keep the padding out
// of sight. Only pictures with the RGB32 format bit are accepted.
bool LSuperPreviewRenderer::BuildBitmapTexture(int32_t n) {
  LHMem picture;
  if (n < kSlotBackgrounds) {
    // A recording's bitmap is decoded once per opening, so nothing is kept.
    const int32_t a = n - kSlotRecordingBitmaps;
    if (!recordingBitmaps_ || a >= recordingBitmapCount_) return false;
    picture = recordingBitmaps_[a].Decoded();
  } else {
    // A background keeps its picture until the slot gets another record.
    picture = backgrounds[n - kSlotBackgrounds].Decode();
  }
  if (picture.IsNone()) return false;
  const LHMemPtr header(picture);
  // The bitmap pointer leads into the memory held by header, so header has to stay in scope as
  // long as the fields are read.
  const LHBitmap *bitmap = header.As<LHBitmap>();
  if (!bitmap || !(bitmap->format & kBitmapRgb32)) return false;
  int32_t tw = 0, th = 0;
  if (!PaddedTextureSize(bitmap->width, bitmap->height, maxTextureSide_, &tw, &th)) return false;
  const LHMemPtr pixels(LHMem::FromHandle(bitmap->PixelHandle()));
  if (pixels.IsNone()) return false;
  std::vector<uint8_t> texels;
  if (!PadPictureTexels(pixels.As<const uint8_t>(), bitmap->width, bitmap->height,
                        int64_t{bitmap->stride} * 2, tw, th, texels)) {
    return false;
  }
  slots_[n].imageWidth = bitmap->width;
  slots_[n].imageHeight = bitmap->height;
  return Upload(n, tw, th, 1, GL_RGBA8, GL_BGRA, texels.data());
}

// Uploads the glyph atlas itself instead of going through Upload, so the user's filter and mipmap
// settings never blur the text. The atlas is built at the first need and kept; a failed build is
// remembered, which saves searching for fonts at every reload.
bool LSuperPreviewRenderer::CreateTextTexture() {
  if (!atlas_.IsBuilt()) {
    if (atlasFailed_ || !atlas_.Build()) {
      atlasFailed_ = true;
      return false;
    }
  }
  LTextureSlot &slot = slots_[kSlotText];
  // Glyphs are drawn one texel to one pixel on pixel edges, so nearest filtering reproduces them
  // exactly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  while (glGetError() != GL_NO_ERROR) {
  }
  // The atlas has one byte per texel and no row padding. With the usual alignment of 4, a side
  // that is not a multiple of 4 would shear the picture, so it is 1 for this upload only.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, atlas_.side, atlas_.side, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
               atlas_.alpha.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (glGetError() != GL_NO_ERROR) return false;
  slot.textureWidth = slot.imageWidth = atlas_.side;
  slot.textureHeight = slot.imageHeight = atlas_.side;
  slot.textureDepth = slot.imageDepth = 1;
  return true;
}

// ---- Frame clock --------------------------------------------------------------------------------

void LSuperPreviewRenderer::AdvanceFrameClock(int64_t tick, int64_t now) {
  ++frameCounter_;
  if (tick < 0) tick = now;
  if (lastTick_ < 0) {
    lastTick_ = tick;
    lastNow_ = now;
  }
  frameStep_ = static_cast<float>(tick - lastTick_) / 100.0f;
  double interval = std::fabs(static_cast<double>(now - lastNow_) / 100.0);
  // Two frames at the same time value would divide by zero, so the rate is capped at 999.9.
  instantRate_ = interval <= 0.001 ? 999.9f : static_cast<float>(1.0 / interval);
  if (sampleTick_ < 0) {
    averagedRate_ = instantRate_;
    sampleFrame_ = frameCounter_;
    sampleTick_ = now;
  } else if (now - sampleTick_ >= 25) {
    averagedRate_ = static_cast<float>(frameCounter_ - sampleFrame_) * 100.0f /
                    static_cast<float>(now - sampleTick_);
    sampleFrame_ = frameCounter_;
    sampleTick_ = now;
  }
  longestFrame_ = 0;
  laserRestarted_ = false;
  // After a gap of a quarter second or more the old laser timings say nothing about the present,
  // so they are dropped. The restart flag lets DrawOverlay show a new rate from the first frame on
  // instead of waiting for a full interval.
  if (now - lastNow_ >= 25) {
    laserSum_ = 0;
    laserCount_ = 0;
    laserRate_ = 0;
    laserRestarted_ = true;
  }
  lastNow_ = now;
  lastTick_ = tick;
  if (!pars_) return;
  // Fog drift.
  float a = pars_->fog_dir * kPiF / 180.0f, b = pars_->fog_dir2 * kPiF / 180.0f;
  float speed = pars_->fog_speed;
  // The flat fog drifts at half the speed of the 3-D one.
  if (slots_[kSlotFog].loaded && slots_[kSlotFog].target == GL_TEXTURE_2D) speed /= 2.0f;
  // Keeps the offsets from 0 up to 1, so they do not lose float precision over a long run. As the
  // texture repeats at whole numbers, nothing jumps: 1.3 becomes 0.3 and -0.25 becomes 0.75. A
  // value that is not finite restarts at 0, as it would otherwise never recover.
  auto wrap = [](float &v) {
    if (!Finite(v)) v = 0;
    v -= std::floor(v);
  };
  // The two angles span a direction in space: the three factors always form a vector of length 1,
  // so fog_speed alone sets the pace.
  fogU_ += std::cos(a) * frameStep_ * speed;
  fogV_ += std::sin(a) * frameStep_ * std::cos(b) * speed;
  fogW_ += std::sin(a) * frameStep_ * std::sin(b) * speed;
  wrap(fogU_);
  wrap(fogV_);
  wrap(fogW_);
}

void LSuperPreviewRenderer::BeginFrame() {
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Moves the eye one unit back from the plane z = 0, which is what makes W_, H_ and P_ true
  // there.
  glTranslatef(0.0f, 0.0f, -1.0f);
  dotCount_ = 0;
  dotIndex_ = -1;
  infoText_.clear();
}

// ---- Geometry -----------------------------------------------------------------------------------

void LSuperPreviewRenderer::SetupGraphicsGeometry(const LLaserPreviewChannelParams &c,
                                                  const LLaserPreviewBeamParams &b) {
  const LSuperPreviewPars &p = *pars_;
  Geometry &g = geo_;
  dotIndex_ = -1;
  g.graphicsIntensity = Combine(b.graphicsIntensity, p.graphics_intensity);
  float gx = 1, gy = 1;
  if (c.extentOn) {
    // The half size is taken from the side farther from the centre, so an off-centre extent still
    // fits. The floor of 0.01 protects the divisions below from an empty extent.
    gx = std::max({c.extentXMax, -c.extentXMin, 0.01f});
    gy = std::max({c.extentYMax, -c.extentYMin, 0.01f});
  }
  float Sx = p.graphics_size_x, Sy = p.graphics_size_y;
  float sx = b.graphicsSizeX, sy = b.graphicsSizeY;
  float l = H_ / gy, o = W_ / gx, t, u, v, r;
  // The axis with the smaller scale limits the fit. The other one is shortened to match, so that a
  // unit in x and a unit in y come out equally long before the size factors apply.
  if (l >= o) {
    t = W_;
    u = H_ * o / l;
    v = W_ * std::fabs(Sx * sx);
    r = v / (gx + v);
  } else {
    t = W_ * l / o;
    u = H_;
    v = H_ * std::fabs(Sy * sy);
    r = v / (gy + v);
  }
  // The factor 1 - r undoes the perspective: a plane at depth r is closer to the eye, so things on
  // it must be smaller to look the same.
  g.Cx = t * sx * Sx * (1 - r) / gx;
  g.Cy = u * sy * Sy * (1 - r) / gy;
  g.r = r;
  // A picture scaled to nothing has no size to draw, and its divisions below would not be finite.
  g.drawable = Sx != 0 && Sy != 0 && sx != 0 && sy != 0 && Finite(r);
  g.ox = g.drawable ? g.Cx * b.graphicsPosX / sx + W_ * (1 - r) * p.graphics_pos_x : 0;
  g.oy = g.drawable ? g.Cy * b.graphicsPosY / sy + H_ * (1 - r) * p.graphics_pos_y : 0;
}

// Extends the picture geometry to whole beams, from the projector at z = 0 through the picture
// plane to the eye's plane at z = 1. It also picks the dot that gathers this projector's light, so
// SampleColour depends on this call having come first.
void LSuperPreviewRenderer::SetupFogGeometry(const LLaserPreviewChannelParams &c,
                                             const LLaserPreviewBeamParams &b) {
  SetupGraphicsGeometry(c, b);
  const LSuperPreviewPars &p = *pars_;
  Geometry &g = geo_;
  g.fogNear = Combine(b.fogIntensity, p.fog_intensity);
  g.fogFar = Combine(Combine(g.fogNear, b.fogMinIntensity), p.fog_min_int);
  // The projector sits on z = 0, where no perspective correction applies, so the factor 1 - r
  // contained in Cx and Cy is taken out again.
  float k = 1.0f / (1.0f - g.r);
  float Sx = p.graphics_size_x * b.graphicsSizeX, Sy = p.graphics_size_y * b.graphicsSizeY;
  g.px = W_ * p.scanner_pos_x + (Sx != 0 ? g.Cx * b.scannerPosX / Sx * k : 0);
  g.py = H_ * p.scanner_pos_y + (Sy != 0 ? g.Cy * b.scannerPosY / Sy * k : 0);
  g.pz = 0;
  g.farZ = 1;
  // A picture plane practically at the projector would make the divisions by r blow up; the beams
  // then collapse to the projector's own position.
  if (g.r < 0.000001f || !g.drawable) {
    g.bx = g.by = 0;
    g.bxo = g.px;
    g.byo = g.py;
  } else {
    // Continues each line from projector through picture point to z = 1: it travels r to the
    // picture, so the full way is 1 / r times as long. With Cx = 0.36 and r = 0.36, the picture's
    // edge at x = 1 ends at 1.0 on the far plane.
    g.bx = g.Cx / g.r;
    g.by = g.Cy / g.r;
    g.bxo = g.px + (g.ox - g.px) / g.r;
    g.byo = g.py + (g.oy - g.py) / g.r;
  }
  dotIndex_ = -1;
  for (int32_t i = 0; i < dotCount_; ++i) {
    if (!dots_[i].used ||
        (std::fabs(dots_[i].x - g.px) <= 0.001f && std::fabs(dots_[i].y - g.py) <= 0.001f)) {
      dotIndex_ = i;
      break;
    }
  }
  // There is room for 32 projector positions. Beyond that the index stays -1, and SampleColour
  // draws as usual but gathers no light for a dot.
  if (dotIndex_ < 0 && dotCount_ < 32) {
    dots_[dotCount_] = Dot{g.px, g.py, 0, 0, 0, false};
    dotIndex_ = dotCount_++;
  }
}

void LSuperPreviewRenderer::SetupBeamDetectGeometry(const LLaserPreviewChannelParams &c,
                                                    const LLaserPreviewBeamParams &b) {
  SetupFogGeometry(c, b);
  Geometry &g = geo_;
  // The same rule as Combine, applied to both ends of the beam, the record's factor first and the
  // global one after it. Near 0.4 and far 0.2 with factors 1.5 and 0.5 become 0.9 and 0.7, then
  // 0.45 and 0.35.
  auto both = [&](float f) {
    if (f > 1.0f) {
      g.detectNear += f - 1.0f;
      g.detectFar += f - 1.0f;
    } else {
      g.detectNear *= f;
      g.detectFar *= f;
    }
  };
  g.detectNear = g.fogNear;
  g.detectFar = g.fogFar;
  both(b.beamDetectIntensity);
  both(pars_->beam_detect_intensity);
  // The two thresholds add up; DetectPass draws a group only when it holds more samples than this
  // sum.
  g.detectRepeat = pars_->beam_detect_repeat + b.beamDetectRepeat;
}

void LSuperPreviewRenderer::SetupCharacterGeometry(const LLaserPreviewChannelParams &c,
                                                   const LLaserPreviewBeamParams &b) {
  SetupFogGeometry(c, b);
  geo_.characterIntensity = Combine(b.beamTabIntensity, pars_->beam_tab_intensity);
}

// ---- Primitives ---------------------------------------------------------------------------------

void LSuperPreviewRenderer::FogTexCoord(float x, float y, float z) {
  const LSuperPreviewPars &p = *pars_;
  // Sine and cosine are kept until the angle changes, as this runs for each textured vertex.
  if (p.fog_rot != fogRotCached_) {
    fogRotCached_ = p.fog_rot;
    fogSin_ = std::sin(p.fog_rot * kPiF / 180.0f);
    fogCos_ = std::cos(p.fog_rot * kPiF / 180.0f);
  }
  float S = p.fog_scale;
  // Depth goes into the first texture coordinate and the rotated picture axes into the other two.
  // The flat fog ignores the third coordinate, so its pattern varies with depth and one rotated
  // axis only.
  float s = fogU_ + 2.0f * z * S * p.fog_scale_z;
  float t = fogV_ + fogVBase_ + S * p.fog_scale_y * (x * fogSin_ + y * fogCos_);
  float r = fogW_ + S * p.fog_scale_x * (x * fogCos_ - y * fogSin_);
  glTexCoord3f(s, t, r);
}

void LSuperPreviewRenderer::SampleColour(uint8_t red, uint8_t green, uint8_t blue, float e,
                                         bool accumulate) {
  float c = e / 255.0f;
  float R = red * c, G = green * c, B = blue * c;
  // An over-bright colour is divided by its largest channel rather than clipped per channel, which
  // keeps its hue. Red 200 and green 100 at e = 2 give 1.57 and 0.78, drawn as 1.0 and 0.5;
  // clipping would shift it towards yellow.
  float m = std::max({R, G, B});
  if (m > 1.0f) {
    R /= m;
    G /= m;
    B /= m;
  }
  // The dot keeps the brightest value per channel instead of a sum, so its colour does not depend
  // on how many samples a frame has.
  if (accumulate && dotIndex_ >= 0) {
    Dot &d = dots_[dotIndex_];
    d.r = std::max(d.r, R);
    d.g = std::max(d.g, G);
    d.b = std::max(d.b, B);
    d.used = true;
  }
  glColor3f(R, G, B);
}

// The hue-keeping limit of SampleColour for colours that are already floats; it adds nothing to
// the projector dots.
void LSuperPreviewRenderer::ScaledColour(float r, float g, float b, float f) {
  r *= f;
  g *= f;
  b *= f;
  float m = std::max({r, g, b});
  if (m > 1.0f) {
    r /= m;
    g /= m;
    b /= m;
  }
  glColor3f(r, g, b);
}

// One slice of a scanned fan: the apex at the projector, the other two corners on the far plane.
// The apex has a single colour, so it takes the stronger end's intensity. When both ends are equal
// the last colour call is left out and GL's current colour carries over.
void LSuperPreviewRenderer::FogTriangle(float xa, float ya, float xb, float yb, uint8_t red,
                                        uint8_t green, uint8_t blue, float i0, float i1) {
  const Geometry &g = geo_;
  SampleColour(red, green, blue, g.fogNear * std::max(i0, i1), true);
  FogTexCoord(g.px, g.py, g.pz);
  glVertex3f(g.px, g.py, g.pz);
  SampleColour(red, green, blue, g.fogFar * i0, true);
  float ax = xa * g.bx + g.bxo, ay = ya * g.by + g.byo;
  FogTexCoord(ax, ay, g.farZ);
  glVertex3f(ax, ay, g.farZ);
  if (i1 != i0) SampleColour(red, green, blue, g.fogFar * i1, true);
  float bx = xb * g.bx + g.bxo, by = yb * g.by + g.byo;
  FogTexCoord(bx, by, g.farZ);
  glVertex3f(bx, by, g.farZ);
}

// Like FogTriangle, but the projector point is given twice, once for each end's intensity, so the
// brightness near the projector also changes across the slice.
void LSuperPreviewRenderer::FogQuad(float xa, float ya, float xb, float yb, uint8_t red,
                                    uint8_t green, uint8_t blue, float i0, float i1) {
  const Geometry &g = geo_;
  SampleColour(red, green, blue, g.fogNear * i0, true);
  FogTexCoord(g.px, g.py, g.pz);
  glVertex3f(g.px, g.py, g.pz);
  SampleColour(red, green, blue, g.fogNear * i1, true);
  FogTexCoord(g.px, g.py, g.pz);
  glVertex3f(g.px, g.py, g.pz);
  float bx = xb * g.bx + g.bxo, by = yb * g.by + g.byo;
  float ax = xa * g.bx + g.bxo, ay = ya * g.by + g.byo;
  // Far points in the order that keeps the quad from folding: b under the second projector
  // vertex, a under the first.
  if (i1 != i0) SampleColour(red, green, blue, g.fogFar * i1, true);
  FogTexCoord(bx, by, g.farZ);
  glVertex3f(bx, by, g.farZ);
  SampleColour(red, green, blue, g.fogFar * i0, true);
  FogTexCoord(ax, ay, g.farZ);
  glVertex3f(ax, ay, g.farZ);
}

// Draws one stretch of the picture on the plane z = r, either as a GL line or as a quad that can
// carry the beam profile and is not bound by the driver's line width limits. The caller must have
// begun the matching primitive, lines or quads.
void LSuperPreviewRenderer::GraphicsLine(float xa, float ya, float xb, float yb, uint8_t red,
                                         uint8_t green, uint8_t blue, float i0, float i1,
                                         bool enhanced) {
  const Geometry &g = geo_;
  const LSuperPreviewPars &p = *pars_;
  float Sx = xa * g.Cx + g.ox, Sy = ya * g.Cy + g.oy;
  float Ex = xb * g.Cx + g.ox, Ey = yb * g.Cy + g.oy;
  if (!enhanced) {
    SampleColour(red, green, blue, i0, false);
    glVertex3f(Sx, Sy, g.r);
    if (i1 != i0) SampleColour(red, green, blue, i1, false);
    glVertex3f(Ex, Ey, g.r);
    return;
  }
  float dx = Ex - Sx, dy = Ey - Sy, L = std::sqrt(dx * dx + dy * dy);
  float ux, uy;
  // Points that nearly coincide have no direction. Multiplying by the tiny length instead of
  // dividing gives almost zero, so the quad shrinks to nothing instead of holding invalid numbers.
  if (L > 0.000001f) {
    ux = dx / L;
    uy = dy / L;
  } else {
    ux = dx * L;
    uy = dy * L;
  }
  float A = p.graphics_size_y != 0 ? std::fabs(p.graphics_size_x / p.graphics_size_y) : 1.0f;
  // One pixel as measured on the picture plane, which is nearer to the eye than z = 0.
  float base = (1 - g.r) * P_;
  float kx, ky;
  // Lets the line's thickness follow a picture stretched in one direction, without ever falling
  // below one pixel per unit of width. With sizes 2 and 1 the x factor is 2 * base and the y
  // factor base; with 1 and 2 it is the other way round.
  if (A > 1) {
    kx = A * base;
    ky = base;
  } else {
    kx = base;
    ky = A > 0 ? base / A : base;
  }
  float w = p.line_width * (p.beam_profile ? p.beam_line_width : 1.0f);
  float hx = -uy * kx * w / 2, hy = ux * ky * w / 2;
  float ax = ux * kx * w / 2, ay = uy * ky * w / 2;
  SampleColour(red, green, blue, i0, false);
  // The rounded start is an extra quad in front of the line, reaching back by half the line's
  // width and textured with the first quarter of the profile. The body uses the column at 0.5 all
  // along its length.
  if (p.beam_profile && p.beam_cap) {
    glTexCoord2f(0, 1);
    glVertex3f(Sx + hx - ax, Sy + hy - ay, g.r);
    glTexCoord2f(0, 0);
    glVertex3f(Sx - hx - ax, Sy - hy - ay, g.r);
    glTexCoord2f(0.25f, 0);
    glVertex3f(Sx - hx, Sy - hy, g.r);
    glTexCoord2f(0.25f, 1);
    glVertex3f(Sx + hx, Sy + hy, g.r);
  }
  glTexCoord2f(0.5f, 1);
  glVertex3f(Sx + hx, Sy + hy, g.r);
  glTexCoord2f(0.5f, 0);
  glVertex3f(Sx - hx, Sy - hy, g.r);
  if (i1 != i0) SampleColour(red, green, blue, i1 / std::max(p.graphics_passes, 1), false);
  glTexCoord2f(0.5f, 0);
  glVertex3f(Ex - hx, Ey - hy, g.r);
  glTexCoord2f(0.5f, 1);
  glVertex3f(Ex + hx, Ey + hy, g.r);
  if (p.beam_profile && p.beam_cap2) {
    glTexCoord2f(0.75f, 1);
    glVertex3f(Sx + hx, Sy + hy, g.r);
    glTexCoord2f(0.75f, 0);
    glVertex3f(Sx - hx, Sy - hy, g.r);
    glTexCoord2f(1, 0);
    glVertex3f(Sx - hx + ax, Sy - hy + ay, g.r);
    glTexCoord2f(1, 1);
    glVertex3f(Sx + hx + ax, Sy + hy + ay, g.r);
  }
}

// Draws one bright beam for a spot where the scanner rests. The sums hold the added colours of all
// samples in the group and factor is one over their number, so the beam has their average colour.
void LSuperPreviewRenderer::DetectBeam(float x0, float y0, const float sums[3], float factor,
                                       bool enhanced, bool fogTextured) {
  const Geometry &g = geo_;
  const LSuperPreviewPars &p = *pars_;
  float Fx = x0 * g.bx + g.bxo, Fy = y0 * g.by + g.byo;
  if (!enhanced) {
    ScaledColour(sums[0], sums[1], sums[2], g.detectNear * factor);
    if (fogTextured) FogTexCoord(g.px, g.py, g.pz);
    glVertex3f(g.px, g.py, g.pz);
    // Comparing the fog values is enough: the detection values come from them by the same steps,
    // so equal fog ends mean equal detection ends and the colour need not be set again.
    if (g.fogNear != g.fogFar) ScaledColour(sums[0], sums[1], sums[2], g.detectFar * factor);
    if (fogTextured) FogTexCoord(Fx, Fy, g.farZ);
    glVertex3f(Fx, Fy, g.farZ);
    return;
  }
  float dx = Fx - g.px, dy = Fy - g.py, L = std::sqrt(dx * dx + dy * dy);
  float nx, ny;
  if (L > 0.000001f) {
    nx = -dy / L;
    ny = dx / L;
  } else {
    nx = -dy * L;
    ny = dx * L;
  }
  float w = p.line_width * (p.beam_profile ? p.beam_line_width : 1.0f);
  float half = w * P_ * (1 - g.pz) / 2;
  float hx = nx * half, hy = ny * half;
  ScaledColour(sums[0], sums[1], sums[2], g.detectNear * factor);
  bool profile = p.beam_profile;
  if (profile && p.beam_cap && L > 0.000001f) {
    float ax = dx / L * half, ay = dy / L * half;
    glTexCoord2f(0, 1);
    glVertex3f(g.px + hx - ax, g.py + hy - ay, g.pz);
    glTexCoord2f(0, 0);
    glVertex3f(g.px - hx - ax, g.py - hy - ay, g.pz);
    glTexCoord2f(0.25f, 0);
    glVertex3f(g.px - hx, g.py - hy, g.pz);
    glTexCoord2f(0.25f, 1);
    glVertex3f(g.px + hx, g.py + hy, g.pz);
  }
  // With the profile on, its coordinates win. Otherwise the fog coordinate is set only for the
  // first vertex of each pair and the second inherits it, so the fog pattern runs along the beam
  // but stays even across its width.
  auto coord = [&](float u, float v, float x, float y, float z, bool fogFirst) {
    if (profile) {
      glTexCoord2f(u, v);
    } else if (fogTextured && fogFirst) {
      FogTexCoord(x, y, z);
    }
  };
  coord(0.5f, 1, g.px + hx, g.py + hy, g.pz, true);
  glVertex3f(g.px + hx, g.py + hy, g.pz);
  coord(0.5f, 0, g.px - hx, g.py - hy, g.pz, false);
  glVertex3f(g.px - hx, g.py - hy, g.pz);
  if (g.fogNear != g.fogFar) ScaledColour(sums[0], sums[1], sums[2], g.detectFar * factor);
  // The far end is a tenth as wide as the near one. It lies in the eye's plane, where perspective
  // would blow up a beam of constant width.
  coord(0.5f, 0, Fx - hx / 10, Fy - hy / 10, g.farZ, true);
  glVertex3f(Fx - hx / 10, Fy - hy / 10, g.farZ);
  coord(0.5f, 1, Fx + hx / 10, Fy + hy / 10, g.farZ, false);
  glVertex3f(Fx + hx / 10, Fy + hy / 10, g.farZ);
}

// Draws one stroke in the projector's plane at z = 0 and lets it count towards the projector's
// dot. The corner order walks around the quad, start side then end side, so it does not cross
// itself.
void LSuperPreviewRenderer::CharacterSegment(float ax, float ay, float bx, float by,
                                             const LLaserPreviewCharacter &ch, bool enhanced) {
  const Geometry &g = geo_;
  const LSuperPreviewPars &p = *pars_;
  SampleColour(ch.red, ch.green, ch.blue, g.characterIntensity, true);
  if (!enhanced) {
    glVertex3f(ax, ay, g.pz);
    glVertex3f(bx, by, g.pz);
    return;
  }
  float dx = bx - ax, dy = by - ay, L = std::sqrt(dx * dx + dy * dy);
  float ux = L > 0.000001f ? dx / L : dx * L, uy = L > 0.000001f ? dy / L : dy * L;
  float A = p.graphics_size_y != 0 ? std::fabs(p.graphics_size_x / p.graphics_size_y) : 1.0f;
  float base = (1 - g.pz) * P_;
  float kx = A > 1 ? A * base : base, ky = A > 1 ? base : (A > 0 ? base / A : base);
  float w = p.line_width * (p.beam_profile ? p.beam_line_width : 1.0f);
  float hx = -uy * kx * w / 2, hy = ux * ky * w / 2;
  const float corners[4][4] = {{ax + hx, ay + hy, 0.5f, 1},
                               {ax - hx, ay - hy, 0.5f, 0},
                               {bx - hx, by - hy, 0.5f, 0},
                               {bx + hx, by + hy, 0.5f, 1}};
  for (const auto &c : corners) {
    if (p.beam_profile) {
      glTexCoord2f(c[2], c[3]);
    } else {
      FogTexCoord(c[0], c[1], g.pz);
    }
    glVertex3f(c[0], c[1], g.pz);
  }
}

// ---- Passes -------------------------------------------------------------------------------------

namespace {

const LLaserPreviewChannelParams &RecordOf(const LLaserPreviewChannelParams *table, int32_t server,
                                           int32_t sub) {
  // Samples whose server or sub-channel lies beyond the table use the first record instead of
  // reading past its end. The table is laid out server by server, so server 1, sub-channel 0 is
  // entry kSubChannels.
  if (server >= LLaserPreviewChannelParams::kServers ||
      sub >= LLaserPreviewChannelParams::kSubChannels) {
    return table[0];
  }
  return table[server * LLaserPreviewChannelParams::kSubChannels + sub];
}

// The end of the run of samples from `start` that belong to one channel (server and sub-channel).
int32_t RunEnd(const LLaserPreviewSample *samples, int32_t start, int32_t count) {
  // Starts at least one past start, so the loops built on this always move forward. Only
  // neighbouring samples are joined: a channel that returns later in the frame forms a second run.
  int32_t end = start + 1;
  while (end < count && samples[end].server == samples[start].server &&
         samples[end].subChannel == samples[start].subChannel) {
    ++end;
  }
  return end;
}

}  // namespace

// Draws the fan of light between successive samples, once for each enabled beam of the run's
// channel record. Geometry is set up inside glBegin and glEnd, which is allowed because the setup
// functions only calculate and make no GL calls.
void LSuperPreviewRenderer::FogPass(const LLaserPreviewChannelParams *table, int32_t count) {
  const LSuperPreviewPars &p = *pars_;
  BindTexture(kSlotFog);
  glBegin(p.fog_draw_quads ? GL_QUADS : GL_TRIANGLES);
  for (int32_t start = 0; start < count;) {
    const int32_t end = RunEnd(samples_.get(), start, count);
    const LLaserPreviewChannelParams &c =
        RecordOf(table, samples_[start].server, samples_[start].subChannel);
    for (const LLaserPreviewBeamParams &b : c.beams) {
      if (!b.enabled || !(b.fog || p.fog_force == 1)) continue;
      SetupFogGeometry(c, b);
      // Written as a negated comparison so that an intensity that is not a number is skipped as
      // well. The other passes test in the same way.
      if (!(geo_.fogNear > 0.001f)) continue;
      float prevX = 0, prevY = 0;
      for (int32_t i = start; i < end; ++i) {
        const LLaserPreviewSample &s = samples_[i];
        float x = s.x * kFrameUnit, y = s.y * kFrameUnit;
        bool visible = (s.red || s.green || s.blue) && (s.intensityStart > 0 || s.intensityEnd > 0);
        if (visible) {
          if (p.fog_draw_quads) {
            FogQuad(prevX, prevY, x, y, s.red, s.green, s.blue, s.intensityStart, s.intensityEnd);
          } else if (s.intensityStart == s.intensityEnd || p.fog_oversample < 2) {
            FogTriangle(prevX, prevY, x, y, s.red, s.green, s.blue, s.intensityStart,
                        s.intensityEnd);
          } else {
            int32_t n = p.fog_oversample;
            for (int32_t k = 0; k < n; ++k) {
              float t0 = static_cast<float>(k) / n, t1 = static_cast<float>(k + 1) / n;
              float di = s.intensityEnd - s.intensityStart;
              FogTriangle(prevX + (x - prevX) * t0, prevY + (y - prevY) * t0,
                          prevX + (x - prevX) * t1, prevY + (y - prevY) * t1, s.red, s.green,
                          s.blue, s.intensityStart + di * t0, s.intensityStart + di * t1);
            }
          }
        }
        // Moves on after dark samples too, so the next lit stretch starts where the scanner really
        // was.
        prevX = x;
        prevY = y;
      }
    }
    start = end;
  }
  glEnd();
}

// Finds places where the scanner dwells and draws a single beam for each. Successive samples
// within a small distance of the group's first one are gathered, and the group counts only if it
// is large enough. Comparing with the first sample, not the previous one, keeps a slow drift from
// growing one endless group.
void LSuperPreviewRenderer::DetectPass(const LLaserPreviewChannelParams *table, int32_t count) {
  const LSuperPreviewPars &p = *pars_;
  bool enhanced = p.enhanced_lines_beam;
  bool fogTextured = false;
  if (enhanced && p.beam_profile) {
    BindTexture(kSlotProfile);
  } else if (p.beam_detect_texture) {
    BindTexture(kSlotFog);
    fogTextured = true;
  } else {
    BindTexture(0);
  }
  glBegin(enhanced ? GL_QUADS : GL_LINES);
  // Distances are compared squared, which spares a square root per sample.
  float eps2 = p.beam_detect_epsilon * p.beam_detect_epsilon;
  for (int32_t start = 0; start < count;) {
    const int32_t end = RunEnd(samples_.get(), start, count);
    const LLaserPreviewChannelParams &c =
        RecordOf(table, samples_[start].server, samples_[start].subChannel);
    for (const LLaserPreviewBeamParams &b : c.beams) {
      if (!b.enabled || p.beam_detect_force == 0 || !(b.fog || p.fog_force == 1) ||
          !(b.beamDetect || p.beam_detect_force == 1)) {
        continue;
      }
      SetupBeamDetectGeometry(c, b);
      if (!(geo_.detectNear > 0.001f)) continue;
      int32_t groupCount = 0;
      float x0 = 0, y0 = 0, sums[3] = {0, 0, 0};
      auto close = [&] {
        // The threshold must be exceeded: with a repeat of 2, a group of 2 samples draws nothing
        // and one of 3 draws a beam.
        if (groupCount > 0 && geo_.detectRepeat < groupCount) {
          DetectBeam(x0, y0, sums, 1.0f / groupCount, enhanced, fogTextured);
        }
        groupCount = 0;
      };
      for (int32_t i = start; i < end; ++i) {
        const LLaserPreviewSample &s = samples_[i];
        float x = s.x * kFrameUnit, y = s.y * kFrameUnit;
        if (groupCount > 0 && (x - x0) * (x - x0) + (y - y0) * (y - y0) > eps2) close();
        // A sample's end and the start of its successor are the same point in space, so the point
        // takes the brighter of the two per channel. The run's last sample has no successor and is
        // not counted.
        float col[3] = {s.red * s.intensityEnd / 255.0f, s.green * s.intensityEnd / 255.0f,
                        s.blue * s.intensityEnd / 255.0f};
        if (i + 1 < end) {
          const LLaserPreviewSample &n = samples_[i + 1];
          float next[3] = {n.red * n.intensityStart / 255.0f, n.green * n.intensityStart / 255.0f,
                           n.blue * n.intensityStart / 255.0f};
          for (int32_t k = 0; k < 3; ++k) col[k] = std::max(col[k], next[k]);
          if (n.intensityStart > 0 && (col[0] > 0 || col[1] > 0 || col[2] > 0)) {
            if (groupCount == 0) {
              x0 = x;
              y0 = y;
              for (int32_t k = 0; k < 3; ++k) sums[k] = col[k];
              groupCount = 1;
            } else {
              for (int32_t k = 0; k < 3; ++k) sums[k] += col[k];
              ++groupCount;
            }
          }
        }
      }
      // The loop closes a group only when the scanner moves away, so the one still open at the end
      // of the run needs this call.
      close();
    }
    start = end;
  }
  glEnd();
}

// Draws the projected picture itself. It simulates the frame again, this time with the user's
// scanner settings, into the buffer that held the fog samples; it therefore has to come after the
// fog and detection passes.
void LSuperPreviewRenderer::GraphicsPass(const LLaserPreviewImage &frame,
                                         const LLaserPreviewChannelParams *table) {
  const LSuperPreviewPars &p = *pars_;
  bool enhanced = p.enhanced_lines;
  BindTexture(enhanced && p.beam_profile ? kSlotProfile : 0);
  LLaserPreviewSimulation sim;
  sim.simulate = p.simulate;
  sim.simulatePosition = p.sim_pos;
  sim.freqFactor = p.sim_freqf;
  sim.colourDelayFactor = p.sim_color_delayf;
  sim.springFactor = p.sim_af;
  sim.dampingFactor = p.sim_bf;
  sim.oversampling = std::max(p.sim_o, 1);
  sim.channels = table;
  LLaserPreviewImageInfo info;
  int32_t count = frame.Simulate(samples_.get(), kSampleRoom, &info, sim, nullptr);
  // A frame without movement would otherwise divide by zero in the speed ratio below.
  float meanSpeed = info.meanSpeed > 0 ? info.meanSpeed : 1.0f;
  glBegin(enhanced ? GL_QUADS : GL_LINES);
  float serverX = 0, serverY = 0;
  int32_t lastServer = -1;
  for (int32_t start = 0; start < count;) {
    const int32_t end = RunEnd(samples_.get(), start, count);
    if (samples_[start].server != lastServer) {
      serverX = serverY = 0;
      lastServer = samples_[start].server;
    }
    // The scanner's position carries over from run to run of one server. It is copied here because
    // the beam loop changes it, and every beam of the run must start from the same point.
    const float runX = serverX, runY = serverY;
    const LLaserPreviewChannelParams &c =
        RecordOf(table, samples_[start].server, samples_[start].subChannel);
    for (const LLaserPreviewBeamParams &b : c.beams) {
      if (!b.enabled || !(b.graphics || p.graphics_force == 1)) continue;
      SetupGraphicsGeometry(c, b);
      if (!geo_.drawable || !(geo_.graphicsIntensity > 0.001f)) continue;
      // The line's width converted back to sample coordinates, used below to tell a dot from a
      // line.
      float lineWidth = geo_.Cx != 0 ? P_ * (1 - geo_.r) / geo_.Cx * p.line_width : 0;
      float speedFactor = 0;
      bool dotOpen = false, stillClose = false;
      float dotX = 0, dotY = 0, dotMax = 0;
      uint8_t dotRgb[3] = {0, 0, 0};
      float prevX = runX, prevY = runY;
      for (int32_t i = start; i < end; ++i) {
        const LLaserPreviewSample &s = samples_[i];
        float x = s.x * kFrameUnit, y = s.y * kFrameUnit;
        float i0 = s.intensityStart, i1 = s.intensityEnd;
        if (p.simulate && p.sim_intensity) {
          // A slow scanner leaves more light in one place, so brightness goes with mean speed over
          // speed, held between the two settings: twice the mean speed gives 0.5. The start of a
          // stretch takes the factor of the previous stretch's end, so there is no step in
          // between; the first stretch starts from 0.
          float q = s.speed / meanSpeed;
          float f = q < 0.001f ? 1000.0f : 1.0f / q;
          f = std::max(std::min(f, p.graphics_intensity_dyn_up), p.graphics_intensity_dyn_down);
          i0 *= speedFactor;
          i1 *= f;
          speedFactor = f;
        }
        i0 *= geo_.graphicsIntensity;
        i1 *= geo_.graphicsIntensity;
        // A dark stretch ends any dot being gathered but still moves the position, so the next lit
        // stretch does not start from an old place.
        if (!(s.red || s.green || s.blue) || (i0 <= 0 && i1 <= 0)) {
          dotOpen = false;
          prevX = x;
          prevY = y;
          continue;
        }
        uint8_t rgb[3] = {s.red, s.green, s.blue};
        float fromX = prevX, toX = x;
        // A lit stretch that never leaves the neighbourhood of its start would be too short to see
        // as a line. From here on its brightest colour and intensity are gathered, in case it
        // turns out to be a dot.
        if (!dotOpen) {
          dotOpen = true;
          stillClose = true;
          dotX = prevX;
          dotY = prevY;
          dotMax = std::max(i0, i1);
          std::memcpy(dotRgb, rgb, 3);
        } else {
          for (int32_t k = 0; k < 3; ++k) dotRgb[k] = std::max(dotRgb[k], rgb[k]);
          dotMax = std::max({dotMax, i0, i1});
        }
        if (stillClose) {
          float ddx = x - dotX, ddy = y - dotY;
          if (ddx * ddx + ddy * ddy < lineWidth * lineWidth) {
            // The dot can be judged only at its last lit sample, as any later one might still move
            // away. It is then drawn as a segment one line width long, centred between start and
            // end: around m = 0.5 with width 0.01 it runs from 0.495 to 0.505.
            bool lastLit = i + 1 >= end || (samples_[i + 1].intensityStart <= 0 &&
                                            samples_[i + 1].intensityEnd <= 0);
            if (lastLit) {
              std::memcpy(rgb, dotRgb, 3);
              i0 = i1 = dotMax;
              float m = (x + dotX) / 2;
              fromX = m - lineWidth / 2;
              toX = m + lineWidth / 2;
              dotOpen = false;
            }
          } else {
            // Once the stretch has left the neighbourhood it remains a line, even if it returns,
            // until a dark sample starts a new one.
            stillClose = false;
          }
        }
        GraphicsLine(fromX, prevY, toX, y, rgb[0], rgb[1], rgb[2], i0, i1, enhanced);
        prevX = toX;
        prevY = y;
      }
      serverX = prevX;
      serverY = prevY;
    }
    start = end;
  }
  glEnd();
}

namespace {

const CharacterShapeTable &FirstCharacterShapes() {
  // Built at the first call and kept until the program ends, so the reference stays valid for all
  // callers.
  static const CharacterShapeTable table(1);
  return table;
}

const CharacterShapeTable &SecondCharacterShapes() {
  static const CharacterShapeTable table(2);
  return table;
}

}  // namespace

void LSuperPreviewRenderer::CharacterGlyph(const CharacterShapeTable &shapes,
                                           const uint16_t *entries, float mirror,
                                           const LLaserPreviewCharacter &ch, bool enhanced) {
  // The glyph is a fan of beams: its first drawn segment leaves the projector itself.
  bool first = true;
  // Consecutive entries are joined by strokes, the low byte being the vertex number. Vertex 0
  // marks the end of the glyph, while a number beyond the table only drops the strokes that touch
  // it.
  for (int32_t e = 0; e + 1 < CharacterShapeTable::kGlyphEntries; ++e) {
    int32_t a = entries[e] & 0xFF, b = entries[e + 1] & 0xFF;
    if (a == 0 || b == 0) break;
    if (a >= shapes.vertexCount || b >= shapes.vertexCount) continue;
    float ax = first ? geo_.px : mirror * W_ * shapes.vertices[a][0];
    float ay = first ? geo_.py : H_ * shapes.vertices[a][1];
    CharacterSegment(ax, ay, mirror * W_ * shapes.vertices[b][0], H_ * shapes.vertices[b][1], ch,
                     enhanced);
    first = false;
  }
}

// Draws the frame's characters, each as a glyph from a shape table or as a single straight stroke.
// A missing buffer or an empty list ends the pass before glBegin, so no primitive is left open.
void LSuperPreviewRenderer::CharacterPass(const LLaserPreviewImage &frame,
                                          const LLaserPreviewChannelParams *table) {
  const LSuperPreviewPars &p = *pars_;
  if (!characters_) {
    characters_.reset(new (std::nothrow) LLaserPreviewCharacter[kCharacterRoom]);
    if (!characters_) return;
  }
  int32_t count = frame.GetCharacters(characters_.get(), kCharacterRoom);
  if (count <= 0) return;
  bool enhanced = p.enhanced_lines_beam;
  BindTexture(enhanced && p.beam_profile ? kSlotProfile : kSlotFog);
  glBegin(enhanced ? GL_QUADS : GL_LINES);
  for (int32_t start = 0; start < count;) {
    int32_t end = start + 1;
    while (end < count && characters_[end].server == characters_[start].server &&
           characters_[end].subChannel == characters_[start].subChannel) {
      ++end;
    }
    const LLaserPreviewChannelParams &c =
        RecordOf(table, characters_[start].server, characters_[start].subChannel);
    for (int32_t k = 0; k < 2; ++k) {
      const LLaserPreviewBeamParams &b = c.beams[k];
      if (!b.enabled || !(b.beamTab || p.beam_tab_force == 1)) continue;
      SetupCharacterGeometry(c, b);
      if (!(geo_.characterIntensity > 0.001f)) continue;
      // The record's second beam shows the same characters mirrored left to right.
      float mirror = k == 1 ? -1.0f : 1.0f;
      const CharacterShapeTable *shapes =
          SelectCharacterTable(b.charTable, FirstCharacterShapes(), SecondCharacterShapes());
      for (int32_t i = start; i < end; ++i) {
        const LLaserPreviewCharacter &ch = characters_[i];
        // Without a shape table, or with a negative code, the character becomes one stroke from
        // the projector to its position. A code beyond the table draws nothing.
        if (ch.code < 0 || !shapes) {
          CharacterSegment(geo_.px, geo_.py, mirror * ch.x * kFrameUnit, ch.y * kFrameUnit, ch,
                           enhanced);
        } else if (ch.code < shapes->glyphCount) {
          CharacterGlyph(*shapes, shapes->glyphs[ch.code], mirror, ch, enhanced);
        }
      }
    }
    start = end;
  }
  glEnd();
}

// Runs the passes for one frame, each of them left out when its force setting is 0. The order is
// fixed by the shared sample buffer: fog and detection read the same plain simulation, and the
// graphics pass then overwrites it. If the buffer cannot be allocated the frame is skipped and the
// next call tries again.
void LSuperPreviewRenderer::RenderFrame(const LLaserPreviewImage &frame,
                                        const LLaserPreviewChannelParams *table) {
  if (frame.count <= 0 || !pars_) return;
  if (!samples_) {
    samples_.reset(new (std::nothrow) LLaserPreviewSample[kSampleRoom]);
    if (!samples_) return;
  }
  if (!table) table = fallback_;
  const LSuperPreviewPars &p = *pars_;
  LLaserPreviewImageInfo info;
  frame.GetInfo(info);
  if (info.hasTime) {
    float duration = static_cast<float>(std::llabs(info.end - info.start)) / 1000000.0f;
    // Several frames may be rendered between two clock steps; the longest one decides the laser
    // rate that DrawOverlay shows.
    longestFrame_ = std::max(longestFrame_, duration);
  }
  if (p.fog_force != 0) {
    LLaserPreviewSimulation plain;
    plain.freqFactor = p.sim_freqf;
    plain.colourDelayFactor = p.sim_color_delayf;
    plain.springFactor = p.sim_af;
    plain.dampingFactor = p.sim_bf;
    plain.oversampling = 1;
    sampleCount_ = frame.Simulate(samples_.get(), kSampleRoom, nullptr, plain, nullptr);
    FogPass(table, sampleCount_);
    DetectPass(table, sampleCount_);
  }
  if (p.graphics_force != 0) GraphicsPass(frame, table);
  if (p.beam_tab_force != 0) CharacterPass(frame, table);
}

// Converts a live picture into a frame and draws it with the fallback table, whose first record
// gets the picture's extents for this one call. The record is restored afterwards, because the
// test figures read it too.
void LSuperPreviewRenderer::RenderLivePicture(const LPic &picture, float halfX, float halfY,
                                              float scanRate, int32_t colourDelay,
                                              float softBlankUp, float softBlankDown) {
  if (!liveImage_) {
    liveImage_.reset(new (std::nothrow) LLaserPreviewImage());
    if (!liveImage_) return;
  }
  liveImage_->FromPic(picture, 0, scanRate, colourDelay, softBlankUp, softBlankDown, 0, 0);
  LLaserPreviewChannelParams saved = fallback_[0];
  fallback_[0].extentXMin = -halfX;
  fallback_[0].extentXMax = halfX;
  fallback_[0].extentYMin = -halfY;
  fallback_[0].extentYMax = halfY;
  RenderFrame(*liveImage_, fallback_);
  fallback_[0] = saved;
}

// ---- Backgrounds, test figures, dots ------------------------------------------------------------

int32_t LSuperPreviewRenderer::LayerSlot(int32_t i) const {
  if (i < 0) return 0;
  int32_t candidate = (i <= 7 && slots_[6 + i].loaded) ? 6 + i : 0;
  if (i >= 4) return candidate;
  const LSuperPreviewPars &p = *pars_;
  int32_t mode = *p.bg.mode[i];
  if (mode == 0) return 0;
  if (mode == 1 && !p.bg.filename[i]->IsEmpty()) return kSlotBackgrounds + i;
  return candidate;
}

// Fits the slot's image into the view, keeping its proportions. With equal graphics sizes and a
// view of 1 by 0.5625, an 800 x 600 image first gets half height 0.75, which is too tall; the
// factor 0.5625 / 0.75 = 0.75 then gives half width 0.75 and half height 0.5625. A and B turn
// layer positions into view units.
void LSuperPreviewRenderer::LayerScale(int32_t slot, float *A, float *B, float *l, float *v,
                                       float *w, float *m, float *a) const {
  const LSuperPreviewPars &p = *pars_;
  float iw = std::max(slots_[slot].imageWidth, 1), ih = std::max(slots_[slot].imageHeight, 1);
  float d = std::max(iw, ih);
  *a = p.graphics_size_y != 0 ? std::fabs(p.graphics_size_x / p.graphics_size_y) : 1.0f;
  if (!(*a > 0) || !Finite(*a)) *a = 1.0f;
  *m = std::max(W_, H_);
  float u;
  if (*a < 1) {
    u = W_ / iw;
    *v = ih / *a * u;
    *w = *m / *a;
    *A = u * d;
    *B = u * d / *a;
  } else {
    u = W_ / (iw * *a);
    *v = ih * u;
    *w = *m;
    *A = u * *a * d;
    *B = u * d;
  }
  *l = W_;
  if (*v > H_) {
    float c = H_ / *v;
    *v = H_;
    *A *= c;
    *B *= c;
    *l = W_ * c;
  }
}

// Turns a mouse movement in pixels into a change of the layer's position, the reverse of the
// scaling in DrawLayer. With A = 1 and a 1000-pixel-wide landscape view, 50 pixels give 0.1.
// Pixels are square, so the width serves for y as well. On failure the outputs are left untouched.
bool LSuperPreviewRenderer::LayerDragDelta(int32_t layer, float dx, float dy, float *ox,
                                           float *oy) const {
  int32_t slot = LayerSlot(layer);
  if (slot == 0 || !slots_[slot].loaded) return false;
  float A, B, l, v, w, m, a;
  LayerScale(slot, &A, &B, &l, &v, &w, &m, &a);
  if (A == 0 || B == 0) return false;
  *ox = dx * 2 / (std::fabs(A) * viewportWidth_);
  *oy = dy * 2 / (std::fabs(B) * viewportWidth_);
  return true;
}

void LSuperPreviewRenderer::DrawLayer(int32_t i, int32_t n, const LLaserPreviewBitmap &record,
                                      bool apply) {
  const LSuperPreviewPars &p = *pars_;
  if (!slots_[n].loaded || !record.HasData()) return;
  float A, B, l, v, w, m, a;
  LayerScale(n, &A, &B, &l, &v, &w, &m, &a);
  float sx = record.sizeX, sy = record.sizeY, qx = record.posX, qy = record.posY;
  float e = record.intensity;
  if (apply && i < 4 && *p.bg.mode[i] == 1) {
    sx *= *p.bg.size_x[i];
    sy *= *p.bg.size_y[i];
    qx += *p.bg.pos_x[i];
    qy += *p.bg.pos_y[i];
    e = Combine(e, *p.bg.intensity[i]);
  }
  float hx = sx * l, hy = v * sy;
  float kx = a >= 1 ? std::fabs(m * a) : std::fabs(m), ky = std::fabs(w);
  // Positions near -10 and 10 stand for the edges, others are offsets from the centre. With half
  // width 0.5 in a view of half width 1, q = -10 puts the centre at -0.5, so the left sides meet;
  // q = 10 gives 0.5 and the right sides meet. Values a little off 10 shift the layer from that
  // edge.
  auto centre = [](float q, float h, float k, float extent, float scale) {
    if (q < -5) return h + k * (q + 10) - extent;
    if (q > 5) return k * (q - 10) + extent - h;
    return q * std::fabs(scale);
  };
  float cx = centre(qx, hx, kx, W_, A), cy = centre(qy, hy, ky, H_, B);
  const LTextureSlot &slot = slots_[n];
  // The share of the texture the image really fills: an image of 300 x 200 in a 512 x 256 texture
  // uses 0.586 by 0.781, and the padding stays outside the quad.
  float tu = static_cast<float>(slot.imageWidth) / std::max(slot.textureWidth, 1);
  float tv = static_cast<float>(slot.imageHeight) / std::max(slot.textureHeight, 1);
  BindTexture(n);
  glBegin(GL_QUADS);
  glColor3f(e, e, e);
  glTexCoord2f(0, 0);
  // Texture row 0 goes to the lower edge, so the texels are expected with the bottom row first.
  glVertex3f(cx - hx, cy - hy, 0);
  glTexCoord2f(tu, 0);
  glVertex3f(cx + hx, cy - hy, 0);
  glTexCoord2f(tu, tv);
  glVertex3f(cx + hx, cy + hy, 0);
  glTexCoord2f(0, tv);
  glVertex3f(cx - hx, cy + hy, 0);
  glEnd();
}

void LSuperPreviewRenderer::DrawFileBackgrounds() {
  const LSuperPreviewPars &p = *pars_;
  for (int32_t i = 0; i < 4; ++i) {
    if (*p.bg.mode[i] == 1 && !p.bg.filename[i]->IsEmpty()) {
      DrawLayer(i, kSlotBackgrounds + i, backgrounds[i], true);
    }
  }
}

void LSuperPreviewRenderer::DrawRecordingBitmaps() {
  const LSuperPreviewPars &p = *pars_;
  for (int32_t a = 0; a < recordingBitmapCount_; ++a) {
    const int32_t n = kSlotRecordingBitmaps + a;
    if (!slots_[n].loaded) continue;
    // Keeps a recording's bitmap from showing where the user has hidden the layer or put a file in
    // its place, matching the choice in LayerSlot. Layers from the fifth on have no such settings
    // and are drawn whenever loaded.
    if (a < 4 && (*p.bg.mode[a] == 0 || (*p.bg.mode[a] == 1 && !p.bg.filename[a]->IsEmpty()))) {
      continue;
    }
    DrawLayer(a, n, recordingBitmaps_[a], true);
  }
}

// Draws a yellow circle and a moving cyan plane with the fallback record. The plane's position
// advances by the frame step at each call, so this should run once per frame to keep its speed.
void LSuperPreviewRenderer::DrawTestFigures() {
  const LSuperPreviewPars &p = *pars_;
  const LLaserPreviewChannelParams &c = fallback_[0];
  const LLaserPreviewBeamParams &b = c.beams[0];
  constexpr float kDeg = kPiF / 180.0f;
  if (p.draw_circle) {
    SetupFogGeometry(c, b);
    if (geo_.fogNear > 0.001f) {
      BindTexture(kSlotFog);
      glBegin(GL_TRIANGLES);
      for (int32_t k = 0; k < 380; ++k) {
        FogTriangle(std::sin(k * kDeg), std::cos(k * kDeg), std::sin((k + 1) * kDeg),
                    std::cos((k + 1) * kDeg), 255, 255, 0, 1, 1);
      }
      glEnd();
    }
    SetupGraphicsGeometry(c, b);
    bool enhanced = p.enhanced_lines;
    BindTexture(enhanced && p.beam_profile ? kSlotProfile : 0);
    if (geo_.drawable) {
      glBegin(enhanced ? GL_QUADS : GL_LINES);
      for (int32_t k = 0; k < 380; ++k) {
        GraphicsLine(std::sin(k * kDeg), std::cos(k * kDeg), std::sin((k + 1) * kDeg),
                     std::cos((k + 1) * kDeg), 255, 255, 0, p.graphics_intensity,
                     p.graphics_intensity, enhanced);
      }
      glEnd();
    }
  }
  if (p.draw_plane && p.fog_intensity >= 0.001f) {
    SetupFogGeometry(c, b);
    BindTexture(kSlotFog);
    glBegin(GL_TRIANGLES);
    sweep_ += 0.01f * frameStep_;
    // Past one end the sweep jumps back to the other and changes between horizontal and vertical.
    // The second test serves a clock step backwards, which can push the position below -1.
    if (sweep_ > 1) {
      sweep_ = -1;
      sweepHorizontal_ = !sweepHorizontal_;
    }
    if (sweep_ < -1) sweep_ = 1;
    for (int32_t k = 0; k < 100; ++k) {
      float a = -1 + 2.0f * k / 100, e = -1 + 2.0f * (k + 1) / 100;
      if (sweepHorizontal_) {
        FogTriangle(a, sweep_, e, sweep_, 0, 255, 255, 1, 1);
      } else {
        FogTriangle(sweep_, a, sweep_, e, 0, 255, 255, 1, 1);
      }
    }
    glEnd();
  }
}

// Draws a glowing sprite at every projector position the passes have noted, then empties the list
// so that the next frame starts anew.
void LSuperPreviewRenderer::DrawScannerDots() {
  const LSuperPreviewPars &p = *pars_;
  float size = P_ * p.scanner_dot_size;
  if (p.draw_scanner && size >= 0.0001f) {
    for (int32_t i = 0; i < dotCount_; ++i) {
      // Works on a copy. The weaker channels are raised to half of the strongest, which whitens
      // the glow: pure red becomes 1, 0.5, 0.5.
      Dot d = dots_[i];
      float M = std::max({d.r, d.g, d.b}), half = M / 2;
      d.r = std::max(d.r, half);
      d.g = std::max(d.g, half);
      d.b = std::max(d.b, half);
      if (M < 0.001f) continue;
      BindTexture(kSlotDot);
      glBegin(GL_TRIANGLES);
      float k = p.scanner_dot_bright;
      glColor3f(d.r * k, d.g * k, d.b * k);
      // The sprite is drawn twice on top of itself, so with additive blending it gets twice as
      // bright as one colour value allows.
      for (int32_t twice = 0; twice < 2; ++twice) {
        const float tri[6][4] = {{0, 0, -1, -1}, {1, 0, 1, -1}, {1, 1, 1, 1},
                                 {0, 0, -1, -1}, {1, 1, 1, 1},  {0, 1, -1, 1}};
        for (const auto &t : tri) {
          glTexCoord2f(t[0], t[1]);
          glVertex3f(d.x + t[2] * size, d.y + t[3] * size, 0);
        }
      }
      glEnd();
    }
  }
  dotCount_ = 0;
  dotIndex_ = -1;
}

// ---- Overlay ------------------------------------------------------------------------------------

void LSuperPreviewRenderer::CollectPictureInfo(bool show) {
  if (!show) return;
  const LSuperPreviewPars &p = *pars_;
  char line[256];
  if (!infoText_.empty()) infoText_ += "\r";
  std::snprintf(line, sizeof line, "%d x %d", viewportWidth_, viewportHeight_);
  infoText_ += line;
  auto pair = [&](const char *name, float a, float b, float ref) {
    if (std::fabs(a - ref) > 0.000001f || std::fabs(b - ref) > 0.000001f) {
      std::snprintf(line, sizeof line, "  %s: %.3f, %.3f", name, a, b);
      infoText_ += line;
    }
  };
  pair("Size", p.graphics_size_x, p.graphics_size_y, 1.0f);
  pair("Pos", p.graphics_pos_x, p.graphics_pos_y, 0.0f);
  pair("ScanPos", p.scanner_pos_x, p.scanner_pos_y, 0.0f);
}

void LSuperPreviewRenderer::DrawOverlay(const LDisplayInfos &infos, int32_t glInfoLevel) {
  const LSuperPreviewPars &p = *pars_;
  // Comes before the test for the overlay switch, so the dots appear, and their list is emptied,
  // even when no text is wanted.
  DrawScannerDots();
  int32_t tx = static_cast<int32_t>(std::trunc(-1000.0f * p.draw_text_x));
  int32_t ty = static_cast<int32_t>(std::trunc(-1000.0f * p.draw_text_y));
  // Margins in pixels, moved by the user's offset: a draw_text_x of 0.5 gives tx = -500 and so a
  // left margin of 504.
  int32_t ax = 4 - tx, bx = 2 - tx, ay = 2 - ty, by = 4 - ty;
  if (!infos.infos) return;
  float D = longestFrame_;
  if (D > 0) {
    laserSum_ += D;
    ++laserCount_;
    // The rate is renewed after more than a quarter second of frame time, or at once after a
    // restart. Thirteen frames of 0.02 seconds add up to 0.26 and show 50.0. Without a measured
    // duration the rate is 0, which hides the number.
    if (laserRestarted_ || laserSum_ > 0.25f) {
      laserRate_ = std::min(laserCount_ / laserSum_, 999.9f);
      laserSum_ = 0;
      laserCount_ = 0;
    }
  } else {
    laserSum_ = 0;
    laserCount_ = 0;
    laserRate_ = 0;
  }
  longestFrame_ = 0;
  char text[32];
  if (infos.pcFps) {
    std::snprintf(text, sizeof text, "%5.1f", averagedRate_);
    DrawTextBottomRight(bx, by, text, 0xFFFFFF, true);
  }
  if (infos.laserFps && laserRate_ > 0) {
    std::snprintf(text, sizeof text, "%5.1f", laserRate_);
    DrawTextBottomLeft(ax, by, text, 0xFFFFFF, true);
  }
  if (glInfoLevel >= 1) {
    if (!infoText_.empty()) infoText_ += "\r";
    infoText_ += glDescription_;
  }
  if (glInfoLevel >= 2) {
    if (!infoText_.empty()) infoText_ += "\r";
    infoText_ += glExtensionsText_;
  }
  if (!infoText_.empty()) DrawTextTopLeft(ax, ay, infoText_.c_str(), 0xFFFFFF, true);
}

namespace {

// Length of a line break at text[i] ("\r\n" counts once), 0 for none.
int32_t BreakAt(const char *t, int32_t i) {
  // Looking one character ahead stays inside the string, because text[i] is not its terminator
  // here and the worst case reads that terminator.
  if (t[i] == '\r') return t[i + 1] == '\n' ? 2 : 1;
  return t[i] == '\n' ? 1 : 0;
}

// A break at the very end counts as one more line, so "a\r" has two.
int32_t CountTextLines(const char *text) {
  if (!text || !*text) return 0;
  int32_t lines = 1;
  for (int32_t i = 0; text[i];) {
    int32_t b = BreakAt(text, i);
    if (b) {
      ++lines;
      i += b;
    } else {
      ++i;
    }
  }
  return lines;
}

}  // namespace

// Draws text whose first line has its lower left corner at x, y; further lines go downwards.
// Characters missing from the atlas take no space. The frame's blending may add light, which would
// make a black shadow invisible, so ordinary alpha blending is set here and the former factors are
// put back at the end.
void LSuperPreviewRenderer::DrawText(float x, float y, const char *text, uint32_t colour,
                                     bool shadow) {
  if (!text || !*text || !slots_[kSlotText].loaded) return;
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC, &src);
  glGetIntegerv(GL_BLEND_DST, &dst);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  BindTexture(kSlotText);
  glBegin(GL_TRIANGLES);
  // Snaps the start to a pixel edge, without which nearest filtering would drop or double glyph
  // columns.
  float x0 = std::ceil(x / P_) * P_ + halfPixelX_, y0 = std::ceil(y / P_) * P_ + halfPixelY_;
  auto quad = [&](float left, float bottom, float w, float h, float u0, float v0, float u1,
                  float v1) {
    float r = left + w * P_, t = bottom + h * P_;
    // The atlas stores its top row first, so the lower corners take the larger texture coordinate.
    const float v[6][4] = {{left, bottom, u0, v1}, {r, bottom, u1, v1}, {r, t, u1, v0},
                           {left, bottom, u0, v1}, {r, t, u1, v0},      {left, t, u0, v0}};
    for (const auto &c : v) {
      glTexCoord2f(c[2], c[3]);
      glVertex2f(c[0], c[1]);
    }
  };
  bool withShadow = shadow && pars_->draw_text_shadow;
  const float lh = static_cast<float>(atlas_.lineHeight) * P_;
  for (int32_t pass = withShadow ? 0 : 1; pass < 2; ++pass) {
    // The outlined glyphs are one pixel larger on every side, so the shadow pass starts one pixel
    // further left and down. Going over the whole text first keeps a shadow from covering its
    // neighbour's letter.
    float startX = pass == 0 ? x0 - P_ : x0, penX = startX, penY = pass == 0 ? y0 - P_ : y0;
    if (pass == 0) {
      glColor3f(0, 0, 0);
    } else {
      // The colour holds red in its lowest byte, so 0x0000FF is red.
      glColor3ub(colour & 255, (colour >> 8) & 255, (colour >> 16) & 255);
    }
    for (int32_t i = 0; text[i];) {
      int32_t b = BreakAt(text, i);
      if (b) {
        penX = startX;
        penY -= lh;
        i += b;
        continue;
      }
      const LGlyphEntry &g = atlas_.glyphs[static_cast<uint8_t>(text[i++])];
      if (!g.present) continue;
      if (pass == 0) {
        quad(penX, penY, g.width + 2, g.height + 2, g.suLeft, g.svTop, g.suRight, g.svBottom);
        // Both passes must advance alike or shadow and letter drift apart: the shadow moves by
        // width + 1 and the letter by width + spacing, which agree while the atlas spacing is 1.
        penX += (g.width + 1) * P_;
      } else {
        quad(penX, penY, g.width, g.height, g.uLeft, g.vTop, g.uRight, g.vBottom);
        penX += (g.width + (withShadow ? atlas_.spacing : 0)) * P_;
      }
    }
  }
  glEnd();
  glBlendFunc(src, dst);
}

// Gives the size of a text block in pixels, the width being that of its widest line. The height
// runs only to the last line that holds a drawable character, so trailing breaks add nothing.
// Without an atlas both are 0.
void LSuperPreviewRenderer::MeasureText(const char *text, bool shadow, int32_t *width,
                                        int32_t *height) const {
  *width = *height = 0;
  if (!text || !*text || !atlas_.IsBuilt()) return;
  bool withShadow = shadow && pars_->draw_text_shadow;
  int32_t line = 1, sum = 0, lastLine = 0;
  for (int32_t i = 0; text[i];) {
    int32_t b = BreakAt(text, i);
    if (b) {
      *width = std::max(*width, sum);
      sum = 0;
      ++line;
      i += b;
      continue;
    }
    const LGlyphEntry &g = atlas_.glyphs[static_cast<uint8_t>(text[i++])];
    if (!g.present) continue;
    sum += g.width + (withShadow ? 2 : 0);
    lastLine = line;
  }
  *width = std::max(*width, sum);
  *height = atlas_.lineHeight * lastLine;
}

void LSuperPreviewRenderer::DrawTextTopLeft(int32_t a, int32_t b, const char *text, uint32_t colour,
                                            bool shadow) {
  // Converts pixels from the upper left corner into view units. In a 1000 x 600 view with a = 4, b
  // = 2 and a line height of 16, this gives x = -496 and y = 282 pixels from the centre, so the
  // line's top is 2 pixels below the edge.
  float x = (2.0f * a - viewportWidth_) * P_ / 2;
  float y = (viewportHeight_ - 2.0f * (b + atlas_.lineHeight)) * P_ / 2;
  DrawText(x, y, text, colour, shadow);
}

void LSuperPreviewRenderer::DrawTextBottomLeft(int32_t a, int32_t b, const char *text,
                                               uint32_t colour, bool shadow) {
  float x = (2.0f * a - viewportWidth_) * P_ / 2;
  // DrawText places the first line, so it is raised by all the lines that follow; the last one
  // then sits b pixels above the lower edge.
  float y = (2.0f * b - viewportHeight_) * P_ / 2 +
            std::max(CountTextLines(text) - 1, 0) * atlas_.lineHeight * P_;
  DrawText(x, y, text, colour, shadow);
}

void LSuperPreviewRenderer::DrawTextBottomRight(int32_t a, int32_t b, const char *text,
                                                uint32_t colour, bool shadow) {
  int32_t tw = 0, th = 0;
  // The block has to be measured first, since its right side is the fixed one. The lines inside it
  // still begin at a common left edge.
  MeasureText(text, shadow, &tw, &th);
  float x = (viewportWidth_ - 2.0f * (a + tw)) * P_ / 2;
  float y = ((th + b - atlas_.lineHeight) * 2.0f - viewportHeight_) * P_ / 2;
  DrawText(x, y, text, colour, shadow);
}

}  // namespace sp
