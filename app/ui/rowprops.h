// The row properties dialog: a floating window with a page container of five collapsible pages
// ("General", "Destination", "Laser Device", "Clipboard Watch", "Directory Watch") that shows and
// edits the settings of the converter list's selected row. It has no OK button: every change on a
// page is reported at once to its owner (IRowPropertiesOwner::ApplyRowProperties), which stores
// all pages into the selected row. Closing (the Close button, Escape or the close box) hides the
// window; the object and its pages stay.
//
// The pages (app/ui/rowprops_pages.h) keep their numbers and texts in named values of their own
// below "Properties."; the parameter-set combo box is bound to "VedidozConverter.ParametersName".
// The window is as wide as the container's widest page and resizes only vertically.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/window_frame.h"
#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/lframedialog.h"
#include "values/controls/placement.h"

class LConverterListElement;
class LDialogManager;
class QObject;

// What the dialog's pages ask of the converter list.
class IRowPropertiesOwner {
 public:
  virtual ~IRowPropertiesOwner() = default;
  // Stores every page into the selected row; reconvert is true for the Laser Device page's own
  // changes (the row's last input goes to the controller again).
  virtual void ApplyRowProperties(bool reconvert) = 0;
  // The "Edit..." and "Save As..." buttons of the General page.
  virtual void OpenParametersWindow() = 0;
  virtual void OnSaveParameters() = 0;
  // The window is about to hide: the owner records its rectangle (GetWindowRectOrSaved).
  virtual void RememberRowPropertiesRect() = 0;
  // The user closed the window.
  virtual void OnRowPropertiesClosed() = 0;
};

// The announced controllers, as the controller link lists them (LQZDspDll's calls). Tests give a
// fake; the program the one over the process's controller link (MakeControllerDeviceList).
class IDspDeviceList {
 public:
  virtual ~IDspDeviceList() = default;
  // Starts the controller link; false when it cannot be started.
  [[nodiscard]] virtual bool Init() = 0;
  // Copies the announced controllers (after the discovery window when asked); their number, or
  // -1 on a failure.
  [[nodiscard]] virtual int RefreshDspList(bool waitForScan) = 0;
  // The next entry of the copied list; false at its end.
  [[nodiscard]] virtual bool GetNextDsp(uint32_t &address, XAString &name) = 0;
};

class LRowPropertiesDialog : public LFrameDialog {
 public:
  static constexpr int32_t kFrameTemplate = 2149;
  static constexpr int32_t kContainerTemplate = 2006;
  static constexpr int32_t kOpenHeight = 600;
  static constexpr int32_t kMinTrackHeight = 100;

  // No window, no container, no valid rectangle. devices may be null (no controller link: the
  // device list holds "<automatic>" only).
  LRowPropertiesDialog(IRowPropertiesOwner *owner, IDspDeviceList *devices);
  ~LRowPropertiesDialog() override;

  // Creates the window with its pages ("Row Properties", 600 pixels high around its old centre).
  // False when the window exists, string 2132 is not this program's, or creation fails (then
  // nothing is left behind).
  bool Open(QWidget *parent);
  // Shows the window on top without moving it and gives the focus back to the pages.
  bool ShowAndActivate();
  // Lets the owner record the rectangle, then hides the window.
  void Hide();
  // Places the window's frame at left, top and gives it (frame included) this height; its width
  // stays the pages'. Where the window system has not framed the window yet, the size is set again
  // once it has.
  void Place(int32_t left, int32_t top, int32_t height);
  // Place, keeping the frame's corner.
  void SetWindowHeight(int32_t height);
  // The window rectangle in screen coordinates; while minimised or maximised the last normal one
  // (false when none is known). False without a window.
  bool GetWindowRectOrSaved(LRect &out) const;
  // Passed to every page, in page order.
  void SetParameterNames(const HArray<XAString> &names);
  void LoadFromRow(LConverterListElement &row);
  void StoreToRow(LConverterListElement &row);
  void DestroyFrame();

  LDialogManager *GetManager() const { return container_.Get(); }
  IRowPropertiesOwner *GetOwner() const { return owner_; }

  // Frame hooks.
  void OnResize() override;
  void OnActivate(bool active) override;
  void OnCloseRequest() override;
  // Escape closes the window as its close box and its Close button do.
  void OnCancel() override { OnCloseRequest(); }
  // Window events the frame hook does not pass (move, show, state changes, destruction).
  void OnFrameEvent(int type);

 protected:
  void OnWindowGone() override;

 private:
  bool CreatePages();
  void RecordNormalRect();

  IRowPropertiesOwner *owner_;
  IDspDeviceList *devices_;
  AMem<LDialogManager> container_;
  plat::ui::NormalRect normalRect_;
  std::unique_ptr<QObject> filter_;
  QWidget *closeButton_ = nullptr;  // owned by the window
};

class LQZDspDll;
// The device list over the program's controller link.
std::unique_ptr<IDspDeviceList> MakeControllerDeviceList(LQZDspDll &link);
