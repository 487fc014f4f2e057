// The stage preview windows on Qt's offscreen platform: the registry's windows and settings, the
// view's painting, the zoom field, the configuration dialog, hand-overs from a worker thread, the
// parameter window registry with stand-in windows, and a real conversion shown in three windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>

#include "app/engine/vedidoz_cvtctx.h"
#include "app/previews/cvtpars_window.h"
#include "app/previews/parameter_registry.h"
#include "app/previews/preview_registry.h"
#include "controller/lqzdspdll.h"
#include "params/cvpars_descriptors.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/window.h"
#include "platform/ui/window_frame.h"
#include "platform/ui_hooks.h"
#include "system/lregkey.h"
#include "tests/support/picture_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"
#include "values/controls/lmodelessmessagebox.h"

namespace {
namespace file_preview_windows_test {

std::vector<std::string> g_boxes;
std::vector<plat::MessageBoxIcon> g_icons;

plat::MessageBoxAnswer RecordBox(void *, const char *text, const char *title,
                                 plat::MessageBoxIcon icon, plat::MessageBoxButtons) {
  g_boxes.push_back(std::string(title) + "|" + text);
  g_icons.push_back(icon);
  return plat::MessageBoxAnswer::kOk;
}

class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest() : store_(plat::SettingsFolders{dir.File("cfg"), dir.File("machine")}) {
    LRegKey::SetStore(&store_);
    plat::SetMessageBoxHook(&RecordBox, nullptr);
    g_boxes.clear();
  }
  ~PreviewTest() override {
    plat::SetMessageBoxHook(nullptr, nullptr);
    LRegKey::SetStore(nullptr);
    plat::ui::FlushDeferredDeletes();
  }
  vztest::TempDir dir;
  plat::SettingsStore store_;
};

LHMemPtr WhiteImage(int w, int h) {
  LHMemPtr image = LHBitmap::CreateRgb32("white", w, h);
  auto *b = image.As<LHBitmap>();
  LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  auto *bytes = static_cast<uint8_t *>(pixels.Get());
  for (int i = 0; i < b->stride * 2 * h; ++i) bytes[i] = 255;
  return image;
}

// A lit diagonal from (-0.5, -0.5) to (0.5, 0.5) in the point colour green.
std::shared_ptr<const LPic> Diagonal() {
  auto pic = std::make_shared<LPic>();
  LPicPoint p{};
  p.color = vztest::Colour(0, 255, 0);
  p.x = -0.5;
  p.y = -0.5;
  pic->AddPoint(p);
  p.x = 0.5;
  p.y = 0.5;
  pic->AddPoint(p);
  return pic;
}

int CountColour(const QImage &image, uint32_t rgb) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += vztest::PixelAt(image, x, y) == rgb;
  return n;
}

TEST_F(PreviewTest, OpensTwoWindowsAtFirstStartAndRefusesASeventh) {
  LConverterPreviewRegistry registry;
  registry.Init(false);
  EXPECT_TRUE(registry.Window(0)->IsVisible());
  EXPECT_TRUE(registry.Window(1)->IsVisible());
  EXPECT_FALSE(registry.Window(2)->IsVisible());
  EXPECT_EQ(registry.Window(0)->GetMask(), 0x30001u);
  EXPECT_EQ(registry.Window(0)->Title(), QStringLiteral("Preview"));
  // At the default width the toolbar shows every button (none behind the extension arrow).
  QToolBar *bar = registry.Window(0)->ToolBar().Bar();
  QApplication::processEvents();
  for (QAction *a : bar->actions()) {
    if (a->isSeparator()) continue;
    QWidget *button = bar->widgetForAction(a);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible()) << a->text().toStdString();
  }
  // With none closed, "Open Preview" opens the next window that never stood anywhere, one at a
  // time, in free room where there is some; with all six open it refuses.
  for (int next = 2; next < 6; ++next) {
    registry.OpenWindow();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(registry.Window(i)->IsVisible(), i <= next) << i;
  }
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(registry.IsOpen(i) && registry.IsPlaced(i)) << i;
  EXPECT_TRUE(g_boxes.empty());
  registry.OpenWindow();
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Vedidoz converter DSP|No more than 6 preview windows may be opened!");
  registry.Window(0)->OnClose();
  registry.Window(3)->OnClose();
  registry.OpenWindow();
  EXPECT_TRUE(registry.Window(0)->IsVisible() && registry.Window(3)->IsVisible());
  EXPECT_EQ(g_boxes.size(), 1u);
  // Closing by the user clears the open flag; an index past the six is ignored.
  registry.Window(4)->OnClose();
  EXPECT_FALSE(registry.IsOpen(4));
  EXPECT_FALSE(registry.Window(4)->IsVisible());
  registry.OnWindowClosed(6);
  // The three-window layout gives the masks of its table.
  registry.HideAll();
  registry.SetDefaultThreeWindows();
  registry.ShowOpenWindows();
  EXPECT_EQ(registry.Window(1)->GetMask(), 0xf007eu);
  EXPECT_TRUE(registry.Window(2)->IsVisible());
  EXPECT_FALSE(registry.Window(3)->IsVisible());
}

// A window that stood on the screen keeps its place, open state and mask; one that never stood
// anywhere keeps none, so that it goes into free room when it first opens after a restart.
TEST_F(PreviewTest, PositionsOpenStatesAndMasksGoToTheSettings) {
  {
    LConverterPreviewRegistry registry;
    registry.Init(true);
    registry.OpenWindow();
    registry.Window(2)->SetMask(0x80);
    registry.Window(2)->OnClose();
    registry.SavePositions();
  }
  {
    LRegKey key("Vedidoz converter DSP\\Preview 3\\Position", false);
    int32_t states = 0, width = 0;
    bool open = true;
    ASSERT_NE(key.ReadInt("States", states), 0);
    ASSERT_NE(key.ReadInt("Width", width), 0);
    ASSERT_NE(key.ReadBool("Open", open), 0);
    EXPECT_EQ(states, 0x80);
    EXPECT_GE(width, 312);  // as wide as the toolbar needs
    EXPECT_FALSE(open);
  }
  LConverterPreviewRegistry again;
  again.Init(true);
  EXPECT_TRUE(again.IsPlaced(2));
  EXPECT_FALSE(again.IsOpen(2));
  EXPECT_EQ(again.Window(2)->GetMask(), 0x80u);
}

