// The nine parameter pages: their tables against the parameter set, and every binding of a built
// window against the handler of its parameter.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "params_editor/cvtpars_pages.h"
#include "params_editor/lcvtparsdialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/ledit.h"
#include "values/controls/lspin.h"
#include "values/core/lvaluemsg.h"

namespace {
namespace file_cvtpars_pages_test {

// Indexes the table without a check, so callers must skip unbound rows first.
bool IsBoolParam(int16_t p) {
  return kCvtParInfo[p].kind == CvtParKind::kBool;
}
bool IsIntParam(int16_t p) {
  return kCvtParInfo[p].kind == CvtParKind::kInt;
}

// Ties the page tables to their dialog templates and to the parameter table. The expected columns
// hold 62 booleans, 30 integers and 41 reals, together the 133 bindings checked at the end.
TEST(CvtParsPages, CountsTemplatesAndSizesPerPage) {
  struct Case {
    const char *caption;
    int32_t templateId;
    int16_t cx, cy;
    int bools, ints, reals;
  } cases[] = {
      {"General", 2003, 151, 191, 5, 0, 7},
      {"Import Vector", 2002, 161, 206, 20, 1, 1},
      {"Trace Bitmap", 2001, 166, 161, 9, 4, 3},
      {"Anchor Detection", 2004, 190, 134, 6, 5, 5},
      {"Optimization", 2008, 170, 349, 14, 3, 8},
      {"Overlap Closed Contours", 2005, 153, 99, 1, 4, 1},
      {"Smart Interpolation", 2181, 153, 114, 4, 2, 4},
      {"Softblank", 2281, 126, 241, 3, 4, 7},
      {"Display Parameters", 2155, 166, 191, 0, 7, 5},
  };
  std::set<int16_t> all;
  int bindings = 0;
  for (int i = 0; i < kCvtParsPageCount; ++i) {
    const Case &c = cases[i];
    const PageTable &t = kCvtParsPages[i];
    SCOPED_TRACE(c.caption);
    EXPECT_STREQ(t.caption, c.caption);
    EXPECT_EQ(t.templateId, c.templateId);
    EXPECT_EQ(t.dialog->id, c.templateId);
    EXPECT_EQ(t.dialog->cx, c.cx);
    EXPECT_EQ(t.dialog->cy, c.cy);
    int bools = 0, ints = 0, reals = 0, checks = 0, pairs = 0;
    for (int32_t r = 0; r < t.rowCount; ++r) {
      const PageRow &row = t.rows[r];
      if (!row.IsBound()) continue;
      ++bindings;
      // The insertion fails for a parameter bound a second time, on the same page or another one.
      EXPECT_TRUE(all.insert(row.param).second) << kCvtParInfo[row.param].name;
      // A check box for every boolean, an edit and a spin for every number.
      if (row.kind == PageRowKind::kCheck) {
        ++checks;
        EXPECT_TRUE(IsBoolParam(row.param)) << kCvtParInfo[row.param].name;
      } else {
        ++pairs;
        EXPECT_FALSE(IsBoolParam(row.param)) << kCvtParInfo[row.param].name;
      }
      (IsBoolParam(row.param) ? bools : IsIntParam(row.param) ? ints : reals)++;
    }
    EXPECT_EQ(bools, c.bools);
    EXPECT_EQ(ints, c.ints);
    EXPECT_EQ(reals, c.reals);
    // Template items: one per check box, label and line, two per pair.
    EXPECT_EQ(t.dialog->itemCount, t.rowCount + pairs);
  }
  EXPECT_EQ(bindings, 133);
  EXPECT_EQ(all.size(), 133u);
}

// The page at index 4 has 14 booleans and 3 + 8 numbers. A pair is two controls, an edit and a
// spin, so 14 + 2 * 11 gives 36.
TEST(CvtParsPages, OptimizationHasFourteenCheckBoxesAndElevenPairs) {
  const PageTable &t = kCvtParsPages[4];
  int checks = 0, pairs = 0;
  for (int32_t r = 0; r < t.rowCount; ++r) {
    if (t.rows[r].kind == PageRowKind::kCheck) ++checks;
    if (t.rows[r].kind == PageRowKind::kEditSpin) ++pairs;
  }
  EXPECT_EQ(checks, 14);
  EXPECT_EQ(pairs, 11);
  EXPECT_EQ(checks + 2 * pairs, 36);
}

// A window with every page built, shared by the binding tests.
class BuiltWindow : public ::testing::Test {
 protected:
  // A failed assertion here makes the test framework skip the test body, so the tests can index
  // pages up to 8 without checking. The cast is unchecked and relies on the manager holding
  // nothing but LCvtParsPage objects.
  void SetUp() override {
    ASSERT_TRUE(dialog.Create(nullptr));
    for (const LDialogManagerEntry &e : dialog.GetManager()->GetPages()) {
      pages.push_back(static_cast<LCvtParsPage *>(e.page.Get()));
    }
    ASSERT_EQ(pages.size(), 9u);
  }
  // The values are global and outlive the window, so the defaults go back for the next test. This
  // runs while the window still exists, since fixture members are destroyed later.
  void TearDown() override { LCvtPars().WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram); }
  LValueHandler *Descriptor(int16_t p) { return CvtParsDescriptors().At(p); }

