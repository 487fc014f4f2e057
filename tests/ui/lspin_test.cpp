/*
 * Simulates presses, moves and timer ticks on a one-value spin and on a two-value spin, and
 * compares the committed values with the expected steps. On the single spin, a press near either
 * end steps at once and then repeats, while a press in the middle band, or moving far enough
 * during a repeat, starts a drag with the pointer hidden. The two-value spin either keeps the
 * ratio of its values or moves each along its own axis. Several tests take away a handler, the
 * enabled state or the spin itself in mid-gesture, where the hidden pointer and the later release
 * still have to be dealt with.
 */
#include <gtest/gtest.h>

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>

#include "tests/ui/bound_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lspin.h"

namespace {
namespace file_lspin_test {

using vztest::ChangeLog;

// The spin is declared last and so destroyed first, while its handler and page still exist.
class SpinTest : public ::testing::Test {
 protected:
  // Step 0.01: one click (100 spin units) is one step of 1.
  SpinTest() : value(LValueInt(50, 0, 1000, 0.01, 0.0, true, true)) {
    EXPECT_TRUE(value.Register(name.c_str()));
    EXPECT_TRUE(spin.Create("", res::kStyleVisible, QRect(100, 10, 15, 20), fx.Page()));
    (void)spin.BindValue(name.c_str());
  }
  int32_t Value() { return value.GetCommittedValue()->GetInt(1); }
  QWidget *W() { return spin.Widget(); }

