// The window's reactions to parameter changes, the driver rules, recording parameters, resets
// and the small adjustments behind keys and the wheel.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <QtGui/QOpenGLContext>
#include <QtWidgets/QWidget>

#include "platform/gl/gl_context.h"
#include "platform/ui/services.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/window/lsuperpreview.h"
#include "values/core/lvaluemodifyscope.h"

namespace {

// Only the searched text is lowered, so the pattern must already be in lower case: "gdi" is found
// in "GDI Generic", but a pattern "GDI" would match nothing.
bool ContainsNoCase(std::string text, const char *what) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(what) != std::string::npos;
}

}  // namespace

// Does its work once. Methods that may run before the parameters are connected call it first, so
// that currentPars_ holds real values when they copy or compare it.
void LSuperPreview::ConnectParameters() {
  if (parametersConnected_) return;
  RegisterSuperPreviewParameters(nullptr);
  // Registered just above, so the node exists; only a lack of memory could fail the bind.
  (void)parameterRef_.Bind(this, SuperPreviewRegistryPath(XAString()).Text());
  parametersConnected_ = true;
  currentPars_.ReadFromValues();
  renderer_.ResetFallbackChannelParams();
}

bool LSuperPreview::Receive(LMsg &m) {
  return Decode(m);
}

// Writes with the full mask, so the adjustment methods start from a copy of currentPars_ and
// change just their own fields; the rest goes back as it was.
void LSuperPreview::WriteAll(const LSuperPreviewPars &block) const {
  block.WriteToValues(kSppMaskAll);
}

// Reacts to the step from off to on, by comparing committed with working values. Once the generic
// driver is committed, smoothing can be switched on again and stays on.
void LSuperPreview::OnChanging(LValueNotifyMsg &) {
  LSuperPreviewPars committed, working;
  committed.ReadFromValues();
  working.ReadFromWorkingValues();
  // The generic (software) driver draws smoothed polygons badly: switching to it switches
  // polygon smoothing off in the same change.
  if (!committed.force_generic_opengl && working.force_generic_opengl && working.polygon_smooth) {
    working.polygon_smooth = false;
    working.WriteToValues(kSppMaskAll);
  }
}

