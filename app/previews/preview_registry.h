// The six stage preview windows: their layout, places, open states and masks in the settings
// ("Vedidoz converter DSP\Preview %d\Position"), opening the next one, hiding and showing them
// with the main window, and every stage of a conversion handed to all six.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/engine/stage_sink.h"
#include "app/previews/preview_window.h"
#include "values/controls/placement.h"

class QWidget;

class LConverterPreviewRegistry : public IStagePreviewSink {
 public:
  static constexpr int kWindows = 6;
  static constexpr const char *kKeyFormat = "Vedidoz converter DSP\\Preview %d\\Position";
  static constexpr const char *kTooManyText = "No more than %d preview windows may be opened!";

  LConverterPreviewRegistry();
  ~LConverterPreviewRegistry() override;

  // The owner of the windows (the main window).
  void SetMainWindow(QWidget *main) { main_ = main; }
  void Init(bool startHidden);
  void LoadPositions();
  void SavePositions();
  // Opens again every window the user closed, where and as large as it was; when none was
  // closed, the first that never stood anywhere, in free room; a box when all six are open.
  void OpenWindow();
  void SetDefaultTwoWindows() { SetLayout(2); }
  void SetDefaultThreeWindows() { SetLayout(3); }
  void ShowOpenWindows();
  void HideAll();
  void OnWindowClosed(int32_t index);
  // Where files dropped on a window's view go (none: they are ignored).
  using DropHandler = std::function<void(const std::vector<XAString> &names)>;
  void SetDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }
  void OnDroppedFiles(const std::vector<XAString> &names) {
    if (dropHandler_) dropHandler_(names);
  }

  // IStagePreviewSink (worker thread).
  void BeginConversion() override;
  void ShowStageImage(int stage, const LHMemPtr &image, const XAString &description) override;
  void ShowPicture(int stage, std::shared_ptr<const LPic> picture, double extentX, double extentY,
                   const XAString &description, const LStageFigures &figures,
                   bool paletteColours) override;

  LConverterPreview *Window(int i) { return windows_[i].get(); }
  const LRect &Rect(int i) const { return rects_[i]; }
  bool IsOpen(int i) const { return open_[i]; }
  bool IsPlaced(int i) const { return placed_[i]; }
  uint32_t Mask(int i) const { return masks_[i]; }
  // Height of a window caption, for the layouts.
  static int32_t CaptionHeight();
  // No window had a place in the settings: the default layout, placed beside the main window.
  bool HasDefaultLayout() const { return defaultLayout_; }

 private:
  void SetLayout(int perRow);
  // The first start's windows wait for the main window: their layout goes beside it only once
  // the window system has put it on the screen with its frame.
  void ShowBesideMain();
  void OnMainPlaced();
  // Windows of the layout (or never shown) without a place of their own get one in the free room
  // beside the main window; the others keep theirs.
  void PlaceUnplaced(const std::vector<int> &indices);
  bool ShowPlaced(int i);
  std::vector<int> WindowsToOpen() const;
  bool defaultLayout_ = true;
  bool waitingForMain_ = false;

  QWidget *main_ = nullptr;
  DropHandler dropHandler_;
  std::unique_ptr<LConverterPreview> windows_[kWindows];
  LRect rects_[kWindows];
  bool open_[kWindows] = {};
  bool placed_[kWindows] = {};  // rects_ holds a real place (from the settings or the screen)
  uint32_t masks_[kWindows] = {};
};
