// Recordings in the window: opening (dialog and drops), the pictures and the sound following the
// playback clock, broken files, parameter files, and the keys and the bar driving the transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "platform/ui/services.h"
#include "platform/ui/window.h"
#include "platform/ui_hooks.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/playback/ui/csuperpreviewplaybackdlg.h"
#include "superpreview/recording/loggvorbisstream.h"
#include "superpreview/window/lsuperpreview.h"
#include "superpreview/window/lsuperpreview_player.h"
#include "tests/playback/playback_test_support.h"
#include "tests/superpreview/vorbis_test_util.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "values/controls/lfiledialog.h"

namespace {
namespace file_lsuperpreview_playback_test {

constexpr int64_t kFirst = LLaserPreviewStream::kStartTime;

void Pump() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  plat::ui::FlushDeferredDeletes();
}

// Waits for the condition while the window keeps painting.
template <class Pred>
bool WaitPumping(Pred pred) {
  return vztest::WaitFor([&] {
    QApplication::processEvents();
    return pred();
  });
}

std::vector<std::string> gBoxes;
const LSuperPreviewPlayer *gPlayer = nullptr;
plat::MessageBoxAnswer RecordBox(void *, const char *text, const char *title, plat::MessageBoxIcon,
                                 plat::MessageBoxButtons) {
  // A box never runs its loop inside a paint.
  EXPECT_FALSE(gPlayer && gPlayer->Painting()) << title;
  gBoxes.push_back(std::string(title) + "|" + text);
  return plat::MessageBoxAnswer::kOk;
}

class PlaybackWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSuperPreviewParameters(nullptr);
    LSuperPreviewPars defaults;
    defaults.WriteToValues(kSppMaskAll);
    gBoxes.clear();
    plat::SetMessageBoxHook(&RecordBox, nullptr);
    preview_ = std::make_unique<LSuperPreview>(false);
    gPlayer = &preview_->Player();
    // Playback reads a clock that stands still until a test moves it: however late a loaded
    // machine paints, a recording never runs on (nor past its end) behind a test's back.
    preview_->Player().SetClock([this] { return now_; });
    ASSERT_TRUE(preview_->CreatePopup(nullptr, nullptr));
    Pump();
  }
  void TearDown() override {
    gPlayer = nullptr;
    preview_.reset();
    Pump();
    plat::SetMessageBoxHook(nullptr, nullptr);
    LFileDialog::SetRunHook(nullptr);
  }
  LPreviewPlayback &Playback() { return preview_->Player().Playback(); }
  std::string Recording(const std::string &name, const vztest::RecordingSpec &spec = {}) {
    const std::string path = dir_.File(name);
    vztest::WriteRecording(path, spec);
    return path;
  }
  void Drop(const std::vector<std::string> &paths, Qt::KeyboardModifiers modifiers = {}) {
    QList<QUrl> urls;
    for (const std::string &p : paths)
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    QMimeData mime;
    mime.setUrls(urls);
    QWidget *w = preview_->Window();
    const QPoint centre(w->width() / 2, w->height() / 2);
    // As the desktop delivers it: the drag enters, then drops.
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::NoButton, modifiers);
    QApplication::sendEvent(w, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::NoButton, modifiers);
    QApplication::sendEvent(w, &drop);
  }
  std::vector<std::string> PlaylistNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < Playback().playlist.Count(); ++i)
      names.emplace_back(XAString(Playback().playlist[i].name).GetFileName().Text());
    return names;
  }

  vztest::TempDir dir_;
  std::unique_ptr<LSuperPreview> preview_;
  uint64_t now_ = 5000000;  // microseconds, playback's clock
};

// The sound of a recording made with this spec, decoded as playback decodes it: 16-bit frames.
std::string DecodedSound(const vztest::RecordingSpec &spec) {
  const std::string ogg =
      vztest::EncodeVorbis(2, spec.soundRate, spec.soundRate * spec.soundSeconds, 1,
                           spec.soundRate / 1000 * spec.soundSilentMs);
  vztest::MemorySoundSource source(ogg);
  LOggVorbisStream decoder;
  if (!decoder.Open(&source)) return {};
  std::string pcm(static_cast<size_t>(spec.soundRate) * spec.soundSeconds * 4, '\0');
  const int32_t n = decoder.ReadFully(pcm.data(), static_cast<int32_t>(pcm.size()), nullptr);
  pcm.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return pcm;
}