// Compares the new values with currentPars_, stores them, then rebuilds only what the differences
// call for.
void LSuperPreview::OnChanged(LValueNotifyMsg &m) {
  LSuperPreviewPars n;
  n.ReadFromValues();
  // With no usable GL context there is nothing to rebuild. The new values are still stored, so
  // later comparisons start from them.
  if (!HasWindow() || !renderer_.GlReady() || !MakeCurrent()) {
    currentPars_.AssignMasked(n, kSppMaskAll);
    renderer_.ResetFallbackChannelParams();
    return;
  }
  LSuperPreviewPars &c = currentPars_;
  // These fields act as buttons: a change in either direction counts as a press, and the value
  // itself does not matter.
  bool reset = n.opengl_reset != c.opengl_reset;
  bool loadDefaults = n.opengl_default != c.opengl_default;
  bool saveDefaults = n.opengl_save_as_default != c.opengl_save_as_default;
  int32_t loadLayer = -1;
  // Stops at the first layer whose field changed, so one notification opens at most one file
  // dialog.
  for (int32_t i = 0; i < 4 && loadLayer < 0; ++i) {
    if (*n.bg.load[i] != *c.bg.load[i]) loadLayer = i;
  }
  bool markB = false;
  // Frees a picture whose file name has become empty, as after ClearBackgroundLayer(). A newly
  // entered name loads nothing here.
  for (int32_t i = 0; i < 4; ++i) {
    if (renderer_.backgrounds[i].HasData() && n.bg.filename[i]->IsEmpty()) {
      renderer_.backgrounds[i].Reset();
      markB = true;
    }
  }
  bool markG = n.force_generic_opengl != c.force_generic_opengl;
  bool markS = n.point_smooth != c.point_smooth || n.line_smooth != c.line_smooth ||
               n.polygon_smooth != c.polygon_smooth || n.enable_hints != c.enable_hints ||
               n.point_smooth_nicest != c.point_smooth_nicest ||
               n.line_smooth_nicest != c.line_smooth_nicest ||
               n.polygon_smooth_nicest != c.polygon_smooth_nicest || n.line_width != c.line_width ||
               n.no_blending != c.no_blending;
  bool markF = n.fog_3d != c.fog_3d || n.fog_3d_64 != c.fog_3d_64 || n.fog_clouds != c.fog_clouds ||
               n.fog_cloud_mix != c.fog_cloud_mix || n.fog_cloud_coverage != c.fog_cloud_coverage ||
               n.fog_cloud_sharpness != c.fog_cloud_sharpness || n.fog_mul != c.fog_mul ||
               n.fog_base_freqs != c.fog_base_freqs || n.fog_structure != c.fog_structure;
  bool markT = n.texture_bi_linear != c.texture_bi_linear ||
               n.texture_tri_linear != c.texture_tri_linear || n.texture_mipmap != c.texture_mipmap;
  bool markP =
      n.beam_pow != c.beam_pow || n.beam_glow != c.beam_glow || n.beam_glow_pow != c.beam_glow_pow;
  // Fog, texture and profile changes also set the GL state again, before their textures are
  // loaded.
  markS = markS || markF || markT || markP;
  // Must follow the comparisons above, which need the old values, and precede the actions at the
  // end, which start from currentPars_.
  c.AssignMasked(n, kSppMaskAll);
  renderer_.ResetFallbackChannelParams();
  // Switching the driver goes through Recreate(), which takes the place of the single rebuilds and
  // the redraw. If it fails, the requested actions are skipped too.
  if (markG) {
    if (!Recreate()) return;
  } else {
    if (markS) {
      ++rebuilds_.glState;
      renderer_.SetGlState();
    }
    // A full load takes the place of the single slots: if fog_3d and texture_mipmap change
    // together, LoadAllTextures() runs once and the fog slot is not loaded separately.
    if (markT) {
      ++rebuilds_.allTextures;
      renderer_.LoadAllTextures();
    } else {
      if (markF) {
        ++rebuilds_.slot[sp::kSlotFog];
        (void)renderer_.LoadTexture(sp::kSlotFog);
      }
      if (markP) {
        ++rebuilds_.slot[sp::kSlotProfile];
        (void)renderer_.LoadTexture(sp::kSlotProfile);
      }
      if (markB) {
        for (int32_t i = 0; i < sp::kBackgroundLayers; ++i)
          ++rebuilds_.slot[sp::kSlotBackgrounds + i];
        renderer_.ReloadBackgrounds();
      }
    }
    Redraw();
  }
  // Actions run only for changes that carry kFlagControl; otherwise a changed button field is
  // merely stored.
  if (m.flags & LValueMsg::kFlagControl) {
    if (reset) ApplyGraphicsCardRules();
    if (loadDefaults) (void)LoadOpenGlDefaults(true);
    if (saveDefaults) (void)SaveOpenGlAsDefault();
    if (loadLayer >= 0) BrowseBackgroundBitmap(loadLayer);
  }
}

// ---- Driver rules -------------------------------------------------------------------------------

void LSuperPreview::GraphicsCardRules(LSuperPreviewPars &d, const char *renderer,
                                      float largestLineWidth) {
  // Sets six fields before looking at the driver, so earlier values of these cannot leak into the
  // result. The other fields of the block stay as they came.
  d.force_generic_opengl = false;
  d.enhanced_lines = true;
  d.enhanced_lines_beam = false;
  d.beam_profile = false;
  d.polygon_smooth = true;
  d.fog_3d = true;
  // A null name becomes an empty string, matches no driver and ends in the general rules at the
  // bottom.
  std::string r = renderer ? renderer : "";
  bool radeon = ContainsNoCase(r, "radeon");
  if (radeon) {
    if (ContainsNoCase(r, "radeon 7000")) d.fog_3d = false;
    return;
  }
  if (ContainsNoCase(r, "microsoft") || ContainsNoCase(r, "gdi")) {
    d.fog_3d = false;
    d.beam_profile = true;
    d.polygon_smooth = false;
    return;
  }
  d.fog_3d = false;
  d.beam_profile = true;
  // Wide lines decide here: a limit of 10.0 turns enhanced_lines off and leaves
  // enhanced_lines_beam off, while a limit of 1.0 leaves both on.
  if (largestLineWidth >= 1.49f) {
    d.enhanced_lines = false;
  } else {
    d.enhanced_lines_beam = true;
  }
}

