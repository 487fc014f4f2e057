// The super preview's parameter window: its pages against their tables and the parameter set, the
// controls and the parameters following each other, and the toolbar's commands reaching the
// preview through the owner interface.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidget>

#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/params_window/lsuperpreviewparameterdlg.h"
#include "superpreview/params_window/sp_params_pages.h"
#include "tests/ui/bound_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/ledit.h"
#include "values/controls/lspin.h"
#include "values/core/lmsgregistryref.h"

namespace {
namespace file_sp_params_window_test {

using plat::ui::DluToPixelsX;
using plat::ui::DluToPixelsY;
using vztest::ChangeLog;

LValueHandler *Descriptor(const char *name) {
  return SuperPreviewDescriptors().At(SppParsIndexOfName(name));
}
LValue *ValueOf(const char *name) {
  return Descriptor(name)->GetCommittedValue();
}

// Every "changed" the parameter set reports (once per scope in which any parameter changed).
class SetChanges : public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  SetChanges() { EXPECT_TRUE(ref_.Bind(this, "SuperPreview")); }
  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanged(LValueNotifyMsg &m) override { flags.push_back(m.flags); }
  std::vector<int32_t> flags;

 private:
  LMsgRegistryFromRef ref_;
};

class FakeOwner : public LSuperPreviewParameterOwner {
 public:
  struct Call {
    std::string what;
    bool applyRecording;
    uint32_t mask;
    std::string name;
  };
  void ResetParameters(bool applyRecording, uint32_t mask) override {
    calls.push_back({"reset", applyRecording, mask, ""});
  }
  bool LoadParameters(const XAString &name) override {
    calls.push_back({"load", false, 0, name.Text()});
    return false;
  }
  bool SaveParameters(const XAString &name) override {
    calls.push_back({"save", false, 0, name.Text()});
    return true;
  }
  XAString ParameterWindowCaption() const override { return caption; }
  QWidget *ParameterWindowParent() const override { return nullptr; }

  XAString caption;
  std::vector<Call> calls;
};

class ParamsWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    window.Release();
    plat::ui::FlushDeferredDeletes();
    LSuperPreviewPars().WriteToValues(kSppMaskAll);
  }
  // The window of the fake owner, made on first use.
  LSuperPreviewParameterDlg &Window() {
    if (!window) {
      EXPECT_NE(ShowSuperPreviewParameterDlg(window, owner, nullptr), nullptr);
    }
    return *window;
  }
  std::vector<LSuperPreviewParamPage *> Pages() {
    std::vector<LSuperPreviewParamPage *> pages;
    for (const LDialogManagerEntry &e : Window().GetManager()->GetPages()) {
      pages.push_back(dynamic_cast<LSuperPreviewParamPage *>(e.page.Get()));
    }
    return pages;
  }
  LSuperPreviewParamPage *Page(int i) { return Pages().at(static_cast<size_t>(i)); }
  QLineEdit *Field(int page, int32_t id) {
    return static_cast<QLineEdit *>(Page(page)->Control(id)->Widget());
  }
  static void Click(QWidget *w) {
    vztest::MousePress(w, QPoint(3, 3));
    vztest::MouseRelease(w, QPoint(3, 3));
  }
  static void Write(const LSuperPreviewPars &p) { p.WriteToValues(kSppMaskAll); }

  FakeOwner owner;
  AMem<LSuperPreviewParameterDlg> window;
};