// The n bytes the card plays next, from its play cursor round the ring.
std::string RingAhead(const vztest::FakeSoundState &card, size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i)
    bytes.push_back(card.ring[(static_cast<size_t>(card.play) + i) % card.ring.size()]);
  return bytes;
}

TEST_F(PlaybackWindowTest, OpenedOrDroppedRecordingPlaysItsPicturesAndSoundInStep) {
  constexpr int kRate = 44100, kFrameBytes = 4;
  vztest::RecordingSpec spec;
  spec.length = 8000000;
  spec.frames = 8;
  spec.soundRate = kRate;
  spec.soundSeconds = 8;
  spec.soundSilentMs = 1000;  // the tone starts one second into the recording
  const std::string lpv = Recording("show.lpv", spec);
  const std::string pcm = DecodedSound(spec);
  ASSERT_EQ(pcm.size(), size_t{kRate} * 8 * kFrameBytes);

  // The sound card is one whose play cursor moves only when the test moves it, as does the
  // clock: what is compared is then the same on any machine, however late the paints come.
  std::shared_ptr<vztest::FakeSoundState> card;
  LSuperPreviewPlayer &player = preview_->Player();
  player.SetSoundDeviceMaker([&card]() -> std::unique_ptr<plat::SoundDevice> {
    card = std::make_shared<vztest::FakeSoundState>();
    return std::make_unique<vztest::FakeSoundDevice>(card);
  });
  LFileDialog::SetRunHook([&](QFileDialog &d) {
    d.selectFile(QString::fromStdString(lpv));
    return true;
  });

  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "opened");
    const int64_t changes = player.PictureChanges();
    card.reset();
    if (dropped) {
      Drop({lpv});
    } else {
      ASSERT_TRUE(preview_->OnKey(Qt::Key_Insert, 0));  // the open dialog
    }
    ASSERT_TRUE(player.RecordingOpen());
    ASSERT_TRUE(Playback().SoundOpen());
    ASSERT_TRUE(card);
    EXPECT_NE(preview_->Title().Find("show.lpv"), -1);
    LW32DSnd &out = *Playback().Output();

    // Steps of the card in whole hundredths (a whole number of sample frames): to a quarter
    // second before the tone's start, past a frame's time, onto one, to a hundredth before one
    // and onto it. The system clock runs a tenth fast against the card, as no two crystals
    // agree: while sound plays, the pictures keep to the card. Each step is followed by a paint;
    // the picture then on show is the frame of the card's time (never an old one), and what the
    // card plays next, half a second of it, is the recording's sound from the picture's time,
    // byte for byte.
    int64_t elapsed = 0;
    for (const int64_t step : {750000, 750000, 500000, 990000, 10000}) {
      SCOPED_TRACE(elapsed + step);
      // The paints keep more sound written ahead than the step takes, so the card never runs
      // past the written data.
      ASSERT_TRUE(WaitPumping([&] {
        return out.WrittenTotal() - out.PlayedTotal() >= int64_t{3} * kRate * kFrameBytes / 2;
      }));
      elapsed += step;
      now_ += static_cast<uint64_t>(step + step / 10);
      vztest::AdvanceFakeCursors(*card, static_cast<int>(step * kRate / 1000000 * kFrameBytes));
      const int64_t rendered = player.FramesRendered();
      ASSERT_TRUE(WaitPumping([&] { return player.FramesRendered() > rendered; }));

      EXPECT_EQ(Playback().pictureClock.position, kFirst + elapsed);
      LLaserPreviewImage due;
      vztest::RecordingFrame(spec, static_cast<int>(elapsed / 1000000), due);
      ASSERT_NE(player.LastFrame(), nullptr);
      EXPECT_TRUE(player.LastFrame()->IsSameImage(due));
      const size_t from = static_cast<size_t>(elapsed * kRate / 1000000 * kFrameBytes);
      const size_t half = kRate / 2 * kFrameBytes;
      EXPECT_TRUE(RingAhead(*card, half) == pcm.substr(from, half));
    }
    // Frames 0 to 3, each shown from the paint where the card reached its time.
    EXPECT_EQ(player.PictureChanges(), changes + 4);
    EXPECT_EQ(player.LastChangeTime(), kFirst + 3000000);
    preview_->ClearPlaylist(true);
    EXPECT_FALSE(Playback().SoundOpen());
  }
}

