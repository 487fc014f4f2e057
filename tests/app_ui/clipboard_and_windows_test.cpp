// The clipboard source and watch, the windows the list owns (row properties placement, seams),
// the manual's look-up, and the program's start: the key sequence and the hand-over of a second
// start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "platform/ui/ui_thread.h"

#include "app/ui/application.h"
#include "app/ui/clipboard_source.h"
#include "app/ui/manual.h"
#include "tests/app_ui/app_ui_fixture.h"
#include "tests/ui/ui_test_support.h"

namespace vztest {
namespace {
namespace file_clipboard_and_windows_test {

TEST(ClipboardSource, MapsTheFormatsOfTheClipboard) {
  // The source is handed a QMimeData of the test's own, so the mapping is checked without touching
  // the application's clipboard.
  QMimeData ps;
  ps.setData(QStringLiteral("application/postscript"), QByteArray("%!PS\n0 0 m\n"));
  LQtClipboardSource source(&ps);
  EXPECT_TRUE(source.Has(LClipFormat::kAi));
  EXPECT_FALSE(source.Has(LClipFormat::kBmp));
  EXPECT_EQ(ExtractClipboardAi(source.Get(LClipFormat::kAi)), "%!PS\n0 0 m\n");

  // The registered Illustrator format comes as the block it is, before PostScript text.
  QMimeData ai;
  ai.setData(QStringLiteral("application/postscript"), QByteArray("plain"));
  // The 15 bytes are seven of leading block, the seven of "AI body" and the literal's closing
  // zero. The explicit length is needed to take that zero in; the extraction must return the body
  // alone.
  ai.setData(QStringLiteral("ADOBE AI3"), QByteArray("\x01\x02\x03\x04\x07xyAI body", 15));
  LQtClipboardSource aiSource(&ai);
  EXPECT_EQ(ExtractClipboardAi(aiSource.Get(LClipFormat::kAi)), "AI body");

  QMimeData meta;
  // Length 13 is the four leading bytes plus the nine of "placeable", without the literal's
  // closing zero.
  const QByteArray wmf(
      "\xD7\xCD\xC6\x9A"
      "placeable",
      13);
  meta.setData(QStringLiteral("image/x-wmf"), wmf);
  // The length is spelled out because the block holds zero bytes: taken as a C string it would end
  // after its first byte instead of giving 8.
  meta.setData(QStringLiteral("image/emf"), QByteArray("\x01\x00\x00\x00 EMF", 8));
  LQtClipboardSource metaSource(&meta);
  EXPECT_EQ(metaSource.Get(LClipFormat::kWmf), std::string(wmf.constData(), 13));
  EXPECT_EQ(metaSource.Get(LClipFormat::kEmf).size(), 8u);
  int32_t x = 0, y = 0;
  EXPECT_FALSE(metaSource.GetWmfExtent(x, y));

  // Any image becomes a BMP file.
  QImage image(7, 3, QImage::Format_ARGB32);
  image.fill(qRgba(255, 0, 0, 255));
  QMimeData picture;
  picture.setImageData(image);
  LQtClipboardSource pictureSource(&picture);
  ASSERT_TRUE(pictureSource.Has(LClipFormat::kBmp));
  const std::string bmp = pictureSource.Get(LClipFormat::kBmp);
  // 54 bytes are the 14 of the BMP file header and the 40 of the plain info header, the least a
  // bitmap file of this kind can have before its pixels.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  QImage back;
  ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar *>(bmp.data()),
                                static_cast<int>(bmp.size()), "BMP"));
  EXPECT_EQ(back.size(), QSize(7, 3));
  // The mask drops the alpha byte, so only the colour is compared: opaque red gives 0xFF0000
  // whether or not the reader reports alpha.
  EXPECT_EQ(back.pixel(3, 1) & 0xFFFFFF, 0xFF0000u);
  // A BMP offered as such passes unchanged.
  QMimeData bmpData;
  bmpData.setData(QStringLiteral("image/bmp"),
                  QByteArray(bmp.data(), static_cast<int>(bmp.size())));
  LQtClipboardSource bmpSource(&bmpData);
  EXPECT_EQ(bmpSource.Get(LClipFormat::kBmp), bmp);
}

// A 32-bit BMP file with an alpha mask (a version 4 header), as applications write one.
QByteArray BmpWithAlpha(const QImage &image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  const int w = argb.width(), h = argb.height();
  // File header (14), version 4 header (108), then four bytes a pixel. An 8 by 8 picture takes 14
  // + 108 + 256 = 378 bytes. Fields not written below stay zero.
  QByteArray b(14 + 108 + 4 * w * h, '\0');
  // Writes the low n bytes of v, lowest first, as BMP wants them on any machine: put(10, 122, 4)
  // stores 7A 00 00 00.
  const auto put = [&b](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4);
  put(10, 14 + 108, 4);
  put(14, 108, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(h), 4);
  put(26, 1, 2);
  put(28, 32, 2);
  put(30, 3, 4);  // BI_BITFIELDS
  put(34, static_cast<uint32_t>(4 * w * h), 4);
  // The masks for red, green, blue and alpha match the layout of a QRgb (0xAARRGGBB), so pixels
  // can be stored below without reordering their channels.
  put(54, 0x00FF0000, 4);
  put(58, 0x0000FF00, 4);
  put(62, 0x000000FF, 4);
  put(66, 0xFF000000, 4);
  put(70, 0x73524742, 4);  // sRGB
  for (int y = 0; y < h; ++y) {
    // A positive height means the rows are stored bottom up. In an 8 by 8 picture the top row, y =
    // 0, becomes stored row 7 and starts at 122 + 4 * 56 = 346.
    for (int x = 0; x < w; ++x) put(122 + 4 * ((h - 1 - y) * w + x), argb.pixel(x, y), 4);
  }
  return b;
}

// A picture with transparency: taken as the PNG the clipboard offers with it, else laid on paper
// as the readers lay a file's (white under dark content, black under light content).
TEST(ClipboardSource, TransparencyIsKeptOrLaidOnPaperAsTheReadersDo) {
  const auto drawing = [](QRgb ink) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 40, 0));  // the colour under transparency is not shown
    // The ink is four pixels of row 4, x from 2 to 5; all else is transparent. The sampling below
    // relies on this: (0, 0) is paper and (3, 4) is ink.
    for (int x = 2; x < 6; ++x) image.setPixel(x, 4, ink);
    return image;
  };
  const auto bytesOf = [](const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    EXPECT_TRUE(buffer.open(QIODevice::WriteOnly));
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
  };
  // Reads the BMP back and returns the paper colour first, the ink colour second, both without
  // alpha.
  const auto pixels = [](const std::string &bmp) {
    QImage back;
    EXPECT_TRUE(back.loadFromData(reinterpret_cast<const uchar *>(bmp.data()),
                                  static_cast<int>(bmp.size()), "BMP"));
    return std::pair<QRgb, QRgb>{back.pixel(0, 0) & 0xFFFFFF, back.pixel(3, 4) & 0xFFFFFF};
  };
  const QImage light = drawing(qRgba(255, 255, 255, 255));
  const QImage dark = drawing(qRgba(0, 0, 96, 255));

  // Offered as PNG (and as a BMP without alpha, as applications do): the PNG is taken as it is.
  QMimeData offered;
  // The encoded bytes are kept so the result can be compared byte for byte; a PNG decoded and
  // saved again could show the same picture and still differ.
  const QByteArray png = bytesOf(light, "PNG");
  offered.setData(QStringLiteral("image/png"), png);
  offered.setData(QStringLiteral("image/bmp"),
                  bytesOf(light.convertToFormat(QImage::Format_RGB32), "BMP"));
  LQtClipboardSource source(&offered);
  ASSERT_TRUE(source.Has(LClipFormat::kPng));
  EXPECT_EQ(source.Get(LClipFormat::kPng), std::string(png.constData(), png.size()));
  QMimeData notPng;
  // The label alone is not enough: bytes offered as image/png that do not begin like a PNG give an
  // empty result.
  notPng.setData(QStringLiteral("image/png"), QByteArray("GIF89a"));
  EXPECT_EQ(LQtClipboardSource(&notPng).Get(LClipFormat::kPng), "");

  // Only an image, or a BMP with alpha: laid on paper.
  const struct {
    const char *label;
    QImage image;
    bool asBmp;
    QRgb paper, ink;
  } cases[] = {
      {"light drawing", light, false, 0x000000, 0xFFFFFF},
      {"dark drawing", dark, false, 0xFFFFFF, 0x000060},
      {"light drawing in a BMP with alpha", light, true, 0x000000, 0xFFFFFF},
  };
  for (const auto &c : cases) {
    QMimeData data;
    if (c.asBmp) {
      data.setData(QStringLiteral("image/bmp"), BmpWithAlpha(c.image));
    } else {
      data.setImageData(c.image);
    }
    LQtClipboardSource s(&data);
    // No PNG is made up for a transparent image that was not offered as one, so the BMP is the
    // form to read.
    EXPECT_FALSE(s.Has(LClipFormat::kPng)) << c.label;
    const auto [paper, ink] = pixels(s.Get(LClipFormat::kBmp));
    EXPECT_EQ(paper, c.paper) << c.label;
    EXPECT_EQ(ink, c.ink) << c.label;
  }
}

