/*
 * Asks for one name in a modal dialog, waiting in a local event loop. The shared state is result_:
 * Create sets it to 0, and End or the loss of the window makes it nonzero, which ends the loop in
 * DoModal. The OK command and the Enter key both go through OnOK, which stores the name only after
 * CheckName accepts it.
 */
#include "app/ui/namedialog.h"

#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include "app/parameter_sets.h"
#include "app/ui/errorbox.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"

namespace {

// Enter anywhere in the dialog is its default button, OK.
class EnterIsOk : public QObject {
 public:
  explicit EnterIsOk(LParameterNameDialog &d) : d_(d) {}
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent *>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    d_.OnOK();
    // True consumes the key press, so the widget it was meant for does not handle Enter as well.
    return true;
  }

 private:
  LParameterNameDialog &d_;
};

}  // namespace

LParameterNameDialog::~LParameterNameDialog() {
  DestroyWindow();
}

bool LParameterNameDialog::Create() {
  result_ = 0;
  if (!CreateFrame(kTemplate, parent_)) return false;
  Widget()->setWindowModality(Qt::ApplicationModal);
  Widget()->setFixedSize(Widget()->size());
  return true;
}

bool LParameterNameDialog::OnInitDialog() {
  auto *edit = qobject_cast<QLineEdit *>(Item(kNameEdit));
  if (!edit) return false;
  plat::ui::FitItemsToText(Widget());
  edit->setText(plat::ui::FromAnsi(name_));
  keys_ = std::make_unique<EnterIsOk>(*this);
  Widget()->installEventFilter(keys_.get());
  edit->installEventFilter(keys_.get());
  return true;
}

int32_t LParameterNameDialog::DoModal() {
  if (!Create()) return kIdCancel;
  CentreOverOwner();
  Widget()->show();
  if (auto *edit = qobject_cast<QLineEdit *>(Item(kNameEdit))) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
  }
  // WaitForMoreEvents sleeps until something arrives, and both conditions are tested again after
  // each batch.
  QEventLoop loop;
  while (result_ == 0 && HasWindow()) loop.processEvents(QEventLoop::WaitForMoreEvents);
  DestroyWindow();
  return result_ == kIdOk ? kIdOk : kIdCancel;
}

void LParameterNameDialog::OnCommand(int32_t id) {
  if (id == kIdOk) {
    OnOK();
  } else if (id == kIdCancel) {
    End(kIdCancel);
  }
}

void LParameterNameDialog::OnOK() {
  auto *edit = qobject_cast<QLineEdit *>(Item(kNameEdit));
  if (!edit) return;
  const XAString typed = plat::ui::ToAnsi(edit->text());
  const XAString refusal = LConverterParameterManagement::CheckName(typed);
  if (!refusal.IsEmpty()) {
    ShowProgramMessage(refusal);
    edit->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Written only after the check, so Cancel leaves the name given to SetName.
  name_ = typed;
  End(kIdOk);
}

void LParameterNameDialog::End(int32_t result) {
  result_ = result;
  // Only hides the window; DoModal destroys it once its loop has ended, outside the event handler
  // that led here.
  if (QWidget *w = Widget()) w->hide();
}

void LParameterNameDialog::OnWindowGone() {
  // A result already set is kept, so destroying the window after OK does not turn 1 into 2.
  if (result_ == 0) result_ = kIdCancel;
  LFrameDialog::OnWindowGone();
}
