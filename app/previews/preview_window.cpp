// Stage preview window, its toolbar and its configuration dialog.
#include "app/previews/preview_window.h"

#include <QtCore/QEvent>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>

#include "app/previews/preview_registry.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/window_frame.h"
#include "system/lmutex.h"

namespace {

using plat::ui::DluToPixelsX;
using plat::ui::DluToPixelsY;

// Top-level frame that passes its events on to the LConverterPreview it belongs to. Each handler
// checks window_ first, because the frame can still receive events after Detach has cut it off.
class LPreviewFrame : public QMainWindow, public plat::ui::OwnedWidget {
 public:
  LPreviewFrame(LConverterPreview *owner, QWidget *parent)
      : QMainWindow(parent, Qt::Window), OwnedWidget(owner), window_(owner) {}
  // The LConverterPreview destructor calls this before DestroyWindow; from then on the handlers
  // find null and no longer call into an object that is being taken apart.
  void Detach() { window_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent *e) override {
    // Refusing the event keeps Qt from closing the frame itself; OnClose tells the registry first
    // and then hides the window.
    e->ignore();
    if (window_) window_->OnClose();
  }
  void moveEvent(QMoveEvent *e) override {
    QMainWindow::moveEvent(e);
    if (window_) window_->RecordNormalRect();
  }
  void resizeEvent(QResizeEvent *e) override {
    QMainWindow::resizeEvent(e);
    if (window_) window_->RecordNormalRect();
  }
  void focusInEvent(QFocusEvent *) override {
    // The frame takes no keys of its own, so focus that lands on it moves on to the view.
    if (window_ && window_->View().Widget()) window_->View().Widget()->setFocus();
  }

 private:
  LConverterPreview *window_;
};

// Enter and Esc in the zoom field hand the focus to the view; Esc restores the text first.
// The window of a toolbar's widget: none once the window object is gone (its frame is deleted
// later, and a focus change on the way may still reach the toolbar).
LConverterPreview *PreviewOf(const QWidget *w) {
  return w ? plat::ui::OwnerAs<LConverterPreview>(w->window()) : nullptr;
}

// Sits on the combo's line edit but is a child of the combo, so it is deleted along with it. The
// window is looked up at each key press rather than stored.
class LZoomFieldKeys : public QObject {
 public:
  explicit LZoomFieldKeys(QWidget *combo) : QObject(combo), combo_(combo) {}
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent *>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
    LConverterPreview *window = PreviewOf(combo_);
    if (!window) return false;
    // This must come before setFocus: when the field loses focus it can emit editingFinished,
    // which runs OnZoomField on whatever text is there. Restoring the text first means a rejected
    // entry is never applied.
    if (key == Qt::Key_Escape) window->UpdateZoomText();
    if (QWidget *view = window->View().Widget()) view->setFocus();
    window->OnZoomField();
    // Swallowing the key keeps the line edit and the combo from handling it a second time.
    return true;
  }

 private:
  QWidget *combo_;
};

class LConfigWidget : public QDialog, public plat::ui::OwnedWidget {
 public:
  LConfigWidget(LPreviewConfigDialog *owner, QWidget *parent)
      : QDialog(parent), OwnedWidget(owner) {}
  // Changes apply as they are made: Enter does nothing; Esc, the Close button and the close box
  // hide the dialog, which keeps its checks for the next time.
  void accept() override {}
  void reject() override { Close(); }
  void closeEvent(QCloseEvent *e) override {
    e->ignore();
    Close();
  }

 private:
  void Close() {
    // Going through the dialog object also refreshes the toolbar's Config button; with no owner
    // left, the widget can only hide itself.
    if (auto *dialog = static_cast<LPreviewConfigDialog *>(Owner()))
      dialog->Close();
    else
      hide();
  }
};

}  // namespace

// ---- Toolbar ----

