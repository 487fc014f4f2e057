// LCombobox: a value-bound combo box over a fixed list of items. LComboboxInt binds the selected
// index to an integer value, LComboboxString the selected or typed text to a text value. Each
// selection is sent at once; a refused change, or a cancelled drop-down list, shows the committed
// value again.
#pragma once

#include <cstdint>

#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/lboundcontrol.h"

class LCombobox : public LBoundControl {
 public:
  LCombobox() noexcept = default;
  ~LCombobox() override;

  bool BindValue(const char *name, LMsgRegistryNode *node = nullptr);
  // Replaces the items, then shows the value; false when an item cannot be added.
  bool SetItems(const HArray<XAString> &items);
  void Refresh() { ShowValue(); }
  virtual void ShowValue() = 0;
  virtual void OnSelectionChanged() = 0;
  virtual bool ResetToDefault() { return SendResetToDefault(); }

  void OnChanged(LValueNotifyMsg &m) override;

  // Widget events.
  void OnSelected(bool fromList);
  void OnDropDown();
  void OnCloseUp(bool selectionMade);
  void OnFocusIn() { FocusGained(false, true); }
  void OnFocusOut() { FocusLost(false); }

  int32_t GetCurSel() const;
  XAString GetWindowText() const;
  XAString GetItemText(int32_t index) const;
  bool IsFromList() const noexcept { return fromList_; }

 protected:
  QWidget *MakeWidget(QWidget *parent, uint32_t style) override;
  void SetCurSel(int32_t index);
  void SetEditText(const XAString &text);
  void UpdateDefaultTint();
  void SendSelection(int32_t kind, int32_t index, const XAString &text);

  bool notSending_ = true;
  bool dropDownCancelled_ = false;
  bool atDefault_ = true;
  bool fromList_ = true;
};

class LComboboxInt : public LCombobox {
 public:
  void ShowValue() override;
  void OnSelectionChanged() override;
};

class LComboboxString : public LCombobox {
 public:
  void ShowValue() override;
  void OnSelectionChanged() override;
};