// On the window's own output, SDL's: the recording's sound, as decoded, reaches the file of SDL's
// file-writing driver. The driver plays in real time on its own thread, so only the arrival is
// waited for; how it keeps step with the pictures is the test above.
TEST_F(PlaybackWindowTest, RecordingSoundReachesSdlsOutput) {
  constexpr int kRate = 22050, kFrameBytes = 4;
  vztest::RecordingSpec spec;
  spec.length = 15000000;
  spec.soundRate = kRate;
  spec.soundSeconds = 15;
  const std::string lpv = Recording("sound.lpv", spec);
  const std::string pcm = DecodedSound(spec);
  ASSERT_EQ(pcm.size(), size_t{kRate} * 15 * kFrameBytes);

  // The sound goes to a file, never to a sound card; SDL reads the driver when the sound opens.
  const std::string raw = dir_.File("sound.raw");
  vztest::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  vztest::ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
  // The real clock, so that the picture clock and the sound run as in the program.
  preview_->Player().SetClock(nullptr);
  Drop({lpv});
  ASSERT_TRUE(Playback().SoundOpen());

  // A tenth of a second of the decoded sound from every half second: a paint late enough to
  // leave a gap in the output may cut some of them, never all.
  std::vector<std::string> pieces;
  for (size_t at = kRate / 2; at + kRate / 10 < pcm.size() / kFrameBytes; at += kRate / 2)
    pieces.push_back(pcm.substr(at * kFrameBytes, kRate / 10 * kFrameBytes));
  size_t seen = 0;
  EXPECT_TRUE(WaitPumping([&] {
    const std::string bytes = vztest::FileBytes(raw);
    if (bytes.size() == seen) return false;
    seen = bytes.size();
    return std::any_of(pieces.begin(), pieces.end(), [&](const std::string &piece) {
      return bytes.find(piece) != std::string::npos;
    });
  }));
  preview_->ClearPlaylist(true);
  EXPECT_FALSE(Playback().SoundOpen());
}

TEST_F(PlaybackWindowTest, DroppedRecordingsPlayInNaturalOrder) {
  const std::string b10 = Recording("b10.lpv"), b9 = Recording("b9.lpv"), a1 = Recording("A1.lpv");
  Drop({b10, b9, a1});
  EXPECT_EQ(PlaylistNames(), (std::vector<std::string>{"A1.lpv", "b9.lpv", "b10.lpv"}));
  EXPECT_STREQ(preview_->Player().RecordingName().GetFileName().Text(), "A1.lpv");
  EXPECT_NE(preview_->Title().Find("A1.lpv (1 of 3)"), -1);
  ASSERT_TRUE(WaitPumping([&] { return preview_->Player().FramesRendered() > 0; }));

  // With Ctrl the drop appends and the recording on show stays.
  const std::string c2 = Recording("c2.lpv");
  Drop({c2}, Qt::ControlModifier);
  EXPECT_EQ(PlaylistNames().size(), 4u);
  EXPECT_STREQ(preview_->Player().RecordingName().GetFileName().Text(), "A1.lpv");
  // Without, it replaces the playlist.
  Drop({c2});
  EXPECT_EQ(PlaylistNames(), (std::vector<std::string>{"c2.lpv"}));
  EXPECT_TRUE(gBoxes.empty());
}

