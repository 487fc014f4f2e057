// The up to three conversion-parameters windows: opening the next free one, their places and open
// states in the settings ("Vedidoz converter DSP\Parameters %d\Position"), hiding and reopening
// them with the main window, and the set names and paste state given to each.
//
// The windows themselves come from a factory, so that the registry needs nothing of the parameter
// editor but ICvtParsWindow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/defines/xastring.h"
#include "values/controls/placement.h"

class QWidget;

// What the registry needs of one conversion-parameters window.
class ICvtParsWindow {
 public:
  virtual ~ICvtParsWindow() = default;
  // Makes the window (hidden) with the parent; false when it cannot be made.
  [[nodiscard]] virtual bool Create(QWidget *parent) = 0;
  // The window exists on screen (made and not destroyed).
  virtual bool Exists() const = 0;
  virtual bool IsVisible() const = 0;
  [[nodiscard]] virtual bool ShowAndActivate() = 0;
  virtual void Hide() = 0;
  // The window's rectangle (outer edges); false when it has none to give.
  virtual bool GetPlacementRect(LRect &rect) const = 0;
  // Moves and sizes it without changing the stacking order.
  virtual void Place(const LRect &rect) = 0;
  virtual void SetParameterSetNames(const std::vector<XAString> &names) = 0;
  virtual void EnablePaste(bool on) = 0;
};

class LConverterParameterRegistry {
 public:
  static constexpr int kWindows = 3;
  static constexpr const char *kKeyFormat = "Vedidoz converter DSP\\Parameters %d\\Position";
  static constexpr const char *kTooManyText = "No more than %d parameters dialogs may be opened!";
  // A new, not yet created window of the index (0 to 2), already given its callback and index.
  using Factory = std::function<std::unique_ptr<ICvtParsWindow>(int32_t index)>;
  using NameSource = std::function<std::vector<XAString>()>;

  LConverterParameterRegistry(Factory factory, QWidget *parent, NameSource names = {});
  virtual ~LConverterParameterRegistry();

  void Init(bool startHidden);
  void Open();
  void Reopen();
  void HideAll();
  void OnWindowClosed(int32_t index);
  void LoadPositions();
  void SavePositions();
  void SetParameterSetNames(const std::vector<XAString> &names);
  void EnablePaste(bool on);

  ICvtParsWindow *Window(int i) { return windows_[i].get(); }
  bool IsOpen(int i) const { return open_[i]; }
  bool HasRect(int i) const { return hasRect_[i]; }
  const LRect &Rect(int i) const { return rects_[i]; }

 private:
  bool Make(int i);
  void GiveNames(int i);

  Factory factory_;
  QWidget *parent_;
  NameSource names_;
  std::unique_ptr<ICvtParsWindow> windows_[kWindows];
  LRect rects_[kWindows];
  bool hasRect_[kWindows] = {};
  bool open_[kWindows] = {};
};
