// The modal dialog in which the user names a parameter set before it is saved. OK accepts a name
// only when it is not empty and holds none of \ / : * ? " < > | (the name is a file name); blanks
// pass. Cancel closes without a check.
#pragma once

#include <cstdint>
#include <memory>

#include "system/defines/xastring.h"
#include "values/controls/lframedialog.h"

class QObject;
class QWidget;

class LParameterNameDialog : public LFrameDialog {
 public:
  static constexpr int32_t kTemplate = 1042;
  static constexpr int32_t kNameEdit = 1036;
  static constexpr int32_t kIdOk = 1;
  static constexpr int32_t kIdCancel = 2;

  explicit LParameterNameDialog(QWidget *parent = nullptr) : parent_(parent) {}
  ~LParameterNameDialog() override;

  // The text the edit shows when the dialog opens.
  void SetName(const XAString &name) { name_ = name; }
  // The name accepted by OK.
  const XAString &GetName() const { return name_; }

  // Runs the dialog modally: kIdOk or kIdCancel (also when it cannot be shown).
  int32_t DoModal();
  // The steps of DoModal, for callers that drive the dialog themselves: the window (not shown),
  // and the result once OK or Cancel ended it (0 while it runs).
  bool Create();
  int32_t GetResult() const { return result_; }

  bool OnInitDialog() override;
  void OnCommand(int32_t id) override;
  void OnCancel() override { End(kIdCancel); }
  // Checks the typed name; a refused name shows why and keeps the dialog open.
  void OnOK();

 protected:
  void OnWindowGone() override;

 private:
  void End(int32_t result);

  QWidget *parent_;
  XAString name_;
  int32_t result_ = 0;
  std::unique_ptr<QObject> keys_;
};
