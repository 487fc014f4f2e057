#include "superpreview/window/superpreview_api.h"

#include <memory>

#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/window/lsuperpreview.h"
#include "system/lmutex.h"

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
  if (held) BigLock.Unlock();
  return p;
}

}  // namespace

bool OpenSuperPreview(QWidget *parent) {
  static bool baseSet = false;
  if (!baseSet) {
    LSuperPreviewPars::SetRegistryBase("Vedidoz converter DSP\\SuperPreview");
    baseSet = true;
  }
  std::shared_ptr<LSuperPreview> p = Take();
  if (!p) {
    p = std::make_shared<LSuperPreview>(false);
    int32_t held = BigLock.Lock();
    Slot() = p;
    if (held) BigLock.Unlock();
  }
  bool ok = p->CreatePopup(parent, nullptr);
  p->SetCaption("Super Preview");
  return ok;
}

void ShowSuperPreviewParameters() {
  if (std::shared_ptr<LSuperPreview> p = Take()) p->ShowParameterDialog();
}

void ShowInSuperPreview(const LCvtCtx &context, const LPic *picture, float halfX, float halfY) {
  if (std::shared_ptr<LSuperPreview> p = Take()) p->ShowFrame(context, picture, halfX, halfY);
}

LSuperPreview *SuperPreviewObject() {
  return Take().get();
}

void ReleaseSuperPreview() {
  std::shared_ptr<LSuperPreview> p;
  int32_t held = BigLock.Lock();
  p.swap(Slot());
  if (held) BigLock.Unlock();
}
