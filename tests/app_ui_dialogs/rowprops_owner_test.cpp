/*
 * Tests the object that owns the properties dialog of a converter list: it opens the dialog on the
 * selected row, passes accepted changes on to that row and keeps the window's place in the
 * settings. A clicked page button goes through the owner into the list row, and the fake host
 * records which row was reported. The fixture puts a temporary store behind LRegKey, so a test can
 * read a saved place directly, write one itself, or let a second owner pick it up.
 */
#include "app/ui/rowprops_owner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QWidget>

#include "app/ui/rowprops_pages.h"
#include "platform/settings/settings_store.h"
#include "system/lregkey.h"
#include "tests/support/temp_dir.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/placement.h"

namespace {

class FakeHost : public IRowPropertiesOwnerHost {
 public:
  void OnRowPropertiesApplied(const LConverterList::RowHandle &row) override {
    applied.push_back(row);
  }
  std::vector<XAString> GetParameterNames() override { return {"<default>", "Outline"}; }
  void OpenParametersWindow() override {}
  void SaveParameters() override {}
  std::vector<LConverterList::RowHandle> applied;
};

// A converter list of two rows (the second selected), the owner of its dialog, and a settings
// store of the test's own.
class RowPropsOwnerTest : public ::testing::Test {
 protected:
  RowPropsOwnerTest()
      : store(plat::SettingsFolders{tmp.File("user"), tmp.File("machine")}),
        owner(list, host, nullptr) {
    // LRegKey is pointed at the fixture's store through a static call, so this has to be undone
    // when the test ends.
    LRegKey::SetStore(&store);
    (void)setName.Register("VedidozConverter.ParametersName");
    list.AddRow();
    list.AddRow();
    list.Select(1);
  }
  // The body runs before the members are destroyed, so LRegKey is not left pointing at a store
  // that is gone.
  ~RowPropsOwnerTest() override { LRegKey::SetStore(nullptr); }
  // Needs an existing dialog and the page's real class as T; with a wrong pair the cast gives
  // null, which is then dereferenced.
  template <class T>
  T &Page(int index) {
    return *dynamic_cast<T *>(owner.GetDialog()->GetManager()->GetPages()[index].page.Get());
  }
  // Writes a place of 300 x 420. Without the Open value the record counts as incomplete.
  static void WritePosition(bool withOpen, int32_t left, int32_t top) {
    LRegKey key(LRowPropertiesOwner::kPositionKey, true);
    ASSERT_TRUE(key.WriteInt("Left", left) && key.WriteInt("Top", top) &&
                key.WriteInt("Width", 300) && key.WriteInt("Height", 420));
    if (withOpen) {
      ASSERT_TRUE(key.WriteBool("Open", true));
    }
  }