TEST_F(PreviewTest, AWindowThatNeverStoodAnywhereSavesNoPlace) {
  {
    LConverterPreviewRegistry registry;
    registry.Init(true);
    registry.SavePositions();
  }
  LConverterPreviewRegistry again;
  again.Init(true);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(again.IsPlaced(i)) << i;
  EXPECT_TRUE(again.HasDefaultLayout());
}

TEST_F(PreviewTest, AKeyLackingAValueIsIgnored) {
  auto write = [](int n, bool withStates) {
    LRegKey key(XAString::Format("Vedidoz converter DSP\\Preview %d\\Position", n).Text(), true);
    EXPECT_EQ(key.WriteInt("Left", 40), 1);
    EXPECT_EQ(key.WriteInt("Top", 50), 1);
    EXPECT_EQ(key.WriteInt("Width", 300), 1);
    EXPECT_EQ(key.WriteInt("Height", 200), 1);
    EXPECT_EQ(key.WriteBool("Open", false), 1);
    if (withStates) {
      EXPECT_EQ(key.WriteInt("States", 0x40), 1);
    }
  };
  write(1, true);
  write(2, false);
  LConverterPreviewRegistry registry;
  registry.Init(true);
  EXPECT_FALSE(registry.IsOpen(0));
  EXPECT_EQ(registry.Window(0)->GetMask(), 0x40u);
  EXPECT_EQ(registry.Rect(0), (LRect{40, 50, 340, 250}));
  // Window 2 keeps the two-window layout.
  EXPECT_TRUE(registry.IsOpen(1));
  EXPECT_EQ(registry.Window(1)->GetMask(), 0x30080u);
  // (Second in its row: one window width from the left.)
  EXPECT_EQ(registry.Rect(1).left, registry.Rect(1).right - registry.Rect(1).left);
}

TEST_F(PreviewTest, PaintingColours) {
  LConverterPreview window(nullptr, 0);
  LConverterPreviewSub &view = window.View();
  // Nothing to show: grey, no text.
  QImage image = view.Render(200, 100);
  EXPECT_EQ(CountColour(image, 0x808080), 200 * 100);

  // A picture with its extents (1, 0.5), no bitmap: a black 2:1 frame centred, grey around,
  // the line in its point colour.
  view.SetPictureStage(Diagonal(), 1.0, 0.5, XAString(), true, true, LStageFigures(), false);
  image = view.Render(200, 200);
  EXPECT_EQ(vztest::PixelAt(image, 100, 20), 0x808080u);
  EXPECT_EQ(vztest::PixelAt(image, 5, 60), 0x000000u);
  EXPECT_EQ(vztest::PixelAt(image, 195, 140), 0x000000u);
  EXPECT_EQ(vztest::PixelAt(image, 100, 180), 0x808080u);
  EXPECT_GT(CountColour(image, 0x00FF00), 40);

  // Over a bitmap every line is red; marks and texts in green (120, 220, 55).
  LStageFigures figures;
  figures.singleCount = true;
  figures.frameRate = 24.6f;
  figures.outputPoints = 1200;
  view.SetBitmapStage(WhiteImage(50, 50), true, XAString("Traced"), figures);
  view.SetPictureStage(Diagonal(), 1, 1, XAString("Final"), false, false, figures, false);
  view.SetMarkFlags(true, false);
  EXPECT_STREQ(view.StatusText().Text(), "25 Hz, 1200 Points");
  image = view.Render(200, 200);
  EXPECT_GT(CountColour(image, 0xFF0000), 40);
  EXPECT_EQ(CountColour(image, 0x00FF00), 0);
  EXPECT_GT(CountColour(image, 0x78DC37), 10);
  EXPECT_GT(CountColour(image, 0xFFFFFF), 10000);

  view.Clear();
  image = view.Render(200, 200);
  EXPECT_EQ(CountColour(image, 0x808080), 200 * 200);
  EXPECT_TRUE(view.StatusText().IsEmpty());
}

// Local files dropped on a window's view go to the registry's handler (the list's selected row).
TEST_F(PreviewTest, FilesDroppedOnTheViewReachTheDropHandler) {
  LConverterPreviewRegistry registry;
  std::vector<std::string> dropped;
  registry.SetDropHandler([&](const std::vector<XAString> &names) {
    for (const XAString &n : names) dropped.emplace_back(n.Text());
  });
  registry.Init(false);
  QWidget *view = registry.Window(0)->View().Widget();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->acceptDrops());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/in/Logo.dxf")),
                QUrl(QStringLiteral("http://example.invalid/remote.dxf"))});
  const QPointF at(10, 10);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &drop);
  EXPECT_EQ(dropped, std::vector<std::string>{"/in/Logo.dxf"});
}

TEST_F(PreviewTest, MouseToolsKeysAndWheel) {
  LConverterPreview window(nullptr, 0);
  LConverterPreviewSub &view = window.View();
  (void)view.Render(200, 200);
  // A pan follows the mouse; the right button puts the frame back where the pan began.
  view.OnButtonDown(1, 100, 100);
  view.OnMouseMove(130, 90);
  EXPECT_EQ(view.Geometry().offsetX, 30);
  view.OnButtonDown(3, 130, 90);
  EXPECT_EQ(view.Geometry().offsetX, 0);
  view.OnButtonUp(1, 130, 90);
  // A wheel notch outside the client does nothing; inside it zooms by 1.1.
  view.OnWheel(120, 250, 10);
  EXPECT_EQ(view.GetZoom(), 1.0);
  view.OnWheel(120, 100, 100);
  EXPECT_NEAR(view.GetZoom(), 1.1, 1e-12);
  view.OnChar('+');
  EXPECT_EQ(view.GetZoom(), 1.25);
  view.OnChar('-');
  EXPECT_EQ(view.GetZoom(), 1.0);
  // "s" and "z" pick the tools, capitals nothing, Esc goes back to the hand.
  view.OnChar('S');
  EXPECT_EQ(view.GetTool(), 0);
  view.OnChar('s');
  EXPECT_EQ(view.GetTool(), 2);
  // A box of one pixel does nothing; half the window doubles the zoom.
  view.OnButtonDown(1, 10, 10);
  view.OnMouseMove(11, 60);
  view.OnButtonUp(1, 11, 60);
  EXPECT_EQ(view.GetZoom(), 1.0);
  view.OnButtonDown(1, 0, 0);
  view.OnMouseMove(100, 100);
  view.OnButtonUp(1, 100, 100);
  EXPECT_EQ(view.GetZoom(), 2.0);
  view.OnChar('z');
  EXPECT_EQ(view.GetTool(), 1);
  view.OnChar(27);
  EXPECT_EQ(view.GetTool(), 0);
}

