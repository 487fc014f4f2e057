// The windows the converter list owns or forwards to: the row properties dialog with its saved
// position, the about box, the error box, and the seams through which the stage previews, the
// conversion-parameters windows and the super preview are reached.
//
// The dialogs come through IOwnedDialogs, the later windows through IOwnedWindowSeams, whose
// defaults do nothing; LOwnedWindows carries the list's part (when to create, show, hide, move
// and save them).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/converter_list.h"
#include "system/defines/xastring.h"
#include "values/controls/placement.h"

class QWidget;
class LConverterParameterManagement;
class IStagePreviewSink;

// What the row properties dialog calls back (the list's side of it).
class IRowPropertiesHost {
 public:
  virtual ~IRowPropertiesHost() = default;
  // Stores the dialog's settings in the selected row; reconvert asks for its last input again.
  virtual void ApplyRowProperties(bool reconvert) = 0;
  // The dialog is being hidden: its rectangle is remembered.
  virtual void RememberRowPropertiesRect() = 0;
  // The user closed the dialog.
  virtual void OnRowPropertiesClosed() = 0;
  // The "Edit..." and "Save As..." buttons of the dialog's General page.
  virtual void OpenParametersWindow() = 0;
  virtual void SaveParameters() = 0;
};

// The dialogs of the list: row properties, about box and error box.
class IOwnedDialogs {
 public:
  virtual ~IOwnedDialogs() = default;

  // ---- Row properties: made on first use, then hidden and shown. ----
  // Makes the dialog's window; false when it cannot be made.
  virtual bool CreateRowProperties(IRowPropertiesHost &host, QWidget *parent) = 0;
  virtual bool HasRowProperties() const = 0;
  virtual bool IsRowPropertiesVisible() const = 0;
  virtual void ShowRowProperties() = 0;  // shown, activated and raised
  virtual void HideRowProperties() = 0;
  virtual void LoadRowProperties(const LConverterListElement &row) = 0;
  virtual void StoreRowProperties(LConverterListElement &row) = 0;
  virtual void SetRowPropertiesNames(const std::vector<XAString> &names) = 0;
  // The window's rectangle, or the one it had when it was last shown; false when none.
  virtual bool GetRowPropertiesRect(LRect &rect) = 0;
  // Moves the window (its width kept) without changing the stacking order.
  virtual void MoveRowProperties(int32_t left, int32_t top, int32_t height) = 0;

  // ---- About box: made on first use, centred; later shown on top. ----
  virtual void ShowAbout(QWidget *parent) = 0;

  // ---- Error box: one at a time; a new one replaces the old. Retry, Skip and Skip All go to
  // the list. ----
  virtual void ShowFileError(LConverterList &list, const XAString &text, QWidget *parent) = 0;
  virtual void ShowError(LConverterList &list, const XAString &text, QWidget *parent) = 0;
  virtual void CloseErrorBox() = 0;
  virtual bool IsErrorBoxOpen() const = 0;
};

// The windows of later parts of the program; until they exist nothing happens.
class IOwnedWindowSeams {
 public:
  virtual ~IOwnedWindowSeams() = default;
  // The owner of the windows (the main window), or null when it goes.
  virtual void SetMainWindow(QWidget * /*main*/) {}
  // Where the conversions hand their stages, or null.
  virtual IStagePreviewSink *PreviewSink() { return nullptr; }
  // Stage previews.
  virtual void InitPreviews(bool /*startHidden*/) {}
  virtual void OpenPreviewWindow() {}
  virtual void ShowPreviewWindows() {}
  virtual void HidePreviewWindows() {}
  virtual void SetDefaultTwoPreviewWindows() {}
  virtual void SetDefaultThreePreviewWindows() {}
  virtual void SavePreviewPositions() {}
  // Files dropped on a stage preview's view.
  virtual void SetPreviewDropHandler(
      std::function<void(const std::vector<XAString> &names)> /*handler*/) {}
  // Conversion-parameters windows.
  virtual void InitParameterWindows(bool /*startHidden*/) {}
  // The window of the row (an identity only: a row's window comes to the front, another row
  // gets a window of its own).
  virtual void OpenParametersWindow(const void * /*row*/) {}
  // The parameter windows now show this row's values (a selection in the list).
  virtual void ShowingParameterRow(const void * /*row*/) {}
  virtual void EnablePaste(bool /*on*/) {}
  virtual void HideParameterWindows() {}
  virtual void ReopenParameterWindows() {}
  virtual void SaveParameterPositions() {}
  // Super preview (with its parameter dialog or without).
  virtual void OpenSuperPreview(bool /*withParameters*/, QWidget * /*parent*/) {}
  // At the start: the super preview opens again where it stood if it was open at the last exit.
  virtual void ReopenSuperPreview(QWidget * /*parent*/) {}
  virtual void SaveSuperPreviewPlacement() {}
};