  LCvtParsDialog dialog;
  // Plain pointers in the manager's page order, which the tests use as fixed indices: 0 is
  // General, 4 Optimization, 7 Softblank. They are valid only as long as dialog lives.
  std::vector<LCvtParsPage *> pages;
};

// Resolves the reference inside each control and compares it with the descriptor of the row's
// parameter. Edit and spin of a pair must reach the same handler, otherwise a step of the spin
// would change a different parameter from the one the edit shows.
TEST_F(BuiltWindow, EveryBindingReachesTheHandlerOfItsParameter) {
  int bound = 0;
  for (LCvtParsPage *page : pages) {
    const PageTable &t = page->Table();
    for (int32_t r = 0; r < t.rowCount; ++r) {
      const PageRow &row = t.rows[r];
      if (!row.IsBound()) continue;
      SCOPED_TRACE(std::string(t.caption) + " " + kCvtParInfo[row.param].name);
      LBoundControl *c = page->Control(row.id);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->Ref().Resolve(), Descriptor(row.param));
      if (row.kind == PageRowKind::kEditSpin) {
        LBoundControl *s = page->Control(row.spinId);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(dynamic_cast<LSpin *>(s), nullptr);
        EXPECT_NE(dynamic_cast<LEditString *>(c), nullptr);
        EXPECT_EQ(s->Ref().Resolve(), Descriptor(row.param));
      } else {
        EXPECT_NE(dynamic_cast<LCheckbox *>(c), nullptr);
      }
      ++bound;
    }
  }
  // Shows that the loops really visited the rows; with empty tables the checks above would pass
  // without testing anything.
  EXPECT_EQ(bound, 133);
}

