// The converter list's side of the row properties dialog: creating it on first use and showing it
// at its saved place, loading the selected row into it, storing every accepted change into the
// selected row at once, and keeping its place and open state in the settings key
// "Vedidoz converter DSP\Properties\Position" ("Left", "Top", "Width", "Height", "Open").
//
// The main window owns one LRowPropertiesOwner and calls it from its commands: Open (Ctrl+R, a
// new row), OnSelectionChanged, SetParameterNames, Hide/ShowIfOpen (tray), RestoreAtStartUp and
// SavePosition (exit). What the dialog needs of the rest of the program comes through
// IRowPropertiesOwnerHost.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/converter_list.h"
#include "app/ui/rowprops.h"
#include "values/controls/placement.h"

class LQZDspDll;
class QWidget;

class IRowPropertiesOwnerHost {
 public:
  virtual ~IRowPropertiesOwnerHost() = default;
  // A row took the dialog's settings: refresh its line, mark the list changed and point the row's
  // directory watch at its watch folder (none while the watch is off).
  virtual void OnRowPropertiesApplied(const LConverterList::RowHandle &row) = 0;
  // The names of the parameter sets, "<default>" first.
  virtual std::vector<XAString> GetParameterNames() = 0;
  virtual void OpenParametersWindow() = 0;
  virtual void SaveParameters() = 0;
};

class LRowPropertiesOwner final : public IRowPropertiesOwner {
 public:
  static constexpr const char *kPositionKey = "Vedidoz converter DSP\\Properties\\Position";

  // devices may be null (the device list then holds "<automatic>" only).
  LRowPropertiesOwner(LConverterList &list, IRowPropertiesOwnerHost &host, IDspDeviceList *devices);
  ~LRowPropertiesOwner() override;
  LRowPropertiesOwner(const LRowPropertiesOwner &) = delete;
  LRowPropertiesOwner &operator=(const LRowPropertiesOwner &) = delete;

  // Creates the dialog on first use (parent: the main window); shows a hidden one at its saved
  // place with the set names and the selected row; brings it to the top and marks it open.
  void Open(QWidget *parent);
  // Hides it (tray, minimised program); the open mark stays.
  void Hide();
  // Opens it again when it was open (back from the tray).
  void ShowIfOpen(QWidget *parent);
  // The selection changed: the selected row is loaded into an existing dialog.
  void OnSelectionChanged();
  void SetParameterNames(const std::vector<XAString> &names);
  // Start-up: reads the saved place; when it says open and the program does not start hidden,
  // opens the dialog there.
  void RestoreAtStartUp(bool startHidden, QWidget *parent);
  // Exit: writes the place (when known) and the open mark.
  void SavePosition();

  LRowPropertiesDialog *GetDialog() const { return dialog_.get(); }
  bool IsOpenMarked() const { return open_; }
  bool GetSavedRect(LRect &out) const {
    out = rect_;
    return rectValid_;
  }

  // IRowPropertiesOwner
  void ApplyRowProperties(bool reconvert) override;
  void OpenParametersWindow() override;
  void OnSaveParameters() override;
  void RememberRowPropertiesRect() override;
  void OnRowPropertiesClosed() override { open_ = false; }

 private:
  void PlaceAtSavedRect();

  LConverterList &list_;
  IRowPropertiesOwnerHost &host_;
  IDspDeviceList *devices_;
  std::unique_ptr<LRowPropertiesDialog> dialog_;
  bool open_ = false;
  LRect rect_;
  bool rectValid_ = false;
};

// The device list over the program's controller link.
std::unique_ptr<IDspDeviceList> MakeControllerDeviceList(LQZDspDll &link);
