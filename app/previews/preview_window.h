// A stage preview window: a frame with its toolbar (mouse tools, zoom field, fit, clear,
// configuration) and its view, the stages of the current conversion it keeps, and its
// configuration dialog, which edits the display mask.
#pragma once

#include <cstdint>
#include <memory>

#include "app/previews/preview_view.h"
#include "app/previews/stage_model.h"
#include "platform/ui/window.h"
#include "platform/ui/window_frame.h"
#include "values/controls/placement.h"

class QComboBox;
class QToolBar;
class QAction;
class QMainWindow;
class QCheckBox;
class LConverterPreview;
class LConverterPreviewRegistry;

// Commands of the toolbar.
inline constexpr int32_t kCmdHandTool = 32796;
inline constexpr int32_t kCmdSelectTool = 32816;
inline constexpr int32_t kCmdZoomTool = 32797;
inline constexpr int32_t kCmdZoomOut = 32790;
inline constexpr int32_t kCmdZoomField = 32786;
inline constexpr int32_t kCmdZoomIn = 32791;
inline constexpr int32_t kCmdFit = 32788;
inline constexpr int32_t kCmdClearWindow = 32804;
inline constexpr int32_t kCmdPreviewConfig = 32810;

class LPreviewToolBar {
 public:
  static constexpr const char *kPresets[11] = {"3200%", "1600%", "800%", "400%", "200%", "150%",
                                               "125%",  "100%",  "50%",  "25%",  "12.5%"};
  // Builds the toolbar into the frame; its buttons send their command to the frame's window
  // (while it has one).
  [[nodiscard]] bool Create(QMainWindow *frame, LConverterPreview *window);
  // The width that shows every button in the program's font.
  static int NeededWidth();
  double GetZoom() const;
  void SetZoom(double factor);
  QComboBox *GetZoomCombo() const { return combo_; }
  QAction *Action(int32_t command) const;
  QToolBar *Bar() const { return bar_; }

 private:
  QToolBar *bar_ = nullptr;
  QComboBox *combo_ = nullptr;
};

class LPreviewConfigDialog : public plat::ui::WindowOwner {
 public:
  // Step boxes and information boxes: control id and mask bit.
  struct Box {
    int32_t id;
    const char *text;
    int32_t x, y, w, h;
    uint32_t bit;
  };
  static const Box kBoxes[14];

  explicit LPreviewConfigDialog(LConverterPreview *owner) : owner_(owner) {}
  [[nodiscard]] bool ShowAt(int32_t x, int32_t y);
  void SetStepMask(uint32_t mask);
  void Apply();
  void HideIfVisible();
  // Escape, the Close button or the close box.
  void Close();
  bool IsVisible() const;
  // The button of that id (1070 None, 1062 All, 1063 Input, 1071 Intermediate, 1064 Final).
  void PressButton(int32_t id);
  QCheckBox *CheckBox(int32_t id) const;

 private:
  bool CreateWindow();
  LConverterPreview *owner_;
  QCheckBox *boxes_[14] = {};
};

class LConverterPreview : public plat::ui::WindowOwner {
 public:
  LConverterPreview(LConverterPreviewRegistry *registry, int32_t index);
  ~LConverterPreview() override;

  void SetMask(uint32_t mask);
  uint32_t GetMask() const;
  void SetStates(uint32_t mask);
  void ClearStages();
  // Any thread.
  void OnStageImage(int stage, const LHMemPtr &image, const XAString &description);
  void OnPicture(int stage, std::shared_ptr<const LPic> picture, double extentX, double extentY,
                 const XAString &description, const LStageFigures &figures, bool paletteColours);

  // Makes the frame (hidden) when there is none, so that it can be placed before it shows.
  [[nodiscard]] bool CreateFrame(QWidget *owner);
  [[nodiscard]] bool Show(QWidget *owner);
  void Hide();
  // Brings the shown frame above the program's other windows.
  void Raise();
  bool IsVisible() const;
  bool GetPlacementRect(LRect &rect) const;
  // Moves and sizes the frame to the rectangle (outer edges).
  void Place(const LRect &rect);
  void UpdateZoomText();
  void UpdateToolButtons();
  void OnCommand(int32_t command);
  // The zoom field was left or chose a preset: its value goes to the view, or it is restored.
  void OnZoomField();
  // The user closed the frame.
  void OnClose();
  // Files dropped on the view go to the registry's drop handler (the list's selected row).
  void OnDroppedFiles(const std::vector<XAString> &names);
  void RecordNormalRect();
  // The title from the displayed description (the posted title message).
  void UpdateTitle();
  QString Title() const;

  LConverterPreviewSub &View() { return view_; }
  LPreviewToolBar &ToolBar() { return toolbar_; }
  LPreviewConfigDialog *ConfigDialog() { return config_.get(); }
  int32_t Index() const { return index_; }

 private:
  struct TitleToken {
    LConverterPreview *window;
  };
  void PostTitle();
  void Hand(const LViewHandOver &handOver) { view_.Apply(handOver); }

  LConverterPreviewRegistry *registry_;
  int32_t index_;
  LPreviewToolBar toolbar_;
  LStageStore store_;  // under the BigLock
  LConverterPreviewSub view_;
  std::unique_ptr<LPreviewConfigDialog> config_;
  std::shared_ptr<TitleToken> titleToken_;
  XAString titleDescription_;
  bool titleSet_ = false;
  plat::ui::NormalRect normalRect_;
};
