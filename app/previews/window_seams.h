// The list's seams for its later windows, filled: the six stage preview windows and the three
// conversion-parameters windows (once the parameter editor gives its window factory).
#pragma once

#include <memory>

#include "app/previews/parameter_registry.h"
#include "app/previews/preview_registry.h"
#include "app/ui/owned_windows.h"

class LPreviewWindowSeams : public IOwnedWindowSeams {
 public:
  LPreviewWindowSeams() = default;

  // The parameter windows come from this factory; without one their commands do nothing.
  void SetParameterWindowFactory(LConverterParameterRegistry::Factory factory,
                                 LConverterParameterRegistry::NameSource names = {});
  // How a window's title names its row.
  void SetParameterRowNamer(LConverterParameterRegistry::RowNamer namer) {
    rowNamer_ = std::move(namer);
  }
  // How a window's row is kept over a restart (its place in the list).
  void SetParameterRowPlaces(LConverterParameterRegistry::RowIndexer indexOf,
                             LConverterParameterRegistry::RowAt rowAt) {
    rowIndexOf_ = std::move(indexOf);
    rowAt_ = std::move(rowAt);
  }

  void SetMainWindow(QWidget *main) override;
  IStagePreviewSink *PreviewSink() override { return &previews_; }

  void InitPreviews(bool startHidden) override { previews_.Init(startHidden); }
  void SetPreviewDropHandler(
      std::function<void(const std::vector<XAString> &names)> handler) override {
    previews_.SetDropHandler(std::move(handler));
  }
  void OpenPreviewWindow() override { previews_.OpenWindow(); }
  void ShowPreviewWindows() override { previews_.ShowOpenWindows(); }
  void HidePreviewWindows() override { previews_.HideAll(); }
  void SetDefaultTwoPreviewWindows() override { previews_.SetDefaultTwoWindows(); }
  void SetDefaultThreePreviewWindows() override { previews_.SetDefaultThreeWindows(); }
  void SavePreviewPositions() override { previews_.SavePositions(); }

  void InitParameterWindows(bool startHidden) override;
  void OpenParametersWindow(const void *row) override;
  void ShowingParameterRow(const void *row) override {
    if (parameters_) parameters_->ShowingRow(row);
  }
  void EnablePaste(bool on) override;
  void HideParameterWindows() override;
  void ReopenParameterWindows() override;
  void SaveParameterPositions() override;
  // The super preview (with its parameter dialog when asked); every final picture reaches it
  // from then on. Without OpenGL the window is not made and the conversions go on.
  void OpenSuperPreview(bool withParameters, QWidget *parent) override;
  void ReopenSuperPreview(QWidget *parent) override;
  void SaveSuperPreviewPlacement() override;

  LConverterPreviewRegistry &Previews() { return previews_; }
  LConverterParameterRegistry *Parameters() { return parameters_.get(); }

 private:
  QWidget *main_ = nullptr;
  LConverterPreviewRegistry previews_;
  LConverterParameterRegistry::Factory factory_;
  LConverterParameterRegistry::NameSource names_;
  LConverterParameterRegistry::RowNamer rowNamer_;
  LConverterParameterRegistry::RowIndexer rowIndexOf_;
  LConverterParameterRegistry::RowAt rowAt_;
  std::unique_ptr<LConverterParameterRegistry> parameters_;
};

// At exit, after the worker stopped and before static destruction: no picture goes to the super
// preview any more and its window and object go.
void ReleaseProgramSuperPreview();
