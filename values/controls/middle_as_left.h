// Owner-drawn buttons take the middle button as the left one: the event as it would come from the
// left button (the same event when the middle button plays no part). Internal to the controls.
#pragma once

#include <memory>

#include <QtGui/QMouseEvent>

class MiddleAsLeft {
 public:
  QMouseEvent *operator()(QMouseEvent *e) {
    if (e->button() != Qt::MiddleButton && !(e->buttons() & Qt::MiddleButton)) return e;
    Qt::MouseButtons buttons = e->buttons();
    if (buttons & Qt::MiddleButton) buttons = (buttons & ~Qt::MiddleButton) | Qt::LeftButton;
    const Qt::MouseButton b = e->button() == Qt::MiddleButton ? Qt::LeftButton : e->button();
    translated_ = std::make_unique<QMouseEvent>(e->type(), e->position(), e->scenePosition(),
                                                e->globalPosition(), b, buttons, e->modifiers());
    return translated_.get();
  }

 private:
  std::unique_ptr<QMouseEvent> translated_;
};
