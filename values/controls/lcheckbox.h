// Two owner-drawn value-bound buttons painted from the control colours. LCheckbox shows an
// integer as a check box with three looks (0 clear, other values ticked, 2 the third state) and
// cycles the value on each click. LButton is a push button: a toggle button (template style bit
// 0x2) shows the value pressed or released and sets 1 or 0; a plain one cycles the value.
#pragma once

#include <cstdint>

#include <QtCore/QRect>

#include "values/controls/lboundcontrol.h"

class QPainter;

class LCheckbox : public LBoundControl {
 public:
  LCheckbox() noexcept = default;
  ~LCheckbox() override;

  bool BindValue(const char *name, LMsgRegistryNode *node = nullptr);
  void ShowValue();
  bool ResetToDefault() { return SendResetToDefault(); }
  // item state: pressed, disabled, focus.
  void DrawItem(QPainter &p, const QRect &item, bool pressed, bool disabled, bool focus);
  int32_t GetShownState() const noexcept { return shown_; }
  bool IsAtDefault() const noexcept { return atDefault_; }

  void OnChanged(LValueNotifyMsg &m) override;
  void OnClicked();
  void OnFocusIn() { FocusGained(false, true); }
  void OnFocusOut() { FocusLost(false); }

 protected:
  QWidget *MakeWidget(QWidget *parent, uint32_t style) override;

 private:
  int32_t shown_ = 0;
  bool atDefault_ = true;
  QRect focusRect_;
};

class LButton : public LBoundControl {
 public:
  LButton() noexcept = default;
  ~LButton() override;

  bool BindValue(const char *name, LMsgRegistryNode *node = nullptr);
  void ShowValue();
  void DrawItem(QPainter &p, const QRect &item, bool pressed, bool disabled, bool focus);
  bool IsToggle() const noexcept { return toggle_; }
  bool IsPressed() const noexcept { return pressed_; }

  void OnChanged(LValueNotifyMsg &m) override;
  void OnClicked();
  void OnFocusIn() { FocusGained(false, false); }

 protected:
  QWidget *MakeWidget(QWidget *parent, uint32_t style) override;

 private:
  bool toggle_ = false;
  bool pressed_ = false;
};