bool LPreviewToolBar::Create(QMainWindow *frame, LConverterPreview * /*window*/) {
  // The bar is a child of the frame and goes when the frame goes. The window argument is unused,
  // since the handlers find the window through PreviewOf when they run.
  bar_ = new QToolBar(frame);
  bar_->setObjectName(QStringLiteral("previewToolBar"));
  bar_->setMovable(false);
  bar_->setIconSize(QSize(16, 15));
  frame->addToolBar(Qt::TopToolBarArea, bar_);
  struct Button {
    int32_t command;
    const char *text;
    const char *tip;
    bool checkable;
  };
  // Listed from left to right. Command 0 makes a separator and kCmdZoomField the editable combo;
  // every other row becomes a text button.
  static constexpr Button kButtons[] = {
      {kCmdHandTool, "Hand", "Hand Tool", true},
      {kCmdSelectTool, "Box", "Select Tool", true},
      {kCmdZoomTool, "Zoom", "Zoom Tool", true},
      {0, nullptr, nullptr, false},
      {kCmdZoomOut, "-", "Zoom Out", false},
      {kCmdZoomField, nullptr, nullptr, false},
      {kCmdZoomIn, "+", "Zoom In", false},
      {0, nullptr, nullptr, false},
      {kCmdFit, "Fit", "Fit in Window", false},
      {0, nullptr, nullptr, false},
      {kCmdClearWindow, "Clear", "Clear Window", false},
      {0, nullptr, nullptr, false},
      {kCmdPreviewConfig, "Config", "Preview Configuration", true},
  };
  for (const Button &b : kButtons) {
    if (b.command == 0) {
      bar_->addSeparator();
      continue;
    }
    if (b.command == kCmdZoomField) {
      combo_ = new QComboBox(bar_);
      combo_->setObjectName(QStringLiteral("zoomField"));
      combo_->setEditable(true);
      // Without NoInsert, pressing Enter would add the typed text to the preset list.
      combo_->setInsertPolicy(QComboBox::NoInsert);
      combo_->setFixedWidth(80);
      combo_->lineEdit()->setMaxLength(8);
      for (const char *preset : kPresets) combo_->addItem(QString::fromLatin1(preset));
      // The preset list must yield exactly 11 entries; a change to kPresets needs this number
      // changed too, or Create fails and no frame is made.
      if (combo_->count() != 11) return false;
      combo_->lineEdit()->installEventFilter(new LZoomFieldKeys(combo_));
      QComboBox *combo = combo_;
      QObject::connect(combo_, &QComboBox::activated, combo_, [combo](int) {
        if (LConverterPreview *w = PreviewOf(combo)) w->OnZoomField();
      });
      // A typed zoom also takes effect when the user just leaves the field, not only on Enter or
      // when a preset is picked.
      QObject::connect(combo_->lineEdit(), &QLineEdit::editingFinished, combo_, [combo] {
        if (LConverterPreview *w = PreviewOf(combo)) w->OnZoomField();
      });
      QAction *a = bar_->addWidget(combo_);
      a->setData(b.command);
      continue;
    }
    QAction *a = bar_->addAction(QString::fromLatin1(b.text));
    a->setToolTip(QString::fromLatin1(b.tip));
    a->setCheckable(b.checkable);
    // The command number stored here is how Action() finds the button again.
    a->setData(b.command);
    const int32_t command = b.command;
    QToolBar *bar = bar_;
    QObject::connect(a, &QAction::triggered, bar_, [bar, command] {
      if (LConverterPreview *w = PreviewOf(bar)) w->OnCommand(command);
    });
  }
  return combo_ != nullptr;
}

// Measures the toolbar by building one in a throwaway frame that is never shown. Returns 0 if the
// toolbar can't be built.
int LPreviewToolBar::NeededWidth() {
  QMainWindow frame;
  LPreviewToolBar bar;
  if (!bar.Create(&frame, nullptr)) return 0;
  return bar.Bar()->sizeHint().width();
}

QAction *LPreviewToolBar::Action(int32_t command) const {
  if (!bar_) return nullptr;
  // Separators carry no data, which reads as 0, so a lookup for command 0 would return a separator
  // and not null.
  for (QAction *a : bar_->actions())
    if (a->data().toInt() == command) return a;
  return nullptr;
}

// Returns 0 when there is no field; OnZoomField takes anything not above 0 as no valid zoom.
double LPreviewToolBar::GetZoom() const {
  if (!combo_) return 0;
  return ParseZoomText(combo_->currentText().toLatin1().constData());
}

// Setting the edit text emits neither activated nor editingFinished, so this doesn't loop back
// into OnZoomField.
void LPreviewToolBar::SetZoom(double factor) {
  if (combo_) combo_->setEditText(QString::fromLatin1(FormatZoomText(factor).c_str()));
}

