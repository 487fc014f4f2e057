#include "app/ui/rowprops_pages.h"

#include <cstdio>

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QTimerEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QWidget>

#include "app/converter_row.h"
#include "app/ui/rowprops.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "values/controls/lfiledialog.h"

namespace {

constexpr int32_t kClosedComboHeight = 13;  // dialog units; the template's height holds the list

// A combo box of a template is as high as its closed box; the template's height is the open list.
void FitComboHeight(QWidget *w) {
  if (w) w->resize(w->width(), plat::ui::DluToPixelsY(kClosedComboHeight));
}

}  // namespace

// ---- Common part -------------------------------------------------------------------------------

void LRowPropertiesSubDialogBase::NotifyOwner(bool reconvert) {
  if (notify_ && owner_) owner_->ApplyRowProperties(reconvert);
}

LRowPropertiesPage::~LRowPropertiesPage() = default;

QWidget *LRowPropertiesPage::Item(int32_t id) const {
  return plat::ui::FindItem(Widget(), id);
}

QAbstractButton *LRowPropertiesPage::Button(int32_t id) const {
  return qobject_cast<QAbstractButton *>(Item(id));
}

bool LRowPropertiesPage::IsChecked(int32_t id) const {
  QAbstractButton *b = Button(id);
  return b && b->isChecked();
}

void LRowPropertiesPage::SetChecked(int32_t id, bool checked) {
  if (QAbstractButton *b = Button(id)) b->setChecked(checked);
}

void LRowPropertiesPage::Register(LValueHandler &handler, const char *name,
                                  LMsgRegistryFromRef &ref) {
  if (!handler.Register(name) || !ref.Bind(this, name)) registered_ = false;
}

void LRowPropertiesPage::ConnectClick(int32_t id, std::function<void(LRowPropertiesPage &)> call) {
  QAbstractButton *b = Button(id);
  QWidget *page = Widget();
  if (!b || !page) return;
  // The page object is found through its window, so a click after the object let its window go
  // reaches nothing.
  QObject::connect(b, &QAbstractButton::clicked, page, [page, call = std::move(call)] {
    if (auto *p = plat::ui::OwnerAs<LRowPropertiesPage>(page)) call(*p);
  });
}

bool LRowPropertiesPage::OnInitDialog() {
  if (QWidget *w = Widget()) {
    for (QWidget *c : w->findChildren<QComboBox *>(Qt::FindDirectChildrenOnly)) FitComboHeight(c);
    plat::ui::FitItemsToText(w);
  }
  return registered_;
}

XAString LRowPropertiesPage::CommittedText(const LValueHandlerT<LValueString> &h) {
  XAString text;
  if (!h.GetValue().GetText(text, LValueModifyMsg::kAttrValue)) return XAString();
  return text;
}

void LRowPropertiesPage::SetTextQuietly(LValueHandler &h, const XAString &text) {
  (void)LValueModifyMsgToReceiver(&h).SetText(LValueMsg::kFlagsProgram, text);
}

bool LRowPropertiesPage::BrowseFolder(LValueHandlerT<LValueString> &h, const char *title) {
  LBrowseDirectory browser;
  if (!browser.Browse(title, CommittedText(h).Text(), Widget())) return false;
  if (!AcceptFolder(h, browser.GetPath())) return false;
  {
    Quiet quiet(*this);
    SetTextQuietly(h, browser.GetPath());
  }
  // One report for the chosen folder.
  NotifyOwner(false);
  return true;
}

// ---- General -----------------------------------------------------------------------------------

LRowPropertiesSubDialogGeneral::LRowPropertiesSubDialogGeneral()
    : priority_(LValueInt(0, -100, 100, 0.01, 0.0, false, true)) {
  Register(priority_, "Properties.Priority", priorityRef_);
}

LRowPropertiesSubDialogGeneral::~LRowPropertiesSubDialogGeneral() = default;

void LRowPropertiesSubDialogGeneral::DoDataExchange() {
  AttachControl(1033, &priorityEdit_);
  AttachControl(1034, &prioritySpin_);
  AttachControl(1032, &names_);
}

bool LRowPropertiesSubDialogGeneral::OnInitDialog() {
  if (!LRowPropertiesPage::OnInitDialog()) return false;
  (void)priorityEdit_.BindValue("Properties.Priority");
  (void)prioritySpin_.BindValue("Properties.Priority");
  (void)names_.BindValue("VedidozConverter.ParametersName");
  OnClick(1031, &LRowPropertiesSubDialogGeneral::OnEnable);
  OnClick(1035, &LRowPropertiesSubDialogGeneral::OnEdit);
  OnClick(1036, &LRowPropertiesSubDialogGeneral::OnSaveAs);
  return true;
}