TEST_F(ParamsWindow, SevenPagesInOrderWithTheirTemplatesAndStates) {
  struct Case {
    const char *caption, *className;
    int32_t templateId;
    int16_t cx, cy;
    bool expanded;
  } cases[] = {
      {"Main", "LSuperPreviewParamMainDialog", 2196, 181, 226, true},
      {"Fog", "LSuperPreviewParamFogDialog", 2197, 161, 101, true},
      {"OpenGL Setup", "LSuperPreviewParamOpenGlDialog", 2193, 136, 136, true},
      {"Background 1", "LSuperPreviewParamBgBitmapDialog", 2198, 201, 81, false},
      {"Background 2", "LSuperPreviewParamBgBitmapDialog", 2198, 201, 81, false},
      {"Background 3", "LSuperPreviewParamBgBitmapDialog", 2198, 201, 81, false},
      {"Background 4", "LSuperPreviewParamBgBitmapDialog", 2198, 201, 81, false},
  };
  const HArrayView<LDialogManagerEntry> entries = Window().GetManager()->GetPages();
  ASSERT_EQ(entries.Count(), 7);
  int widest = 0;
  for (int i = 0; i < 7; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.caption);
    auto *page = dynamic_cast<LSuperPreviewParamPage *>(entries[i].page.Get());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(static_cast<QAbstractButton *>(entries[i].caption->Widget())->text().toStdString(),
              c.caption);
    EXPECT_EQ(entries[i].caption->IsExpanded(), c.expanded);
    EXPECT_EQ(page->Widget()->isVisible(), c.expanded);
    EXPECT_STREQ(page->Table().className, c.className);
    EXPECT_EQ(page->Table().templateId, c.templateId);
    EXPECT_EQ(page->Table().dialog->id, c.templateId);
    // A page whose captions the program's font makes wider is stretched as a whole.
    const double f = plat::ui::CaptionStretch(page->Widget());
    EXPECT_EQ(page->Widget()->size(),
              QSize(plat::ui::StretchX(DluToPixelsX(c.cx), f), DluToPixelsY(c.cy)));
    widest = std::max(widest, page->Widget()->width());
    if (auto *bg = dynamic_cast<LSuperPreviewParamBgBitmapDialog *>(page)) {
      EXPECT_EQ(bg->GetBitmapIndex(), i - 3);
    }
  }
  // The window is as wide as its widest page.
  EXPECT_EQ(Window().GetManager()->GetMaxPageWidth(), widest);
}

// Every control of every page against the handler of its parameter, and where its table puts it.
TEST_F(ParamsWindow, EveryControlIsBoundToItsParameterAndPlacedByItsTable) {
  int bound = 0;
  for (LSuperPreviewParamPage *page : Pages()) {
    const SpPageTable &t = page->Table();
    for (int32_t r = 0; r < t.rowCount; ++r) {
      const SpPageRow &row = t.rows[r];
      LControl *c = page->Control(row.id);
      if (!row.IsBound()) {
        EXPECT_EQ(row.id, -1);
        continue;
      }
      // The layer switch is bound by its prefix alone ("SuperPreview.bg0."): the node of o_bg0.
      std::string name = page->ParameterName(row).Text();
      if (name.back() == '_') name.pop_back();
      SCOPED_TRACE(std::string(t.caption) + " " + std::to_string(row.id) + " " + name);
      ASSERT_NE(c, nullptr);
      ASSERT_GE(SppParsIndexOfName(name.c_str()), 0);
      const double f = plat::ui::CaptionStretch(page->Widget());
      const QRect want(QPoint(plat::ui::StretchX(DluToPixelsX(row.x), f), DluToPixelsY(row.y)),
                       QPoint(plat::ui::StretchX(DluToPixelsX(row.x + row.cx), f) - 1,
                              DluToPixelsY(row.y + row.cy) - 1));
      const QRect placed = c->Widget()->geometry();
      if (row.kind == SpPageRowKind::kCheck) {
        // A caption wider than its box may run on to the right.
        EXPECT_EQ(placed.topLeft(), want.topLeft());
        EXPECT_EQ(placed.height(), want.height());
        EXPECT_GE(placed.width(), want.width());
      } else {
        EXPECT_EQ(placed, want);
      }
      switch (row.kind) {
        case SpPageRowKind::kCheck:
          ASSERT_NE(dynamic_cast<LCheckbox *>(c), nullptr);
          break;
        case SpPageRowKind::kEdit:
          ASSERT_NE(dynamic_cast<LEditString *>(c), nullptr);
          EXPECT_EQ(static_cast<QLineEdit *>(c->Widget())->isReadOnly(),
                    (row.flags & kSpRowReadOnly) != 0);
          break;
        case SpPageRowKind::kSpin:
          ASSERT_NE(dynamic_cast<LSpin *>(c), nullptr);
          break;
        case SpPageRowKind::kButton:
          ASSERT_NE(dynamic_cast<LButton *>(c), nullptr);
          EXPECT_FALSE(static_cast<LButton *>(c)->IsToggle());
          break;
        case SpPageRowKind::kSpinXY: {
          auto *xy = dynamic_cast<LSpinXY *>(c);
          ASSERT_NE(xy, nullptr);
          const std::string nameY = page->ParameterName(row, true).Text();
          EXPECT_EQ(xy->XRef().Resolve(), Descriptor(name.c_str()));
          EXPECT_EQ(xy->YRef().Resolve(), Descriptor(nameY.c_str()));
          // Only the size buttons couple x and y when a drag starts.
          QWidget *w = xy->Widget();
          vztest::MousePress(w, w->rect().center());
          EXPECT_EQ(xy->IsCoupled(), (row.flags & kSpRowProportional) != 0);
          vztest::MouseRelease(w, w->rect().center());
          ++bound;
          continue;
        }
        case SpPageRowKind::kLabel:
          break;
      }
      EXPECT_EQ(static_cast<LBoundControl *>(c)->Ref().Resolve(), Descriptor(name.c_str()));
      ++bound;
    }
  }
  // Main 34, Fog 13, OpenGL Setup 9, and 15 on each background page.
  EXPECT_EQ(bound, 34 + 13 + 9 + 4 * 15);
}