TEST_F(PreviewTest, ZoomFieldAndToolButtons) {
  LConverterPreviewRegistry registry;
  registry.Init(false);
  LConverterPreview &w = *registry.Window(0);
  QComboBox *combo = w.ToolBar().GetZoomCombo();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), QStringLiteral("100.0%"));
  EXPECT_EQ(combo->count(), 11);
  auto type = [&](const char *text) {
    combo->lineEdit()->setText(QString::fromLatin1(text));
    w.OnZoomField();
  };
  type("250");
  EXPECT_DOUBLE_EQ(w.View().GetZoom(), 2.5);
  type("abc");
  EXPECT_EQ(combo->currentText(), QStringLiteral("250.0%"));
  EXPECT_DOUBLE_EQ(w.View().GetZoom(), 2.5);
  type("5000");
  EXPECT_DOUBLE_EQ(w.View().GetZoom(), 32.0);
  EXPECT_EQ(combo->currentText(), QStringLiteral("3200.0%"));
  // The typed zoom is not snapped; the buttons are.
  type("99.5");
  EXPECT_DOUBLE_EQ(w.View().GetZoom(), 0.995);
  combo->setCurrentIndex(10);
  w.OnZoomField();
  EXPECT_DOUBLE_EQ(w.View().GetZoom(), 0.125);
  w.OnCommand(kCmdZoomIn);
  EXPECT_DOUBLE_EQ(w.View().GetZoom(), 0.25);
  w.OnCommand(kCmdZoomTool);
  EXPECT_EQ(w.View().GetTool(), 1);
  EXPECT_TRUE(w.ToolBar().Action(kCmdZoomTool)->isChecked());
  EXPECT_FALSE(w.ToolBar().Action(kCmdHandTool)->isChecked());
  w.View().Cancel();
  EXPECT_EQ(w.View().GetTool(), 0);
  w.OnCommand(kCmdFit);
  EXPECT_EQ(combo->currentText(), QStringLiteral("100.0%"));
}

TEST_F(PreviewTest, ConfigurationDialogButtonsAndChecks) {
  LConverterPreviewRegistry registry;
  registry.Init(false);
  LConverterPreview &w = *registry.Window(0);
  w.OnCommand(kCmdPreviewConfig);
  LPreviewConfigDialog *dialog = w.ConfigDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->IsVisible());
  EXPECT_TRUE(dialog->CheckBox(1053)->isChecked());
  EXPECT_TRUE(dialog->CheckBox(1067)->isChecked());
  EXPECT_FALSE(dialog->CheckBox(1066)->isChecked());
  dialog->CheckBox(1066)->click();  // Show Points applies at once
  EXPECT_EQ(w.GetMask(), 0x34001u);
  struct Case {
    int32_t button;
    uint32_t mask;
  };
  const Case cases[] = {{1071, 0x34000 | 0xC007E},
                        {1070, 0x34000},
                        {1062, 0x34000 | 0xC00FF},
                        {1063, 0x34001},
                        {1064, 0x34080}};
  for (const Case &c : cases) {
    dialog->PressButton(c.button);
    EXPECT_EQ(w.GetMask(), c.mask) << c.button;
  }
  // Enter does nothing; Esc, the Close button and the close box close it like the program's
  // other dialogs, the mask kept and the toolbar's Config button out.
  QAction *config = w.ToolBar().Action(kCmdPreviewConfig);
  vztest::Key(dialog->Widget(), Qt::Key_Return);
  EXPECT_TRUE(dialog->IsVisible());
  const std::function<void()> closers[] = {
      [&] { vztest::Key(dialog->Widget(), Qt::Key_Escape); },
      [&] { dialog->Widget()->findChild<QPushButton *>(QStringLiteral("2"))->click(); },
      [&] { dialog->Widget()->close(); },
  };
  for (size_t k = 0; k < std::size(closers); ++k) {
    if (!dialog->IsVisible()) w.OnCommand(kCmdPreviewConfig);
    ASSERT_TRUE(dialog->IsVisible()) << k;
    EXPECT_TRUE(config->isChecked()) << k;
    closers[k]();
    EXPECT_FALSE(dialog->IsVisible()) << k;
    EXPECT_FALSE(config->isChecked()) << k;
    EXPECT_EQ(w.GetMask(), 0x34080u) << k;
  }
  // The Close button lies inside the dialog, below the information boxes.
  w.OnCommand(kCmdPreviewConfig);
  const QWidget *closeButton = dialog->Widget()->findChild<QPushButton *>(QStringLiteral("2"));
  EXPECT_TRUE(dialog->Widget()->rect().contains(closeButton->geometry()));
  EXPECT_GT(closeButton->geometry().top(), dialog->CheckBox(1068)->geometry().bottom());
  // The command again hides it; hiding the window hides it too.
  w.OnCommand(kCmdPreviewConfig);
  EXPECT_FALSE(dialog->IsVisible());
}