void LSuperPreview::ApplyGraphicsCardRulesTo(LSuperPreviewPars &block) const {
  // Asking the driver needs a current context. If none can be had, the block stays unchanged, so
  // callers that compare it afterwards find nothing to write.
  if (!QOpenGLContext::currentContext() && !const_cast<LSuperPreview *>(this)->MakeCurrent()) {
    return;
  }
  // The starting values stand if the query fails, and the driver is then treated as having no wide
  // lines.
  GLfloat range[2] = {1, 1};
  glGetFloatv(GL_LINE_WIDTH_RANGE, range);
  plat::gl::GlInfo info = plat::gl::CurrentGlInfo();
  GraphicsCardRules(block, info.renderer.c_str(), range[1]);
}

void LSuperPreview::ApplyGraphicsCardRules() {
  quirksApplied_ = true;
  RegisterSuperPreviewParameters(nullptr);
  // The rules clear force_generic_opengl, so with it set the first pass can switch the driver. The
  // second pass then asks the driver that is in use after the switch. The count is taken before
  // the loop because the first pass changes the field.
  int32_t passes = currentPars_.force_generic_opengl ? 2 : 1;
  for (int32_t pass = 0; pass < passes; ++pass) {
    LValueModifyScope scope(LValueMsg::kFlagsProgram);
    LSuperPreviewPars d(SuperPreviewDefaults());
    ApplyGraphicsCardRulesTo(d);
    // Defaults and current values go through the rules as separate copies, and each is stored only
    // if the rules altered it.
    if (!d.EqualsMasked(SuperPreviewDefaults(), kSppMaskAll)) d.StoreAsDefaults();
    LSuperPreviewPars e(currentPars_);
    ApplyGraphicsCardRulesTo(e);
    if (!e.EqualsMasked(currentPars_, kSppMaskAll)) WriteAll(e);
  }
}

bool LSuperPreview::LoadOpenGlDefaults(bool withRulesFallback) {
  RegisterSuperPreviewParameters(nullptr);
  // Writing can itself alter a value, so a second pass reads the registry again and writes what
  // still differs. Example: the stored set has the generic driver and polygon smoothing both on.
  // In pass one OnChanging() turns smoothing off; in pass two the driver is already committed, so
  // smoothing is written and stays.
  for (int32_t pass = 0; pass < 2; ++pass) {
    LSuperPreviewPars d(currentPars_);
    if (!d.ReadOpenGlRegistry()) {
      if (withRulesFallback) ApplyGraphicsCardRules();
      return false;
    }
    if (!d.EqualsMasked(currentPars_, kSppMaskAll)) WriteAll(d);
  }
  return true;
}

bool LSuperPreview::SaveOpenGlAsDefault() {
  return currentPars_.WriteOpenGlRegistry();
}

// ---- Recording parameters and resets ------------------------------------------------------------

void LSuperPreview::ApplyRecordingParameters(const XAString &text) {
  ConnectParameters();
  // An empty text means no recording. It still has work to do if an earlier recording left its
  // parameters in place.
  if (recordingParameterText_.IsEmpty() && text.IsEmpty()) return;
  LSuperPreviewPars w(currentPars_);
  // The previous recording's values are taken out first; otherwise they would be saved below as
  // the state from before the new recording.
  if (!recordingParameterText_.IsEmpty()) {
    w.MergeMasked(recordingPars_, parsBeforeRecording_, kSppMaskRecording);
  }
  recordingParameterText_ = text;
  if (!text.IsEmpty()) {
    // recordingPars_ starts as a copy of the saved state, so fields the text does not set have a
    // defined value.
    parsBeforeRecording_.AssignMasked(w, kSppMaskRecording);
    recordingPars_.AssignMasked(parsBeforeRecording_, kSppMaskRecording);
    (void)recordingPars_.ReadFromString(text, kSppMaskRecording);
    w.MergeMasked(SuperPreviewDefaults(), recordingPars_, kSppMaskRecording);
  }
  if (!w.EqualsMasked(currentPars_, kSppMaskRecording)) w.WriteToValues(kSppMaskRecording);
}

