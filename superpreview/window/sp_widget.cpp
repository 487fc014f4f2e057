/*
 * Turns Qt's events for the preview window into calls on its LSuperPreview, after mapping Qt's
 * modifiers and buttons to that class's own bits. GL set-up, resizing and painting arrive through
 * the three GL callbacks, input through the event handlers; those that need the owner look it up
 * each time and do without it when there is none. Keys and wheel turns the owner declines go on to
 * Qt, while mouse presses, moves and releases end here.
 */
#include "superpreview/window/sp_widget.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>

#include "platform/gl/gl_context.h"
#include "superpreview/window/lsuperpreview.h"

namespace sp {

namespace {

// Modifiers other than these three, such as the keypad flag, are dropped.
uint32_t Modifiers(Qt::KeyboardModifiers m) {
  uint32_t bits = 0;
  if (m & Qt::ShiftModifier) bits |= LSuperPreview::kShift;
  if (m & Qt::ControlModifier) bits |= LSuperPreview::kCtrl;
  if (m & Qt::AltModifier) bits |= LSuperPreview::kAlt;
  return bits;
}

// Any other button gives 0, and the event is still passed on with it.
uint32_t ButtonBit(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return LSuperPreview::kButtonLeft;
    case Qt::MiddleButton:
      return LSuperPreview::kButtonMiddle;
    case Qt::RightButton:
      return LSuperPreview::kButtonRight;
    default:
      return 0;
  }
}

}  // namespace

LSuperPreviewWidget::LSuperPreviewWidget(LSuperPreview *owner, QWidget *parent,
                                         Qt::WindowFlags flags)
    : QOpenGLWidget(parent, flags), plat::ui::OwnedWidget(owner) {
  // The format has to be set before the widget is first shown, because its GL context is created
  // then.
  setFormat(plat::gl::CompatibilityFormat());
  // With partial updates Qt keeps the framebuffer's content from one paint to the next.
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt would send moves only while a button is held.
  setMouseTracking(true);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAcceptDrops(true);
}

LSuperPreviewWidget::~LSuperPreviewWidget() = default;

LSuperPreview *LSuperPreviewWidget::Preview() const {
  // The cast holds because the constructor accepts only an LSuperPreview as owner; a null owner
  // stays null.
  return static_cast<LSuperPreview *>(Owner());
}

bool LSuperPreviewWidget::PaintNow() {
  if (!isVisible()) return false;
  // Unlike update(), which queues a paint, repaint() runs paintGL before it returns.
  repaint();
  return true;
}

void LSuperPreviewWidget::initializeGL() {
  if (LSuperPreview *p = Preview()) p->OnInitGL();
}

void LSuperPreviewWidget::resizeGL(int w, int h) {
  if (LSuperPreview *p = Preview()) p->OnResize(w, h);
}

void LSuperPreviewWidget::paintGL() {
  if (LSuperPreview *p = Preview()) p->OnPaint();
}

void LSuperPreviewWidget::keyPressEvent(QKeyEvent *e) {
  LSuperPreview *p = Preview();
  // The base class ignores the key, which lets Qt offer it to the parent widget.
  if (!p || !p->OnKey(e->key(), Modifiers(e->modifiers()))) QOpenGLWidget::keyPressEvent(e);
}

void LSuperPreviewWidget::wheelEvent(QWheelEvent *e) {
  LSuperPreview *p = Preview();
  if (!p || !p->OnWheel(Modifiers(e->modifiers()), e->angleDelta().y(), e->position().toPoint())) {
    QOpenGLWidget::wheelEvent(e);
  }
}

void LSuperPreviewWidget::mousePressEvent(QMouseEvent *e) {
  if (LSuperPreview *p = Preview()) {
    p->OnButtonDown(ButtonBit(e->button()), e->position().toPoint(),
                    static_cast<int32_t>(e->timestamp()));
  }
}

// Qt sends the second press of a double click here instead of to mousePressEvent. As the base
// class is not called, the owner gets no OnButtonDown for it.
void LSuperPreviewWidget::mouseDoubleClickEvent(QMouseEvent *e) {
  if (LSuperPreview *p = Preview()) {
    p->OnDoubleClick(ButtonBit(e->button()), e->position().toPoint(),
                     static_cast<int32_t>(e->timestamp()), Modifiers(e->modifiers()));
  }
}

void LSuperPreviewWidget::mouseMoveEvent(QMouseEvent *e) {
  if (LSuperPreview *p = Preview()) {
    p->OnMouseMove(Modifiers(e->modifiers()), e->position().toPoint(),
                   static_cast<int32_t>(e->timestamp()));
  }
}

void LSuperPreviewWidget::mouseReleaseEvent(QMouseEvent *e) {
  if (LSuperPreview *p = Preview()) p->OnButtonUp(ButtonBit(e->button()));
}

void LSuperPreviewWidget::closeEvent(QCloseEvent *e) {
  // Closing only hides the window; the object and its window stay.
  e->ignore();
  // An ignored close event leaves the widget visible, so the hiding is up to the owner.
  if (LSuperPreview *p = Preview()) p->OnClose();
}

void LSuperPreviewWidget::hideEvent(QHideEvent *e) {
  QOpenGLWidget::hideEvent(e);
  if (LSuperPreview *p = Preview()) p->OnHidden();
}

void LSuperPreviewWidget::moveEvent(QMoveEvent *e) {
  QOpenGLWidget::moveEvent(e);
  if (LSuperPreview *p = Preview()) p->OnWindowMovedOrSized();
}

void LSuperPreviewWidget::resizeEvent(QResizeEvent *e) {
  // Once GL is set up, the base class calls resizeGL from here, so OnResize reaches the owner
  // before OnWindowMovedOrSized.
  QOpenGLWidget::resizeEvent(e);
  if (LSuperPreview *p = Preview()) p->OnWindowMovedOrSized();
}

void LSuperPreviewWidget::focusInEvent(QFocusEvent *e) {
  QOpenGLWidget::focusInEvent(e);
  if (LSuperPreview *p = Preview()) p->OnFocus(true);
}

void LSuperPreviewWidget::focusOutEvent(QFocusEvent *e) {
  QOpenGLWidget::focusOutEvent(e);
  if (LSuperPreview *p = Preview()) p->OnFocus(false);
}

// Drops arrive as a text/uri-list; only local files are taken.
void LSuperPreviewWidget::dragEnterEvent(QDragEnterEvent *e) {
  if (e->mimeData() && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

// Tests the same condition as on entering, so that the drag stays accepted while it moves over the
// widget.
void LSuperPreviewWidget::dragMoveEvent(QDragMoveEvent *e) {
  if (e->mimeData() && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void LSuperPreviewWidget::dropEvent(QDropEvent *e) {
  if (!e->mimeData() || !e->mimeData()->hasUrls()) return;
  e->acceptProposedAction();
  const QList<QUrl> urls = e->mimeData()->urls();
  if (LSuperPreview *p = Preview()) (void)p->OnDrop(urls, Modifiers(e->modifiers()));
}

}  // namespace sp
