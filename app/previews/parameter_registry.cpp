// The conversion-parameters windows and their settings.
#include "app/previews/parameter_registry.h"

#include <cstdlib>

#include "platform/ui/free_space.h"
#include "platform/ui_hooks.h"
#include "system/lregkey.h"
#include "values/controls/lmodelessmessagebox.h"

namespace {

constexpr int32_t kWarningIcon = 32515;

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

void LConverterParameterRegistry::GiveRowTitle(int i) {
  if (windows_[i])
    windows_[i]->SetRowTitle(rowNamer_ && rows_[i] ? rowNamer_(rows_[i]) : XAString());
}

const void *LConverterParameterRegistry::OnWindowActivated(int32_t index) {
  if (index < 0 || index >= kWindows || !windows_[index]) return nullptr;
  for (int i = 0; i < kWindows; ++i) {
    if (!windows_[i]) continue;
    // Rows may have moved up or down since the window opened.
    GiveRowTitle(i);
    windows_[i]->SetEditable(i == index || rows_[i] == rows_[index]);
  }
  return rows_[index];
}

void LConverterParameterRegistry::ShowingRow(const void *row) {
  for (int i = 0; i < kWindows; ++i) {
    if (windows_[i]) windows_[i]->SetEditable(rows_[i] == row || rows_[i] == nullptr);
  }
}

void LConverterParameterRegistry::Open(const void *row) {
  // The row's window is open already: it comes to the front rather than a copy of it.
  // A window reopened at the start belongs to no row yet: the first row asked for takes it.
  if (row != nullptr) {
    for (const void *wanted : {row, static_cast<const void *>(nullptr)}) {
      for (int i = 0; i < kWindows; ++i) {
        if (rows_[i] != wanted || !windows_[i] || !windows_[i]->IsVisible()) continue;
        rows_[i] = row;
        GiveRowTitle(i);
        if (windows_[i]->ShowAndActivate()) lastOpened_ = i;
        return;
      }
    }
  }
  for (int i = 0; i < kWindows; ++i) {
    if (!Make(i)) continue;
    ICvtParsWindow *w = windows_[i].get();
    if (w->IsVisible()) continue;
    LRect place;
    const bool placed = OpeningPlace(i, place);
    if (w->Exists() && placed) w->Place(place);
    rows_[i] = row;
    GiveRowTitle(i);
    if (w->ShowAndActivate()) {
      open_[i] = true;
      lastOpened_ = i;
      if (placed) w->Place(place);
      GiveNames(i);
      return;
    }
    rows_[i] = nullptr;
  }
  Refuse();
}

bool LConverterParameterRegistry::OpeningPlace(int i, LRect &place) const {
  auto taken = [&](const LRect &r) {
    for (int j = 0; j < kWindows; ++j) {
      LRect other;
      if (j == i || !windows_[j] || !windows_[j]->IsVisible() ||
          !windows_[j]->GetPlacementRect(other)) {
        continue;
      }
      if (std::abs(other.left - r.left) < kCascadeStep / 2 &&
          std::abs(other.top - r.top) < kCascadeStep / 2) {
        return true;
      }
    }
    return false;
  };
  if (hasRect_[i]) {
    place = rects_[i];
  } else {
    // No place of its own: in the free room beside the main window; without free room beside
    // the last window opened, else where it covers least of the other windows.
    LRect own;
    QRect free;
    const bool sized = windows_[i] && windows_[i]->GetPlacementRect(own);
    const bool roomy =
        sized &&
        plat::ui::FindFreePlace(parent_, QSize(own.right - own.left, own.bottom - own.top), free);
    const int base = lastOpened_;
    if (roomy || (sized && (base < 0 || !windows_[base] || !windows_[base]->IsVisible()))) {
      place =
          LRect{free.left(), free.top(), free.left() + free.width(), free.top() + free.height()};
    } else if (base < 0 || !windows_[base] || !windows_[base]->IsVisible() ||
               !windows_[base]->GetPlacementRect(place)) {
      return false;
    }
  }
  // Down and right by steps, else (a window at the screen's lower right corner, where the screen
  // would push it back onto the other) up and left.
  (void)ClampRectToScreen(place, 0);
  const LRect own = place;
  for (const int32_t sign : {1, -1}) {
    for (int32_t step = 1; step <= kWindows && taken(place); ++step) {
      const int32_t d = sign * step * kCascadeStep;
      place = LRect{own.left + d, own.top + d, own.right + d, own.bottom + d};
      (void)ClampRectToScreen(place, 0);
    }
  }
  if (taken(place)) place = own;
  return true;
}

void LConverterParameterRegistry::Refuse() {
  // A box that blocks nothing: the main window keeps its keys while it is up.
  const XAString text = XAString::Format(kTooManyText, kWindows);
  if (!refusal_) refusal_ = std::make_unique<LModelessMessageBox>();
  (void)refusal_->DestroyBox();
  if (!refusal_->Show("Vedidoz converter DSP", text.Text(), "OK", nullptr, nullptr, kWarningIcon)) {
    // No window system for a box: the text goes where the program's messages go.
    (void)plat::ShowMessageBox(text.Text(), "Vedidoz converter DSP", plat::MessageBoxIcon::kWarning,
                               plat::MessageBoxButtons::kOk);
  }
}

LModelessMessageBox *LConverterParameterRegistry::Refusal() const {
  return refusal_ && refusal_->HasWindow() ? refusal_.get() : nullptr;
}

void LConverterParameterRegistry::Reopen() {
  for (int i = 0; i < kWindows; ++i) {
    if (!open_[i] || !Make(i)) continue;
    // A window of the last run edits the row it edited then (a settings entry without a row, or
    // a row no longer listed: the first row asked for takes it, as before).
    if (rows_[i] == nullptr && savedRows_[i] >= 0 && rowAt_) rows_[i] = rowAt_(savedRows_[i]);
    savedRows_[i] = -1;
    GiveRowTitle(i);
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
  rows_[index] = nullptr;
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
    savedRows_[i] = -1;
    LRegKey key;
    if (!key.Open(LRegRoot::kCurrentUser, KeyOf(i).Text(), false)) continue;
    int32_t left, top, width, height;
    bool open;
    if (!key.ReadInt("Left", left) || !key.ReadInt("Top", top) || !key.ReadInt("Width", width) ||
        !key.ReadInt("Height", height) || !key.ReadBool("Open", open))
      continue;
    rects_[i] = LRect{left, top, left + width, top + height};
    open_[i] = open;
    int32_t row = -1;
    if (open && key.ReadInt("Row", row) && row >= 0) savedRows_[i] = row;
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
    const int32_t row = open_[i] && rows_[i] != nullptr && rowIndexOf_ ? rowIndexOf_(rows_[i]) : -1;
    (void)key.WriteInt("Row", row);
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