void LRowPropertiesSubDialogGeneral::SetParameterNames(const HArray<XAString> &names) {
  (void)names_.SetItems(names);
  names_.Refresh();
}

void LRowPropertiesSubDialogGeneral::LoadFromRow(LConverterListElement &row) {
  Quiet quiet(*this);
  SetChecked(1031, row.enabled);
  loadedPriority_ = row.priority;
  priorityEdited_ = false;
  (void)LValueModifyMsgToReceiver(&priority_).SetInt(LValueMsg::kFlagsProgram, row.priority);
}

void LRowPropertiesSubDialogGeneral::StoreToRow(LConverterListElement &row) {
  row.enabled = IsChecked(1031);
  // The field holds -100..100. A row priority beyond that (from a list file) is shown at the
  // nearest limit but kept as it is until the user changes the field.
  int32_t shown = 0;
  if (!priority_.GetValue().GetInt(shown, LValueModifyMsg::kAttrValue)) return;
  row.priority = priorityEdited_ ? shown : loadedPriority_;
}

void LRowPropertiesSubDialogGeneral::OnChanged(LValueNotifyMsg &m) {
  if (m.sourceHandler != &priority_ || IsIncompleteKeyboardChange(m)) return;
  if (notify_) priorityEdited_ = true;
  NotifyOwner(false);
}

void LRowPropertiesSubDialogGeneral::OnEdit() {
  if (owner_) owner_->OpenParametersWindow();
}

void LRowPropertiesSubDialogGeneral::OnSaveAs() {
  if (owner_) owner_->OnSaveParameters();
}

// ---- Laser Device ------------------------------------------------------------------------------

namespace {

// Timer, show and hide events of the Laser Device page's window.
class DevicePageEvents : public QObject {
 public:
  explicit DevicePageEvents(QObject *parent) : QObject(parent) {}
  bool eventFilter(QObject *watched, QEvent *e) override {
    auto *page = plat::ui::OwnerAs<LRowPropertiesSubDialogDSP>(qobject_cast<QWidget *>(watched));
    if (!page) return false;
    const int id = e->type() == QEvent::Timer ? static_cast<QTimerEvent *>(e)->timerId() : 0;
    return page->OnPageEvent(watched, e->type(), id);
  }
};

// The item a row's device name selects: the first whose text starts with the name, letter case
// ignored, the placeholder of a missing device included.
int FindDevice(const QComboBox *box, const QString &name) {
  return box->findText(name, Qt::MatchStartsWith);
}

constexpr int kMissingRole = Qt::UserRole + 1;  // a placeholder holds the row's device name

}  // namespace

LRowPropertiesSubDialogDSP::LRowPropertiesSubDialogDSP(IDspDeviceList *devices)
    : devices_(devices) {
  // The controller link starts once with the page; a failure is not tried again by this page.
  started_ = devices_ && devices_->Init();
}

LRowPropertiesSubDialogDSP::~LRowPropertiesSubDialogDSP() {
  DestroyWindow();
}

QComboBox *LRowPropertiesSubDialogDSP::DeviceBox() const {
  return qobject_cast<QComboBox *>(Item(1021));
}

bool LRowPropertiesSubDialogDSP::OnInitDialog() {
  if (!LRowPropertiesPage::OnInitDialog()) return false;
  QComboBox *box = DeviceBox();
  if (!box) return false;
  box->addItem(QString::fromLatin1(kAutomatic));
  QWidget *page = Widget();
  QObject::connect(box, &QComboBox::activated, page, [page](int) {
    if (auto *p = plat::ui::OwnerAs<LRowPropertiesSubDialogDSP>(page)) p->OnDeviceChosen();
  });
  OnClick(1020, &LRowPropertiesSubDialogDSP::OnPreview);
  OnClick(1022, &LRowPropertiesSubDialogDSP::OnMemory);
  filter_ = new DevicePageEvents(page);
  page->installEventFilter(filter_);
  FillList();
  StartTimer();
  return true;
}

void LRowPropertiesSubDialogDSP::OnWindowGone() {
  StopTimer();
  filter_ = nullptr;
  LRowPropertiesPage::OnWindowGone();
}

void LRowPropertiesSubDialogDSP::StartTimer() {
  QWidget *w = Widget();
  if (w && timerId_ == 0) timerId_ = w->startTimer(kRefreshMs);
}

void LRowPropertiesSubDialogDSP::StopTimer() {
  QWidget *w = Widget();
  if (w && timerId_ != 0) w->killTimer(timerId_);
  timerId_ = 0;
}