// The list's side of its windows.
class LOwnedWindows : public IRowPropertiesHost {
 public:
  static constexpr const char *kPropertiesKey = "Vedidoz converter DSP\\Properties\\Position";

  LOwnedWindows(LConverterList &list, IOwnedDialogs &dialogs, IOwnedWindowSeams &seams)
      : list_(list), dialogs_(dialogs), seams_(seams) {}
  ~LOwnedWindows() { seams_.SetPreviewDropHandler({}); }
  LOwnedWindows(const LOwnedWindows &) = delete;
  LOwnedWindows &operator=(const LOwnedWindows &) = delete;

  void SetMainWindow(QWidget *main) {
    main_ = main;
    seams_.SetMainWindow(main);
  }
  void SetParameterSets(LConverterParameterManagement *sets) { sets_ = sets; }

  // Set-up after the main window exists: the previews, the saved row properties placement (the
  // dialog opens again unless the program starts hidden), the parameter windows, the super
  // preview when it was open at the last exit.
  void Init(bool startHidden);
  void OpenRowProperties();
  void HideRowProperties();
  // Main window to the tray (or minimised where there is none) and back: the windows hidden with
  // it come back with it, however it comes back; nothing happens when none was hidden.
  void HideWindows();
  void ShowWindows();
  bool WindowsHidden() const { return windowsHidden_; }
  // At shutdown: the positions of every window.
  void SaveWindowState();
  void ShowAboutBox();
  void OpenSuperPreview(bool withParameters);
  void OpenParametersWindow() override;
  void RefreshPasteState();
  // Tells the parameter windows when parameters were copied since they last heard.
  void FollowPasteState();
  // The named sets changed: the Row Properties window (open or hidden) has the new names and the
  // selected row's set among them.
  void FollowParameterNames();
  // The selected row changed (or its settings): the dialog shows it.
  void LoadSelectedRow();
  // A selection in the list: the parameter windows show its row (the other rows' greyed).
  void ParametersShowSelectedRow();

  IOwnedDialogs &Dialogs() { return dialogs_; }
  IOwnedWindowSeams &Seams() { return seams_; }
  bool IsRowPropertiesOpen() const { return rowPropertiesOpen_; }
  bool GetSavedRect(LRect &rect) const {
    rect = rect_;
    return rectValid_;
  }

  // IRowPropertiesHost
  void ApplyRowProperties(bool reconvert) override;
  void RememberRowPropertiesRect() override;
  void OnRowPropertiesClosed() override { rowPropertiesOpen_ = false; }
  void SaveParameters() override { list_.OnSaveParameters(); }

 private:
  LConverterList &list_;
  IOwnedDialogs &dialogs_;
  IOwnedWindowSeams &seams_;
  QWidget *main_ = nullptr;
  LConverterParameterManagement *sets_ = nullptr;
  bool rowPropertiesOpen_ = false;
  bool pasteOffered_ = false;     // what the parameter windows were last told
  bool windowsHidden_ = false;    // hidden with the main window (or never shown at a hidden start)
  bool superPreviewDue_ = false;  // a hidden start: it may open again with the main window
  bool rectValid_ = false;
  LRect rect_;
};
