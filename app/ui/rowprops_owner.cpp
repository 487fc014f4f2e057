/*
 * Keeps one row properties dialog in step with the converter list. Open creates the dialog when
 * there is none and fills it from the selected row; changes come back through ApplyRowProperties,
 * which writes them into the row selected at that moment and then tells the host. The list's lock
 * guards access to rows, while the open mark and the last known rectangle live here and pass to
 * and from the settings at exit and start-up.
 */
#include "app/ui/rowprops_owner.h"

#include <mutex>

#include <QtWidgets/QWidget>

#include "controller/lqzdspdll.h"
#include "system/lregkey.h"

namespace {

// A refused Add ends the copy, so the result is then a shortened list with its order intact.
HArray<XAString> ToHArray(const std::vector<XAString> &names) {
  HArray<XAString> out;
  for (const XAString &n : names) {
    if (!out.Add(n)) break;
  }
  return out;
}

// Forwards each call to a link it only refers to, so the link must outlive this object.
class ControllerDeviceList final : public IDspDeviceList {
 public:
  explicit ControllerDeviceList(LQZDspDll &link) : link_(link) {}
  bool Init() override { return link_.Init(); }
  int RefreshDspList(bool waitForScan) override { return link_.RefreshDspList(waitForScan); }
  bool GetNextDsp(uint32_t &address, XAString &name) override {
    return link_.GetNextDsp(address, name);
  }

 private:
  LQZDspDll &link_;
};

}  // namespace

std::unique_ptr<IDspDeviceList> MakeControllerDeviceList(LQZDspDll &link) {
  return std::make_unique<ControllerDeviceList>(link);
}

LRowPropertiesOwner::LRowPropertiesOwner(LConverterList &list, IRowPropertiesOwnerHost &host,
                                         IDspDeviceList *devices)
    : list_(list), host_(host), devices_(devices) {}

LRowPropertiesOwner::~LRowPropertiesOwner() = default;

void LRowPropertiesOwner::PlaceAtSavedRect() {
  QWidget *w = dialog_ ? dialog_->Widget() : nullptr;
  if (!w || !rectValid_) return;
  // The saved left, top and height; the width stays the pages' width.
  w->move(rect_.left, rect_.top);
  dialog_->SetWindowHeight(rect_.bottom - rect_.top);
}

void LRowPropertiesOwner::Open(QWidget *parent) {
  std::lock_guard hold(list_.Lock());
  if (!dialog_) {
    dialog_ = std::make_unique<LRowPropertiesDialog>(this, devices_);
    if (!dialog_->Open(parent)) {
      // Dropping the half-made dialog lets the next Open try again; the open mark keeps its
      // earlier value.
      dialog_.reset();
      return;
    }
  }
  QWidget *w = dialog_->Widget();
  if (!w) return;
  // A dialog already on screen is only raised: it is neither moved nor reloaded.
  if (!w->isVisible()) {
    PlaceAtSavedRect();
    (void)dialog_->ShowAndActivate();
    // The host is asked while the list's lock is held, so its answer must not wait for another
    // thread that needs that lock.
    dialog_->SetParameterNames(ToHArray(host_.GetParameterNames()));
    if (const auto row = list_.GetRow(list_.GetSelectedIndex())) dialog_->LoadFromRow(*row);
  }
  w->raise();
  open_ = true;
}

void LRowPropertiesOwner::Hide() {
  if (dialog_) dialog_->Hide();
}

void LRowPropertiesOwner::ShowIfOpen(QWidget *parent) {
  if (open_) Open(parent);
}

void LRowPropertiesOwner::OnSelectionChanged() {
  std::lock_guard hold(list_.Lock());
  if (!dialog_) return;
  if (const auto row = list_.GetRow(list_.GetSelectedIndex())) dialog_->LoadFromRow(*row);
}

// Without a dialog the names are dropped; Open asks the host for them again when it shows one.
void LRowPropertiesOwner::SetParameterNames(const std::vector<XAString> &names) {
  if (dialog_) dialog_->SetParameterNames(ToHArray(names));
}

void LRowPropertiesOwner::ApplyRowProperties(bool reconvert) {
  if (!dialog_) return;
  LConverterList::RowHandle row;
  {
    std::lock_guard hold(list_.Lock());
    row = list_.GetRow(list_.GetSelectedIndex());
    // With no row selected nothing is stored, the host hears nothing and no conversion is
    // requested.
    if (!row) return;
    dialog_->StoreToRow(*row);
    // One row watches the clipboard at a time: the one that asked last.
    if (row->clipboardWatch) {
      // If row 0 was watching and row 2 now asks, row 0 loses its mark and row 2 keeps it.
      for (int32_t i = 0; i < list_.GetRowCount(); ++i) {
        const auto other = list_.GetRow(i);
        if (other != row) other->clipboardWatch = false;
      }
    }
  }
  // Called after the lock's block has ended; the handle is declared outside that block for this
  // call.
  host_.OnRowPropertiesApplied(row);
  // The answer only says whether an enabled row is selected; this one is, or nothing converts.
  if (reconvert) (void)list_.RequestReconvert();
}

void LRowPropertiesOwner::OpenParametersWindow() {
  host_.OpenParametersWindow();
}

void LRowPropertiesOwner::OnSaveParameters() {
  host_.SaveParameters();
}

void LRowPropertiesOwner::RememberRowPropertiesRect() {
  LRect r;
  if (dialog_ && dialog_->GetWindowRectOrSaved(r)) {
    rect_ = r;
    rectValid_ = true;
  }
}

void LRowPropertiesOwner::RestoreAtStartUp(bool startHidden, QWidget *parent) {
  {
    LRegKey key(kPositionKey, false);
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool open = false;
    // Only a complete record counts.
    if (!key.ReadInt("Left", left) || !key.ReadInt("Top", top) || !key.ReadInt("Width", width) ||
        !key.ReadInt("Height", height) || !key.ReadBool("Open", open)) {
      return;
    }
    open_ = open;
    // Stored as place and size, kept as edges: left 100 and width 400 give right 500.
    rect_ = LRect{left, top, left + width, top + height};
    rectValid_ = true;
    (void)ClampRectToScreen(rect_, 0);
  }
  if (!open_ || startHidden) return;
  Open(parent);
  PlaceAtSavedRect();
}

void LRowPropertiesOwner::SavePosition() {
  RememberRowPropertiesRect();
  // At exit nobody is left to tell of a write the settings refused; the next start then finds an
  // incomplete record and ignores it.
  LRegKey key(kPositionKey, true);
  // While no rectangle is known only the open mark is written, and place values already stored
  // stay untouched.
  if (rectValid_) {
    (void)key.WriteInt("Left", rect_.left);
    (void)key.WriteInt("Top", rect_.top);
    (void)key.WriteInt("Width", rect_.right - rect_.left);
    (void)key.WriteInt("Height", rect_.bottom - rect_.top);
  }
  (void)key.WriteBool("Open", open_);
}