// The target is the defaults, overlaid with the registry values if they can be read. The mask
// limits both the comparison and the write.
void LSuperPreview::ResetParameters(bool applyRecording, uint32_t mask) {
  ConnectParameters();
  LSuperPreviewPars d(SuperPreviewDefaults());
  (void)d.TryReadOpenGlRegistry();
  if (!recordingParameterText_.IsEmpty()) {
    // The saved state is rebuilt from the reset values, so when the recording ends the window
    // returns to these and not to the settings from before the reset. This happens even if
    // applyRecording is false.
    parsBeforeRecording_.AssignMasked(d, kSppMaskRecording);
    recordingPars_.AssignMasked(parsBeforeRecording_, kSppMaskRecording);
    (void)recordingPars_.ReadFromString(recordingParameterText_, kSppMaskRecording);
    if (applyRecording) d.AssignMasked(recordingPars_, kSppMaskRecording);
  }
  if (!d.EqualsMasked(currentPars_, mask)) d.WriteToValues(mask);
}

// ---- Adjustments --------------------------------------------------------------------------------

void LSuperPreview::SetFogDefault() {
  LSuperPreviewPars p(currentPars_);
  p.fog_force = 2;
  p.fog_intensity = 1.0f;
  p.fog_min_int = 1.0f;
  WriteAll(p);
}

// Steps through a ring. Upwards, fog_intensity climbs to 1, then fog_min_int climbs to 1, and the
// next step returns to the default; downwards the two fall in the opposite order. The first step
// out of the default uses only the sign of s: up starts at 0.1 and 0, down at 1 and 1.
void LSuperPreview::StepFog(float s) {
  LSuperPreviewPars p(currentPars_);
  if (p.fog_force != 1) {
    p.fog_force = 1;
    p.fog_intensity = s >= 0 ? 0.1f : 1.0f;
    p.fog_min_int = s >= 0 ? 0.0f : 1.0f;
  } else if (s >= 0) {
    // The limits have a margin of 0.001 because repeated float steps may stop just short of 1 or
    // 0.
    if (p.fog_min_int > 0.999f) return SetFogDefault();
    if (p.fog_intensity > 0.999f) {
      p.fog_min_int = std::min(p.fog_min_int + s, 1.0f);
    } else {
      p.fog_intensity = std::min(p.fog_intensity + s, 1.0f);
    }
  } else {
    if (p.fog_intensity < 0.001f) return SetFogDefault();
    if (p.fog_min_int > 0.001f) {
      p.fog_min_int = std::max(p.fog_min_int + s, 0.0f);
    } else {
      p.fog_intensity = std::max(p.fog_intensity + s, 0.0f);
    }
  }
  WriteAll(p);
}

void LSuperPreview::SetGraphicsDefault() {
  LSuperPreviewPars p(currentPars_);
  p.graphics_intensity = 1.0f;
  p.graphics_force = 2;
  WriteAll(p);
}

// The same ring as StepFog() with one value. With s = 0.25 it runs 0.1, 0.35, 0.6, 0.85, 1.0 and
// then back to the default.
void LSuperPreview::StepGraphics(float s) {
  LSuperPreviewPars p(currentPars_);
  if (p.graphics_force != 1) {
    p.graphics_force = 1;
    p.graphics_intensity = s >= 0 ? 0.1f : 1.0f;
  } else if (s >= 0) {
    if (p.graphics_intensity > 0.999f) return SetGraphicsDefault();
    p.graphics_intensity = std::min(p.graphics_intensity + s, 1.0f);
  } else {
    if (p.graphics_intensity < 0.001f) return SetGraphicsDefault();
    p.graphics_intensity = std::max(p.graphics_intensity + s, 0.0f);
  }
  WriteAll(p);
}

void LSuperPreview::SetLineWidthDefault() {
  LSuperPreviewPars p(currentPars_);
  p.line_width = SuperPreviewDefaults().line_width;
  WriteAll(p);
}

