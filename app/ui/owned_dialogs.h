// The program's dialogs behind the converter list's ports: IOwnedDialogs over the row properties
// dialog, the about box and the error box, and IListDialogs over the file dialogs and the
// parameter name dialog.
#pragma once

#include <memory>
#include <vector>

#include "app/converter_list.h"
#include "app/ui/owned_windows.h"

class LAboutDialog;
class LErrorBoxOwner;
class LQZDspDll;
class LRowPropertiesDialog;
class IDspDeviceList;

class LOwnedDialogs final : public IOwnedDialogs {
 public:
  // link may be null (the device list then holds "<automatic>" only).
  explicit LOwnedDialogs(LQZDspDll *link);
  ~LOwnedDialogs() override;
  LOwnedDialogs(const LOwnedDialogs &) = delete;
  LOwnedDialogs &operator=(const LOwnedDialogs &) = delete;

  bool CreateRowProperties(IRowPropertiesHost &host, QWidget *parent) override;
  bool HasRowProperties() const override;
  bool IsRowPropertiesVisible() const override;
  void ShowRowProperties() override;
  void HideRowProperties() override;
  void LoadRowProperties(const LConverterListElement &row) override;
  void StoreRowProperties(LConverterListElement &row) override;
  void SetRowPropertiesNames(const std::vector<XAString> &names) override;
  bool GetRowPropertiesRect(LRect &rect) override;
  void MoveRowProperties(int32_t left, int32_t top, int32_t height) override;

  void ShowAbout(QWidget *parent) override;

  void ShowFileError(LConverterList &list, const XAString &text, QWidget *parent) override;
  void ShowError(LConverterList &list, const XAString &text, QWidget *parent) override;
  void CloseErrorBox() override;
  bool IsErrorBoxOpen() const override;

  LRowPropertiesDialog *RowProperties() const { return rowProps_.get(); }
  LAboutDialog *About() const { return about_.get(); }

 private:
  class HostBridge;
  LErrorBoxOwner &Errors(LConverterList &list);

  std::unique_ptr<IDspDeviceList> devices_;
  std::unique_ptr<HostBridge> bridge_;
  std::unique_ptr<LRowPropertiesDialog> rowProps_;
  std::unique_ptr<LAboutDialog> about_;
  LConverterList *errorList_ = nullptr;
  std::unique_ptr<LErrorBoxOwner> errors_;
};

// The list's file and name dialogs, owned by the main window.
class LListFileDialogs final : public IListDialogs {
 public:
  // "Open Files" offers every format the engine reads (OpenFilesFilter, engine/reader_formats.h).

  explicit LListFileDialogs(QWidget *parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget *parent) { parent_ = parent; }

  bool OpenParameterFile(XAString &path) override;
  bool SaveParameterFile(const XAString &proposed, XAString &path) override;
  bool OpenInputFiles(const XAString &folder, std::vector<XAString> &paths) override;
  bool AskParameterSetName(XAString &name) override;

 private:
  QWidget *parent_;
};
