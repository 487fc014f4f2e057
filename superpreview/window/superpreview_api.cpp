/*
 * Keeps the process's single super preview and the functions that open, feed, save and release it.
 * The object sits in a shared pointer guarded by BigLock; callers copy the pointer under the lock
 * and use the copy after unlocking. While there is no object, the latest picture is kept and
 * handed over when OpenSuperPreview makes one. SaveSuperPreviewPlacement stores the window
 * positions and an open flag, which ReopenSuperPreview goes by.
 */
#include "superpreview/window/superpreview_api.h"

#include <memory>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/picsteps.h"
#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/window/lsuperpreview.h"
#include "system/lmutex.h"
#include "system/lregkey.h"
#include "values/controls/placement.h"

namespace {

// The one preview object; the pointer is read and written under BigLock, so that the worker
// takes a counted reference and the object outlives its call.
std::shared_ptr<LSuperPreview> &Slot() {
  static std::shared_ptr<LSuperPreview> preview;
  return preview;
}

std::shared_ptr<LSuperPreview> Take() {
  int32_t held = BigLock.Lock();
  std::shared_ptr<LSuperPreview> p = Slot();
  // Unlocks only if Lock reported that the lock was taken; the other functions here follow the
  // same pattern.
  if (held) BigLock.Unlock();
  return p;
}

// The last picture converted before the preview was first opened, as the preview would take
// it (under BigLock): the preview opens with it instead of black.
struct KeptFrame {
  std::shared_ptr<const LPic> picture;
  float halfX = 1, halfY = 1, scanRate = 0, softBlankUp = 0, softBlankDown = 0;
  int32_t colourDelay = 0;
};
KeptFrame &Kept() {
  static KeptFrame kept;
  return kept;
}

}  // namespace

bool OpenSuperPreview(QWidget *parent) {
  static bool baseSet = false;
  if (!baseSet) {
    LSuperPreviewPars::SetRegistryBase("Vedidoz converter DSP\\SuperPreview");
    baseSet = true;
  }
  std::shared_ptr<LSuperPreview> p = Take();
  // Saved positions and the kept picture are used only for a new object; with an existing one just
  // the window and its caption are dealt with.
  if (!p) {
    p = std::make_shared<LSuperPreview>(false);
    LRegKey key(kSuperPreviewPositionKey, false);
    LRect r;
    if (ReadPlacement(key, r)) {
      // Title bar on the desktop, whatever screens have gone since.
      (void)ClampRectToScreen(r, 0);
      p->SetSavedPlacement(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
    LRegKey parameters(kSuperPreviewParametersPositionKey, false);
    if (ReadPlacement(parameters, r)) {
      (void)ClampRectToScreen(r, 0);
      p->SetSavedParameterPlacement(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
    KeptFrame kept;
    int32_t held = BigLock.Lock();
    Slot() = p;
    // The swap empties the store, and the picture is passed on only after the lock is released.
    std::swap(kept, Kept());
    if (held) BigLock.Unlock();
    if (kept.picture) {
      p->StoreLiveFrame(std::move(kept.picture), kept.halfX, kept.halfY, kept.scanRate,
                        kept.colourDelay, kept.softBlankUp, kept.softBlankDown);
    }
  }
  bool ok = p->CreatePopup(parent, nullptr);
  p->SetCaption("Super Preview");
  return ok;
}

void ShowSuperPreviewParameters() {
  if (std::shared_ptr<LSuperPreview> p = Take()) p->ShowParameterDialog();
}

void ShowInSuperPreview(const LCvtCtx &context, const LPic *picture, float halfX, float halfY) {
  if (std::shared_ptr<LSuperPreview> p = Take()) {
    p->ShowFrame(context, picture, halfX, halfY);
    return;
  }
  // Not opened yet: the picture is kept, expanded as the preview expands it, for its opening.
  if (!picture) return;
  auto expanded = std::make_shared<LPic>();
  // The expansion runs outside the lock, and a failure leaves the picture kept before in place.
  if (!ExpandToOutputPoints(*picture, context, *expanded)) return;
  KeptFrame kept{std::move(expanded),
                 halfX,
                 halfY,
                 static_cast<float>(context.o_scp_freq) * 1000,
                 static_cast<float>(context.o_scp_softblank_up),
                 static_cast<float>(context.o_scp_softblank_down),
                 context.o_scp_color_delay};
  int32_t held = BigLock.Lock();
  // The older picture ends up in the local variable and is freed after unlocking.
  std::swap(kept, Kept());
  if (held) BigLock.Unlock();
}

void SaveSuperPreviewPlacement() {
  std::shared_ptr<LSuperPreview> p = Take();
  QRect outer;
  bool open = false;
  if (!p) return;
  const auto corners = [](const QRect &r) {
    // QRect::right() is left + width - 1, so the corners are computed from the size: left 100 and
    // width 640 give 740, not 739.
    return LRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  };
  // The parameter window comes first because the return below would otherwise skip it.
  if (p->GetParameterPlacement(outer)) {
    LRegKey parameters(kSuperPreviewParametersPositionKey, true);
    (void)WritePlacement(parameters, corners(outer));
  }
  if (!p->GetPlacement(outer, open)) return;
  LRegKey key(kSuperPreviewPositionKey, true);
  (void)WritePlacement(key, corners(outer));
  (void)key.WriteBool("Open", open);
}

bool ReopenSuperPreview(QWidget *parent) {
  bool open = false;
  {
    // The inner block closes the key before OpenSuperPreview opens it again.
    LRegKey key(kSuperPreviewPositionKey, false);
    if (!key.ReadBool("Open", open)) return false;
  }
  return open && OpenSuperPreview(parent);
}

LSuperPreview *SuperPreviewObject() {
  // The counted reference ends with this statement, so the pointer is good only while something
  // else, such as the slot, holds the object.
  return Take().get();
}

void ReleaseSuperPreview() {
  std::shared_ptr<LSuperPreview> p;
  KeptFrame kept;
  int32_t held = BigLock.Lock();
  // Only the swaps happen under the lock. The references are dropped when the function returns,
  // and a caller still holding its own from Take keeps the object alive until it is done.
  p.swap(Slot());
  std::swap(kept, Kept());
  if (held) BigLock.Unlock();
}