TEST_F(PlaybackWindowTest, TheOpenDialogReplacesOrWithCtrlAppends) {
  for (const char *name : {"c.lpv", "a.lpv", "b.lpv"}) (void)Recording(name);
  Drop({Recording("x.lpv")});
  LFileDialog::SetRunHook([&](QFileDialog &d) {
    d.setDirectory(QString::fromStdString(dir_.Path()));
    auto *name = d.findChild<QLineEdit *>();
    if (!name) return false;
    name->setText("\"c.lpv\" \"a.lpv\" \"b.lpv\"");  // in the user's order
    return true;
  });
  ASSERT_TRUE(preview_->OnKey(Qt::Key_Insert, LSuperPreview::kCtrl));
  EXPECT_EQ(PlaylistNames(), (std::vector<std::string>{"x.lpv", "c.lpv", "a.lpv", "b.lpv"}));
  EXPECT_STREQ(preview_->Player().RecordingName().GetFileName().Text(), "x.lpv");
  ASSERT_TRUE(preview_->OnKey(Qt::Key_Insert, 0));
  EXPECT_EQ(PlaylistNames(), (std::vector<std::string>{"c.lpv", "a.lpv", "b.lpv"}));
  EXPECT_STREQ(preview_->Player().RecordingName().GetFileName().Text(), "c.lpv");
}

TEST_F(PlaybackWindowTest, ThreeBrokenDroppedFilesGiveOneBoxAndAreRemoved) {
  std::vector<std::string> broken;
  for (const char *name : {"x1.lpv", "x2.lpv", "x3.lpv"}) {
    broken.push_back(dir_.File(name));
    vztest::PutFile(broken.back(), std::string(600, 'z'));
  }
  Drop(broken);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].rfind("Cannot open the recording|" + broken[0] + "\n\n", 0), 0u) << gBoxes[0];
  EXPECT_EQ(Playback().playlist.Count(), 0);
  EXPECT_FALSE(preview_->Player().RecordingOpen());

  // A broken recording reached at the end of the one before is reported after that paint and
  // removed; playback goes on with the entry that takes its place.
  vztest::RecordingSpec shortOne;
  shortOne.length = 300000;
  Drop({Recording("a.lpv", shortOne), broken[0]});
  now_ += 2000000;  // past the end and the second that follows it before the next entry
  ASSERT_TRUE(WaitPumping([&] { return gBoxes.size() == 2; }));
  EXPECT_EQ(gBoxes[1].rfind("Cannot open the recording|" + broken[0] + "\n\n", 0), 0u) << gBoxes[1];
  EXPECT_EQ(PlaylistNames(), (std::vector<std::string>{"a.lpv"}));
  EXPECT_TRUE(preview_->Player().RecordingOpen());
}