TEST_F(PreviewTest, WorkerHandOversReachTheViewThroughTheUiThread) {
  LConverterPreviewRegistry registry;
  registry.Init(false);
  // Input and final windows of the two-window layout; a bitmap conversion on another thread.
  std::thread worker([&] {
    registry.BeginConversion();
    registry.ShowStageImage(1, WhiteImage(40, 30), XAString(" 'in.bmp'"));
    registry.ShowStageImage(20, WhiteImage(40, 30), XAString(" 'in.bmp'"));
    LStageFigures figures;
    figures.points = 800;
    figures.outputPoints = 1200;
    figures.frameRate = 24.6f;
    registry.ShowPicture(3, Diagonal(), 1, 1, XAString(" 'in.bmp'"), figures, false);
  });
  worker.join();
  ASSERT_TRUE(vztest::PumpUntil(
      [&] { return registry.Window(1)->Title() == QStringLiteral("Preview 'in.bmp'"); }));
  EXPECT_EQ(registry.Window(0)->Title(), QStringLiteral("Preview 'in.bmp'"));
  EXPECT_STREQ(registry.Window(0)->View().Caption().Text(), "Input");
  EXPECT_STREQ(registry.Window(1)->View().Caption().Text(), "Final");
  EXPECT_STREQ(registry.Window(1)->View().StatusText().Text(), "25 Hz, 800 Points (1200)");
  // The final window drew over the traced image's size, less its border.
  EXPECT_EQ(registry.Window(1)->View().Geometry().frame, (LRect{0, 0, 38, 28}));

  // "Clear Window" empties the view and the title; a new configuration brings the stages back.
  LConverterPreview &w = *registry.Window(1);
  w.OnCommand(kCmdClearWindow);
  ASSERT_TRUE(vztest::PumpUntil([&] { return w.Title() == QStringLiteral("Preview"); }));
  EXPECT_TRUE(w.View().Caption().IsEmpty());
  w.SetStates(0x30080);
  EXPECT_STREQ(w.View().Caption().Text(), "Final");
}

// ---- Parameter window registry ----

struct FakeLog {
  std::vector<std::string> calls;
};

class FakeParsWindow : public ICvtParsWindow {
 public:
  // sized: like a real window before it is first shown, it has a size (and no place yet).
  FakeParsWindow(int index, FakeLog &log, bool creatable, bool sized = false)
      : index_(index), log_(log), ok_(creatable), placed_(sized) {
    if (sized) rect_ = LRect{0, 0, 300, 400};
  }
  bool Create(QWidget *) override { return ok_; }
  bool Exists() const override { return true; }
  bool IsVisible() const override { return visible_; }
  bool ShowAndActivate() override {
    visible_ = true;
    log_.calls.push_back("show " + std::to_string(index_));
    return true;
  }
  void Hide() override { visible_ = false; }
  bool GetPlacementRect(LRect &rect) const override {
    rect = rect_;
    return placed_;
  }
  void Place(const LRect &rect) override {
    rect_ = rect;
    placed_ = true;
  }
  void SetParameterSetNames(const std::vector<XAString> &names) override {
    log_.calls.push_back("names " + std::to_string(index_) + " " + std::to_string(names.size()));
  }
  void EnablePaste(bool on) override { log_.calls.push_back("paste " + std::to_string(on)); }
  void SetRowTitle(const XAString &row) override { title = row.Text(); }
  void SetEditable(bool on) override { editable = on; }
  std::string title;
  bool editable = true;

 private:
  int index_;
  FakeLog &log_;
  bool ok_;
  bool visible_ = false;
  bool placed_ = false;
  LRect rect_;
};

TEST_F(PreviewTest, ParameterWindowsOpenUpToThreeAndRememberTheirPlaces) {
  FakeLog log;
  auto factory = [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
    return std::make_unique<FakeParsWindow>(i, log, true);
  };
  auto names = [] { return std::vector<XAString>{XAString("Default"), XAString("Fast")}; };
  {
    LConverterParameterRegistry registry(factory, nullptr, names);
    registry.Init(false);
    for (int i = 0; i < 3; ++i) registry.Open();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"show 0", "names 0 2", "show 1", "names 1 2",
                                                   "show 2", "names 2 2"}));
    registry.Open();
    // The refusal is a box that blocks nothing.
    ASSERT_NE(registry.Refusal(), nullptr);
    EXPECT_EQ(qobject_cast<QLabel *>(registry.Refusal()->Item(2159))->text(),
              QStringLiteral("No more than 3 parameters dialogs may be opened!"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(g_boxes.empty());
    registry.Window(1)->Place(LRect{10, 20, 310, 420});
    registry.Window(1)->Hide();
    registry.OnWindowClosed(1);
    registry.OnWindowClosed(3);
    EXPECT_FALSE(registry.IsOpen(1));
    EXPECT_TRUE(registry.IsOpen(2));
    // Opened again at the rectangle it had when it was closed.
    log.calls.clear();
    registry.Open();
    EXPECT_EQ(log.calls.front(), "show 1");
    EXPECT_EQ(registry.Rect(1), (LRect{10, 20, 310, 420}));
    registry.EnablePaste(true);
    registry.SavePositions();
  }
  LRegKey key("Vedidoz converter DSP\\Parameters 2\\Position", false);
  int32_t left = 0, height = 0;
  bool open = false;
  ASSERT_NE(key.ReadInt("Left", left), 0);
  ASSERT_NE(key.ReadInt("Height", height), 0);
  ASSERT_NE(key.ReadBool("Open", open), 0);
  EXPECT_EQ(left, 10);
  EXPECT_EQ(height, 400);
  EXPECT_TRUE(open);
  key.Close();

  // The next start reopens the windows that were open, unless it starts in the tray. A key that
  // lacks a value leaves its window closed.
  {
    LRegKey first("Vedidoz converter DSP\\Parameters 1\\Position", true);
    ASSERT_EQ(first.WriteInt("Left", 5), 1);
  }
  log.calls.clear();
  LConverterParameterRegistry again(factory, nullptr, names);
  again.Init(true);
  EXPECT_TRUE(log.calls.empty());
  EXPECT_FALSE(again.IsOpen(0));
  EXPECT_TRUE(again.IsOpen(1));
  EXPECT_TRUE(again.HasRect(1));
  // Window 2 was never placed: its key holds "Open" alone and it stays closed.
  EXPECT_FALSE(again.IsOpen(2));
  again.Reopen();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"show 1", "names 1 2"}));
}