// ---- Configuration dialog ----

const LPreviewConfigDialog::Box LPreviewConfigDialog::kBoxes[14] = {
    {1053, "Input", 15, 20, 32, 10, kMaskInput},
    {1069, "Input BW", 15, 32, 46, 10, kMaskInputBw},
    {1059, "Hidden Line", 15, 44, 54, 10, kMaskHiddenLine},
    {1054, "Filtered", 15, 56, 39, 10, kMaskFiltered},
    {1055, "Thresholded", 15, 68, 55, 8, kMaskThresholded},
    {1056, "Noise Removed", 15, 80, 67, 10, kMaskNoiseRemoved},
    {1057, "Outline Detected", 15, 92, 69, 10, kMaskOutline},
    {1058, "Thin Steps", 15, 104, 50, 10, kMaskThinSteps},
    {1060, "Traced", 15, 116, 39, 10, kMaskTraced},
    {1061, "Final", 15, 128, 31, 10, kMaskFinal},
    {1066, "Show Points", 14, 164, 55, 10, kMaskShowPoints},
    {1065, "Show Repeats", 14, 176, 63, 10, kMaskShowRepeats},
    {1067, "Show Frequency", 14, 188, 69, 10, kMaskShowFrequency},
    {1068, "Show Number Of Points", 14, 200, 91, 10, kMaskShowCounts},
};

// Builds the dialog once, from positions given in dialog units. The check boxes come straight from
// kBoxes, so boxes_[i] and kBoxes[i] must keep the same index everywhere.
bool LPreviewConfigDialog::CreateWindow() {
  QWidget *parent = owner_->Widget();
  auto *w = new LConfigWidget(this, parent);
  w->setWindowTitle(QStringLiteral("Preview Configuration"));
  w->setFont(plat::ui::DialogFont());  // the font of the program's dialogs
  w->setFixedSize(DluToPixelsX(162), DluToPixelsY(241));
  auto place = [](QWidget *c, int x, int y, int cw, int ch) {
    c->setGeometry(DluToPixelsX(x), DluToPixelsY(y), DluToPixelsX(cw), DluToPixelsY(ch));
  };
  place(new QGroupBox(QStringLiteral("Display Steps"), w), 5, 5, 150, 140);
  place(new QGroupBox(QStringLiteral("Display Information"), w), 5, 150, 150, 65);
  for (int i = 0; i < 14; ++i) {
    const Box &b = kBoxes[i];
    auto *box = new QCheckBox(QString::fromLatin1(b.text), w);
    box->setObjectName(QString::number(b.id));
    // Each box is 30 units wider than its table entry: "Outline Detected" runs from 15 to 15 + 69
    // + 30 = 114, past the push buttons' left edge at 100. The buttons are created later and so
    // lie on top and keep their clicks.
    place(box, b.x, b.y, b.w + 30, b.h);
    // clicked fires only for the user's own action, not for setChecked. SetStepMask and
    // PressButton can therefore change boxes without an Apply for each one.
    QObject::connect(box, &QCheckBox::clicked, w, [this] { Apply(); });
    boxes_[i] = box;
  }
  struct Push {
    int32_t id;
    const char *text;
    int32_t y;
  };
  static constexpr Push kPushes[] = {{1070, "None", 20},
                                     {1062, "All", 40},
                                     {1063, "Input", 70},
                                     {1071, "Intermediate", 90},
                                     {1064, "Final", 110}};
  for (const Push &p : kPushes) {
    auto *button = new QPushButton(QString::fromLatin1(p.text), w);
    button->setObjectName(QString::number(p.id));
    // In a QDialog, push buttons are auto-default, and Enter would press one; Enter is meant to do
    // nothing here.
    button->setAutoDefault(false);
    place(button, 100, p.y, 45, 14);
    const int32_t id = p.id;
    QObject::connect(button, &QPushButton::clicked, w, [this, id] { PressButton(id); });
  }
  auto *close = new QPushButton(QStringLiteral("Close"), w);
  close->setObjectName(QStringLiteral("2"));
  close->setAutoDefault(false);
  place(close, 110, 222, 45, 14);
  QObject::connect(close, &QPushButton::clicked, w, [this] { Close(); });
  (void)plat::ui::FitDialogToCaptions(w);
  // Attached last, so methods that test HasWindow() find all 14 entries of boxes_ filled.
  AttachWidget(w, w);
  return true;
}

