// The conversion-parameters window (LCvtParsDialog) as the parameter window registry sees it.
#pragma once

#include <cstdint>
#include <memory>

#include "app/previews/parameter_registry.h"

class LCvtParsDialog;
class LCvtParsDialogCallbackInterface;

class LCvtParsWindowAdapter final : public ICvtParsWindow {
 public:
  LCvtParsWindowAdapter(LCvtParsDialogCallbackInterface *callback, int32_t index);
  ~LCvtParsWindowAdapter() override;

  bool Create(QWidget *parent) override;
  bool Exists() const override;
  bool IsVisible() const override;
  bool ShowAndActivate() override;
  void Hide() override;
  bool GetPlacementRect(LRect &rect) const override;
  void Place(const LRect &rect) override;
  void SetParameterSetNames(const std::vector<XAString> &names) override;
  void EnablePaste(bool on) override;
  void SetRowTitle(const XAString &row) override;
  void SetEditable(bool on) override;

  LCvtParsDialog *Dialog() const { return dialog_.get(); }

 private:
  std::unique_ptr<LCvtParsDialog> dialog_;
};

// The registry's factory: windows that report to callback (the converter list).
LConverterParameterRegistry::Factory MakeCvtParsWindowFactory(
    LCvtParsDialogCallbackInterface *callback);