// Each window names its row in its title (the row's place now); the windows share one set of
// values, so those whose row is not the one shown are greyed: the active window's, or the list's
// selection.
TEST_F(PreviewTest, ParameterWindowsNameTheirRowsAndGreyTheOthers) {
  FakeLog log;
  std::vector<FakeParsWindow *> made;
  auto factory = [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
    auto w = std::make_unique<FakeParsWindow>(i, log, true);
    made.push_back(w.get());
    return w;
  };
  int rowA = 0, rowB = 0;
  std::vector<const void *> listed{&rowA, &rowB};
  LConverterParameterRegistry registry(factory, nullptr);
  registry.SetRowNamer([&](const void *row) {
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i] == row) return XAString::Format("Row %d", static_cast<int>(i + 1));
    return XAString();
  });
  registry.Init(true);
  registry.Open(&rowA);
  registry.Open(&rowB);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->title, "Row 1");
  EXPECT_EQ(made[1]->title, "Row 2");
  EXPECT_EQ(registry.OnWindowActivated(1), &rowB);
  EXPECT_FALSE(made[0]->editable);
  EXPECT_TRUE(made[1]->editable);
  EXPECT_EQ(registry.OnWindowActivated(0), &rowA);
  EXPECT_TRUE(made[0]->editable);
  EXPECT_FALSE(made[1]->editable);
  registry.ShowingRow(&rowB);
  EXPECT_FALSE(made[0]->editable);
  EXPECT_TRUE(made[1]->editable);
  // The first row deleted: the second moves up, the first window names none.
  listed = {&rowB};
  (void)registry.OnWindowActivated(1);
  EXPECT_EQ(made[0]->title, "");
  EXPECT_EQ(made[1]->title, "Row 1");
}

// Windows open at exit come back at the next start editing the rows they edited, named in their
// titles, whether the start shows them at once or from the tray; a second row's window is a
// window of its own, and the row no longer listed leaves its window to the first row asked for.
TEST_F(PreviewTest, ParameterWindowsReopenedAtAStartEditTheirRows) {
  int rows[3] = {};
  const std::vector<const void *> listed{&rows[0], &rows[1], &rows[2]};
  const auto indexOf = [&](const void *row) {
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i] == row) return static_cast<int32_t>(i);
    return -1;
  };
  const auto rowAt = [&](int32_t i) -> const void * {
    return i >= 0 && i < static_cast<int32_t>(listed.size()) ? listed[i] : nullptr;
  };
  const auto namer = [&](const void *row) {
    const int32_t i = indexOf(row);
    return i >= 0 ? XAString::Format("Row %d", static_cast<int>(i + 1)) : XAString();
  };
  for (const bool startHidden : {false, true}) {
    SCOPED_TRACE(startHidden ? "from the tray" : "shown at once");
    FakeLog log;
    std::vector<FakeParsWindow *> made;
    auto factory = [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
      auto w = std::make_unique<FakeParsWindow>(i, log, true, true);
      made.push_back(w.get());
      return w;
    };
    {
      LConverterParameterRegistry first(factory, nullptr);
      first.SetRowNamer(namer);
      first.SetRowPlaces(indexOf, rowAt);
      first.Init(true);
      first.Open(&rows[2]);
      first.Open(&rows[0]);
      first.SavePositions();
    }
    made.clear();
    LConverterParameterRegistry next(factory, nullptr);
    next.SetRowNamer(namer);
    next.SetRowPlaces(indexOf, rowAt);
    next.Init(startHidden);
    if (startHidden) next.Reopen();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(next.RowOf(0), &rows[2]);
    EXPECT_EQ(next.RowOf(1), &rows[0]);
    EXPECT_EQ(made[0]->title, "Row 3");
    EXPECT_EQ(made[1]->title, "Row 1");
    EXPECT_EQ(next.OnWindowActivated(0), &rows[2]);
    EXPECT_FALSE(made[1]->editable);
    // Another row: a window of its own, not one of the reopened ones.
    next.Open(&rows[1]);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(next.RowOf(0), &rows[2]);
    EXPECT_EQ(next.RowOf(1), &rows[0]);
    EXPECT_EQ(next.RowOf(2), &rows[1]);
    EXPECT_EQ(made[2]->title, "Row 2");
    next.OnWindowClosed(2);
    next.SavePositions();
  }
  // A row no longer listed (the list is shorter now): its window belongs to none until asked.
  FakeLog log;
  auto factory = [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
    return std::make_unique<FakeParsWindow>(i, log, true, true);
  };
  LConverterParameterRegistry shorter(factory, nullptr);
  shorter.SetRowNamer(namer);
  shorter.SetRowPlaces(indexOf,
                       [&](int32_t i) -> const void * { return i == 0 ? listed[0] : nullptr; });
  shorter.Init(false);
  EXPECT_EQ(shorter.RowOf(0), nullptr);
  EXPECT_EQ(shorter.RowOf(1), &rows[0]);
  shorter.Open(&rows[1]);
  EXPECT_EQ(shorter.RowOf(0), &rows[1]);
}

// Asked for the row it shows, an open window comes to the front; another row gets a new window,
// which never opens on top of an open one: beside the last one opened, or moved on from its own
// place while another window stands there. A window reopened at the start is taken by the first
// row asked for.
TEST_F(PreviewTest, ParameterWindowsCascadeAndTheRowsWindowComesToTheFront) {
  FakeLog log;
  LConverterParameterRegistry registry(
      [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
        return std::make_unique<FakeParsWindow>(i, log, true);
      },
      nullptr);
  const int rowA = 0, rowB = 0, rowC = 0;
  constexpr int32_t step = LConverterParameterRegistry::kCascadeStep;
  registry.Open(&rowA);
  registry.Window(0)->Place(LRect{100, 100, 400, 500});
  registry.Open(&rowA);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"show 0", "show 0"}));
  EXPECT_FALSE(registry.Window(1) && registry.Window(1)->IsVisible());
  registry.Open(&rowB);
  LRect r;
  ASSERT_TRUE(registry.Window(1)->GetPlacementRect(r));
  EXPECT_EQ(r, (LRect{100 + step, 100 + step, 400 + step, 500 + step}));
  registry.Open(&rowC);
  ASSERT_TRUE(registry.Window(2)->GetPlacementRect(r));
  EXPECT_EQ(r, (LRect{100 + 2 * step, 100 + 2 * step, 400 + 2 * step, 500 + 2 * step}));
  // Closed where window 0 stands, its own place is taken when it opens again: it moves on past
  // both open windows.
  registry.Window(2)->Place(LRect{100, 100, 400, 500});
  registry.Window(2)->Hide();
  registry.OnWindowClosed(2);
  registry.Open(&rowC);
  ASSERT_TRUE(registry.Window(2)->GetPlacementRect(r));
  EXPECT_EQ(r, (LRect{100 + 2 * step, 100 + 2 * step, 400 + 2 * step, 500 + 2 * step}));
  log.calls.clear();
  registry.Open(&rowB);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"show 1"}));

  // At the screen's lower right corner the step down and right would be pushed back onto the
  // open window: the new window goes up and left instead.
  {
    LConverterParameterRegistry corner(
        [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
          return std::make_unique<FakeParsWindow>(i, log, true);
        },
        nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const LRect low{area.right() + 1 - 300, area.bottom() + 1 - 400, area.right() + 1,
                    area.bottom() + 1};
    corner.Open(&rowA);
    corner.Window(0)->Place(low);
    corner.Open(&rowB);
    ASSERT_TRUE(corner.Window(1)->GetPlacementRect(r));
    EXPECT_EQ(r, (LRect{low.left - step, low.top - step, low.right - step, low.bottom - step}));
  }

  // The next start: the windows come back without rows; the first row asked for takes one.
  registry.SavePositions();
  log.calls.clear();
  LConverterParameterRegistry again(
      [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
        return std::make_unique<FakeParsWindow>(i, log, true);
      },
      nullptr);
  again.Init(false);
  ASSERT_EQ(log.calls.size(), 3u);
  log.calls.clear();
  again.Open(&rowA);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"show 0"}));
  EXPECT_EQ(again.Refusal(), nullptr);
}