TEST_F(PlaybackWindowTest, ParameterFileSavedFromTheWindowLoadsBack) {
  const std::string lpp = dir_.File("look.lpp");
  LSuperPreviewPars look(preview_->CurrentPars());
  look.fog_intensity = 0.25f;
  look.WriteToValues(kSppMaskAll);
  ASSERT_FLOAT_EQ(preview_->CurrentPars().fog_intensity, 0.25f);
  ASSERT_TRUE(preview_->SaveParameters(lpp.c_str()));
  const std::string saved = vztest::FileBytes(lpp);
  ASSERT_FALSE(saved.empty());

  // A save that fails at the close keeps the file that was there, and says so.
  look.fog_intensity = 0.75f;
  look.WriteToValues(kSppMaskAll);
  {
    vztest::ScopedFault full(plat::FaultPoint::kClose, ENOSPC);
    EXPECT_FALSE(preview_->SaveParameters(lpp.c_str()));
  }
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].rfind("Saving failed|", 0), 0u) << gBoxes[0];
  EXPECT_EQ(vztest::FileBytes(lpp), saved);

  // Dropped, the file brings its look back.
  Drop({lpp});
  EXPECT_FLOAT_EQ(preview_->CurrentPars().fog_intensity, 0.25f);

  // A file of another writer with an AVI block and the client size it was made at: the window
  // keeps the AVI settings and takes a size the screen can show; it ignores any other.
  const std::string tail = "FF FF FF FF FF 00 00 00 00 00 00 00";
  ASSERT_EQ(vztest::Hex(saved.substr(saved.size() - 12)), tail);
  const std::string avi = vztest::ByteString(
      {0x01, 0x41, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 30 frames/s, no options, text, block
  const struct {
    uint32_t width, height;
    QSize client;
  } sizes[] = {{640, 480, {640, 480}},
               {0, 480, {640, 480}},
               {70000, 480, {640, 480}},
               {0x80000000u, 400, {640, 480}},
               {400, 300, {400, 300}}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(size.width);
    std::string client = vztest::ByteString({0x01});
    for (const uint32_t v : {size.width, size.height}) {
      for (int shift = 24; shift >= 0; shift -= 8) client.push_back(static_cast<char>(v >> shift));
    }
    const std::string sized = dir_.File("sized.lpp");
    vztest::PutFile(sized, saved.substr(0, saved.size() - 7) + avi + client +
                               vztest::ByteString({0, 0, 0, 0, 0}));
    ASSERT_TRUE(preview_->LoadParameters(sized.c_str())) << (gBoxes.size() > 1 ? gBoxes[1] : "");
    Pump();
    EXPECT_FLOAT_EQ(preview_->AviSettings().frameRate, 30.0f);
    EXPECT_EQ(preview_->Window()->size(), size.client);
  }

  // An empty name asks with the dialog; cancel changes nothing. While it is open, the other file
  // operations of the window (a save, the recordings' dialog) do nothing.
  int dialogs = 0;
  LFileDialog::SetRunHook([&](QFileDialog &) {
    ++dialogs;
    EXPECT_FALSE(preview_->SaveParameters(lpp.c_str()));
    EXPECT_FALSE(preview_->Player().RunRecordingsDialog(false));
    return false;
  });
  EXPECT_FALSE(preview_->LoadParameters(XAString()));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(vztest::FileBytes(lpp), saved);
  EXPECT_FALSE(preview_->FileOperationFlag());
}

TEST_F(PlaybackWindowTest, RecordingBitmapsAndInformationLinesComeWithTheRecording) {
  QImage spot(16, 16, QImage::Format_RGB32);
  spot.fill(Qt::white);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && spot.save(&buffer, "PNG"));
  vztest::RecordingSpec spec;
  spec.bitmapPng.assign(png.constData(), static_cast<size_t>(png.size()));
  Drop({Recording("pic.lpv", spec)});
  ASSERT_TRUE(preview_->Player().RecordingOpen());
  const sp::LSuperPreviewRenderer &renderer = preview_->Renderer();
  EXPECT_TRUE(renderer.Slot(sp::kSlotRecordingBitmaps).loaded);
  EXPECT_FALSE(renderer.Slot(sp::kSlotRecordingBitmaps + 1).loaded);

  // Paused, the information text names the recording and says so.
  ASSERT_TRUE(preview_->OnKey(Qt::Key_Space, 0));
  const int64_t drawn = preview_->FramesDrawn();
  ASSERT_TRUE(WaitPumping([&] { return preview_->FramesDrawn() > drawn + 1; }));
  const std::string info = renderer.InfoText();
  EXPECT_NE(info.find("pic PAUSED"), std::string::npos) << info;

  preview_->ClearPlaylist(true);
  EXPECT_FALSE(renderer.Slot(sp::kSlotRecordingBitmaps).loaded);
}

