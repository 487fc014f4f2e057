// The user's commands on the converter list's rows and files: adding, deleting and switching
// rows, emptying a row, "Open Files", drops (files and folders, parameter files imported), the
// clipboard watch switch, explicit requests, and the list's dirty state with its auto-save.
//
// Questions and messages go through IPrompts, the file dialog through LFileDialog (whose run a
// test replaces); the list view is refreshed through the list's window port.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/converter_list.h"
#include "app/converter_task.h"
#include "app/parameter_sets.h"

class QWidget;

class LListCommands {
 public:
  static constexpr const char *kDeleteRowText = "Do you really want to remove the entire row?";
  static constexpr const char *kNeedWatchDirectoryText =
      "You must specify a directory to enable directory watch!";
  static constexpr const char *kNothingConvertedText = "Nothing converted yet!";
  static constexpr const char *kOpenFilesFilter =
      "All Known Formats|*.ai;*.bmp;*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.wmf;*.emf;*.avi;*.svg|"
      "Adobe Illustrator (*.ai)|*.ai;*.eps|Bitmaps (*.bmp)|*.bmp|JPEG (*.jpg, *.jpeg)|*.jpg;*.jpeg|"
      "Portable Network Graphics (*.png)|*.png|TIFF (*.tif, *.tiff)|*.tif;*.tiff|"
      "Windows Metafile (*.wmf)|*.wmf|Enhanced Metafile (*.emf)|*.emf|AVI File (*.avi)|*.avi|"
      "All Files (*.*)|*.*||";
  // Ticks (10 ms) a change waits before the list is saved.
  static constexpr uint32_t kAutoSaveTicks = 300;

  LListCommands(LConverterList &list, IPrompts &prompts) : list_(list), prompts_(prompts) {}

  void SetTask(LConverterTask *task) { task_ = task; }
  void SetParameterSets(LConverterParameterManagement *sets) { sets_ = sets; }
  void SetMainWindow(QWidget *main) { main_ = main; }
  // The list view shows the rows again (every row changed).
  void SetRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }
  // A row's switches changed (the row properties show them again).
  void SetFlagsChanged(std::function<void()> changed) { flagsChanged_ = std::move(changed); }
  // A row was appended, removed or selected (the view follows).
  void SetRowsChanged(std::function<void(int32_t select)> changed) {
    rowsChanged_ = std::move(changed);
  }

  // ---- Rows ----
  // A new default row, selected (its properties are opened by the caller); false on failure.
  bool OnAddRow();
  // Deletes the selected row after the question.
  bool OnDeleteRow();
  bool SetRowFlags(int32_t index, bool enabled, bool liveOutput, bool loadIntoMemory,
                   bool clipboardWatch, bool directoryWatch);
  // Empties the selected row; a running conversion of it stops, keeping its source.
  void ClearPendingFiles();
  // Turns the clipboard watch off for every row.
  void ClearClipboardWatch();
  // The selected row's clipboard watch on or off (only one row watches).
  void ToggleClipboardWatch();
  // Explicit requests: "Nothing converted yet!" when no enabled row is selected.
  void ReconvertWithOptions(bool memory, bool editor, bool disk);

  // ---- Files ----
  bool AddFilesToRow(int32_t index, const std::vector<XAString> &paths);
  // The multi-select file dialog into the selected row.
  bool OpenFiles();
  // Dropped names (files or folders) become one batch of the row; parameter files are imported.
  void OnDropFiles(int32_t index, const std::vector<XAString> &names);
  // A ".cvp" file is imported as a named set for the selected row: true when the path names one.
  bool ImportDroppedFile(const XAString &path);
  bool ImportParameterFile(const XAString &path);

  // ---- Dirty state ----
  void SetDirty();
  bool IsDirty() const { return dirty_; }
  // Saves once kAutoSaveTicks passed since the last change; true when it saved.
  bool AutoSave(uint32_t nowTicks);

 private:
  void Refresh() {
    if (refresh_) refresh_();
  }
  void Wake() {
    if (task_ != nullptr) task_->Signal();
  }

  LConverterList &list_;
  IPrompts &prompts_;
  LConverterTask *task_ = nullptr;
  LConverterParameterManagement *sets_ = nullptr;
  QWidget *main_ = nullptr;
  std::function<void()> refresh_;
  std::function<void(int32_t)> rowsChanged_;
  std::function<void()> flagsChanged_;
  bool dirty_ = false;
  uint32_t dirtyTick_ = 0;
};

// The files of a dropped folder and its subfolders with a known input extension, in walk order;
// links to folders are not followed.
std::vector<XAString> WalkDroppedFolder(const XAString &folder);