TEST_F(PreviewTest, ParameterWindowKeysLackingAValueAreIgnored) {
  const char *names[] = {"Left", "Top", "Width", "Height", "Open"};
  FakeLog log;
  auto factory = [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
    return std::make_unique<FakeParsWindow>(i, log, true);
  };
  // Each case a store of its own whose key 1 lacks one value; key 3 is complete.
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(names[missing]);
    vztest::TempDir caseDir;
    plat::SettingsStore caseStore(plat::SettingsFolders{caseDir.File("user"), caseDir.File("m")});
    LRegKey::SetStore(&caseStore);
    {
      LRegKey first("Vedidoz converter DSP\\Parameters 1\\Position", true);
      LRegKey third("Vedidoz converter DSP\\Parameters 3\\Position", true);
      const int32_t values[] = {10, 20, 300, 400, 1};
      for (int v = 0; v < 5; ++v) {
        if (v != missing) {
          ASSERT_EQ(first.WriteInt(names[v], values[v]), 1);
        }
        ASSERT_EQ(third.WriteInt(names[v], values[v]), 1);
      }
    }
    LConverterParameterRegistry registry(factory, nullptr);
    registry.LoadPositions();
    EXPECT_FALSE(registry.HasRect(0));
    EXPECT_FALSE(registry.IsOpen(0));
    EXPECT_TRUE(registry.HasRect(2));
    EXPECT_TRUE(registry.IsOpen(2));
    EXPECT_EQ(registry.Rect(2), (LRect{10, 20, 310, 420}));
    LRegKey::SetStore(&store_);
  }
}

TEST_F(PreviewTest, HidingTheParameterWindowsKeepsThemOpenAndRemembersTheirPlaces) {
  FakeLog log;
  LConverterParameterRegistry registry(
      [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
        return std::make_unique<FakeParsWindow>(i, log, true);
      },
      nullptr);
  registry.Open();
  registry.Window(0)->Place(LRect{40, 50, 340, 450});
  registry.HideAll();
  EXPECT_FALSE(registry.Window(0)->IsVisible());
  EXPECT_TRUE(registry.IsOpen(0));
  EXPECT_EQ(registry.Rect(0), (LRect{40, 50, 340, 450}));
  log.calls.clear();
  registry.Reopen();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"show 0"}));
  EXPECT_TRUE(registry.Window(0)->IsVisible());
}

TEST_F(PreviewTest, ParameterWindowThatCannotBeMadeLeavesItsSlotEmpty) {
  FakeLog log;
  LConverterParameterRegistry registry(
      [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
        return std::make_unique<FakeParsWindow>(i, log, i != 0);
      },
      nullptr);
  registry.Open();
  EXPECT_EQ(registry.Window(0), nullptr);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"show 1"}));
}

// ---- Placement over restarts ----

