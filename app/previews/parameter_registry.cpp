// The conversion-parameters windows and their settings.
#include "app/previews/parameter_registry.h"

#include "platform/ui_hooks.h"
#include "system/lregkey.h"

namespace {

XAString KeyOf(int i) {
  return XAString::Format(LConverterParameterRegistry::kKeyFormat, i + 1);
}

}  // namespace

LConverterParameterRegistry::LConverterParameterRegistry(Factory factory, QWidget *parent,
                                                         NameSource names)
    : factory_(std::move(factory)), parent_(parent), names_(std::move(names)) {}

LConverterParameterRegistry::~LConverterParameterRegistry() = default;

void LConverterParameterRegistry::Init(bool startHidden) {
  LoadPositions();
  if (!startHidden) Reopen();
}

bool LConverterParameterRegistry::Make(int i) {
  if (windows_[i]) return true;
  if (!factory_) return false;
  std::unique_ptr<ICvtParsWindow> w = factory_(i);
  if (!w || !w->Create(parent_)) return false;
  windows_[i] = std::move(w);
  return true;
}

void LConverterParameterRegistry::GiveNames(int i) {
  if (names_ && windows_[i]) windows_[i]->SetParameterSetNames(names_());
}

void LConverterParameterRegistry::Open() {
  for (int i = 0; i < kWindows; ++i) {
    if (!Make(i)) continue;
    ICvtParsWindow *w = windows_[i].get();
    if (w->IsVisible()) continue;
    if (w->Exists() && hasRect_[i]) w->Place(rects_[i]);
    if (w->ShowAndActivate()) {
      open_[i] = true;
      if (hasRect_[i]) w->Place(rects_[i]);
      GiveNames(i);
      return;
    }
  }
  const XAString text = XAString::Format(kTooManyText, kWindows);
  (void)plat::ShowMessageBox(text.Text(), "Vedidoz converter DSP", plat::MessageBoxIcon::kWarning,
                             plat::MessageBoxButtons::kOk);
}

void LConverterParameterRegistry::Reopen() {
  for (int i = 0; i < kWindows; ++i) {
    if (!open_[i] || !Make(i)) continue;
    ICvtParsWindow *w = windows_[i].get();
    if (w->Exists() && hasRect_[i]) w->Place(rects_[i]);
    if (w->ShowAndActivate()) {
      if (hasRect_[i]) w->Place(rects_[i]);
      GiveNames(i);
    }
  }
}

void LConverterParameterRegistry::HideAll() {
  for (int i = 0; i < kWindows; ++i) {
    if (!windows_[i]) continue;
    LRect r;
    if (windows_[i]->GetPlacementRect(r)) {
      rects_[i] = r;
      hasRect_[i] = true;
    }
    windows_[i]->Hide();
  }
}

void LConverterParameterRegistry::OnWindowClosed(int32_t index) {
  if (index < 0 || index >= kWindows) return;
  open_[index] = false;
  LRect r;
  if (windows_[index] && windows_[index]->GetPlacementRect(r)) {
    rects_[index] = r;
    hasRect_[index] = true;
  }
}

void LConverterParameterRegistry::LoadPositions() {
  for (int i = 0; i < kWindows; ++i) {
    rects_[i] = LRect{};
    hasRect_[i] = open_[i] = false;
    LRegKey key;
    if (!key.Open(LRegRoot::kCurrentUser, KeyOf(i).Text(), false)) continue;
    int32_t left, top, width, height;
    bool open;
    if (!key.ReadInt("Left", left) || !key.ReadInt("Top", top) || !key.ReadInt("Width", width) ||
        !key.ReadInt("Height", height) || !key.ReadBool("Open", open))
      continue;
    rects_[i] = LRect{left, top, left + width, top + height};
    open_[i] = open;
    hasRect_[i] = true;
    (void)ClampRectToScreen(rects_[i], 0);
  }
}

void LConverterParameterRegistry::SavePositions() {
  for (int i = 0; i < kWindows; ++i) {
    LRegKey key;
    if (!key.Open(LRegRoot::kCurrentUser, KeyOf(i).Text(), true)) continue;
    LRect r;
    if (windows_[i] && windows_[i]->GetPlacementRect(r)) {
      rects_[i] = r;
      hasRect_[i] = true;
    }
    if (hasRect_[i]) {
      (void)key.WriteInt("Left", rects_[i].left);
      (void)key.WriteInt("Top", rects_[i].top);
      (void)key.WriteInt("Width", rects_[i].right - rects_[i].left);
      (void)key.WriteInt("Height", rects_[i].bottom - rects_[i].top);
    }
    (void)key.WriteBool("Open", open_[i]);
  }
}

void LConverterParameterRegistry::SetParameterSetNames(const std::vector<XAString> &names) {
  for (auto &w : windows_)
    if (w) w->SetParameterSetNames(names);
}

void LConverterParameterRegistry::EnablePaste(bool on) {
  for (auto &w : windows_)
    if (w) w->EnablePaste(on);
}
