/*
 * Builds the bar's Qt widgets and joins them to the bar logic in both directions. Slider actions,
 * button clicks and a repeating timer go into logic_; SetState and SetPosition store their values
 * there first, and Refresh then copies enabled states and slider position to the widgets. Both may
 * be called before Create or after the window is gone, because logic_ keeps the values and Refresh
 * returns early without a window. Create ends with a Refresh to show what was stored by then.
 */
#include "superpreview/playback/ui/csuperpreviewplaybackdlg.h"

#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTimer>
#include <functional>

#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"

namespace {

using plat::ui::DluToPixelsX;
using plat::ui::DluToPixelsY;

QRect Dlu(int x, int y, int w, int h) {
  return QRect(DluToPixelsX(x), DluToPixelsY(y), DluToPixelsX(w), DluToPixelsY(h));
}

// Keeps the slider and Prev/Next at the right edge when the width changes.
class BarWindow : public QDialog {
 public:
  using QDialog::QDialog;
  // Takes the signed change of width in pixels.
  std::function<void(int dx)> onWidthChange;

 protected:
  void resizeEvent(QResizeEvent *e) override {
    // A first resize has no valid old size and so no difference to apply; the geometry set by
    // Create stands.
    if (e->oldSize().isValid() && onWidthChange)
      onWidthChange(e->size().width() - e->oldSize().width());
    QDialog::resizeEvent(e);
  }
  void closeEvent(QCloseEvent *e) override {
    hide();  // closing only hides the bar
    // Ignoring the event keeps the window alive, so the child pointers stay usable and ShowOnTop
    // can bring it back.
    e->ignore();
  }
};

}  // namespace

struct CSuperPreviewPlaybackDlg::Widgets {
  // The Qt owner may delete the window first, and the pointer then reads null. The slider, buttons
  // and timer are children of the window, so their raw pointers are valid only while this one is
  // set.
  QPointer<BarWindow> window;
  QSlider *slider = nullptr;
  QPushButton *buttons[6] = {};
  QTimer *repeat = nullptr;
};

CSuperPreviewPlaybackDlg::CSuperPreviewPlaybackDlg() : w_(std::make_unique<Widgets>()) {}

CSuperPreviewPlaybackDlg::~CSuperPreviewPlaybackDlg() {
  // Runs before logic_ is destroyed, so the connections whose lambdas use logic_ end first.
  // Deleting null does nothing.
  delete w_->window.data();
}

QWidget *CSuperPreviewPlaybackDlg::Window() const {
  return w_->window.data();
}

bool CSuperPreviewPlaybackDlg::Create(QWidget *owner) {
  if (w_->window) return false;
  auto *window = new BarWindow(owner, Qt::Tool);
  w_->window = window;
  window->setWindowTitle("Super Preview");
  window->setFont(plat::ui::DialogFont());  // the font the dialog units were made for
  const QSize size(DluToPixelsX(236), DluToPixelsY(47));
  window->resize(size);
  window->setMinimumSize(size);
  window->setMaximumHeight(size.height());

  w_->slider = new QSlider(Qt::Horizontal, window);
  w_->slider->setGeometry(Dlu(6, 5, 224, 16));
  w_->slider->setRange(0, LPlaybackBarLogic::kSliderMax);
  w_->slider->setTickPosition(QSlider::NoTicks);
  w_->slider->setValue(logic_.SliderPosition());
  // setValue does not raise this signal, so positions set by Refresh do not come back as seeks.
  QObject::connect(w_->slider, &QSlider::actionTriggered, window, [this](int) {
    // Every move, thumb tracking included, seeks (the value after the action).
    logic_.OnSliderMoved(w_->slider->sliderPosition());
  });

  struct Spec {
    LPlaybackBarLogic::Control control;
    const char *text;
    int x, w;
  };
  // The order must follow the Control enum: Refresh casts the index to a Control, and the timer
  // and resize code address Back, Forward, Prev and Next as 2, 3, 4 and 5.
  const Spec specs[6] = {{LPlaybackBarLogic::kPlay, "Play", 5, 25},
                         {LPlaybackBarLogic::kStop, "Stop", 35, 25},
                         {LPlaybackBarLogic::kBack, "Back", 80, 30},
                         {LPlaybackBarLogic::kForward, "Forward", 115, 30},
                         {LPlaybackBarLogic::kPrev, "Prev", 165, 30},
                         {LPlaybackBarLogic::kNext, "Next", 200, 30}};
  for (int i = 0; i < 6; ++i) {
    auto *b = new QPushButton(specs[i].text, window);
    b->setGeometry(Dlu(specs[i].x, 25, specs[i].w, 15));
    // Push buttons in a QDialog are auto-default, so Enter would otherwise press one.
    b->setAutoDefault(false);
    const LPlaybackBarLogic::Control c = specs[i].control;
    QObject::connect(b, &QPushButton::clicked, window, [this, c] { logic_.OnButton(c); });
    w_->buttons[i] = b;
  }
  // With dx = 30 the slider's right edge and both buttons move 30 pixels right; the slider's left
  // edge stays.
  window->onWidthChange = [this](int dx) {
    QRect r = w_->slider->geometry();
    r.setRight(r.right() + dx);
    w_->slider->setGeometry(r);
    for (int i : {4, 5}) w_->buttons[i]->move(w_->buttons[i]->pos() + QPoint(dx, 0));
  };

  w_->repeat = new QTimer(window);
  QObject::connect(w_->repeat, &QTimer::timeout, window,
                   [this] { logic_.OnTimer(w_->buttons[2]->isDown(), w_->buttons[3]->isDown()); });
  w_->repeat->start(LPlaybackBarLogic::kRepeatMs);
  Refresh();
  return true;
}

void CSuperPreviewPlaybackDlg::ShowOnTop() {
  if (!w_->window) return;
  w_->window->show();
  w_->window->raise();
}

void CSuperPreviewPlaybackDlg::SetTitle(const XAString &title) {
  logic_.SetTitle(title);
  if (w_->window) w_->window->setWindowTitle(plat::ui::FromAnsi(title.Text()));
}

void CSuperPreviewPlaybackDlg::SetState(int state, bool severalFiles, bool opened) {
  logic_.SetState(state, severalFiles, opened);
  Refresh();
}

void CSuperPreviewPlaybackDlg::SetPosition(float position, float available) {
  logic_.SetPosition(position, available);
  Refresh();
}

void CSuperPreviewPlaybackDlg::Refresh() {
  if (!w_->window) return;
  for (int i = 0; i < 6; ++i)
    w_->buttons[i]->setEnabled(logic_.Enabled(LPlaybackBarLogic::Control(i)));
  w_->slider->setEnabled(logic_.Enabled(LPlaybackBarLogic::kSlider));
  if (logic_.TakeSliderChange()) {
    // Keeps this update silent for listeners of the slider.
    const QSignalBlocker quiet(w_->slider);
    w_->slider->setValue(logic_.SliderPosition());
  }
}