bool LRowPropertiesSubDialogDSP::OnPageEvent(QObject *, int type, int timerId) {
  switch (type) {
    case QEvent::Timer:
      if (timerId == 0 || timerId != timerId_) return false;
      FillList();
      return true;
    case QEvent::Show:
      StartTimer();
      return false;
    case QEvent::Hide:
      // Collapsed (or the window hidden): no discovery waits for a list nobody sees.
      StopTimer();
      return false;
    default:
      return false;
  }
}

void LRowPropertiesSubDialogDSP::FillList() {
  QComboBox *box = DeviceBox();
  if (!started_ || !box) return;
  const int n = devices_->RefreshDspList(true);
  for (int i = 0; i < n; ++i) {
    uint32_t address = 0;
    XAString name;
    if (!devices_->GetNextDsp(address, name) || name.IsEmpty()) continue;
    char ip[32];
    std::snprintf(ip, sizeof ip, " (%u.%u.%u.%u)", (address >> 24) & 255u, (address >> 16) & 255u,
                  (address >> 8) & 255u, address & 255u);
    const QString text = plat::ui::FromAnsi(name) + QString::fromLatin1(ip);
    const int found = FindDevice(box, text);
    if (found < 0) {
      box->addItem(text);
    } else if (box->itemData(found, kMissingRole).isValid() &&
               box->itemData(found, kMissingRole).toString().compare(text, Qt::CaseInsensitive) ==
                   0) {
      // The row's device has come back: its placeholder becomes its item.
      box->setItemText(found, text);
      box->setItemData(found, QVariant(), kMissingRole);
    }
  }
}

XAString LRowPropertiesSubDialogDSP::GetSelectedDevice() const {
  QComboBox *box = DeviceBox();
  if (!box) return XAString();
  const int sel = box->currentIndex();
  if (sel < 0) return plat::ui::ToAnsi(box->currentText());
  if (sel == 0) return XAString();
  const QVariant missing = box->itemData(sel, kMissingRole);
  return plat::ui::ToAnsi(missing.isValid() ? missing.toString() : box->itemText(sel));
}

void LRowPropertiesSubDialogDSP::LoadFromRow(LConverterListElement &row) {
  Quiet quiet(*this);
  SetChecked(1020, row.liveOutput);
  SetChecked(1022, row.loadIntoMemory);
  QComboBox *box = DeviceBox();
  if (!box) return;
  // A placeholder of an earlier row's missing device goes; found devices stay.
  for (int i = box->count() - 1; i > 0; --i) {
    if (box->itemData(i, kMissingRole).isValid()) box->removeItem(i);
  }
  const QString name = row.outputController.IsEmpty() ? QString::fromLatin1(kAutomatic)
                                                      : plat::ui::FromAnsi(row.outputController);
  const int found = FindDevice(box, name);
  if (found >= 0) {
    box->setCurrentIndex(found);
    return;
  }
  // A device that is not announced (now) is kept: shown as not found and stored unchanged, so a
  // change on another page never sends the row's output to another controller.
  box->addItem(name + QString::fromLatin1(kNotFound));
  box->setItemData(box->count() - 1, name, kMissingRole);
  box->setCurrentIndex(box->count() - 1);
}

void LRowPropertiesSubDialogDSP::StoreToRow(LConverterListElement &row) {
  row.liveOutput = IsChecked(1020);
  row.loadIntoMemory = IsChecked(1022);
  row.outputController = GetSelectedDevice();
}

void LRowPropertiesSubDialogDSP::OnPreview() {
  NotifyOwner(IsChecked(1020));
}

void LRowPropertiesSubDialogDSP::OnMemory() {
  NotifyOwner(IsChecked(1022));
}

void LRowPropertiesSubDialogDSP::OnDeviceChosen() {
  if (GetSelectedDevice().IsEmpty()) SetChecked(1020, false);
  NotifyOwner(true);
}

// ---- Clipboard Watch ---------------------------------------------------------------------------

bool LRowPropertiesSubDialogClipWatch::OnInitDialog() {
  if (!LRowPropertiesPage::OnInitDialog()) return false;
  for (int32_t id : {1037, 1052, 1053, 1054}) {
    OnClick(id, &LRowPropertiesSubDialogClipWatch::OnAnyClick);
  }
  return true;
}

void LRowPropertiesSubDialogClipWatch::LoadFromRow(LConverterListElement &row) {
  Quiet quiet(*this);
  SetChecked(1037, row.clipboardWatch);
  SetChecked(1052, row.clipboardToDisk);
  SetChecked(1054, row.clipboardToMemory);
  SetChecked(1053, row.clipboardToEditor);
}

void LRowPropertiesSubDialogClipWatch::StoreToRow(LConverterListElement &row) {
  row.clipboardWatch = IsChecked(1037);
  row.clipboardToDisk = IsChecked(1052);
  row.clipboardToMemory = IsChecked(1054);
  row.clipboardToEditor = IsChecked(1053);
}
