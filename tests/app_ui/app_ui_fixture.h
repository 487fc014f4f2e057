// Shared pieces of the application window tests: boxes answered by the test, an engine that
// records its jobs, dialogs and seams that record their calls, and a main window over a list in
// a private folder with its own settings store.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "app/converter_list.h"
#include "app/converter_task.h"
#include "app/ui/main_dialog.h"
#include "app/ui/owned_windows.h"

#include "platform/settings/settings_store.h"
#include "platform/ui_hooks.h"
#include "system/lregkey.h"
#include "tests/support/temp_dir.h"

namespace vztest {

// Every box of the program is recorded and answered with the next queued answer (OK, or Yes,
// when none is queued).
void AnswerBoxes();
std::vector<std::string> BoxTexts();
void ClearBoxes();
void QueueBoxAnswer(plat::MessageBoxAnswer answer);

class RecordingEngine : public IConversionEngine {
 public:
  CError Convert(LConverterJob &job, const std::atomic<bool> &) override {
    std::lock_guard g(lock_);
    names_.emplace_back(job.sourceName.Text());
    data_.emplace_back(job.jobData.Text(), static_cast<size_t>(job.jobData.Length()));
    return CError();
  }
  std::vector<std::string> Names() {
    std::lock_guard g(lock_);
    return names_;
  }
  std::vector<std::string> Data() {
    std::lock_guard g(lock_);
    return data_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> names_;
  std::vector<std::string> data_;
};

// Dialogs whose windows are flags: what the list asked of them is logged.
class RecordingDialogs : public IOwnedDialogs {
 public:
  bool CreateRowProperties(IRowPropertiesHost &host, QWidget *) override {
    host_ = &host;
    created = true;
    log.push_back("create");
    return true;
  }
  bool HasRowProperties() const override { return created; }
  bool IsRowPropertiesVisible() const override { return visible; }
  void ShowRowProperties() override {
    visible = true;
    log.push_back("show");
  }
  void HideRowProperties() override {
    visible = false;
    log.push_back("hide");
  }
  void LoadRowProperties(const LConverterListElement &row) override {
    log.push_back("load " + std::to_string(row.priority));
  }
  void StoreRowProperties(LConverterListElement &row) override { row.priority = storePriority; }
  void SetRowPropertiesNames(const std::vector<XAString> &names) override {
    log.push_back("names " + std::to_string(names.size()));
  }
  bool GetRowPropertiesRect(LRect &r) override {
    if (!created) return false;
    r = rect;
    return true;
  }
  void MoveRowProperties(int32_t left, int32_t top, int32_t height) override {
    log.push_back("move " + std::to_string(left) + "," + std::to_string(top) + "," +
                  std::to_string(height));
  }
  void ShowAbout(QWidget *) override { ++aboutCount; }
  void ShowFileError(LConverterList &, const XAString &text, QWidget *) override {
    errors.emplace_back(text.Text());
    errorOpen = true;
  }
  void ShowError(LConverterList &, const XAString &text, QWidget *) override {
    errors.emplace_back(text.Text());
    errorOpen = true;
  }
  void CloseErrorBox() override { errorOpen = false; }
  bool IsErrorBoxOpen() const override { return errorOpen; }

  IRowPropertiesHost *host_ = nullptr;
  bool created = false;
  bool visible = false;
  bool errorOpen = false;
  int32_t storePriority = 0;
  int aboutCount = 0;
  LRect rect{100, 120, 400, 720};
  std::vector<std::string> log;
  std::vector<std::string> errors;
};

class RecordingSeams : public IOwnedWindowSeams {
 public:
  void OpenParametersWindow(const void *) override { ++parameterOpens; }
  void EnablePaste(bool) override { ++pasteRefreshes; }
  void OpenPreviewWindow() override { ++previewOpens; }
  void OpenSuperPreview(bool withParameters, QWidget *) override {
    superPreviews.push_back(withParameters);
  }
  void HidePreviewWindows() override { ++previewHides; }
  void ShowPreviewWindows() override { ++previewShows; }
  int parameterOpens = 0;
  int pasteRefreshes = 0;
  int previewOpens = 0;
  int previewHides = 0;
  int previewShows = 0;
  std::vector<bool> superPreviews;
};

// A settings store of the test's own, in force while the object lives.
class ScopedSettings {
 public:
  explicit ScopedSettings(const TempDir &dir)
      : store_(plat::SettingsFolders{dir.File("cfg"), dir.File("machine")}) {
    LRegKey::SetStore(&store_);
  }
  ~ScopedSettings() { LRegKey::SetStore(nullptr); }
  plat::SettingsStore &Store() { return store_; }

 private:
  plat::SettingsStore store_;
};

// A main window over a core of its own with the given engine and list file, set up as the
// fixture's (no hand-over port of the settings, the controller link left alone at the end).
struct OwnMainWindow {
  OwnMainWindow(IPrompts &prompts, IConversionEngine &engine, const std::string &listFile,
                IOwnedDialogs &dialogs, IOwnedWindowSeams &seams);
  LConverterCore core;
  LVedidozMainDialog window;
};

// A main window over a core with a recording engine and a list in a private folder; files go to
// that folder's "Documents".
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest();
  ~MainWindowTest() override;
  // Creates the window (after the test set up what it reads).
  void Create(bool startMinimised = false);
  LConverterList::RowHandle Row(int32_t i) { return list.GetRow(i); }

  TempDir dir;
  ScopedSettings settings{dir};
  LBoxPrompts prompts;
  RecordingEngine engine;
  LConverterCore core{prompts, &engine};
  LConverterList &list = core.List();
  RecordingDialogs dialogs;
  RecordingSeams seams;
  std::unique_ptr<LVedidozMainDialog> main;
};

}  // namespace vztest
