// LEdit: the value-bound edit field. It sends what the user types while it is typed (quietly, so
// half-typed numbers raise no messages), commits it on Enter or when the focus leaves, restores it
// on Esc, and changes numbers by a quick vertical drag (the pointer hidden and held at the press
// point) or by PgUp and PgDn. LEditInt shows an integer, LEditString any value as its text.
#pragma once

#include <cstdint>

#include <QtCore/QPoint>

#include "system/defines/xastring.h"
#include "values/controls/lboundcontrol.h"

class QFocusEvent;
class QKeyEvent;
class QMouseEvent;

class LEdit : public LBoundControl {
 public:
  LEdit() noexcept = default;
  ~LEdit() override;

  bool BindValue(const char *name, LMsgRegistryNode *node = nullptr);
  virtual void ShowValue() = 0;
  void SendText(bool final);
  void Step(int32_t count, bool fine, bool begin, bool end, bool keyboard);
  bool ResetToDefault() { return SendResetToDefault(); }

  // The window text (Windows-1252).
  XAString GetWindowText() const;
  bool IsDragging() const noexcept { return dragging_; }
  bool IsTyping() const noexcept { return typing_; }
  int32_t GetStepAmount() const noexcept { return stepAmount_; }

  void OnChanged(LValueNotifyMsg &m) override;

  // Widget events; true when the event was consumed (no default handling).
  void OnTextChanged();
  bool OnKeyPress(QKeyEvent *e);
  bool OnMousePress(QMouseEvent *e);
  bool OnMouseRelease(QMouseEvent *e);
  bool OnMouseMove(QMouseEvent *e);
  void OnFocusIn();
  void OnFocusOut();

 protected:
  QWidget *MakeWidget(QWidget *parent, uint32_t style) override;
  // Shows the text with the text-change reaction off; selects all when focused; saved text.
  void ShowText(const XAString &text);
  void UpdateDefaultTint();
  void ApplyEnabled(bool enabled);

 private:
  void ButtonPress(QPoint p);
  void ButtonRelease();
  void BeginDrag(QPoint p);
  void SelectAll();

  bool pendingDisable_ = false;
  bool notSending_ = true;
  bool reactToText_ = true;
  bool typing_ = false;
  XAString savedText_;
  int32_t stepCarry_ = 0;
  int32_t stepAmount_ = 0;
  bool leftDown_ = false;
  bool middleDown_ = false;
  bool ctrlHeld_ = false;
  QPoint buttonDown_;
  QPoint reference_;
  uint32_t referenceTime_ = 0;
  bool dragging_ = false;
  bool pointerHidden_ = false;
  int32_t lastDragY_ = 0;
  bool atDefault_ = true;
};

class LEditInt : public LEdit {
 public:
  void ShowValue() override;
};

class LEditString : public LEdit {
 public:
  void ShowValue() override;
};