LRect OuterOf(const QWidget *w) {
  const QRect r = w->frameGeometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool Overlap(const LRect &a, const LRect &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A window kind as a start of the program sees it: the registry made and opened from the
// settings, the window's outer rectangle, the settings written at the end.
struct Session {
  virtual ~Session() = default;
  virtual LRect Outer() = 0;
  virtual void Place(const LRect &r) = 0;
  virtual void Save() = 0;
};

struct PreviewSession : Session {
  explicit PreviewSession(QWidget *main) {
    registry.SetMainWindow(main);
    registry.Init(false);
  }
  LRect Outer() override {
    LRect r;
    EXPECT_TRUE(registry.Window(0)->GetPlacementRect(r));
    return r;
  }
  void Place(const LRect &r) override { registry.Window(0)->Place(r); }
  void Save() override { registry.SavePositions(); }
  LConverterPreviewRegistry registry;
};

struct ParametersSession : Session {
  explicit ParametersSession(QWidget *main)
      : registry(MakeCvtParsWindowFactory(nullptr), main, nullptr) {
    registry.Init(false);
    if (!registry.IsOpen(0)) registry.Open();
  }
  LRect Outer() override {
    LRect r;
    EXPECT_TRUE(registry.Window(0)->GetPlacementRect(r));
    return r;
  }
  void Place(const LRect &r) override { registry.Window(0)->Place(r); }
  void Save() override { registry.SavePositions(); }
  LConverterParameterRegistry registry;
};

// Each kind of window comes back exactly where and as large as it was, start after start; a place
// saved with the title bar above the screen comes back on it; the first start puts the stage
// previews beside the main window, not over it.
TEST_F(PreviewTest, WindowsComeBackWhereAndAsLargeAsTheyWere) {
  RegisterCvtParameters(nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.setWindowTitle("main");
  main.setGeometry(area.left() + 100, area.top() + 50, 250, 150);
  main.show();
  QApplication::processEvents();

  struct Kind {
    const char *name;
    const char *key;
    std::function<std::unique_ptr<Session>()> start;
    int width;  // 0: the window's own width stays
  } kinds[] = {
      {"stage preview", "Vedidoz converter DSP\\Preview 1\\Position",
       [&] { return std::make_unique<PreviewSession>(&main); }, 330},
      {"conversion parameters", "Vedidoz converter DSP\\Parameters 1\\Position",
       [&] { return std::make_unique<ParametersSession>(&main); }, 0},
  };
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    LRect wanted;
    {
      auto first = k.start();
      QApplication::processEvents();
      const LRect opened = first->Outer();
      EXPECT_GE(opened.top, area.top());
      if (k.width) {
        EXPECT_FALSE(Overlap(opened, OuterOf(&main)));
      }
      const int32_t width = k.width ? k.width : opened.right - opened.left;
      wanted = LRect{area.left() + 40, area.top() + 30, area.left() + 40 + width, area.top() + 430};
      first->Place(wanted);
      QApplication::processEvents();
      EXPECT_EQ(first->Outer(), wanted);
      first->Save();
    }
    plat::ui::FlushDeferredDeletes();
    for (int start = 0; start < 4; ++start) {
      SCOPED_TRACE(start);
      auto again = k.start();
      QApplication::processEvents();
      EXPECT_EQ(again->Outer(), wanted);
      again->Save();
      again.reset();
      plat::ui::FlushDeferredDeletes();
    }
    // A top above the screen (title bar out of reach) comes back at the screen's top.
    {
      LRegKey key(k.key, true);
      ASSERT_EQ(key.WriteInt("Top", area.top() - 20), 1);
    }
    auto last = k.start();
    QApplication::processEvents();
    EXPECT_EQ(last->Outer().top, area.top());
    EXPECT_EQ(last->Outer().bottom - last->Outer().top, wanted.bottom - wanted.top);
  }
}

// A window placed before the window system has framed it takes the frame of the program's framed
// windows: once shown, its outer rectangle is the one asked for.
// The first start: the stage previews wait for the main window to be on the screen, then stand
// beside it (here where the main window was moved after the previews were made), title bars on
// the screen.
TEST_F(PreviewTest, FirstStartPreviewsWaitForTheMainWindowAndStandBesideIt) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.setGeometry(area.left() + 10, area.top() + 10, 200, 100);
  LConverterPreviewRegistry registry;
  registry.SetMainWindow(&main);
  registry.Init(false);
  ASSERT_TRUE(registry.HasDefaultLayout());
  EXPECT_FALSE(registry.Window(0)->IsVisible());
  // Placed and shown only now, as the main window is at a program's start; another window of
  // the program stands beside it.
  main.move(area.left() + 10, area.bottom() - 120);
  main.show();
  QWidget other;
  other.setGeometry(area.left() + 220, area.bottom() - 120, 150, 100);
  other.show();
  ASSERT_TRUE(vztest::PumpUntil([&] { return registry.Window(0)->IsVisible(); }));
  QApplication::processEvents();
  for (int i = 0; i < 2; ++i) {
    LRect r;
    ASSERT_TRUE(registry.Window(i)->GetPlacementRect(r));
    EXPECT_FALSE(Overlap(r, OuterOf(&main))) << i;
    EXPECT_FALSE(Overlap(r, OuterOf(&other))) << i;
    EXPECT_GE(r.top, area.top()) << i;
    EXPECT_LE(r.bottom, area.top() + area.height()) << i;
  }
}

// A parameter window without a place of its own opens in free room beside the main window, not
// over it; a second one does not cover the first.
TEST_F(PreviewTest, ParameterWindowsWithoutAPlaceOpenBesideTheMainWindow) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.setGeometry(area.left() + 10, area.top() + 10, 200, 100);
  main.show();
  QApplication::processEvents();
  FakeLog log;
  LConverterParameterRegistry registry(
      [&](int32_t i) -> std::unique_ptr<ICvtParsWindow> {
        return std::make_unique<FakeParsWindow>(i, log, true, true);
      },
      &main);
  registry.Open();
  registry.Open();
  LRect first, second;
  ASSERT_TRUE(registry.Window(0)->GetPlacementRect(first));
  ASSERT_TRUE(registry.Window(1)->GetPlacementRect(second));
  EXPECT_FALSE(Overlap(first, OuterOf(&main)));
  EXPECT_FALSE(Overlap(second, OuterOf(&main)));
  EXPECT_NE(first, second);
  EXPECT_GE(first.top, area.top());
  EXPECT_EQ(first.bottom - first.top, 400);
}

TEST_F(PreviewTest, AWindowPlacedBeforeItIsFramedGetsTheOuterRectangleAskedFor) {
  QWidget framed;
  framed.setGeometry(300, 300, 100, 100);
  framed.show();
  QApplication::processEvents();
  QWidget w;
  plat::ui::PlaceWindowFrame(&w, QRect(40, 50, 300, 200));
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(w.frameGeometry(), QRect(40, 50, 300, 200));
}

// Closed previews come back as they were: "Open Preview" reopens the windows the user closed,
// each where and as large as it was with its own stage, and opens none that never stood anywhere
// (those took the closed windows' room and covered them); after a restart as well.
TEST_F(PreviewTest, OpenPreviewReopensTheClosedWindowsAsTheyWere) {
  const LRect places[2] = {{30, 40, 360, 420}, {400, 60, 740, 430}};
  auto handOver = [](LConverterPreviewRegistry &registry) {
    std::thread worker([&] {
      registry.BeginConversion();
      registry.ShowStageImage(1, WhiteImage(40, 30), XAString(" 'in.bmp'"));
      registry.ShowPicture(3, Diagonal(), 1, 1, XAString(" 'in.bmp'"), LStageFigures(), false);
    });
    worker.join();
    ASSERT_TRUE(vztest::PumpUntil(
        [&] { return registry.Window(0)->Title() == QStringLiteral("Preview 'in.bmp'"); }));
  };
  auto expectAsBefore = [&](LConverterPreviewRegistry &registry, std::vector<int> shown) {
    QApplication::processEvents();
    for (int i = 0; i < 6; ++i) {
      const bool want = std::find(shown.begin(), shown.end(), i) != shown.end();
      EXPECT_EQ(registry.Window(i)->IsVisible(), want) << i;
    }
    const char *captions[2] = {"Input", "Final"};
    for (int i : shown) {
      EXPECT_EQ(OuterOf(registry.Window(i)->Widget()), places[i]) << i;
      EXPECT_STREQ(registry.Window(i)->View().Caption().Text(), captions[i]) << i;
    }
  };
  {
    LConverterPreviewRegistry registry;
    registry.Init(false);
    QApplication::processEvents();  // the window system's word on where they first stood
    for (int i = 0; i < 2; ++i) registry.Window(i)->Place(places[i]);
    handOver(registry);
    registry.Window(0)->OnClose();
    registry.Window(1)->OnClose();
    registry.OpenWindow();
    expectAsBefore(registry, {0, 1});
    // One closed: that one comes back, the other stays as it is.
    registry.Window(0)->OnClose();
    registry.OpenWindow();
    expectAsBefore(registry, {0, 1});
    EXPECT_TRUE(g_boxes.empty());
    registry.Window(1)->OnClose();
    registry.SavePositions();
  }
  plat::ui::FlushDeferredDeletes();
  // The next start: the window closed at exit comes back where it stood, with its stage.
  LConverterPreviewRegistry again;
  again.Init(false);
  handOver(again);
  expectAsBefore(again, {0});
  again.OpenWindow();
  expectAsBefore(again, {0, 1});
}