void LPreviewConfigDialog::Close() {
  HideIfVisible();
  // The toolbar's Config button follows.
  owner_->UpdateToolButtons();
}

// Null for an unknown id, and also for a known one while the dialog has not been created.
QCheckBox *LPreviewConfigDialog::CheckBox(int32_t id) const {
  for (int i = 0; i < 14; ++i)
    if (kBoxes[i].id == id) return HasWindow() ? boxes_[i] : nullptr;
  return nullptr;
}

bool LPreviewConfigDialog::IsVisible() const {
  return HasWindow() && Widget()->isVisible();
}

// The position counts only when the dialog is hidden; a visible one is restored or raised where it
// stands. The widget is created on first use and reused afterwards.
bool LPreviewConfigDialog::ShowAt(int32_t x, int32_t y) {
  if (IsVisible()) {
    QWidget *w = Widget();
    if (w->isMinimized())
      w->showNormal();
    else
      w->raise();
    return true;
  }
  if (!HasWindow() && !CreateWindow()) return false;
  Widget()->move(x, y);
  Widget()->show();
  return true;
}

void LPreviewConfigDialog::SetStepMask(uint32_t mask) {
  if (!HasWindow()) return;
  for (int i = 0; i < 14; ++i) boxes_[i]->setChecked((mask & kBoxes[i].bit) != 0);
}

// The mask is rebuilt from zero out of the 14 boxes, so a bit that has no box here is not carried
// over from the earlier mask.
void LPreviewConfigDialog::Apply() {
  if (!HasWindow()) return;
  uint32_t mask = 0;
  for (int i = 0; i < 14; ++i)
    if (boxes_[i]->isChecked()) mask |= kBoxes[i].bit;
  owner_->SetStates(mask);
}

// Ticks a preset group of steps. "None" gives steps = 0 and unticks all ten step boxes; an unknown
// id returns before any box is touched.
void LPreviewConfigDialog::PressButton(int32_t id) {
  if (!HasWindow()) return;
  uint32_t steps = 0;
  switch (id) {
    case 1070:
      steps = 0;
      break;
    case 1062:
      steps = kMaskAllSteps;
      break;
    case 1063:
      steps = kMaskInput;
      break;
    case 1071:
      steps = kMaskIntermediate;
      break;
    case 1064:
      steps = kMaskFinal;
      break;
    default:
      return;
  }
  // The ten step boxes come first; the information boxes stay as they are.
  for (int i = 0; i < 10; ++i) boxes_[i]->setChecked((steps & kBoxes[i].bit) != 0);
  // One call covers all the changes above, and it picks up the information boxes as they stand.
  Apply();
}

void LPreviewConfigDialog::HideIfVisible() {
  if (IsVisible()) Widget()->hide();
}

// ---- Window ----

LConverterPreview::LConverterPreview(LConverterPreviewRegistry *registry, int32_t index)
    : registry_(registry),
      index_(index),
      view_(this),
      titleToken_(std::make_shared<TitleToken>(TitleToken{this})) {
  SetMask(0xf00ff);
  ClearStages();
}

// The order matters. Clearing the token turns title updates still in the queue into no-ops, the
// dialog goes before the frame that is its parent, and Detach silences the frame before it is
// destroyed. Run this on the UI thread, where the queued updates read the token without a lock.
LConverterPreview::~LConverterPreview() {
  titleToken_->window = nullptr;
  config_.reset();
  if (HasWindow()) static_cast<LPreviewFrame *>(Widget())->Detach();
  DestroyWindow();
}

void LConverterPreview::SetMask(uint32_t mask) {
  {
    // BigLock covers only the store. The view's hand-over operations are called after it is
    // released, here and in the methods below.
    LMutexGuard guard(BigLock);
    store_.SetMask(mask);
  }
  view_.SetMarkFlags((mask & kMaskShowPoints) != 0, (mask & kMaskShowRepeats) != 0);
}

uint32_t LConverterPreview::GetMask() const {
  LMutexGuard guard(BigLock);
  return store_.Mask();
}

