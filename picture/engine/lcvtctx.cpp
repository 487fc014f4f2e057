/*
 * Carries a conversion's abort state and hands its intermediate results to overridable hooks. Each
 * delivery first checks the abort flag, then asks whether the stage is wanted, and last applies
 * the stop limit, so the stage that ends the run is still delivered. The colour options are turned
 * here into one palette match over the picture.
 */
#include "picture/engine/lcvtctx.h"

#include <cstring>

LCvtCtx::LCvtCtx() noexcept {
  Reset();
}

LCvtCtx::~LCvtCtx() = default;

// Leaves the abort listener, the options and the budget as they are.
void LCvtCtx::Reset() noexcept {
  abortFlag = false;
  timeLimitReached = false;
  inputRefused = false;
  readyCallback = nullptr;
  writtenInterface = nullptr;
  stepObserver = nullptr;
  previousFrame.Reset();
  ClearPassCounters();
}

// The listener is called under the lock, so SetAbortListener cannot replace it in the middle of a
// call. The callback must not call either method on this context, as the mutex is not recursive.
void LCvtCtx::RequestAbort() {
  std::lock_guard<std::mutex> hold(abortLock_);
  abortFlag = true;
  if (abortListener_) abortListener_->OnAbortRequested();
}

void LCvtCtx::SetAbortListener(LCvtCtxAbortListener *listener) {
  std::lock_guard<std::mutex> hold(abortLock_);
  abortListener_ = listener;
  // An abort requested before the listener was set is passed on at once, so it is not lost.
  if (listener && abortFlag) listener->OnAbortRequested();
}

// A limit of 0 means none; with 3, stage 2 goes on and stage 3 stops. It sets the flag without
// telling the listener.
void LCvtCtx::StopAfter(int limit, int stage) noexcept {
  if (limit != 0 && stage >= limit) abortFlag = true;
}

void LCvtCtx::DeliverPicture(int stage, LPic &picture) {
  if (abortFlag) return;
  if (WantsPicture(stage)) {
    if (stage == kStageFinal) {
      OnPicture(stage, picture);
    } else {
      // The engine applies the colour options to its own picture only after processing; the
      // earlier stages are shown with the colours of the output all the same.
      LPic copy(picture, 0);
      ApplyColorOptions(copy);
      OnPicture(stage, copy);
    }
  }
  StopAfter(o_stop_after_ps, stage);
}

void LCvtCtx::DeliverStageImage(int stage, const LHMemPtr &image) {
  if (abortFlag) return;
  if (WantsStageImage(stage)) OnStageImage(stage, image);
  StopAfter(o_stop_after_bs, stage);
}

// By default nothing is wanted, so no copy is made; the stop limits still apply.
bool LCvtCtx::WantsPicture(int) {
  return false;
}
bool LCvtCtx::WantsStageImage(int) {
  return false;
}
void LCvtCtx::OnPicture(int, LPic &) {}
void LCvtCtx::OnStageImage(int, const LHMemPtr &) {}
void LCvtCtx::OnExtent(double, double, double, double, double, double) {}

void LCvtCtx::ApplyColorOptions(LPic &picture) const noexcept {
  // Runs before the matching, which reads the components changed here. All white takes precedence
  // over mapping black.
  if (o_color_none) {
    picture.SetAllWhite();
  } else if (o_map_black_to_white) {
    picture.MapBlackToWhite(o_map_black_to_white_thresh);
  }

  const bool replace = o_display_dsp_color;
  // The order decides between options set together: Pangolin comes before ILDA, and ILDA before
  // the 16 colours. ILDA has no hue variant and uses its plain match either way.
  if (o_color_hsv && o_pangolin_palette) {
    picture.MatchPangolinPaletteHsv(replace, true, false);
  } else if (o_color_hsv && o_ilda_palette) {
    picture.MatchIldaPalette(replace);
  } else if (o_color_hsv && o_color_16) {
    picture.MatchDspPaletteHsv(replace, true, false);
  } else if (o_color_hsv) {
    picture.MatchHueIndex(replace);
  } else if (o_pangolin_palette) {
    picture.MatchPangolinPalette(replace);
  } else if (o_ilda_palette) {
    picture.MatchIldaPalette(replace);
  } else {
    picture.MatchDspPalette(o_color_16, replace);
  }
}

void LCvtCtx::SetDspName(const char *name) noexcept {
  const XAString whole(name);
  const int open = whole.Find("(", 0);
  if (open < 0) {
    o_dsp_addr_or_name = whole;
    return;
  }
  // Looks after the opening bracket, so in "a)b(c" the earlier bracket does not count and the name
  // is stored whole.
  const int close = whole.Find(")", open + 1);
  if (close < 0) {
    o_dsp_addr_or_name = whole;
    return;
  }
  o_dsp_addr_or_name = whole.Mid(open + 1, close);
}
