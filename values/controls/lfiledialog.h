// The folder browser, the file dialog and their one-call forms. Filters come in the form
// "Name|patterns|Name|patterns||" and are shown as Qt name filters; a test replaces the modal run
// (SetRunHook) and answers in place of the user.
#pragma once

#include <cstdint>
#include <functional>

#include <QtCore/QStringList>

#include "system/defines/harray.h"
#include "system/defines/xastring.h"

class QFileDialog;
class QWidget;

// "A|p|B|q||" as name filters: "A (p)", "B (q)"; ';' between patterns becomes a blank, and a
// name that already ends with its patterns in brackets is kept as it is.
QStringList ConvertFileFilter(const char *filter);

// The shell version the folder browser reports: always 5.0, the dialog with an edit box.
uint32_t GetShellVersion(const char *library);

class LBrowseDirectory {
 public:
  LBrowseDirectory() noexcept = default;
  virtual ~LBrowseDirectory() = default;

  // True when the user chose a folder; cancel leaves the path at the initial folder.
  bool Browse(const char *title, const char *initialFolder, QWidget *owner);
  const XAString &GetPath() const noexcept { return path_; }

 private:
  XAString initial_;
  XAString path_;
};

class LFileDialog {
 public:
  // Flag bits of the file dialog that this program uses.
  static constexpr uint32_t kOverwritePrompt = 0x2;
  static constexpr uint32_t kAllowMultiSelect = 0x200;
  static constexpr uint32_t kPathMustExist = 0x800;
  static constexpr uint32_t kFileMustExist = 0x1000;
  static constexpr uint32_t kOpenFlags = 0x88180C;
  static constexpr uint32_t kSaveFlags = 0x88080E;
  static constexpr int32_t kIdOk = 1;
  static constexpr int32_t kIdCancel = 2;
  static constexpr int32_t kMaxName = 32000;

  // The new-style flag is accepted for the callers' sake: there is one style of dialog.
  LFileDialog(bool open, const char *defaultExtension, const char *fileName, uint32_t flags,
              const char *filter, QWidget *parent, bool newStyle = true);
  ~LFileDialog();
  LFileDialog(const LFileDialog &) = delete;
  LFileDialog &operator=(const LFileDialog &) = delete;

  void SetInitialDirectory(const char *dir) { initialDir_ = dir; }
  void SetTitle(const char *title) { title_ = title; }
  // kIdOk or kIdCancel.
  int32_t DoModal();
  [[nodiscard]] bool GetPathName(XAString &out) const;
  [[nodiscard]] bool GetFileNames(HArray<XAString> &out) const;

  // Tests: runs in place of the user (null: the real modal run). The hook gets the prepared
  // dialog and returns whether it was accepted (it selects files with selectFile first).
  using RunHook = std::function<bool(QFileDialog &)>;
  static void SetRunHook(RunHook hook);

 private:
  bool open_;
  XAString defaultExtension_, fileName_, filter_, initialDir_, title_;
  uint32_t flags_;
  QWidget *parent_;
  HArray<XAString> selected_;
};

// One file to open or save; path in and out (unchanged unless the user chose one).
bool RunFileDialog(XAString &path, bool save, QWidget *parent, const char *title,
                   const char *filter, const char *defaultExtension);
bool RunLpvParameterFileDialog(XAString &path, bool save, QWidget *parent, const char *title);
