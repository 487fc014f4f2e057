/*
 * Exercises the container that stacks pages under clickable captions and scrolls them as one
 * column. The fixture creates it from a template inside a plain frame, and Add puts in pages of a
 * known size, so positions and scroll limits can be worked out by hand. Input comes as wheel,
 * drag, caption clicks, focus changes and direct calls, and is checked through geometry, scroll
 * position and painted pixels. A recording callback shows which events the container passes on and
 * in what order.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>

#include "platform/ui/resources.h"
#include "tests/ui/bound_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lcvtparsdialogcallback.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/ledit.h"

namespace {
namespace file_ldialogmanager_test {

// Writes each callback as a short text in order of arrival, with the argument after a colon, so a
// test can compare both the sequence and the values.
class Recorder : public LCvtParsDialogCallbackInterface {
 public:
  void OnControlFocus(bool t) override { log.push_back(t ? "focus:1" : "focus:0"); }
  void OnControlFocusLost(bool t) override { log.push_back(t ? "lost:1" : "lost:0"); }
  void OnOpened(LDialogManager *) override { log.push_back("opened"); }
  void OnClosed(LDialogManager *) override { log.push_back("closed"); }
  void OnSaveParameters() override { log.push_back("save"); }
  void OnResetVariant(int32_t k) override { log.push_back("variant:" + std::to_string(k)); }
  std::vector<std::string> log;
};

// The frame is declared before the container, so the container is destroyed first, while its
// parent window still exists.
class ContainerTest : public ::testing::Test {
 protected:
  ContainerTest() {
    frame.resize(320, 500);
    EXPECT_TRUE(container.Create(2006u, &frame));
    frame.show();
  }
  // Adds a page of the empty frame template (279 x 154).
  AMem<LDialog> Add(const char *title, bool expanded = true) {
    // The page object must exist before AddPage, which creates its window from template 2134. The
    // returned handle refers to the same page the container holds.
    AMem<LDialog> page;
    EXPECT_TRUE(page.New());
    EXPECT_TRUE(container.AddPage(page, 2134, title, expanded));
    return page;
  }
  QWidget frame;
  LDialogManager container;
};

// An expanded page takes 180 pixels in the column: 5 above the caption, 18 for the caption, 154
// for the page and 3 below. A collapsed one takes 5 + 18 = 23.
TEST_F(ContainerTest, TemplateSizeAndLayoutConstants) {
  EXPECT_EQ(container.Widget()->size(), QSize(299, 471));
  AMem<LDialog> a = Add("First"), b = Add("Second", false);
  EXPECT_EQ(container.GetCaptionHeight(), 18);
  EXPECT_EQ(container.GetMaxPageWidth(), 279);
  HArrayView<LDialogManagerEntry> pages = container.GetPages();
  ASSERT_EQ(pages.Count(), 2);
  QWidget *cap0 = pages[0].caption->Widget();
  EXPECT_EQ(cap0->geometry(), QRect(10, 5, 279 - 12, 18));
  // The page sits at x = 4, centred in a width 8 larger than its own, and at y = 24, one pixel
  // below its caption.
  EXPECT_EQ(a->Widget()->pos(), QPoint((279 + 8 - 279) / 2, 5 + 18 + 1));
  // Second caption: 5 + 18 + 154 + 3 + 5.
  EXPECT_EQ(pages[1].caption->Widget()->y(), 185);
  EXPECT_FALSE(b->Widget()->isVisible());
  // The second page is collapsed, so the content ends with its caption at 203.
  EXPECT_EQ(container.GetContentHeight(), 185 + 18);
  EXPECT_EQ(pages[0].caption->GetPageHeight(), 155);
}

TEST_F(ContainerTest, ScrollBarDisabledWhileTheContentFits) {
  Add("Only");
  QScrollBar *bar = container.GetScrollBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(bar->isEnabled());
  // With everything in view there is nowhere to scroll, and requests in both directions leave the
  // position at 0.
  container.ScrollBy(50);
  container.ScrollBy(-50);
  EXPECT_EQ(container.GetScrollPos(), 0);
}

TEST_F(ContainerTest, ScrollingStopsAtBothEnds) {
  for (const char *t : {"A", "B", "C"}) Add(t);
  const int32_t h = container.GetClientHeight();
  EXPECT_EQ(container.GetContentHeight(), 3 * 180);
  EXPECT_TRUE(container.GetScrollBar()->isEnabled());
  // Three expanded pages make 540 pixels, so the furthest position is 540 less the client height
  // h, and a larger request is cut to that. The scroll bar has to follow to the same value.
  container.ScrollBy(1000);
  EXPECT_EQ(container.GetScrollPos(), 540 - h);
  EXPECT_EQ(container.GetScrollBar()->value(), 540 - h);
  container.ScrollBy(-1000);
  EXPECT_EQ(container.GetScrollPos(), 0);
  // One line step is 8 pixels.
  container.OnVScroll(LDialogManager::kLineDown);
  EXPECT_EQ(container.GetScrollPos(), 8);
  container.OnVScroll(LDialogManager::kBottom);
  EXPECT_EQ(container.GetScrollPos(), 540 - h);
  container.OnVScroll(LDialogManager::kTop);
  EXPECT_EQ(container.GetScrollPos(), 0);
}

TEST_F(ContainerTest, WheelNotchesOf32PixelsAndTouchpadParts) {
  for (const char *t : {"A", "B", "C"}) Add(t);
  // A wheel notch is 120 units and scrolls 32 pixels, so -240 moves down by 64 and the +120 after
  // it goes back to 32.
  vztest::Wheel(container.Widget(), QPoint(20, 20), -240);
  EXPECT_EQ(container.GetScrollPos(), 64);
  vztest::Wheel(container.Widget(), QPoint(20, 20), 120);
  EXPECT_EQ(container.GetScrollPos(), 32);
  // Small touchpad steps are added up: three of -40 make one full notch and move from 32 to 64.
  // The -60 that follows is half a notch and does not scroll yet.
  for (int i = 0; i < 3; ++i) vztest::Wheel(container.Widget(), QPoint(20, 20), -40);
  EXPECT_EQ(container.GetScrollPos(), 64);
  vztest::Wheel(container.Widget(), QPoint(20, 20), -60);
  EXPECT_EQ(container.GetScrollPos(), 64);
}

TEST_F(ContainerTest, ScrollIntoViewKeepsATwoPixelMargin) {
  for (const char *t : {"A", "B", "C"}) Add(t);
  // The rectangles below are in screen coordinates, measured from this client area, which stays in
  // place while the content moves beneath it.
  const QRect client = container.GetClientScreenRect();
  // Bottom one pixel below the client area: 1 + 2.
  container.ScrollIntoView(QRect(client.left(), client.bottom() - 9, 10, 11));
  EXPECT_EQ(container.GetScrollPos(), 3);
  // Above the top: down to its top less 2.
  container.ScrollIntoView(QRect(client.left(), client.top() - 1, 10, 5));
  EXPECT_EQ(container.GetScrollPos(), 0);
  // Taller than the window: its top (less 2) at the top.
  container.ScrollBy(0);
  // A height of 1000 cannot fit, so the top edge decides: 40 down less the margin of 2 gives 38.
  container.ScrollIntoView(QRect(client.left(), client.top() + 40, 10, 1000));
  EXPECT_EQ(container.GetScrollPos(), 38);
}

TEST_F(ContainerTest, CaptionClicksToggleAndCollapsingAtTheEndLeavesTheView) {
  for (const char *t : {"A", "B", "C"}) Add(t);
  HArrayView<LDialogManagerEntry> pages = container.GetPages();
  QWidget *last = pages[2].caption->Widget();
  container.ScrollBy(1000);
  const int32_t bottom = container.GetScrollPos();
  // Collapsing the last page shortens the content from 540 to 383 pixels, which would normally
  // pull the view up. The position is held instead, so that the clicked caption does not move
  // under the mouse.
  vztest::MousePress(last, QPoint(30, 5));
  vztest::MouseRelease(last, QPoint(30, 5));
  EXPECT_FALSE(pages[2].caption->IsExpanded());
  EXPECT_FALSE(pages[2].page->Widget()->isVisible());
  EXPECT_EQ(container.GetScrollPos(), bottom);
  // The scroll range is set to end exactly at the bottom of the present view, so the request for
  // 10 more pixels has no effect.
  EXPECT_EQ(container.GetScrollMax(), bottom + container.GetClientHeight() - 1);
  container.ScrollBy(10);
  EXPECT_EQ(container.GetScrollPos(), bottom);
  // A middle click toggles once; a double click twice.
  vztest::MousePress(last, QPoint(30, 5), 4);
  vztest::MouseRelease(last, QPoint(30, 5), 4);
  EXPECT_TRUE(pages[2].caption->IsExpanded());
  // A double click arrives as press, release, double click, release. The press collapses the page
  // and the double click expands it again, so the page ends as it began.
  vztest::MousePress(last, QPoint(30, 5));
  vztest::MouseRelease(last, QPoint(30, 5));
  vztest::MouseDoubleClick(last, QPoint(30, 5));
  vztest::MouseRelease(last, QPoint(30, 5));
  EXPECT_TRUE(pages[2].caption->IsExpanded());
}

TEST_F(ContainerTest, LargerFontMakesTallerCaptions) {
  QFont f = container.Widget()->font();
  // The font is changed before the page is added, and the caption grows from 18 to 23 pixels.
  f.setPixelSize(16);
  container.Widget()->setFont(f);
  Add("Big");
  EXPECT_EQ(container.GetCaptionHeight(), 23);
}

// Dragging on a page moves the content with the mouse. The grab lasts until the last held button
// is released, or until the right button is pressed, and the override cursor must be gone after
// either ending.
TEST_F(ContainerTest, GrabScrollingOnAPage) {
  AMem<LDialog> a = Add("A");
  for (const char *t : {"B", "C"}) Add(t);
  QWidget *pw = a->Widget();
  vztest::MousePress(pw, QPoint(50, 100));
  EXPECT_TRUE(a->IsGrabbing());
  // The sideways movement of 20 has no effect.
  vztest::MouseMove(pw, QPoint(70, 60));  // up by 40: content up by 40
  EXPECT_EQ(container.GetScrollPos(), 40);
  // A middle press while grabbing, then the left release: still grabbing.
  vztest::MousePress(pw, QPoint(70, 60), 4);
  vztest::MouseRelease(pw, QPoint(70, 60), 1);
  EXPECT_TRUE(a->IsGrabbing());
  vztest::MouseRelease(pw, QPoint(70, 60), 4);
  EXPECT_FALSE(a->IsGrabbing());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  vztest::MousePress(pw, QPoint(50, 100));
  vztest::MousePress(pw, QPoint(50, 100), 2);  // right press ends it
  EXPECT_FALSE(a->IsGrabbing());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Opened and closed are reported as a pair: a close with no open before it is not passed on, nor
// is a second close. The first call also shows that the container works with no callback set.
TEST_F(ContainerTest, CallbackRelaysAndFocusRestore) {
  Recorder rec;
  container.NotifyClosed();
  container.SetCallback(&rec);
  container.NotifyClosed();  // not opened: nothing
  container.NotifyOpened();
  container.RequestSaveParameterSet();
  container.RequestResetParameters(3);
  AMem<LDialog> a = Add("A");
  // The edit is on the stack and declared after the page handle, so it is destroyed first and
  // leaves its parent before the page could delete it.
  QLineEdit edit(a->Widget());
  edit.show();
  vztest::ShowAndFocus(&frame, &edit);
  // Tells the container which control has the focus, so that RestoreFocus can return there after
  // the focus has moved to the container.
  container.NotifyControlFocus(true, &edit);
  container.Widget()->setFocus();
  container.RestoreFocus();
  EXPECT_TRUE(edit.hasFocus());
  container.NotifyClosed();
  container.NotifyClosed();
  // The size is a lower bound because focus callbacks may add entries between the ones checked by
  // position.
  ASSERT_GE(rec.log.size(), 4u);
  EXPECT_EQ(rec.log[0], "opened");
  EXPECT_EQ(rec.log[1], "save");
  EXPECT_EQ(rec.log[2], "variant:3");
  EXPECT_EQ(rec.log.back(), "closed");
  EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "closed"), 1);
}

// An empty handle and an unknown template number both fail, and neither leaves an entry in the
// page list.
TEST_F(ContainerTest, AddPageRefusesAnEmptyHandleAndAMissingTemplate) {
  EXPECT_FALSE(container.AddPage(AMem<LDialog>(), 2134, "x", true));
  AMem<LDialog> page;
  ASSERT_TRUE(page.New());
  EXPECT_FALSE(container.AddPage(page, 4321, "x", true));
  EXPECT_EQ(container.GetPages().Count(), 0);
}

TEST_F(ContainerTest, GrabWithoutItsCursorLeavesOtherCursorsAlone) {
  AMem<LDialog> a = Add("A");
  // With image 2194 removed the grab has no cursor of its own to put up. Qt keeps override cursors
  // on a stack, so the release must not take one off, or it would remove the wait cursor set here.
  plat::ui::SetResourceImage(2194, nullptr);
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  vztest::MousePress(a->Widget(), QPoint(50, 100));
  ASSERT_TRUE(a->IsGrabbing());
  vztest::MouseRelease(a->Widget(), QPoint(50, 100));
  EXPECT_FALSE(a->IsGrabbing());
  // The busy cursor someone else put up is still there.
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QGuiApplication::restoreOverrideCursor();
  plat::ui::ResetResourceImages();
}

TEST_F(ContainerTest, EtchedFramesAndCaptionsArePainted) {
  Add("A");
  const QImage img = vztest::Grab(container.Widget());
  // Caption height 18: c = 9; the frame of the first page starts at y = 5 + 9.
  EXPECT_EQ(vztest::PixelAt(img, 2, 14), 0xA0A0A0u);        // colour 3, outer
  EXPECT_EQ(vztest::PixelAt(img, 3, 15), 0xFFFFFFu);        // colour 2, inner
  EXPECT_EQ(vztest::PixelAt(img, 12, 7), 0xD8FFD8u);        // caption face: colour 6
  // The caption starts at x 10 and its middle row is y 14, so this pixel lies on the horizontal
  // stroke of the sign. The next sample is three rows higher, where the vertical stroke of a plus
  // would run.
  EXPECT_EQ(vztest::PixelAt(img, 10 + 7, 14), 0u);          // the sign's stroke, colour 7
  EXPECT_EQ(vztest::PixelAt(img, 10 + 10, 11), 0xD8FFD8u);  // expanded: no vertical stroke
}

TEST_F(ContainerTest, AFocusedEditFarDownIsScrolledIntoViewAndReported) {
  Recorder rec;
  container.SetCallback(&rec);
  AMem<LDialog> a = Add("A"), b = Add("B"), c = Add("C");
  LEditInt edit;
  // The third page starts more than 360 pixels down the column, so the field should be out of view
  // until the focus brings it in.
  ASSERT_TRUE(edit.Create("", res::kStyleVisible | res::kStyleTabStop, QRect(20, 120, 100, 20),
                          c->Widget()));
  // The edit finds its page from the parent widget it was created on.
  EXPECT_EQ(edit.GetPage(), c.Get());
  vztest::ShowAndFocus(&frame, edit.Widget());
  ASSERT_TRUE(edit.Widget()->hasFocus());
  const QRect client = container.GetClientScreenRect();
  const QRect after = edit.GetScreenRect();
  EXPECT_GT(container.GetScrollPos(), 0);
  // QRect::bottom is the last row inside the rectangle. The field therefore ends two pixels above
  // the end of the client area, the same margin as in the ScrollIntoView test.
  EXPECT_EQ(after.bottom() + 1 + 2, client.bottom() + 1);
  ASSERT_FALSE(rec.log.empty());
  EXPECT_EQ(rec.log.back(), "focus:1");
}

}  // namespace file_ldialogmanager_test
}  // namespace