TEST_F(ParamsWindow, BackgroundThreeBindsTheThirdLayer) {
  LSuperPreviewParamPage *bg = Page(5);
  const struct {
    int32_t id;
    const char *name;
  } cases[] = {
      {2240, "o_bg2"},           {2241, "o_bg2_load"},   {2242, "o_bg2_filename"},
      {2243, "o_bg2_intensity"}, {2245, "o_bg2_size_x"}, {2247, "o_bg2_size_y"},
      {2250, "o_bg2_pos_x"},     {2252, "o_bg2_pos_y"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(static_cast<LBoundControl *>(bg->Control(c.id))->Ref().Resolve(), Descriptor(c.name))
        << c.name;
  }
}

TEST_F(ParamsWindow, TitledByTheOwnersCaption) {
  EXPECT_STREQ(Window().GetTitle().Text(), "Super Preview Parameters");
  window.Release();
  owner.caption = "Super Preview";
  EXPECT_STREQ(Window().GetTitle().Text(), "Super Preview Properties");
  // Only a new window takes the caption.
  owner.caption = "Show";
  EXPECT_EQ(ShowSuperPreviewParameterDlg(window, owner, nullptr), window.Get());
  EXPECT_STREQ(Window().GetTitle().Text(), "Super Preview Properties");
}

TEST_F(ParamsWindow, ShownAgainAsItWasLeftAndOnlyHiddenByClosing) {
  LSuperPreviewParameterDlg *first = &Window();
  EXPECT_TRUE(first->Widget()->isVisible());
  LDialogManagerEntry bg2 = first->GetManager()->GetPages()[4];
  bg2.caption->OnClicked();
  ASSERT_TRUE(bg2.caption->IsExpanded());
  // Enter in a field and the OK command do nothing; the close box hides.
  QLineEdit *width = Field(0, 2234);
  vztest::ShowAndFocus(first->Widget(), width);
  vztest::Key(width, Qt::Key_Return);
  first->OnCommand(spparamscmd::kOk);
  EXPECT_TRUE(first->Widget()->isVisible());
  first->OnCloseRequest();
  EXPECT_FALSE(first->Widget()->isVisible());
  EXPECT_EQ(ShowSuperPreviewParameterDlg(window, owner, nullptr), first);
  EXPECT_TRUE(first->Widget()->isVisible());
  EXPECT_TRUE(first->GetManager()->GetPages()[4].caption->IsExpanded());
  EXPECT_TRUE(owner.calls.empty());
}

// Closed (Escape or the close box) and shown again within a run, the window comes back where the
// user left it, not where the window system puts a window shown without a place.
TEST_F(ParamsWindow, ShownAgainWhereTheUserLeftIt) {
  LSuperPreviewParameterDlg *first = &Window();
  const QRect size = first->Widget()->frameGeometry();
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "close box");
    const QRect moved(escape ? 140 : 90, escape ? 120 : 60, size.width(), size.height());
    first->Place(moved);
    QRect left;
    ASSERT_TRUE(first->GetPlacement(left));
    if (escape) {
      first->OnCancel();
    } else {
      first->OnCloseRequest();
    }
    ASSERT_FALSE(first->Widget()->isVisible());
    first->Widget()->move(0, 0);  // the window system's own place for it
    EXPECT_EQ(ShowSuperPreviewParameterDlg(window, owner, nullptr), first);
    EXPECT_EQ(first->Widget()->frameGeometry().topLeft(), left.topLeft());
    QRect again;
    ASSERT_TRUE(first->GetPlacement(again));
    EXPECT_EQ(again, left);
  }
}