// Unlike SetMask, this also lets the store decide what the view should show under the new mask,
// then hands that over and refreshes the title.
void LConverterPreview::SetStates(uint32_t mask) {
  LViewHandOver h;
  {
    LMutexGuard guard(BigLock);
    h = store_.SetStates(mask);
  }
  view_.SetMarkFlags((mask & kMaskShowPoints) != 0, (mask & kMaskShowRepeats) != 0);
  Hand(h);
  PostTitle();
}

// Empties the store only; the view keeps what it is showing until something else is handed over.
void LConverterPreview::ClearStages() {
  LMutexGuard guard(BigLock);
  store_.ClearStages();
}

// The store decides under the lock whether and how the new image reaches the view; the decision is
// kept in a local and carried out once the lock is free.
void LConverterPreview::OnStageImage(int stage, const LHMemPtr &image,
                                     const XAString &description) {
  LViewHandOver h;
  {
    LMutexGuard guard(BigLock);
    h = store_.OnStageImage(stage, image, description);
  }
  Hand(h);
  PostTitle();
}

void LConverterPreview::OnPicture(int stage, std::shared_ptr<const LPic> picture, double extentX,
                                  double extentY, const XAString &description,
                                  const LStageFigures &figures, bool paletteColours) {
  LViewHandOver h;
  {
    LMutexGuard guard(BigLock);
    h = store_.OnPicture(stage, std::move(picture), extentX, extentY, description, figures,
                         paletteColours);
  }
  Hand(h);
  PostTitle();
}

void LConverterPreview::PostTitle() {
  // Called on the worker thread too: whether the window exists is for the UI thread to see.
  std::weak_ptr<TitleToken> weak = titleToken_;
  (void)plat::ui::PostToUiThread([weak] {
    // Two checks for two moments: lock() fails once the token is gone, and window is null while
    // the destructor is still running. The weak reference keeps the queued call from prolonging
    // the token's life.
    if (auto token = weak.lock())
      if (token->window) token->window->UpdateTitle();
  });
}

void LConverterPreview::UpdateTitle() {
  XAString description;
  {
    LMutexGuard guard(BigLock);
    description = store_.DisplayedDescription();
  }
  // Skips the title change when the description is the same as last time. The description is
  // remembered even when there is no frame yet, so titleSet_ has to be reset for a new frame.
  if (titleSet_ && description.EqualsText(titleDescription_.Text())) return;
  titleDescription_ = description;
  titleSet_ = true;
  if (HasWindow()) Widget()->setWindowTitle(plat::ui::FromAnsi(PreviewTitle(description)));
}

QString LConverterPreview::Title() const {
  return HasWindow() ? Widget()->windowTitle() : QString();
}

bool LConverterPreview::CreateFrame(QWidget *owner) {
  if (HasWindow()) return true;
  auto *frame = new LPreviewFrame(this, owner);
  frame->setWindowTitle(QStringLiteral("Preview"));
  if (!toolbar_.Create(frame, this)) {
    delete frame;
    return false;
  }
  QWidget *view = view_.CreateWidget(frame);
  frame->setCentralWidget(view);
  frame->resize(312, 336);
  AttachWidget(frame, frame);
  // Forces the next UpdateTitle to write the title, even if that description was already recorded
  // before this frame existed.
  titleSet_ = false;
  return true;
}

// The owner matters only the first time, since CreateFrame returns early when a frame exists. The
// title is set before showing, and the toolbar is brought up to date in both cases.
bool LConverterPreview::Show(QWidget *owner) {
  if (IsVisible()) {
    if (Widget()->isMinimized())
      Widget()->showNormal();
    else
      Widget()->raise();
  } else {
    if (!CreateFrame(owner)) return false;
    UpdateTitle();
    Widget()->show();
  }
  UpdateToolButtons();
  UpdateZoomText();
  return true;
}

void LConverterPreview::OnDroppedFiles(const std::vector<XAString> &names) {
  if (registry_) registry_->OnDroppedFiles(names);
}

void LConverterPreview::Hide() {
  // Where it stands, framed, is what is saved for it.
  RecordNormalRect();
  if (IsVisible()) Widget()->hide();
  // The dialog is hidden without refreshing the Config button; the next Show does that through
  // UpdateToolButtons.
  if (config_) config_->HideIfVisible();
}

