// The conversion-parameters windows of the program: Ctrl+P and Ctrl+Alt+P open one showing the
// selected row's parameters, a control change lands in the selected row, and closing a window
// reaches the registry through the list.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QWidget>

#include "app/previews/cvtpars_window.h"
#include "app/previews/window_seams.h"
#include "app/ui/owned_dialogs.h"
#include "params/lcvtpars.h"
#include "params_editor/lcvtparsdialog.h"
#include "platform/ui/ui_thread.h"
#include "tests/app_ui/app_ui_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/core/lvaluemsg.h"

namespace vztest {
namespace {
namespace file_parameter_windows_test {

using Dlg = LVedidozMainDialog;
constexpr int32_t kControlFlags = LValueMsg::kFlagsProgram | LValueMsg::kFlagControl;

class ParameterWindowsTest : public ::testing::Test {
 protected:
  ParameterWindowsTest() {
    ClearBoxes();
    plat::ui::ResetUiShutdown();
    LConverterListElement::SetDocumentsFolder(dir.File("Documents").c_str());
    list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    seams.SetParameterWindowFactory(MakeCvtParsWindowFactory(&list));
    list.SetParameterWindowClosedHandler([this](int32_t index) {
      if (seams.Parameters() != nullptr) seams.Parameters()->OnWindowClosed(index);
    });
    main = std::make_unique<LVedidozMainDialog>(core, dialogs, seams);
    main->SetHandoverPort(0);
    main->CoreOptions().shutdownLinkAtEnd = false;
    main->ParameterSets().SetProgramFolder(dir.Path().c_str());
    main->ParameterSets().SetDataFolder(dir.Path().c_str());
  }
  ~ParameterWindowsTest() override {
    main.reset();
    list.SetParameterWindowClosedHandler({});
    LConverterListElement::SetDocumentsFolder(nullptr);
  }
  LCvtParsDialog *Window(int i) {
    auto *w = static_cast<LCvtParsWindowAdapter *>(seams.Parameters()->Window(i));
    return w != nullptr ? w->Dialog() : nullptr;
  }

  TempDir dir;
  ScopedSettings settings{dir};
  LBoxPrompts prompts;
  RecordingEngine engine;
  LConverterCore core{prompts, &engine};
  LConverterList &list = core.List();
  LOwnedDialogs dialogs{nullptr};
  LPreviewWindowSeams seams;
  std::unique_ptr<LVedidozMainDialog> main;
};

TEST_F(ParameterWindowsTest, KeysOpenWindowsAndAControlChangeReachesTheSelectedRow) {
  ASSERT_TRUE(main->Create());
  EXPECT_EQ(Dlg::TranslateKey(Qt::Key_P, Qt::ControlModifier, false), Dlg::kCmdParameters);
  EXPECT_EQ(Dlg::TranslateKey(Qt::Key_P, Qt::ControlModifier | Qt::AltModifier, false),
            Dlg::kCmdParameters);
  main->OnCommand(Dlg::kCmdAddRow);
  ASSERT_EQ(list.GetRowCount(), 2);
  list.GetRow(1)->parameters.o_stop_after_bs = 4;
  main->ListCtrl().SelectIndex(0);
  main->ListCtrl().SelectIndex(1);
  ASSERT_EQ(list.GetSelectedIndex(), 1);

  main->OnCommand(Dlg::kCmdParameters);
  ASSERT_NE(seams.Parameters(), nullptr);
  ASSERT_NE(Window(0), nullptr);
  EXPECT_TRUE(Window(0)->IsVisible());
  // The window shows the selected row's parameters.
  LCvtPars shown;
  shown.ReadFromValues(0xffff);
  EXPECT_EQ(shown.o_stop_after_bs, 4);

  // A change made by a control lands in the selected row only.
  LValueModifyToRef parameter("Converter.stop.after.bs");
  (void)parameter.SetInt(kControlFlags, 7);
  EXPECT_EQ(list.GetRow(1)->parameters.o_stop_after_bs, 7);
  EXPECT_NE(list.GetRow(0)->parameters.o_stop_after_bs, 7);

  // Asked again for the same row, its window comes to the front: no second window.
  main->OnCommand(Dlg::kCmdParameters);
  EXPECT_EQ(Window(1), nullptr);
  // Another row gets a second window; closing the first reaches the registry through the list.
  main->ListCtrl().SelectIndex(0);
  main->OnCommand(Dlg::kCmdParameters);
  ASSERT_NE(Window(1), nullptr);
  EXPECT_TRUE(Window(1)->IsVisible());
  EXPECT_TRUE(seams.Parameters()->IsOpen(0));
  list.OnWindowClosed(0);
  EXPECT_FALSE(seams.Parameters()->IsOpen(0));

  // "Copy Parameters" makes Paste available in every open window at once.
  for (int i : {0, 1}) {
    QAction *paste = Window(i)->GetToolbar()->Action(cvtparscmd::kPaste);
    ASSERT_NE(paste, nullptr);
    EXPECT_FALSE(paste->isEnabled());
  }
  list.OnCopyParameters();
  EXPECT_TRUE(PumpUntil([&] {
    return Window(0)->GetToolbar()->Action(cvtparscmd::kPaste)->isEnabled() &&
           Window(1)->GetToolbar()->Action(cvtparscmd::kPaste)->isEnabled();
  }));
}

}  // namespace file_parameter_windows_test

}  // namespace
}  // namespace vztest
