/*
 * Manages a fixed set of window slots, where one index ties together the window, its remembered
 * rectangle and its open flag. Windows are made only when first shown and then kept, hidden or
 * visible. A close travels from the dialog to the callback and comes back as OnWindowClosed, which
 * clears the flag; HideAll leaves the flags alone, so Reopen can bring the same windows back.
 * Positions are read by Init and written by SavePositions.
 */
#include "params_editor/lcvtparswindows.h"

#include <QtWidgets/QWidget>

#include "params/cvpars_info.h"
#include "params/lcvtpars.h"
#include "platform/ui_hooks.h"
#include "system/format.h"
#include "system/lregkey.h"

namespace {

constexpr const char *kKeyFormat = "Vedidoz converter DSP\\Parameters %d\\Position";
constexpr const char *kCaption = "Vedidoz converter DSP";
constexpr int32_t kProgramsOwnChange = 0x10400;

// Slots count from 0 and keys from 1: index 0 is stored under "Parameters 1".
XAString KeyOf(int32_t index) {
  return XAString::Format(kKeyFormat, index + 1);
}

}  // namespace

LCvtParsWindows::LCvtParsWindows(LCvtParsDialogCallbackInterface *callback,
                                 QWidget *parent) noexcept
    : callback_(callback), parent_(parent) {}

LCvtParsWindows::~LCvtParsWindows() {
  for (AMem<LCvtParsDialog> &w : windows_) w.Release();
}

LCvtParsDialog *LCvtParsWindows::Window(int32_t index) const {
  return InRange(index) ? windows_[index].Get() : nullptr;
}

void LCvtParsWindows::Init(bool startedHidden) {
  LoadPositions();
  if (!startedHidden) Reopen();
}

// Callback and index are set before Create, which already hands the callback to the page
// container. A failed slot is emptied again, so a later call can retry.
bool LCvtParsWindows::Make(int32_t index) {
  AMem<LCvtParsDialog> &slot = windows_[index];
  if (slot) return true;
  if (!slot.New()) return false;
  slot->SetCallback(callback_);
  slot->SetIndex(index);
  if (!slot->Create(parent_)) {
    slot.Release();
    return false;
  }
  slot->EnablePaste(pasteEnabled_);
  return true;
}

// move() places the outer frame but resize() sets the client area, hence the subtraction: a
// remembered height of 500 with 40 of frame gives a client height of 460.
void LCvtParsWindows::Place(int32_t index) {
  LCvtParsDialog *d = windows_[index].Get();
  if (!d || !d->HasWindow() || !hasRect_[index]) return;
  const LRect &r = rect_[index];
  QWidget *w = d->Widget();
  w->move(r.left, r.top);
  // The width belongs to the pages; only the height follows the remembered rectangle.
  const int32_t frameExtra = w->frameGeometry().height() - w->height();
  w->resize(w->width(), r.bottom - r.top - frameExtra);
}

bool LCvtParsWindows::Show(int32_t index) {
  LCvtParsDialog *d = windows_[index].Get();
  if (!d) return false;
  Place(index);
  if (!d->ShowAndActivate()) return false;
  // Placed a second time because the frame's real margins are known only once the window is shown.
  Place(index);
  d->SetParameterSetNames(names_);
  return true;
}

bool LCvtParsWindows::Open(const LCvtPars *shown) {
  if (shown) shown->WriteToValues(kCvtParsMaskAll, kProgramsOwnChange);
  for (int32_t i = 0; i < kCount; ++i) {
    // The lowest slot that is not visible wins; one that cannot be made is passed over.
    if (!windows_[i]) (void)Make(i);
    LCvtParsDialog *d = windows_[i].Get();
    if (!d || d->IsVisible()) continue;
    if (Show(i)) {
      open_[i] = true;
      return true;
    }
  }
  const XAString text = XAString::Format(kTooManyParameterWindows, kCount);
  (void)plat::ShowMessageBox(text.Text(), kCaption, plat::MessageBoxIcon::kWarning,
                             plat::MessageBoxButtons::kOk);
  return false;
}

// A window that cannot be shown keeps its flag, so the next Reopen tries it again.
void LCvtParsWindows::Reopen() {
  for (int32_t i = 0; i < kCount; ++i) {
    if (!open_[i]) continue;
    if (!windows_[i]) (void)Make(i);
    (void)Show(i);
  }
}

// Without a window or a usable rectangle, the place known before stays, such as one read by
// LoadPositions.
void LCvtParsWindows::Remember(int32_t index) {
  LRect r;
  if (windows_[index] && windows_[index]->GetPlacementRect(r)) {
    rect_[index] = r;
    hasRect_[index] = true;
  }
}

void LCvtParsWindows::HideAll() {
  for (int32_t i = 0; i < kCount; ++i) {
    if (!windows_[i]) continue;
    Remember(i);
    windows_[i]->Hide();
  }
}

// The flag is not cleared here; that happens when the callback answers with OnWindowClosed.
void LCvtParsWindows::Close(int32_t index) {
  if (LCvtParsDialog *d = Window(index)) d->OnCloseRequest();
}

void LCvtParsWindows::OnWindowClosed(int32_t index) {
  if (!InRange(index)) return;
  open_[index] = false;
  Remember(index);
}

void LCvtParsWindows::LoadPositions() {
  for (int32_t i = 0; i < kCount; ++i) {
    LRegKey key;
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool open = false;
    // Reading stops at the first missing value, so a partly filled key counts as no key.
    const bool all = key.Open(LRegRoot::kCurrentUser, KeyOf(i).Text(), false) &&
                     key.ReadInt("Left", left) && key.ReadInt("Top", top) &&
                     key.ReadInt("Width", width) && key.ReadInt("Height", height) &&
                     key.ReadBool("Open", open);
    if (!all) {
      rect_[i] = LRect{};
      hasRect_[i] = open_[i] = false;
      continue;
    }
    rect_[i] = LRect{left, top, left + width, top + height};
    open_[i] = open;
    hasRect_[i] = true;
    (void)ClampRectToScreen(rect_[i], 0);
  }
}

void LCvtParsWindows::SavePositions() {
  for (int32_t i = 0; i < kCount; ++i) {
    LRegKey key;
    if (!key.Open(LRegRoot::kCurrentUser, KeyOf(i).Text(), true)) continue;
    // Takes the current place of a window still open, which no close has recorded.
    Remember(i);
    if (hasRect_[i]) {
      const LRect &r = rect_[i];
      (void)key.WriteInt("Left", r.left);
      (void)key.WriteInt("Top", r.top);
      (void)key.WriteInt("Width", r.right - r.left);
      (void)key.WriteInt("Height", r.bottom - r.top);
    }
    (void)key.WriteBool("Open", open_[i]);
  }
}

// The copy serves windows made later: Show hands it to them.
void LCvtParsWindows::SetParameterSetNames(const HArray<XAString> &names) {
  (void)names_.Assign(names);
  for (AMem<LCvtParsDialog> &w : windows_) {
    if (w) w->SetParameterSetNames(names);
  }
}

// Kept for windows not made yet; Make applies it.
void LCvtParsWindows::EnablePaste(bool enable) {
  pasteEnabled_ = enable;
  for (AMem<LCvtParsDialog> &w : windows_) {
    if (w) w->EnablePaste(enable);
  }
}
