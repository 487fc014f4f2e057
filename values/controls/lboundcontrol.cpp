/*
 * Gives the value controls their common ground: reading the committed value, comparing it with its
 * default, resetting it, and passing focus changes on to the page.
 */
#include "values/controls/lboundcontrol.h"

#include <QtWidgets/QWidget>

#include "values/controls/ldialog.h"

LBoundControl::~LBoundControl() {
  DestroyWindow();
}

LValue *LBoundControl::Committed() {
  return ref_.Resolve()->GetCommittedValue();
}

bool LBoundControl::ValueAtDefault() {
  // A value without a default counts as being at it, so its control keeps the plain tint.
  LValue *v = Committed();
  return !v->HasDefault() || v->IsDefault(1);
}

bool LBoundControl::BindRef(const char *name, LMsgRegistryNode *node) {
  return ref_.Bind(static_cast<LMsgReceiverInterface *>(this), name, node);
}

bool LBoundControl::SendResetToDefault() {
  if (!Committed()->HasDefault()) return false;
  (void)ref_.ResetToDefault(ctlflags::kReset, 1);
  return true;
}

void LBoundControl::FocusGained(bool textEntry, bool notify) {
  LDialog *page = GetPage();
  if (!page) return;
  page->ScrollIntoView(GetScreenRect());
  if (notify) page->NotifyControlFocus(textEntry, Widget());
}

void LBoundControl::FocusLost(bool textEntry) {
  if (LDialog *page = GetPage()) page->NotifyControlFocusLost(textEntry);
}