// The wheel over a page scrolls the pages, as in the conversion-parameters window.
TEST_F(ParamsWindow, TheWheelOverAPageScrollsThePages) {
  LSuperPreviewParameterDlg &w = Window();
  w.Widget()->resize(w.Widget()->width(), 200);
  // Scrolling is held only while an activation's events run.
  ASSERT_TRUE(vztest::PumpUntil([&] { return w.GetManager()->IsAutoScrollEnabled(); }));
  QWidget *page = w.GetManager()->GetPages()[0].page->Widget();
  ASSERT_TRUE(page->isVisible());
  const int before = page->mapTo(w.Widget(), QPoint(0, 0)).y();
  vztest::Wheel(page, QPoint(5, 5), -120);
  QApplication::processEvents();
  EXPECT_LT(page->mapTo(w.Widget(), QPoint(0, 0)).y(), before);
}

// Without this program's resources no window is made, and the next request tries again.
TEST_F(ParamsWindow, AFailedCreationLeavesNoWindowBehind) {
  plat::ui::SetResourceString(2132, "This is a test string.");
  EXPECT_EQ(ShowSuperPreviewParameterDlg(window, owner, nullptr), nullptr);
  EXPECT_FALSE(window);
  plat::ui::ResetResourceStrings();
  EXPECT_NE(ShowSuperPreviewParameterDlg(window, owner, nullptr), nullptr);
  EXPECT_TRUE(window->Widget()->isVisible());
}

TEST_F(ParamsWindow, ToolbarCommandsReachTheOwner) {
  QToolBar *bar = Window().GetToolbar();
  ASSERT_NE(bar, nullptr);
  const struct {
    int32_t command;
    const char *tip;
    const char *what;
    bool applyRecording;
  } cases[] = {
      {42081, "Reset all Parameters to Defaults", "reset", true},
      {42050, "Reset all Parameters to Defaults  (Ignore Lpv Parameters)", "reset", false},
      {42082, "Load Parameters from File", "load", false},
      {42083, "Save current Parameters to File", "save", false},
  };
  const QList<QAction *> actions = bar->actions();
  ASSERT_EQ(actions.size(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].tip);
    QAction *a = actions[i];
    EXPECT_EQ(a->data().toInt(), cases[i].command);
    EXPECT_EQ(a->toolTip().toStdString(), cases[i].tip);
    EXPECT_EQ(a->icon().pixmap(16, 15).size(), QSize(16, 15));
    owner.calls.clear();
    a->trigger();
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0].what, cases[i].what);
    // Resets act on the groups a parameter file holds; load and save ask for the file.
    if (owner.calls[0].what == "reset") {
      EXPECT_EQ(owner.calls[0].applyRecording, cases[i].applyRecording);
      EXPECT_EQ(owner.calls[0].mask, kSppMaskFile);
    } else {
      EXPECT_EQ(owner.calls[0].name, "");
    }
  }
}

// A window without a preview resets the program's current parameters: the file's groups go back
// to the defaults, the OpenGL set-up stays, and a set already at its defaults hears nothing.
TEST_F(ParamsWindow, ResetWithoutOwner) {
  AMem<LSuperPreviewParameterDlg> lone = CreateSuperPreviewParameterDlg(nullptr, nullptr);
  ASSERT_TRUE(lone);
  LSuperPreviewPars p;
  p.line_width = 5.0f;
  p.bg2_intensity = 0.25f;
  p.fog_3d = true;
  p.enhanced_lines = false;
  Write(p);
  for (int32_t command : {spparamscmd::kReset, spparamscmd::kResetIgnoreRecording}) {
    lone->OnCommand(command);
    EXPECT_DOUBLE_EQ(ValueOf("o_line_width")->GetDouble(1), 2.0);
    EXPECT_DOUBLE_EQ(ValueOf("o_bg2_intensity")->GetDouble(1),
                     SuperPreviewDefaults().bg2_intensity);
    EXPECT_EQ(ValueOf("o_fog_3d")->GetInt(1), 1);
    EXPECT_EQ(ValueOf("o_enhanced_lines")->GetInt(1), 0);
    // The controls show it: "Line Width:" its default, the OpenGL check boxes as they were.
    auto *page =
        dynamic_cast<LSuperPreviewParamPage *>(lone->GetManager()->GetPages()[0].page.Get());
    auto *gl = dynamic_cast<LSuperPreviewParamPage *>(lone->GetManager()->GetPages()[2].page.Get());
    XAString text;
    ASSERT_TRUE(ValueOf("o_line_width")->GetText(text, 1));
    EXPECT_EQ(static_cast<QLineEdit *>(page->Control(2234)->Widget())->text().toStdString(),
              text.Text());
    EXPECT_EQ(static_cast<LCheckbox *>(gl->Control(2033))->GetShownState(), 0);
    EXPECT_EQ(static_cast<LCheckbox *>(gl->Control(2210))->GetShownState(), 1);
    SetChanges changes;
    lone->OnCommand(command);
    EXPECT_TRUE(changes.flags.empty());
    Write(p);
  }
  lone.Release();
}