// What is saved for a window is where it stood while shown: a hidden window is not measured
// (the window system takes its frame away: here its geometry is changed while hidden), nor a
// minimised one; a window never shown gives the rectangle it was given.
TEST_F(PreviewTest, AHiddenWindowSavesWhereItStoodWhileShown) {
  const QRect stood(60, 70, 300, 200), elsewhere(5, 5, 100, 80);
  QWidget w;
  plat::ui::NormalRect normal;
  QRect r;
  w.setGeometry(elsewhere);
  ASSERT_TRUE(normal.Get(&w, r));
  EXPECT_EQ(r, w.geometry().marginsAdded(plat::ui::FrameMarginsOf(&w))) << "never shown";
  plat::ui::PlaceWindowFrame(&w, stood);
  w.show();
  QApplication::processEvents();
  normal.Record(&w);
  ASSERT_TRUE(normal.Get(&w, r));
  EXPECT_EQ(r, stood);
  w.hide();
  w.setGeometry(elsewhere);
  ASSERT_TRUE(normal.Get(&w, r));
  EXPECT_EQ(r, stood) << "hidden";
  normal.Record(&w);  // not while hidden
  ASSERT_TRUE(normal.Get(&w, r));
  EXPECT_EQ(r, stood);

  // A stage preview hidden with the main window and saved at the exit keeps its place.
  const LRect place{40, 50, 370, 430};
  {
    LConverterPreviewRegistry registry;
    registry.Init(false);
    QApplication::processEvents();
    registry.Window(0)->Place(place);
    QApplication::processEvents();
    registry.HideAll();
    registry.Window(0)->Widget()->setGeometry(5, 5, 100, 80);
    registry.SavePositions();
  }
  LConverterPreviewRegistry again;
  again.Init(true);
  EXPECT_EQ(again.Rect(0), place);
}

// ---- A real conversion in three windows ----

TEST_F(PreviewTest, ConvertingABitmapShowsEveryStageInItsWindow) {
  LConverterPreviewRegistry registry;
  registry.Init(true);
  registry.SetDefaultThreeWindows();
  registry.ShowOpenWindows();
  // A white ring on black.
  QImage input(120, 90, QImage::Format_RGB32);
  input.fill(Qt::black);
  {
    QPainter p(&input);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(25, 15, 70, 60);
  }
  const std::string path = dir.File("ring.bmp");
  ASSERT_TRUE(input.save(QString::fromStdString(path), "BMP"));

  // The engine links to a controller for every conversion: the stand-in on loopback.
  dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("PreviewDsp", 104)));
  LQZDspDll link;
  ASSERT_TRUE(dspsim::WaitUntil([&] {
    uint32_t address;
    XAString name;
    return link.FindDsp("127.0.0.104", address, name);
  }));
  LVedidozCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "PreviewDsp";
  // Steps that another part of the program provides are left out.
  ctx.o_overlap_removal = false;
  ctx.o_recombine = false;
  ctx.o_recombine2 = false;
  ctx.o_check_grp = false;
  ctx.o_reshuffle_pic = false;
  ctx.o_optimize_blanking = false;
  ctx.o_animation_korrelation = false;
  ctx.o_sort_to_ref = false;
  ctx.o_local_write = false;
  ctx.o_dsp_display = false;
  ctx.o_dsp_memory = false;
  ctx.o_dsp_toval = false;
  ctx.SetSourceName(path.c_str());
  ctx.SetSourceKind(1);
  std::thread worker([&] {
    ctx.SetPreview(&registry);
    CError error = ConvertFileGuarded(ctx, XAString(path.c_str()), XAString());
    EXPECT_FALSE(error.IsError()) << error.GetText().Text();
  });
  worker.join();
  const QString title = QStringLiteral("Preview '") + QString::fromStdString(path) + "'";
  ASSERT_TRUE(vztest::PumpUntil([&] {
    return registry.Window(0)->Title() == title && registry.Window(2)->Title() == title;
  }));
  EXPECT_STREQ(registry.Window(0)->View().Caption().Text(), "Input");
  EXPECT_STREQ(registry.Window(2)->View().Caption().Text(), "Final");
  EXPECT_FALSE(registry.Window(2)->View().StatusText().IsEmpty());
  // The intermediate window shows the last step it selects.
  EXPECT_FALSE(registry.Window(1)->View().Caption().IsEmpty());
  for (int i = 0; i < 3; ++i) {
    const QImage shot = vztest::Grab(registry.Window(i)->View().Widget());
    EXPECT_LT(CountColour(shot, 0x808080), shot.width() * shot.height()) << i;
  }
  // Screenshots of the three windows when asked for (under Xvfb).
  if (const char *out = std::getenv("VZ_PREVIEW_SCREENSHOT")) {
    QImage all(3 * 330, 420, QImage::Format_RGB32);
    all.fill(Qt::darkGray);
    QPainter p(&all);
    for (int i = 0; i < 3; ++i) p.drawPixmap(i * 330, 0, registry.Window(i)->Widget()->grab());
    p.end();
    all.save(QString::fromLatin1(out));
  }
}

}  // namespace file_preview_windows_test
}  // namespace