  vztest::FakeTicks ticks;
  vztest::PageFixture fx;
  std::string name = vztest::UniqueName("spin");
  LValueHandlerT<LValueInt> value;
  LSpin spin;
};

// Rows 0 to 8 step up, 9 and 10 are the drag band, and 11 to 19 step down. Changes are compared
// with the value before each press because the steps add up from case to case.
TEST_F(SpinTest, ZonesOfATwentyPixelSpin) {
  struct Case {
    int y;
    int32_t change;
    bool drag;
  } cases[] = {{0, 1, false}, {8, 1, false},   {9, 0, true},
               {10, 0, true}, {11, -1, false}, {19, -1, false}};
  for (const Case &c : cases) {
    const int32_t before = Value();
    vztest::MousePress(W(), QPoint(7, c.y));
    EXPECT_EQ(spin.IsDragging(), c.drag) << c.y;
    EXPECT_EQ(Value() - before, c.change) << c.y;
    vztest::MouseRelease(W(), QPoint(7, c.y));
    EXPECT_FALSE(spin.IsDragging());
    EXPECT_FALSE(spin.IsRepeating());
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SpinTest, HoldingRepeatsEvery40msAfterHalfASecond) {
  ChangeLog log(value);
  vztest::MousePress(W(), QPoint(7, 2));
  ASSERT_TRUE(spin.IsRepeating());
  const int id = spin.GetTimerId();
  EXPECT_NE(id, 0);
  // 0.4 s of timer ticks: nothing more than the first step.
  for (int t = 0; t < 10; ++t) {
    vztest::FakeTicks::Advance(4);
    vztest::FireTimer(W(), id);
  }
  EXPECT_EQ(Value(), 51);
  // Up to 1 s: one step for each 40 ms tick beyond 0.5 s.
  int steps = 0;
  for (int t = 0; t < 15; ++t) {
    vztest::FakeTicks::Advance(4);
    vztest::FireTimer(W(), id);
    // The clock starts at 1000 and a tick is 10 ms. Ticks 44 and 48 are still within the half
    // second; from 52 to 100 in fours there are 13 steps, so the value goes from 51 to 64.
    if (vztest::FakeTicks::Now() - 1000 > 50) ++steps;
  }
  EXPECT_EQ(Value(), 51 + steps);
  EXPECT_EQ(steps, 13);  // ticks 52, 56, ... 100
  vztest::MouseRelease(W(), QPoint(7, 2));
  EXPECT_EQ(log.flags.front(), 0x10309);
  EXPECT_EQ(log.flags.back(), 0x10409);
  EXPECT_EQ(Value(), 51 + steps);
}

TEST_F(SpinTest, SevenPixelsTurnARepeatIntoADragSixDoNot) {
  vztest::MousePress(W(), QPoint(7, 2));
  vztest::MouseMove(W(), QPoint(7, 8));
  EXPECT_TRUE(spin.IsRepeating());
  vztest::MouseMove(W(), QPoint(7, 9));
  EXPECT_FALSE(spin.IsRepeating());
  EXPECT_TRUE(spin.IsDragging());
  EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
  vztest::MouseRelease(W(), QPoint(7, 9));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SpinTest, FineDragFromTheBandAndEscape) {
  ChangeLog log(value);
  vztest::MousePress(W(), QPoint(7, 9));
  ASSERT_TRUE(spin.IsDragging());
  EXPECT_TRUE(log.flags.empty());  // no begin step from the band
  vztest::MouseMove(W(), QPoint(7, 6), 1, Qt::ControlModifier);
  // 3 pixels up with Ctrl: 30 fine units (fine step 0.0001 each: 0.003, no whole change yet).
  EXPECT_EQ(spin.GetStepAmount(), 30 * 65536);
  // The pointer is put back to the middle of the 15 by 20 widget, not to the press point at y 9.
  // The 3 pixels were still counted from the press: 9 to 6, at 10 units a pixel.
  EXPECT_EQ(QCursor::pos(), W()->mapToGlobal(QPoint(7, 10)));
  vztest::Key(W(), Qt::Key_Escape);
  EXPECT_FALSE(spin.IsDragging());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QCursor::pos(), W()->mapToGlobal(QPoint(7, 10)));
  vztest::MouseRelease(W(), QPoint(7, 10));
}

TEST_F(SpinTest, DisableDuringAGestureWaitsForTheRelease) {
  vztest::MousePress(W(), QPoint(7, 9));
  LValueModifyMsgToReceiver to(&value);
  (void)to.SetBool(LValueMsg::kFlagsProgram, false, LValueModifyMsg::kAttrEnabled);
  EXPECT_TRUE(W()->isEnabled());
  vztest::MouseRelease(W(), QPoint(7, 9));
  EXPECT_FALSE(W()->isEnabled());
}

// The handler is held by pointer so that it can be destroyed while the spin repeats. 60 ticks are
// past the half second, so a step is due with no handler to take it. The inner scope then destroys
// the spin in mid-drag, which must also remove the application-wide override cursor.
TEST_F(SpinTest, HandlerGoneDuringRepeatAndSpinGoneDuringDrag) {
  auto gone = std::make_unique<LValueHandlerT<LValueInt>>(LValueInt(1, 0, 9, 0.01, 0, true, true));
  const std::string other = vztest::UniqueName("gone");
  ASSERT_TRUE(gone->Register(other.c_str()));
  {
    LSpin s;
    ASSERT_TRUE(s.Create("", res::kStyleVisible, QRect(0, 0, 15, 20), fx.Page()));
    (void)s.BindValue(other.c_str());
    vztest::MousePress(s.Widget(), QPoint(7, 2));
    ASSERT_TRUE(s.IsRepeating());
    gone.reset();
    vztest::FakeTicks::Advance(60);
    vztest::FireTimer(s.Widget(), s.GetTimerId());
    vztest::MouseRelease(s.Widget(), QPoint(7, 2));
    vztest::MousePress(s.Widget(), QPoint(7, 9));
    ASSERT_TRUE(s.IsDragging());
  }
  // The spin went in the middle of a drag: the pointer is back.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// No fake clock is needed here: the last argument of the mouse helpers gives the event time, which
// the double-click test depends on.
class SpinXYTest : public ::testing::Test {
 protected:
  SpinXYTest()
      : x(LValueInt(200, -1000, 1000, 0.1, 0.0, true, true)),
        y(LValueInt(100, -1000, 1000, 0.1, 0.0, true, true)),
        spin(LSpinXY::kProportional) {
    EXPECT_TRUE(x.Register(xName.c_str()));
    EXPECT_TRUE(y.Register(yName.c_str()));
    EXPECT_TRUE(spin.Create("", res::kStyleVisible, QRect(100, 10, 30, 30), fx.Page()));
    (void)spin.BindValues(xName.c_str(), yName.c_str());
  }
  int32_t X() { return x.GetCommittedValue()->GetInt(1); }
  int32_t Y() { return y.GetCommittedValue()->GetInt(1); }
  void Set(LValueHandler &h, int32_t v) {
    LValueModifyMsgToReceiver to(&h);
    (void)to.SetInt(LValueMsg::kFlagsProgram, v);
  }

  vztest::PageFixture fx;
  std::string xName = vztest::UniqueName("x");
  std::string yName = vztest::UniqueName("y");
  LValueHandlerT<LValueInt> x, y;
  LSpinXY spin;
};

// The ratio is slave over master, 100 / 200 = 0.5, taken at the press; x at 240 therefore puts y
// at 120.
TEST_F(SpinXYTest, ProportionalDragKeepsTheRatio) {
  QWidget *w = spin.Widget();
  vztest::MousePress(w, QPoint(15, 15), 1, 0, 1000);
  ASSERT_TRUE(spin.IsCoupled());
  EXPECT_TRUE(spin.IsXMaster());
  EXPECT_DOUBLE_EQ(spin.GetRatio(), 0.5);
  // Step 0.1: 10 units a pixel is one value unit a pixel; 40 pixels up raise x by 40.
  vztest::MouseMove(w, QPoint(15, -25));
  EXPECT_EQ(X(), 240);
  EXPECT_EQ(Y(), 120);
  vztest::MouseRelease(w, QPoint(15, 15), 1, 0, 2000);
}

TEST_F(SpinXYTest, NegativeSlavesRoundHalfAwayFromZero) {
  Set(x, 200);
  Set(y, -121);
  QWidget *w = spin.Widget();
  vztest::MousePress(w, QPoint(15, 15), 1, 0, 1000);
  ASSERT_TRUE(spin.IsCoupled());
  // x 200 -> 201: y = 201 * -0.605 = -121.605 -> -122 (rounding toward +inf would give -121).
  vztest::MouseMove(w, QPoint(15, 14));
  EXPECT_EQ(X(), 201);
  EXPECT_EQ(Y(), -122);
  vztest::MouseRelease(w, QPoint(15, 14), 1, 0, 2000);
}

// 0 / 0 gives no ratio, so 1.0 is used and 5 pixels up add 5 to both. In free mode, 3 pixels right
// take x from 5 to 8 and 2 pixels up take y from 5 to 7.
TEST_F(SpinXYTest, ZeroValuesMoveTogetherAndFreeModeMovesEachAxis) {
  Set(x, 0);
  Set(y, 0);
  QWidget *w = spin.Widget();
  vztest::MousePress(w, QPoint(15, 15), 1, 0, 1000);
  EXPECT_DOUBLE_EQ(spin.GetRatio(), 1.0);
  vztest::MouseMove(w, QPoint(15, 10));
  EXPECT_EQ(X(), 5);
  EXPECT_EQ(Y(), 5);
  vztest::MouseRelease(w, QPoint(15, 10), 1, 0, 2000);
  spin.SetMode(LSpinXY::kFree);
  vztest::MousePress(w, QPoint(15, 15), 1, 0, 5000);
  vztest::MouseMove(w, QPoint(18, 13));
  EXPECT_EQ(X(), 8);
  EXPECT_EQ(Y(), 7);
  vztest::MouseRelease(w, QPoint(18, 13), 1, 0, 5100);
}

// The reset comes with the second press, before its release. The times 9000 and 20000 lie far from
// the clicks before them, so those presses cannot count as a second click.
TEST_F(SpinXYTest, DoubleClickAndRightClickReset) {
  Set(x, 7);
  Set(y, 9);
  QWidget *w = spin.Widget();
  vztest::MousePress(w, QPoint(15, 15), 1, 0, 1000);
  vztest::MouseRelease(w, QPoint(15, 15), 1, 0, 1050);
  vztest::MousePress(w, QPoint(17, 16), 1, 0, 1100);  // within the time and the 4-pixel box
  EXPECT_EQ(X(), 200);
  EXPECT_EQ(Y(), 100);
  vztest::MouseRelease(w, QPoint(17, 16), 1, 0, 1150);
  Set(x, 7);
  vztest::MousePress(w, QPoint(15, 15), 1, 0, 9000);
  vztest::MouseRelease(w, QPoint(15, 15), 1, 0, 9050);
  vztest::MousePress(w, QPoint(25, 15), 1, 0, 9100);  // too far: a new drag
  EXPECT_EQ(X(), 7);
  vztest::MouseRelease(w, QPoint(25, 15), 1, 0, 9150);
  vztest::MousePress(w, QPoint(15, 15), 2, 0, 20000);
  EXPECT_EQ(X(), 200);
}

// An int and a double are not coupled, even though the spin is in proportional mode.
TEST_F(SpinXYTest, MixedTypesDragFreely) {
  LValueHandlerT<LValueDouble> d(LValueDouble(1.5, -10, 10, 0.1, 0, true, true));
  const std::string dName = vztest::UniqueName("d");
  ASSERT_TRUE(d.Register(dName.c_str()));
  (void)spin.BindValues(xName.c_str(), dName.c_str());
  vztest::MousePress(spin.Widget(), QPoint(15, 15), 1, 0, 1000);
  EXPECT_FALSE(spin.IsCoupled());
  vztest::MouseRelease(spin.Widget(), QPoint(15, 15), 1, 0, 1100);
}

// With the master alive, 10 pixels up would make it 310 and y about 103. Once it is gone y must
// stay at 100, and the release must still end the drag.
TEST_F(SpinXYTest, MasterGoneMidDragLeavesTheSlave) {
  auto master =
      std::make_unique<LValueHandlerT<LValueInt>>(LValueInt(300, 0, 1000, 0.1, 0.0, true, true));
  const std::string mName = vztest::UniqueName("master");
  ASSERT_TRUE(master->Register(mName.c_str()));
  (void)spin.BindValues(mName.c_str(), yName.c_str());
  QWidget *w = spin.Widget();
  vztest::MousePress(w, QPoint(15, 15), 1, 0, 1000);
  ASSERT_TRUE(spin.IsCoupled());
  master.reset();
  vztest::MouseMove(w, QPoint(15, 5));
  EXPECT_EQ(Y(), 100);
  vztest::MouseRelease(w, QPoint(15, 5), 1, 0, 2000);
  EXPECT_FALSE(spin.IsDragging());
}

}  // namespace file_lspin_test
}  // namespace