// Wraps at both ends: 10 plus 0.5 becomes 0.5, and 0.5 minus 0.5 becomes 10. The margins keep a
// rounded 10 or 0.5 from wrapping too early.
void LSuperPreview::StepLineWidth(float s) {
  LSuperPreviewPars p(currentPars_);
  p.line_width += s;
  if (p.line_width > 10.001f) p.line_width = 0.5f;
  if (p.line_width < 0.499f) p.line_width = 10.0f;
  WriteAll(p);
}

void LSuperPreview::SetCloudMixDefault() {
  LSuperPreviewPars p(currentPars_);
  p.fog_cloud_mix = SuperPreviewDefaults().fog_cloud_mix;
  WriteAll(p);
}

// Wraps between 0 and 1: a step of 0.1 up from 1.0 gives 0.0, and a step down from 0.0 gives 1.0.
void LSuperPreview::StepCloudMix(float s) {
  LSuperPreviewPars p(currentPars_);
  p.fog_cloud_mix += s;
  if (p.fog_cloud_mix > 1.001f) p.fog_cloud_mix = 0.0f;
  if (p.fog_cloud_mix < -0.001f) p.fog_cloud_mix = 1.0f;
  WriteAll(p);
}

// A negative index picks the highest layer that has a file name. Returns false if there is none or
// the index is above 3. The picture itself is released by OnChanged().
bool LSuperPreview::ClearBackgroundLayer(int32_t i) {
  LSuperPreviewPars p(currentPars_);
  if (i < 0) {
    // With names in layers 0 and 2, the first call clears 2 and the next one 0.
    for (i = 3; i >= 0 && p.bg.filename[i]->IsEmpty(); --i) {
    }
    if (i < 0) return false;
  }
  if (i > 3) return false;
  *p.bg.mode[i] = 2;
  *p.bg.filename[i] = XAString();
  WriteAll(p);
  return true;
}

// ---- Wheel --------------------------------------------------------------------------------------

namespace {

// Scales (X, Y) by the wheel keeping their ratio; small values grow by steps instead.
void PairRule(float &X, float &Y, double add, double factor) {
  // Divides by its first argument, so the callers pass the value of larger magnitude, which is not
  // zero. Example: 1.0 and 0.5 with factor 1.1 become 1.1 and 0.55.
  auto lead = [&](float &a, float &b) {
    double r = static_cast<double>(b) / a;
    // Near zero a factor would hardly move the value, so it is stepped and can cross zero.
    // Negative values are divided, so wheeling up raises them too: -1 becomes about -0.91.
    double v = std::fabs(a) < 0.01 ? a + add : (a >= 0 ? a * factor : a / factor);
    // Keeps the leading value off zero, or the ratio would be lost at the next turn.
    if (std::fabs(v) < 1e-6) v = 1e-6;
    a = static_cast<float>(v);
    b = static_cast<float>(v * r);
  };
  if (std::fabs(X) > std::fabs(Y)) {
    lead(X, Y);
  } else if (std::fabs(Y) >= 1e-6) {
    lead(Y, X);
  } else {
    // Both values are practically zero, so there is no ratio to keep and they grow as equals.
    X = static_cast<float>(X + add);
    Y = X;
  }
}

}  // namespace

bool LSuperPreview::OnWheel(uint32_t modifiers, int32_t delta, QPoint client) {
  QWidget *w = Widget();
  if (!w || !w->rect().contains(client)) return false;
  // One wheel notch is 120 units. Shift and Ctrl each slow it tenfold, and together a hundredfold.
  // Since the factor is a power of n, a notch back undoes a notch forward.
  double n = delta / 120.0;
  if (modifiers & kShift) n *= 0.1;
  if (modifiers & kCtrl) n *= 0.1;
  double add = n * 0.001, factor = std::pow(1.1, n);
  LSuperPreviewPars p(currentPars_);
  PairRule(p.graphics_size_x, p.graphics_size_y, add, factor);
  if (modifiers & kAlt) {
    for (int32_t i = 0; i < 4; ++i) PairRule(*p.bg.size_x[i], *p.bg.size_y[i], add, factor);
  }
  changeTime_ = plat::ui::UiTicks();
  WriteAll(p);
  return true;
}