QPushButton *Button(QWidget *w, const char *text) {
  for (QPushButton *b : w->findChildren<QPushButton *>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

TEST_F(PlaybackWindowTest, KeysAndTheBarDriveTheTransport) {
  vztest::RecordingSpec spec;
  spec.length = 8000000;
  spec.frames = 8;
  Drop({Recording("one.lpv", spec), Recording("two.lpv", spec)});
  ASSERT_TRUE(preview_->Player().RecordingOpen());
  LPreviewPlayback &p = Playback();

  struct KeyCase {
    int key;
    uint32_t mods;
    bool paused;
    int64_t position;  // from the first time; -1: not checked
    const char *file;
  };
  const KeyCase keys[] = {
      {Qt::Key_Space, 0, true, -1, "one.lpv"},
      {Qt::Key_End, 0, true, 6000000, "one.lpv"},  // three quarters of 8 s
      {Qt::Key_Left, 0, true, 5500000, "one.lpv"},
      {Qt::Key_Right, LSuperPreview::kCtrl, true, 7500000, "one.lpv"},
      {Qt::Key_Home, 0, true, 0, "one.lpv"},
      {Qt::Key_Down, 0, true, 0, "two.lpv"},
      {Qt::Key_Return, 0, false, -1, "two.lpv"},
  };
  for (const KeyCase &k : keys) {
    SCOPED_TRACE(k.key);
    EXPECT_TRUE(preview_->OnKey(k.key, k.mods));
    EXPECT_EQ(p.paused, k.paused);
    if (k.position >= 0) {
      EXPECT_EQ(p.pictureClock.position, kFirst + k.position);
    }
    EXPECT_STREQ(p.currentName.GetFileName().Text(), k.file);
  }

  // "E" opens the bar, which shows the state and drives the same transport.
  ASSERT_TRUE(preview_->OnKey(Qt::Key_E, 0));
  CSuperPreviewPlaybackDlg *bar = preview_->Player().Bar();
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->Window(), nullptr);
  ASSERT_TRUE(WaitPumping([&] { return bar->Window()->isVisible(); }));
  EXPECT_EQ(bar->Window()->windowTitle().toStdString(), preview_->Title().Text());
  EXPECT_FALSE(bar->Logic().Enabled(LPlaybackBarLogic::kPlay));  // playing
  EXPECT_TRUE(bar->Logic().Enabled(LPlaybackBarLogic::kNext));

  if (const char *shots = std::getenv("VZ_SCREENSHOT_DIR")) {
    // The window's picture above the bar, as they stand on the screen.
    now_ += 2000000;
    ASSERT_TRUE(WaitPumping([&] { return p.pictureClock.position > kFirst + 1500000; }));
    auto *gl = static_cast<QOpenGLWidget *>(preview_->Window());
    const QImage scene = gl->grabFramebuffer();
    const QPixmap panel = bar->Window()->grab();
    QImage shot(std::max(scene.width(), panel.width()), scene.height() + panel.height(),
                QImage::Format_RGB32);
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    painter.drawImage(0, 0, scene);
    painter.drawPixmap(0, scene.height(), panel);
    painter.end();
    shot.save(QString(shots) + "/preview_with_bar.png");
  }

  Button(bar->Window(), "Stop")->click();
  EXPECT_TRUE(p.paused);
  EXPECT_EQ(p.pictureClock.position, kFirst);
  Button(bar->Window(), "Forward")->click();
  EXPECT_EQ(p.pictureClock.position, kFirst + 500000);
  Button(bar->Window(), "Prev")->click();
  EXPECT_STREQ(p.currentName.GetFileName().Text(), "one.lpv");
  EXPECT_FALSE(p.paused);
  ASSERT_TRUE(WaitPumping([&] { return !bar->Logic().Enabled(LPlaybackBarLogic::kPlay); }));
  // The slider seeks to where it was moved.
  auto *slider = bar->Window()->findChild<QSlider *>();
  ASSERT_NE(slider, nullptr);
  ASSERT_TRUE(preview_->OnKey(Qt::Key_Space, 0));  // paused, so the clock stands where it went
  slider->setSliderPosition(512);
  slider->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_EQ(p.pictureClock.position, kFirst + 4000000);
  Button(bar->Window(), "Play")->click();
  // The mute key reaches the sound state the bar is told of.
  EXPECT_TRUE(preview_->OnCommand(LSuperPreview::kCmdMute));
  EXPECT_TRUE(p.muted);
  EXPECT_TRUE(gBoxes.empty());
}

}  // namespace file_lsuperpreview_playback_test
}  // namespace
