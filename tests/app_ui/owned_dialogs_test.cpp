// The program's dialogs behind the main window: Ctrl+R and the about command open the real row
// properties dialog and about box, and the list's name port asks with the name dialog.
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include "app/ui/aboutbox.h"
#include "app/ui/owned_dialogs.h"
#include "app/ui/rowprops.h"
#include "platform/ui/ui_thread.h"
#include "tests/app_ui/app_ui_fixture.h"

namespace vztest {
namespace {

using Dlg = LVedidozMainDialog;

class OwnedDialogsTest : public ::testing::Test {
 protected:
  OwnedDialogsTest() {
    ClearBoxes();
    plat::ui::ResetUiShutdown();
    LConverterListElement::SetDocumentsFolder(dir.File("Documents").c_str());
    list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    main = std::make_unique<LVedidozMainDialog>(list, engine, dialogs, seams);
    main->SetHandoverPort(0);
    main->ParameterSets().SetProgramFolder(dir.Path().c_str());
  }
  ~OwnedDialogsTest() override {
    main.reset();
    LConverterListElement::SetDocumentsFolder(nullptr);
  }

  TempDir dir;
  ScopedSettings settings{dir};
  LConverterList list;
  RecordingEngine engine;
  LOwnedDialogs dialogs{nullptr};
  RecordingSeams seams;
  std::unique_ptr<LVedidozMainDialog> main;
};

TEST_F(OwnedDialogsTest, RowPropertiesKeyAndAboutCommandOpenTheRealDialogs) {
  ASSERT_TRUE(main->Create());
  EXPECT_EQ(Dlg::TranslateKey(Qt::Key_R, Qt::ControlModifier, true), Dlg::kCmdRowProperties);
  main->OnCommand(Dlg::kCmdRowProperties);
  ASSERT_NE(dialogs.RowProperties(), nullptr);
  ASSERT_NE(dialogs.RowProperties()->Widget(), nullptr);
  EXPECT_TRUE(dialogs.RowProperties()->Widget()->isVisible());
  EXPECT_TRUE(main->Owned().IsRowPropertiesOpen());
  // Closing hides it; the list remembers where it was.
  dialogs.RowProperties()->Hide();
  EXPECT_FALSE(dialogs.IsRowPropertiesVisible());
  LRect rect;
  EXPECT_TRUE(main->Owned().GetSavedRect(rect));

  main->OnCommand(Dlg::kCmdAbout);
  ASSERT_NE(dialogs.About(), nullptr);
  ASSERT_NE(dialogs.About()->Widget(), nullptr);
  EXPECT_TRUE(dialogs.About()->Widget()->isVisible());
}

TEST_F(OwnedDialogsTest, ErrorBoxIsOneAtATime) {
  ASSERT_TRUE(main->Create());
  dialogs.ShowFileError(list, XAString("first"), nullptr);
  EXPECT_TRUE(dialogs.IsErrorBoxOpen());
  dialogs.ShowError(list, XAString("second"), nullptr);
  EXPECT_TRUE(dialogs.IsErrorBoxOpen());
  dialogs.CloseErrorBox();
  EXPECT_FALSE(dialogs.IsErrorBoxOpen());
}

}  // namespace
}  // namespace vztest