// The path is the name without its "o_", with the other underscores turned into dots and
// "Converter." in front.
TEST(CvtParsPages, RegistryPathsOfParameterNames) {
  struct Case {
    const char *name, *path;
  } cases[] = {
      {"o_anchor_a0_en", "Converter.anchor.a0.en"},
      {"o_clip_xmin", "Converter.clip.xmin"},
      {"o_gaussian", "Converter.gaussian"},
      {"o_scp_freq", "Converter.scp.freq"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(CvtParsRegistryPath(XAString(c.name)).Text(), c.path);
  }
}

TEST_F(BuiltWindow, ControlsSitWhereTheirTablesPlaceThem) {
  using plat::ui::DluToPixelsX;
  using plat::ui::DluToPixelsY;
  using plat::ui::StretchX;
  for (LCvtParsPage *page : pages) {
    const PageTable &t = page->Table();
    SCOPED_TRACE(t.caption);
    // A page whose captions the program's font makes wider is stretched as a whole.
    const double f = plat::ui::CaptionStretch(page->Widget());
    // Converts both edges instead of position and width, so rounding cannot open a gap or overlap
    // between neighbours that share an edge. QRect takes its second point as inclusive, hence the
    // - 1: edges at 10 and 30 cover pixels 10 to 29. The stretch applies to x only.
    auto expect = [f](int x, int y, int cx, int cy) {
      return QRect(QPoint(StretchX(DluToPixelsX(x), f), DluToPixelsY(y)),
                   QPoint(StretchX(DluToPixelsX(x + cx), f) - 1, DluToPixelsY(y + cy) - 1));
    };
    EXPECT_EQ(page->Widget()->size(),
              QSize(StretchX(DluToPixelsX(t.dialog->cx), f), DluToPixelsY(t.dialog->cy)));
    for (int32_t r = 0; r < t.rowCount; ++r) {
      const PageRow &row = t.rows[r];
      if (!row.IsBound()) continue;
      const QRect placed = page->Control(row.id)->Widget()->geometry();
      const QRect want = expect(row.x, row.y, row.cx, row.cy);
      if (row.kind == PageRowKind::kCheck) {
        // A caption wider than its box may run on to the right.
        EXPECT_EQ(placed.topLeft(), want.topLeft()) << row.id;
        EXPECT_EQ(placed.height(), want.height()) << row.id;
        EXPECT_GE(placed.width(), want.width()) << row.id;
      } else {
        EXPECT_EQ(placed, want) << row.id;
      }
      if (row.kind == PageRowKind::kEditSpin) {
        EXPECT_EQ(row.cx, 40);
        EXPECT_EQ(page->Control(row.spinId)->Widget()->geometry(),
                  expect(row.spinX, row.spinY, 8, 12))
            << row.spinId;
      }
    }
  }
  // The "Minlen" spin of Softblank stands one unit above its edit.
  const LCvtParsPage *soft = pages[7];
  // Guards the exception to the usual alignment: the edit starts at 36 dialog units and the spin
  // at 35, so code deriving the spin's position from its edit would break this.
  EXPECT_EQ(soft->Control(2368)->Widget()->y(), DluToPixelsY(36));
  EXPECT_EQ(soft->Control(2369)->Widget()->y(), DluToPixelsY(35));
}

// Control ids are unique only within a page, so a lookup has to go through the page. Here the same
// id leads to different parameters, and the same caption stands for different ones.
TEST_F(BuiltWindow, LookAlikeIdsAndCaptionsBindDifferentParameters) {
  // 2032 on General and on Import Vector.
  EXPECT_EQ(pages[0]->Control(2032)->Ref().Resolve(),
            Descriptor(int16_t(CvtParIndex::o_time_limit_en)));
  EXPECT_EQ(pages[1]->Control(2032)->Ref().Resolve(),
            Descriptor(int16_t(CvtParIndex::o_check_grp)));
  // "Ignore Color" twice on Optimization.
  EXPECT_EQ(pages[4]->Control(2185)->Ref().Resolve(),
            Descriptor(int16_t(CvtParIndex::o_overlap_ignore_color)));
  EXPECT_EQ(pages[4]->Control(2095)->Ref().Resolve(),
            Descriptor(int16_t(CvtParIndex::o_recombine_ignore_color)));
  // A check box heading a row is not the field beside it.
  EXPECT_EQ(pages[4]->Control(2068)->Ref().Resolve(),
            Descriptor(int16_t(CvtParIndex::o_overlap_removal)));
  EXPECT_EQ(pages[4]->Control(2070)->Ref().Resolve(),
            Descriptor(int16_t(CvtParIndex::o_overlap_master)));
}

// Each member of a set, changed away from its default, written into the values as a loaded set
// would be: every control shows its parameter's new value.
TEST_F(BuiltWindow, AChangeFromElsewhereShowsInEveryControl) {
  auto editText = [](LCvtParsPage *page, int32_t id) {
    return static_cast<QLineEdit *>(page->Control(id)->Widget())->text().toStdString();
  };
  // Keyed by page and row, because a control id can occur on more than one page.
  std::map<std::pair<int, int>, std::string> before;
  for (int p = 0; p < kCvtParsPageCount; ++p) {
    const PageTable &t = pages[p]->Table();
    for (int32_t r = 0; r < t.rowCount; ++r) {
      if (t.rows[r].kind == PageRowKind::kEditSpin)
        before[std::make_pair(p, static_cast<int>(r))] = editText(pages[p], t.rows[r].id);
    }
  }
  LCvtPars changed;
  for (LCvtParsPage *page : pages) {
    const PageTable &t = page->Table();
    for (int32_t r = 0; r < t.rowCount; ++r) {
      const PageRow &row = t.rows[r];
      if (!row.IsBound()) continue;
      const CvtParInfo &info = kCvtParInfo[row.param];
      // The offset counts bytes from the start of the set. The kind chooses the type for the write
      // below, so it has to match the member's real type, or the write would hit the wrong number
      // of bytes.
      char *member = reinterpret_cast<char *>(&changed) + info.offset;
      // Takes the maximum, or the minimum where the default already is the maximum, so the value
      // stays in range and differs from the default as long as the range is wider than one value.
      const double v = info.def != info.max ? info.max : info.min;
      switch (info.kind) {
        case CvtParKind::kBool:
          *reinterpret_cast<bool *>(member) = v != 0.0;
          break;
        case CvtParKind::kInt:
          *reinterpret_cast<int32_t *>(member) = static_cast<int32_t>(v);
          break;
        case CvtParKind::kDouble:
          *reinterpret_cast<double *>(member) = v;
          break;
        case CvtParKind::kFloat:
          *reinterpret_cast<float *>(member) = static_cast<float>(v);
          break;
        // A text is an object and cannot be overwritten like a plain number, so it keeps its
        // default.
        case CvtParKind::kString:
          break;
      }
    }
  }
  // Written without the control flag, so no master overwrites its dependants and each control can
  // be checked against the value chosen for its own parameter.
  changed.WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
  for (int p = 0; p < kCvtParsPageCount; ++p) {
    LCvtParsPage *page = pages[p];
    const PageTable &t = page->Table();
    for (int32_t r = 0; r < t.rowCount; ++r) {
      const PageRow &row = t.rows[r];
      if (!row.IsBound()) continue;
      const CvtParInfo &info = kCvtParInfo[row.param];
      SCOPED_TRACE(info.name);
      LValue *value = Descriptor(row.param)->GetCommittedValue();
      if (row.kind == PageRowKind::kCheck) {
        // The value was flipped away from the default, so the box must be ticked exactly where the
        // default was 0.
        EXPECT_EQ(static_cast<LCheckbox *>(page->Control(row.id))->GetShownState() != 0,
                  info.def == 0.0);
      } else {
        XAString text;
        ASSERT_TRUE(value->GetText(text, 1));
        EXPECT_EQ(editText(page, row.id), text.Text());
        // Without this, an edit that never refreshed could go unnoticed if the new value were
        // formatted like the old one.
        EXPECT_NE(editText(page, row.id), before[std::make_pair(p, static_cast<int>(r))]);
      }
    }
  }
}

// Masters edited through their controls move their followers, and every control of a follower
// shows it; a spin's step shows in its edit at once.
TEST_F(BuiltWindow, MastersEditedInControlsMoveTheirFollowers) {
  // The edit must have the focus to receive keys, and selecting its content first makes the typed
  // text replace the old number instead of being inserted into it.
  auto type = [this](LCvtParsPage *page, int32_t id, const char *text) {
    auto *edit = static_cast<QLineEdit *>(page->Control(id)->Widget());
    vztest::ShowAndFocus(dialog.Widget(), edit);
    edit->selectAll();
    vztest::TypeText(edit, text);
    vztest::Key(edit, Qt::Key_Return);
    return edit;
  };
  auto field = [](LCvtParsPage *page, int32_t id) {
    return static_cast<QLineEdit *>(page->Control(id)->Widget())->text().toDouble();
  };
  const LCvtParsDescriptors &d = CvtParsDescriptors();
  vztest::FakeTicks ticks;
  // Optimization: "Overlap Removal" rewrites "Overlap Minlen"; not the other way round.
  LCvtParsPage *opt = pages[4];
  type(opt, 2070, "0.004");
  // Read from the shown text, which may be rounded: 0.004 * (0.02 / 0.003) is 0.02666..., so the
  // comparison with the committed value allows 1e-4.
  const double minlen = field(opt, 2071);
  EXPECT_NEAR(minlen, d.o_overlap_minlen.GetCommittedValue()->GetDouble(1), 1e-4);
  EXPECT_NE(minlen, DefaultCvtPars().o_overlap_minlen);
  // Editing the follower must leave the master's field at 0.004.
  type(opt, 2071, "0.03");
  EXPECT_DOUBLE_EQ(field(opt, 2070), 0.004);
  // Anchor Detection: "Minimum Length" sets all four per-angle lengths in the same change.
  type(pages[3], 2030, "0.02");
  for (const LValueHandlerT<LValueDoubleFmt1> *h : {&d.o_anchor_a0_minlen, &d.o_anchor_a1_minlen,
                                                    &d.o_anchor_a2_minlen, &d.o_anchor_a3_minlen}) {
    EXPECT_DOUBLE_EQ(h->GetCommittedValue()->GetDouble(1), 0.02);
  }
  // A step of "Maximum Repeat"'s spin shows in its edit and reaches both scanner repeats.
  QWidget *spin = pages[3]->Control(2031)->Widget();
  const double before = field(pages[3], 2027);
  // One pixel below the top edge lies in the spin's upper half, which steps up; the edit must then
  // show exactly one more.
  vztest::MousePress(spin, QPoint(spin->width() / 2, 1));
  vztest::MouseRelease(spin, QPoint(spin->width() / 2, 1));
  const double after = field(pages[3], 2027);
  EXPECT_EQ(after, before + 1);
  // The spin acts as a control as well, so its step on the master sets off the dependants just as
  // typing does.
  EXPECT_EQ(d.o_anchor_s0_r.GetCommittedValue()->GetInt(1), after);
  EXPECT_EQ(d.o_anchor_s1_r.GetCommittedValue()->GetInt(1), after);
}

}  // namespace file_cvtpars_pages_test
}  // namespace
