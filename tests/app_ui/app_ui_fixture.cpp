/*
 * Stands in for the person in front of the program: its message boxes are logged and answered from
 * a queue, and main windows are built over private folders. The hook, the log and the queue are
 * one set for the whole process, and one mutex guards log and queue together. A test queues its
 * answers before the action that raises the box and reads the texts afterwards. The fixture's
 * constructor empties both, so nothing carries over from the test before.
 */
#include "tests/app_ui/app_ui_fixture.h"

#include <gtest/gtest.h>

#include "platform/ui/ui_thread.h"
#include "platform/ui_hooks.h"
#include "values/controls/ltrayicon.h"

namespace vztest {
namespace {

std::mutex g_boxLock;
std::vector<std::string> g_boxes;
std::deque<plat::MessageBoxAnswer> g_answers;

plat::MessageBoxAnswer Answer(void *, const char *text, const char *, plat::MessageBoxIcon,
                              plat::MessageBoxButtons buttons) {
  std::lock_guard g(g_boxLock);
  g_boxes.emplace_back(text ? text : "");
  // A queued answer is given whatever buttons the box shows, so queue one that fits. With one
  // answer queued and two boxes raised, the second box gets the default.
  if (!g_answers.empty()) {
    const plat::MessageBoxAnswer a = g_answers.front();
    g_answers.pop_front();
    return a;
  }
  return buttons == plat::MessageBoxButtons::kYesNo ||
                 buttons == plat::MessageBoxButtons::kYesNoCancel
             ? plat::MessageBoxAnswer::kYes
             : plat::MessageBoxAnswer::kOk;
}

}  // namespace

void AnswerBoxes() {
  plat::SetMessageBoxHook(&Answer, nullptr);
}
// Returns a copy made under the lock, so a box raised later does not disturb the caller's list.
std::vector<std::string> BoxTexts() {
  std::lock_guard g(g_boxLock);
  return g_boxes;
}
void ClearBoxes() {
  std::lock_guard g(g_boxLock);
  g_boxes.clear();
  g_answers.clear();
}
void QueueBoxAnswer(plat::MessageBoxAnswer answer) {
  std::lock_guard g(g_boxLock);
  g_answers.push_back(answer);
}

OwnMainWindow::OwnMainWindow(IPrompts &prompts, IConversionEngine &engine,
                             const std::string &listFile, IOwnedDialogs &dialogs,
                             IOwnedWindowSeams &seams)
    : core(prompts, &engine), window(core, dialogs, seams) {
  core.List().SetListFilePath(listFile.c_str());
  window.SetHandoverPort(0);
  window.CoreOptions().shutdownLinkAtEnd = false;
}

MainWindowTest::MainWindowTest() {
  ClearBoxes();
  plat::ui::ResetUiShutdown();
  LConverterListElement::SetDocumentsFolder(dir.File("Documents").c_str());
  list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
  main = std::make_unique<LVedidozMainDialog>(core, dialogs, seams);
  main->SetHandoverPort(0);
  main->CoreOptions().shutdownLinkAtEnd = false;
  main->ParameterSets().SetProgramFolder(dir.Path().c_str());
  main->ParameterSets().SetDataFolder(dir.Path().c_str());
}

MainWindowTest::~MainWindowTest() {
  // The window goes first, while the core, dialogs and seams it was given still live and the
  // documents folder is still set.
  main.reset();
  LTrayIcon::AssumeTrayAvailable(false);
  LConverterListElement::SetDocumentsFolder(nullptr);
}

void MainWindowTest::Create(bool startMinimised) {
  main->SetStartMinimised(startMinimised);
  // ASSERT_TRUE leaves only this function when it fails; the calling test runs on.
  ASSERT_TRUE(main->Create());
}

}  // namespace vztest
