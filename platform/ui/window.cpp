/*
 * Keeps an owner and its widget from reaching for each other once one is gone. An owner that goes
 * first cuts the link and leaves the widget to the event loop; a widget that goes first reports
 * through its OwnedWidget destructor.
 */
#include "platform/ui/window.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

namespace plat::ui {

OwnedWidget::~OwnedWidget() {
  if (owner_) owner_->WidgetDeleted(this);
}

WindowOwner::~WindowOwner() {
  // Derived parts are already destroyed here, so their OnWindowGone overrides no longer run.
  DestroyWindow();
}

QWidget *WindowOwner::Widget() const noexcept {
  return widget_.data();
}

void WindowOwner::AttachWidget(QWidget *widget, OwnedWidget *link) noexcept {
  widget_ = widget;
  link_ = link;
}

void WindowOwner::DestroyWindow() {
  if (widget_.isNull()) return;
  OnWindowGone();
  QWidget *w = widget_.data();
  if (!w) return;  // OnWindowGone may have destroyed it already
  // Without this the widget's later destructor would call back into an owner that may be gone.
  if (link_) link_->Unlink();
  widget_.clear();
  link_ = nullptr;
  w->hide();
  w->deleteLater();
}

void WindowOwner::WidgetDeleted(OwnedWidget *link) noexcept {
  // A widget replaced by a newer AttachWidget must not clear the new one.
  if (link != link_) return;
  link_ = nullptr;
  OnWindowGone();
  widget_.clear();
}

WindowOwner *OwnerOf(const QWidget *widget) noexcept {
  auto *link = dynamic_cast<const OwnedWidget *>(widget);
  return link ? link->Owner() : nullptr;
}

void FlushDeferredDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace plat::ui