void LConverterPreview::Raise() {
  if (IsVisible()) Widget()->raise();
}

bool LConverterPreview::IsVisible() const {
  return HasWindow() && Widget()->isVisible();
}

void LConverterPreview::RecordNormalRect() {
  if (HasWindow()) normalRect_.Record(Widget());
}

bool LConverterPreview::GetPlacementRect(LRect &rect) const {
  QRect r;
  if (!HasWindow() || !normalRect_.Get(Widget(), r)) return false;
  // LRect's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
  // itself. With left 10 and width 300, right is 310, not 309; Place subtracts to get 300 back.
  rect = LRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return true;
}

void LConverterPreview::Place(const LRect &rect) {
  if (!HasWindow()) return;
  plat::ui::PlaceWindowFrame(
      Widget(), QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
}

void LConverterPreview::UpdateZoomText() {
  toolbar_.SetZoom(view_.GetZoom());
  // The comparisons are strict, so a button is disabled as soon as the zoom reaches its limit.
  if (QAction *a = toolbar_.Action(kCmdZoomOut)) a->setEnabled(view_.GetZoom() > kMinZoom);
  if (QAction *a = toolbar_.Action(kCmdZoomIn)) a->setEnabled(view_.GetZoom() < kMaxZoom);
}

// Tool numbers are 0 for hand, 1 for zoom and 2 for box selection, the same as in OnCommand;
// change both together.
void LConverterPreview::UpdateToolButtons() {
  const int tool = view_.GetTool();
  if (QAction *a = toolbar_.Action(kCmdHandTool)) a->setChecked(tool == 0);
  if (QAction *a = toolbar_.Action(kCmdSelectTool)) a->setChecked(tool == 2);
  if (QAction *a = toolbar_.Action(kCmdZoomTool)) a->setChecked(tool == 1);
  if (QAction *a = toolbar_.Action(kCmdPreviewConfig))
    a->setChecked(config_ && config_->IsVisible());
}

// One Enter can get here twice, through the focus loss and through the key filter; the second call
// just applies the field's text again. Text that gives no zoom is replaced by the current value.
void LConverterPreview::OnZoomField() {
  const double z = toolbar_.GetZoom();
  if (z > 0)
    view_.SetZoomAtCentre(z);
  else
    UpdateZoomText();
}

void LConverterPreview::OnCommand(int32_t command) {
  switch (command) {
    case kCmdHandTool:
      view_.SetTool(0);
      break;
    case kCmdSelectTool:
      view_.SetTool(2);
      break;
    case kCmdZoomTool:
      view_.SetTool(1);
      break;
    case kCmdZoomOut:
      view_.ZoomOut();
      break;
    case kCmdZoomIn:
      view_.ZoomIn();
      break;
    case kCmdFit:
      view_.FitToWindow();
      break;
    case kCmdClearWindow:
      view_.Clear();
      {
        LMutexGuard guard(BigLock);
        store_.ClearDescription();
      }
      // Posted after the description is cleared, so that UpdateTitle reads the cleared one.
      PostTitle();
      break;
    case kCmdPreviewConfig: {
      if (!config_) config_ = std::make_unique<LPreviewConfigDialog>(this);
      if (config_->IsVisible()) {
        config_->HideIfVisible();
      } else {
        const uint32_t mask = GetMask();
        QPoint at(0, 0);
        // The dialog opens at the view's top left corner in screen coordinates, or at 0,0 if there
        // is no view.
        if (HasWindow() && view_.Widget()) at = view_.Widget()->mapToGlobal(QPoint(0, 0));
        // The boxes exist only once ShowAt has created the dialog, so the mask is set afterwards.
        // It comes from the store at each opening, which overrides stale checks.
        if (config_->ShowAt(at.x(), at.y())) config_->SetStepMask(mask);
      }
      break;
    }
    default:
      break;
  }
  // Qt toggles a checkable button by itself when clicked, so clicking the active Hand button would
  // untick it. This sets the checks back to the real state.
  UpdateToolButtons();
}

// Nothing is destroyed here: the frame is only hidden, and a later Show can use it again.
void LConverterPreview::OnClose() {
  // Its place is taken while it still stands framed on the screen.
  if (registry_) registry_->OnWindowClosed(index_);
  Hide();
}