TEST_F(ParamsWindow, ControlsAndParametersFollowEachOther) {
  vztest::FakeTicks ticks;
  // Typed into "Line Width:" on Main.
  QLineEdit *width = Field(0, 2234);
  vztest::ShowAndFocus(Window().Widget(), width);
  width->selectAll();
  vztest::TypeText(width, "3.5");
  vztest::Key(width, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(ValueOf("o_line_width")->GetDouble(1), 3.5);
  // Written by the program: the fields of every page show it, the read-only name included.
  LSuperPreviewPars p;
  p.graphics_intensity = 0.5f;
  p.fog_rot = 12.5f;
  p.bg0_filename = "back.png";
  Write(p);
  XAString text;
  ASSERT_TRUE(ValueOf("o_graphics_intensity")->GetText(text, 1));
  EXPECT_EQ(Field(0, 2206)->text().toStdString(), text.Text());
  ASSERT_TRUE(ValueOf("o_fog_rot")->GetText(text, 1));
  EXPECT_EQ(Field(1, 2238)->text().toStdString(), text.Text());
  EXPECT_EQ(Field(3, 2242)->text().toStdString(), "back.png");
  ASSERT_TRUE(ValueOf("o_line_width")->GetText(text, 1));
  EXPECT_EQ(width->text().toStdString(), text.Text());
  EXPECT_DOUBLE_EQ(ValueOf("o_line_width")->GetDouble(1), 2.0);
  // "True 3D Fog" on Fog and on OpenGL Setup are one parameter.
  auto *fog3d = static_cast<LCheckbox *>(Page(1)->Control(2210));
  auto *glFog3d = static_cast<LCheckbox *>(Page(2)->Control(2210));
  Click(fog3d->Widget());
  EXPECT_EQ(ValueOf("o_fog_3d")->GetInt(1), 1);
  EXPECT_EQ(glFog3d->GetShownState(), 1);
  Click(glFog3d->Widget());
  EXPECT_EQ(fog3d->GetShownState(), 0);
  // "Graphics" cycles through its three states from its default 2.
  auto *graphics = static_cast<LCheckbox *>(Page(0)->Control(2204));
  for (int expect : {0, 1, 2}) {
    Click(graphics->Widget());
    EXPECT_EQ(ValueOf("o_graphics_force")->GetInt(1), expect);
    EXPECT_EQ(graphics->GetShownState(), expect);
  }
}

// The buttons of OpenGL Setup and the layers' "Load" only step their parameters; the change
// carries the mark of a control, which is what makes the preview act on it.
TEST_F(ParamsWindow, ButtonsStepTheirParametersAsAControl) {
  const struct {
    int page;
    int32_t id;
    const char *name;
  } cases[] = {
      {2, 2203, "o_opengl_reset"},
      {2, 2204, "o_opengl_default"},
      {2, 2202, "o_opengl_save_as_default"},
      {4, 2241, "o_bg1_load"},
  };
  std::vector<LSuperPreviewParamPage *> pages = Pages();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ChangeLog log(*Descriptor(c.name));
    Click(pages[c.page]->Control(c.id)->Widget());
    Click(pages[c.page]->Control(c.id)->Widget());
    ASSERT_EQ(log.flags.size(), 2u);
    for (int32_t f : log.flags) EXPECT_NE(f & LValueMsg::kFlagControl, 0);
    EXPECT_EQ(ValueOf(c.name)->GetInt(1), 0);
  }
}

}  // namespace file_sp_params_window_test
}  // namespace
