// The super preview's widget: a QOpenGLWidget with a compatibility-profile context that hands
// its GL callbacks and input events to its LSuperPreview.
#pragma once

#include <QtOpenGLWidgets/QOpenGLWidget>

#include "platform/ui/window.h"

class LSuperPreview;

namespace sp {

class LSuperPreviewWidget : public QOpenGLWidget, public plat::ui::OwnedWidget {
 public:
  LSuperPreviewWidget(LSuperPreview *owner, QWidget *parent, Qt::WindowFlags flags);
  ~LSuperPreviewWidget() override;

  // Paints at once when visible (false when nothing could be painted).
  bool PaintNow();

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void keyPressEvent(QKeyEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void hideEvent(QHideEvent *e) override;
  void moveEvent(QMoveEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void focusInEvent(QFocusEvent *e) override;
  void focusOutEvent(QFocusEvent *e) override;
  void dragEnterEvent(QDragEnterEvent *e) override;
  void dragMoveEvent(QDragMoveEvent *e) override;
  void dropEvent(QDropEvent *e) override;

 private:
  LSuperPreview *Preview() const;
};

}  // namespace sp