TEST_F(MainWindowTest, WithClipboardWatchOnABitmapOnTheClipboardIsConverted) {
  Create();
  auto row = Row(0);
  // The fourth flag after the row number is the clipboard watch; it is the only one that differs
  // in the call further down that turns the watch off.
  ASSERT_TRUE(list.SetRowFlags(0, true, false, false, true, false));
  QImage image(16, 8, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QGuiApplication::clipboard()->setImage(image);
  // The job arrives while events are pumped, so the test waits for it rather than reading at once.
  // The engine's lists are read under its lock, as Convert may run on another thread.
  ASSERT_TRUE(PumpUntil([&] { return !engine.Names().empty(); }));
  EXPECT_EQ(engine.Names()[0], "Clipboard-0000.BMP");
  // The whole bitmap arrives, zero bytes and all.
  EXPECT_EQ(engine.Data()[0], ImageToBmp(image));
  EXPECT_TRUE(main->HasClipboardData());
  // Without a watching row the clipboard waits for Paste.
  ASSERT_TRUE(list.SetRowFlags(0, true, false, false, false, false));
  QGuiApplication::clipboard()->setImage(image);
  // Lets pending events run before the command, so any reaction to the clipboard change comes
  // ahead of Paste.
  QCoreApplication::processEvents();
  main->OnCommand(LVedidozMainDialog::kCmdPaste);
  ASSERT_TRUE(PumpUntil([&] { return engine.Names().size() == 2; }));
}

TEST_F(MainWindowTest, RowPropertiesPlacementIsReadAndWritten) {
  {
    // The key lives in a block of its own so that it is closed before Create reads the placement.
    LRegKey key(LOwnedWindows::kPropertiesKey, true);
    ASSERT_TRUE(key.WriteInt("Left", 10));
    ASSERT_TRUE(key.WriteInt("Top", 20));
    ASSERT_TRUE(key.WriteInt("Width", 300));
    ASSERT_TRUE(key.WriteInt("Height", 500));
    ASSERT_TRUE(key.WriteBool("Open", true));
  }
  Create();
  EXPECT_TRUE(dialogs.visible);
  // Only left, top and height are passed on; the stored width of 300 has no place in the call.
  EXPECT_NE(std::find(dialogs.log.begin(), dialogs.log.end(), "move 10,20,500"), dialogs.log.end());
  EXPECT_TRUE(main->Owned().IsRowPropertiesOpen());
  // Going to the tray hides it; coming back shows it again.
  main->HideToTray();
  EXPECT_FALSE(dialogs.visible);
  main->Open();
  EXPECT_TRUE(dialogs.visible);
  // An accepted change reaches the selected row at once.
  dialogs.storePriority = 42;
  // The dialog's side of the exchange: the host given at creation is called back, asks the dialogs
  // to store into the row, and the recording dialogs write storePriority there.
  dialogs.host_->ApplyRowProperties(false);
  EXPECT_EQ(Row(0)->priority, 42);
  // At exit the dialog's rectangle is written.
  dialogs.rect = LRect{30, 40, 330, 640};
  // Shutdown writes the placement, so the key is opened for reading only afterwards. Sizes are
  // stored, not edges: the rectangle from 40 to 640 gives a Height of 600.
  main->Shutdown();
  LRegKey key(LOwnedWindows::kPropertiesKey, false);
  int32_t v = 0;
  bool open = false;
  ASSERT_TRUE(key.ReadInt("Left", v));
  EXPECT_EQ(v, 30);
  ASSERT_TRUE(key.ReadInt("Height", v));
  EXPECT_EQ(v, 600);
  ASSERT_TRUE(key.ReadBool("Open", open));
  EXPECT_TRUE(open);
}

TEST_F(MainWindowTest, ARowPropertiesPlacementMissingAValueIsIgnored) {
  {
    // Height is the value left out. Although Open is true, the dialog is not even created, and no
    // saved rectangle is reported: a placement counts only as a whole.
    LRegKey key(LOwnedWindows::kPropertiesKey, true);
    ASSERT_TRUE(key.WriteInt("Left", 10));
    ASSERT_TRUE(key.WriteInt("Top", 20));
    ASSERT_TRUE(key.WriteInt("Width", 300));
    ASSERT_TRUE(key.WriteBool("Open", true));
  }
  Create();
  EXPECT_FALSE(dialogs.created);
  LRect r;
  EXPECT_FALSE(main->Owned().GetSavedRect(r));
}

TEST(Manual, FoundBesideTheProgramOrThroughTheMachinePath) {
  namespace fs = std::filesystem;
  TempDir dir;
  // Must stand before the first look-up: it puts the test's own store in force, so the machine's
  // real settings cannot supply a manual.
  ScopedSettings settings(dir);
  const fs::path program = dir.File("bin");
  fs::create_directories(program / "Docs");
  // The Docs folder exists but is empty, and no machine path is set yet, so the result is an empty
  // text.
  EXPECT_STREQ(FindManual(program.c_str()).Text(), "");
  PutFile((program / kManualFileName).string());
  // The closing slash must not show up doubled in the path found.
  EXPECT_EQ(std::string(FindManual((program.string() + "/").c_str()).Text()),
            (program / kManualFileName).string());
  // With both files present the one in Docs wins over the one beside the program.
  PutFile((program / "Docs" / kManualFileName).string());
  EXPECT_EQ(std::string(FindManual(program.c_str()).Text()),
            (program / "Docs" / kManualFileName).string());

  // The machine-wide "Path": its Docs folder's manual, else its first ".pdf".
  const fs::path install = dir.File("opt");
  fs::create_directories(install / "Docs");
  PutFile((install / "Docs" / "b.pdf").string());
  // Made after b.pdf and still the one expected, so the choice cannot rest on the order of
  // creation.
  PutFile((install / "Docs" / "a.pdf").string());
  fs::create_directories(dir.File("machine"));
  // The file goes into the "machine" folder that ScopedSettings gave the store, which is how the
  // look-up comes to see it.
  std::ofstream(dir.File("machine") + "/registry-hklm.reg")
      << "REGEDIT4\n\n[Software\\Dizaviza\\Vedidoz converter DSP]\n\"Path\"=\"" << install.string()
      << "\"\n";
  // A program folder without any manual, so that the look-up goes on to the machine's path.
  const fs::path empty = dir.File("empty");
  fs::create_directories(empty);
  EXPECT_EQ(std::string(FindManual(empty.c_str()).Text()), (install / "Docs" / "a.pdf").string());
  PutFile((install / "Docs" / kManualFileName).string());
  EXPECT_EQ(std::string(FindManual(empty.c_str()).Text()),
            (install / "Docs" / kManualFileName).string());
}

// Runs whole program objects, several at a time if need be, in one process. The folder, settings,
// dialogs and seams belong to the fixture and are shared by the programs of a test; each program
// gets an engine of its own. The documents folder is a static setting, so the destructor takes it
// back.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    ClearBoxes();
    plat::ui::ResetUiShutdown();
    LConverterListElement::SetDocumentsFolder(dir.File("Documents").c_str());
  }
  ~ProgramTest() override { LConverterListElement::SetDocumentsFolder(nullptr); }
  // A program object with a recording engine and the test's dialogs, seams and lock folder.
  std::unique_ptr<LVedidozUiApp> MakeProgram(RecordingEngine **engineOut = nullptr) {
    auto program = std::make_unique<LVedidozUiApp>();
    auto engine = std::make_unique<RecordingEngine>();
    // The plain pointer is taken before the move, as the program owns the engine from then on. It
    // is good only as long as the program keeps that engine.
    if (engineOut) *engineOut = engine.get();
    program->SetEngine(std::move(engine));
    program->SetDialogs(&dialogs);
    program->SetSeams(&seams);
    // Each program of a test gets the same lock folder, so a second one meets the first one's
    // lock.
    program->SetLockFolder(dir.Path());
    program->SetShowSplash(false);
    program->SetShutDownLinkAtExit(false);
    program->SetListFilePath(dir.File("Vedidoz.cvl"));
    return program;
  }
  TempDir dir;
  ScopedSettings settings{dir};
  RecordingDialogs dialogs;
  RecordingSeams seams;
};

