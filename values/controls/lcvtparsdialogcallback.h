// The interface through which a page container and the windows that host one report to their
// owner (the converter list implements it). Every operation does nothing unless overridden.
// Window-free.
#pragma once

#include <cstdint>

class LDialogManager;

class LCvtParsDialogCallbackInterface {
 public:
  virtual ~LCvtParsDialogCallbackInterface() = default;
  // A bound control of a page, or a caption, took the focus; true for edit fields.
  virtual void OnControlFocus(bool /*textEntry*/) {}
  virtual void OnControlFocusLost(bool /*textEntry*/) {}
  virtual void OnOpened(LDialogManager * /*container*/) {}
  virtual void OnClosed(LDialogManager * /*container*/) {}
  // The toolbar requests of a parameter window.
  virtual void OnResetParameters() {}
  virtual void OnSaveParameters() {}
  virtual void OnDeleteParameters() {}
  virtual void OnCopyParameters() {}
  virtual void OnPasteParameters() {}
  virtual void OnImportParameters() {}
  virtual void OnExportParameters() {}
  // The user closed the window with this index (it is hidden, not destroyed).
  virtual void OnWindowClosed(int32_t /*index*/) {}
  // The window with this index became the active window (the user is about to edit in it).
  virtual void OnWindowActivated(int32_t /*index*/) {}
  // Requests no window sends today, kept for a container's extra relays.
  virtual void OnResetVariant(int32_t /*kind*/) {}
  virtual void OnOpenParameterFile() {}
  virtual void OnSaveParameterFile() {}
};