  // The order of these members matters: the store takes its paths from tmp, and the owner takes
  // the list and the host, so each is built before its user and destroyed after it.
  vztest::TempDir tmp;
  plat::SettingsStore store;
  LValueHandlerT<LValueString> setName;
  LConverterList list;
  FakeHost host;
  LRowPropertiesOwner owner;
};

TEST_F(RowPropsOwnerTest, AnAcceptedChangeReachesTheSelectedRowAtOnce) {
  // Row 0 starts with the clipboard watch, so the test can see it taken away when row 1 gets it.
  list.GetRow(0)->clipboardWatch = true;
  owner.Open(nullptr);
  ASSERT_NE(owner.GetDialog(), nullptr);
  EXPECT_TRUE(owner.IsOpenMarked());
  auto &general = Page<LRowPropertiesSubDialogGeneral>(0);
  EXPECT_EQ(general.ParameterBox().Widget()->property("count").toInt(), 2);
  EXPECT_TRUE(host.applied.empty()) << "opening stores nothing";

  general.Button(1031)->click();
  EXPECT_FALSE(list.GetRow(1)->enabled);
  Page<LRowPropertiesSubDialogClipWatch>(3).Button(1037)->click();
  EXPECT_TRUE(list.GetRow(1)->clipboardWatch);
  EXPECT_FALSE(list.GetRow(0)->clipboardWatch) << "one row watches the clipboard";
  // Two clicks give two reports, although the second one also changed row 0.
  ASSERT_EQ(host.applied.size(), 2u);
  EXPECT_EQ(host.applied[0], list.GetRow(1));

  // Another selection is loaded into the dialog; its changes go to that row.
  list.Select(0);
  owner.OnSelectionChanged();
  EXPECT_TRUE(general.IsChecked(1031));
  general.Button(1031)->click();
  EXPECT_FALSE(list.GetRow(0)->enabled);
  EXPECT_FALSE(list.GetRow(1)->enabled);
}

TEST_F(RowPropsOwnerTest, ClosingHidesAndReopeningShowsTheRowAsItIsNow) {
  owner.Open(nullptr);
  QWidget *w = owner.GetDialog()->Widget();
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(owner.IsOpenMarked());
  LRect saved;
  EXPECT_TRUE(owner.GetSavedRect(saved)) << "the place is remembered when it hides";
  // Changed while the dialog is hidden, so reopening must read the row again instead of showing
  // the old state.
  list.GetRow(1)->enabled = false;
  owner.Open(nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(owner.GetDialog()->Widget(), w) << "the same window";
  EXPECT_FALSE(Page<LRowPropertiesSubDialogGeneral>(0).IsChecked(1031));
}

TEST_F(RowPropsOwnerTest, PositionIsSavedAndRestored) {
  owner.Open(nullptr);
  QWidget *w = owner.GetDialog()->Widget();
  w->move(40, 50);
  owner.GetDialog()->SetWindowHeight(420);
  owner.SavePosition();
  {
    LRegKey key(LRowPropertiesOwner::kPositionKey, false);
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool open = false;
    ASSERT_TRUE(key.ReadInt("Left", left) && key.ReadInt("Top", top) &&
                key.ReadInt("Width", width) && key.ReadInt("Height", height) &&
                key.ReadBool("Open", open));
    EXPECT_EQ(left, 40);
    EXPECT_EQ(top, 50);
    EXPECT_EQ(width, w->frameGeometry().width());
    EXPECT_EQ(height, 420);
    EXPECT_TRUE(open);
  }
  // A second owner knows the place only through the store, as after a restart of the program.
  LRowPropertiesOwner next(list, host, nullptr);
  next.RestoreAtStartUp(false, nullptr);
  ASSERT_NE(next.GetDialog(), nullptr);
  QWidget *again = next.GetDialog()->Widget();
  EXPECT_TRUE(again->isVisible());
  EXPECT_EQ(again->frameGeometry().topLeft(), QPoint(40, 50));
  EXPECT_EQ(again->frameGeometry().height(), 420);
  EXPECT_EQ(again->width(), next.GetDialog()->GetManager()->GetMinimumWidth());
}

TEST_F(RowPropsOwnerTest, AnIncompleteRecordIsIgnoredAndAPlaceOffScreenComesBack) {
  WritePosition(false, 40, 50);
  owner.RestoreAtStartUp(false, nullptr);
  LRect r;
  EXPECT_FALSE(owner.GetSavedRect(r));
  EXPECT_EQ(owner.GetDialog(), nullptr);

  // The place is left of the desktop and far below it. The rectangle read back must lie inside the
  // work area on those sides and keep its height of 420.
  WritePosition(true, -5000, 100000);
  LRowPropertiesOwner hidden(list, host, nullptr);
  hidden.RestoreAtStartUp(true, nullptr);
  EXPECT_EQ(hidden.GetDialog(), nullptr) << "a program started hidden opens nothing";
  ASSERT_TRUE(hidden.GetSavedRect(r));
  LRect desk;
  ASSERT_TRUE(GetDesktopWorkArea(desk));
  EXPECT_GE(r.left, desk.left);
  EXPECT_LE(r.bottom, desk.bottom);
  EXPECT_EQ(r.bottom - r.top, 420);
  // The mark from the record stays although no window was made.
  EXPECT_TRUE(hidden.IsOpenMarked());
}

}  // namespace