TEST_F(ProgramTest, CtrlAltAThenCtrlAltPRefreshesThePasteStateOnly) {
  auto program = MakeProgram();
  program->SetHandoverPort(0);
  ASSERT_TRUE(program->InitInstance("vedidoz", {}));
  ASSERT_NE(program->MainDialog(), nullptr);
  QWidget *w = program->MainDialog()->Widget();
  // The keys are sent to the list control, so the window must be shown and the list must have the
  // focus first.
  ShowAndFocus(w, program->MainDialog()->ListCtrl().Widget());
  QWidget *focus = program->MainDialog()->ListCtrl().Widget();
  const int ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  // Without the first key of the sequence, Ctrl+Alt+P opens the parameters window. This is the
  // count of 1 that the armed key press below must leave alone.
  Key(focus, Qt::Key_P, ctrlAlt);
  EXPECT_EQ(seams.parameterOpens, 1);
  Key(focus, Qt::Key_A, ctrlAlt);
  EXPECT_TRUE(program->IsSequenceArmed());
  Key(focus, Qt::Key_P, ctrlAlt);
  EXPECT_EQ(seams.parameterOpens, 1);
  EXPECT_EQ(seams.pasteRefreshes, 2);
  EXPECT_FALSE(program->IsSequenceArmed());
  // Another key between the two ends the sequence.
  Key(focus, Qt::Key_A, ctrlAlt);
  // A plain X disarms the sequence, so the next Ctrl+Alt+P has its ordinary effect again and the
  // count goes from 1 to 2.
  Key(focus, Qt::Key_X);
  Key(focus, Qt::Key_P, ctrlAlt);
  EXPECT_EQ(seams.parameterOpens, 2);
  // The keys of the program reach the main window from any window; Ctrl+D only from it.
  QWidget other;
  ShowAndFocus(&other);
  Key(&other, Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(dialogs.aboutCount, 1);
  Key(&other, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(seams.previewOpens, 0);
  Key(focus, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(seams.previewOpens, 1);
  program->ExitInstance();
  EXPECT_FALSE(program->OwnsInstanceLock());
}

TEST_F(ProgramTest, ASecondStartHandsItsFilesOverAndEnds) {
  RecordingEngine *engine = nullptr;
  auto first = MakeProgram(&engine);
  // Port 0 leaves the choice of a free port to the system, so runs side by side do not collide.
  // The port really in use is read back from the core after the start.
  first->SetHandoverPort(0);
  ASSERT_TRUE(first->InitInstance("vedidoz", {}));
  ASSERT_TRUE(first->OwnsInstanceLock());
  const uint16_t port = first->Core()->HandoverPort();
  ASSERT_NE(port, 0);
  // Hidden on purpose: only then does a visible window later on prove that the hand-over brought
  // it forward.
  first->MainDialog()->Widget()->hide();

  const std::string file = dir.File("Other.dxf");
  PutFile(file);
  auto second = MakeProgram();
  second->SetHandoverPort(port);
  // Handing over counts as a successful start, so the result is true. What tells it from a full
  // start is the missing main dialog and the lock not being owned.
  ASSERT_TRUE(second->InitInstance("vedidoz", {file}));
  EXPECT_EQ(second->MainDialog(), nullptr);
  EXPECT_FALSE(second->OwnsInstanceLock());
  second->ExitInstance();
  plat::ui::ResetUiShutdown();

  // It is the first program's engine that must get the file, since the second ends without a
  // window of its own.
  ASSERT_TRUE(PumpUntil([&] { return !engine->Names().empty(); }));
  EXPECT_EQ(engine->Names()[0], file);
  // The first instance came forward.
  ASSERT_TRUE(PumpUntil([&] { return first->MainDialog()->Widget()->isVisible(); }));

  // A start with -m hands its file over without bringing the first instance forward.
  first->MainDialog()->Widget()->hide();
  const std::string quiet = dir.File("Quiet.dxf");
  PutFile(quiet);
  auto third = MakeProgram();
  third->SetHandoverPort(port);
  ASSERT_TRUE(third->InitInstance("vedidoz", {"-m", quiet}));
  third->ExitInstance();
  // The count is 2 because the engine still holds the name from the first hand-over; the quiet
  // file is therefore at index 1.
  ASSERT_TRUE(PumpUntil([&] { return engine->Names().size() == 2; }));
  EXPECT_EQ(engine->Names()[1], quiet);
  // Gives events still waiting a chance to show the window, so that the check after it means
  // something.
  QCoreApplication::processEvents();
  EXPECT_FALSE(first->MainDialog()->Widget()->isVisible());
  first->ExitInstance();
}

TEST_F(ProgramTest, UsageAndInvalidOptionsEndTheStart) {
  auto program = MakeProgram();
  EXPECT_FALSE(program->InitInstance("/usr/bin/vedidoz", {"-?"}));
  ASSERT_EQ(BoxTexts().size(), 1u);
  // rfind with position 0 tests for a prefix. The text names the program "vedidoz" although it was
  // started with a full path, so the folder is cut off.
  EXPECT_EQ(BoxTexts()[0].rfind("Usage:\tvedidoz [-?] [-m] [-r <row>] [file list]", 0), 0u);
  EXPECT_FALSE(program->InitInstance("/usr/bin/vedidoz", {"-x"}));
  // The log still holds the usage box of the first call, so the box for the invalid option is at
  // index 1.
  EXPECT_EQ(BoxTexts()[1].rfind("Invalid command line option!\n\nUsage:", 0), 0u);
  EXPECT_EQ(program->MainDialog(), nullptr);
}

}  // namespace file_clipboard_and_windows_test

}  // namespace
}  // namespace vztest
