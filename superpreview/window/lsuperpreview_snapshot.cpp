// Snapshots, the clipboard and background pictures of the super preview.
#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "platform/ui/text.h"
#include "platform/ui_hooks.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/render/texture_data.h"
#include "superpreview/window/lsuperpreview.h"
#include "superpreview/window/sp_widget.h"
#include "system/sysclock.h"
#include "values/controls/lfiledialog.h"

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need only one
// test.
std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG_PICTURES_DIR from user-dirs.dirs ("$HOME/..." or an absolute path), empty when none.
std::string PicturesFromUserDirs(const std::string &home) {
  // Without XDG_CONFIG_HOME the configuration folder is .config under the home folder, as the XDG
  // convention has it.
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_PICTURES_DIR=";
    // The key must start the line, so a line commented out with '#' is passed over.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // "$HOME" is five characters long: with home "/home/u", "$HOME/Pictures" becomes
    // "/home/u/Pictures".
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // A relative or empty value is not taken; the search goes on with the lines below it.
    if (!v.empty() && v.front() == '/') return v;
  }
  return std::string();
}

XAString FromLocal(const QString &path) {
  return plat::ui::ToAnsi(path);
}

}  // namespace

// Tries the environment, then user-dirs.dirs, then Pictures under the home folder, and turns to
// the cache when none of them gives a folder that can be made. The folder is created on the way,
// not just named.
XAString LSuperPreview::SnapshotFolder() {
  std::string home = Env("HOME");
  std::string pictures = Env("XDG_PICTURES_DIR");
  if (pictures.empty() || pictures.front() != '/') pictures = PicturesFromUserDirs(home);
  if (pictures.empty() && !home.empty()) pictures = home + "/Pictures";
  QString folder = QString::fromStdString(pictures) + "/SuperPreview/Bmp";
  // The empty test comes first: without a pictures folder the path would be "/SuperPreview/Bmp",
  // at the root of the file system.
  if (pictures.empty() || !QDir().mkpath(folder)) {
    // No pictures folder can be made: the per-user cache holds the snapshots.
    std::string cache = Env("XDG_CACHE_HOME");
    if (cache.empty()) cache = home + "/.cache";
    folder = QString::fromStdString(cache) + "/Dizaviza/SuperPreview/Bmp";
    (void)QDir().mkpath(folder);
  }
  return FromLocal(folder);
}

// Draws the view and reads it back from GL into an image of the viewport's size. Each pass takes
// two shots, and equal shots end the loop; after five unequal passes the first shot of the last
// one is still returned as a success. False means no GL context, no memory for the image, a failed
// draw or a failed read.
bool LSuperPreview::CaptureView(QImage &out) {
  if (!MakeCurrent() || !renderer_.GlReady()) return false;
  const int32_t w = renderer_.ViewportWidth(), h = renderer_.ViewportHeight();
  QImage first, second;
  for (int32_t pass = 0; pass < 5; ++pass) {
    QImage shots[2];
    for (QImage &shot : shots) {
      shot = QImage(w, h, QImage::Format_RGB32);
      if (shot.isNull()) return false;
      if (!DrawFrame()) return false;
      // A row is w * 4 bytes, already a multiple of four, so GL adds no padding and the buffer
      // size below is exact.
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      // The view is read in strips of up to 1024 rows. Each shot starts again at the full strip
      // height.
      int32_t strip = 1024;
      for (int32_t g = 0; g < h;) {
        int32_t e = std::min(strip, h - g);
        // GL rows count from the bottom; the image's from the top.
        auto *row = reinterpret_cast<uint32_t *>(shot.scanLine(h - 1 - g - (e - 1)));
        row[0] = 0x12345678u;
        if (w > 1) row[1] = 0x9ABCFEF0u;
        std::vector<uint8_t> buffer(static_cast<size_t>(w) * e * 4u);
        // Errors left by earlier GL calls are cleared first, so that the check after the read
        // reports the read alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        // BGRA bytes are how Format_RGB32 lies in memory on a little-endian machine, so rows can
        // be copied without conversion.
        glReadPixels(0, g, w, e, GL_BGRA, GL_UNSIGNED_BYTE, buffer.data());
        bool failed = glGetError() != GL_NO_ERROR;
        if (!failed) {
          for (int32_t r = 0; r < e; ++r) {
            // Turns the picture the right way up: with h = 600, GL row 0 goes to image row 599 and
            // GL row 599 to image row 0.
            std::memcpy(shot.scanLine(h - 1 - (g + r)),
                        buffer.data() + static_cast<size_t>(r) * w * 4,
                        static_cast<size_t>(w) * 4u);
          }
        }
        if (failed) {
          // A failed read is tried again from the same row with half the height: 1024, 512, down
          // to 1. When a single row fails too, the halving gives 0 and the capture is given up.
          strip /= 2;
          if (strip == 0) return false;
          continue;
        }
        g += e;
      }
    }
    first = shots[0];
    second = shots[1];
    // Two equal shots in a row show that the picture has settled.
    if (first == second) break;
  }
  out = first;
  return true;
}

// Writes the current view below the folder of base, in a subfolder named after the size: base
// "Bmp/Name" at 640 by 480 becomes "Bmp/640x480/Name-640x480.bmp". Width and height serve only for
// the names; the picture itself has the size of the viewport.
bool LSuperPreview::SaveSnapshot(const XAString &base, int32_t width, int32_t height) {
  QImage image;
  if (!CaptureView(image)) return false;
  XAString size = XAString::Format("%dx%d", width, height);
  XAString folder = base.GetDirectory().JoinPath(size.Text());
  XAString file = folder.JoinPath(
      ConcatStrings(base.GetFileName(), XAString::Format("-%dx%d.bmp", width, height)).Text());
  if (!QDir().mkpath(plat::ui::FromAnsi(folder))) return false;
  return image.save(plat::ui::FromAnsi(file), "BMP");
}

// Resizes the widget for one snapshot. The old size is put back whether or not the snapshot could
// be saved.
bool LSuperPreview::SaveSnapshotAtSize(const XAString &base, int32_t width, int32_t height) {
  QWidget *w = Widget();
  if (!w) return false;
  QSize before = w->size();
  w->resize(width, height);
  bool ok = SaveSnapshot(base, width, height);
  w->resize(before);
  return ok;
}

// Builds a name from the recording's title and the time of the picture on show. An empty result,
// when no recording is open, makes TakeSnapshot number its files instead.
XAString LSuperPreview::SnapshotBaseName() const {
  if (!playback_->RecordingOpen()) return XAString();
  int64_t frames = playback_->PictureTime() / 40000;
  char code[12];
  // The count is limited before it is narrowed to 32 bits: a time below zero gives frame 0, and
  // 1000000 / 40000 gives frame 25.
  FormatTimecodeTo(static_cast<int32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX)), code);
  // Blanks trimmed; ':' and ',' cannot stand in file names everywhere.
  std::string text(code);
  // Text of blanks alone is handled too: the first erase then empties it and the second finds
  // nothing to remove.
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  for (char &c : text) {
    if (c == ':' || c == ',') c = '.';
  }
  return ConcatStrings(ConcatStringText(playback_->RecordingName().GetFileTitle(), "-"),
                       XAString(text.c_str()));
}

// Saves the view at its present size and, for a series, again at each listed size the screen can
// hold. The first failure ends it with false; files written before that stay.
bool LSuperPreview::TakeSnapshot(bool series) {
  if (!HasWindow()) return false;
  XAString folder = SnapshotFolder();
  const int32_t vw = renderer_.ViewportWidth(), vh = renderer_.ViewportHeight();
  XAString sizeText = XAString::Format("%dx%d", vw, vh);
  XAString base;
  XAString named = SnapshotBaseName();
  if (!named.IsEmpty()) {
    base = folder.JoinPath(named.Text());
  } else {
    // Looks for the first number without a file in the folder of the present size. If the counter
    // is 3 and number 0003 is taken there, 0004 is used and the counter moves on to 5, so the next
    // search starts behind it.
    for (int32_t n = snapshotCounter_;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "SuperPreview-%04d", n);
      XAString candidate = folder.JoinPath(name);
      QDir dir(plat::ui::FromAnsi(candidate.GetDirectory().JoinPath(sizeText.Text())));
      // The wildcard is needed because SaveSnapshot adds the size to the name.
      QStringList found = dir.entryList({QString::fromLatin1(name) + "*.bmp"}, QDir::Files);
      if (found.isEmpty()) {
        base = candidate;
        snapshotCounter_ = n + 1;
        break;
      }
    }
  }
  if (!SaveSnapshot(base, vw, vh)) return false;
  if (series) {
    static const int32_t kSizes[][2] = {{160, 120},   {320, 240},   {640, 480},   {800, 600},
                                        {1024, 768},  {1024, 1024}, {1280, 1024}, {1280, 1280},
                                        {1600, 1200}, {2048, 1536}};
    QWidget *w = Widget();
    // A maximized or full-screen window goes back to its normal state first, so that the sizes
    // below can be applied.
    w->showNormal();
    QSize screen = w->screen() ? w->screen()->size() : QSize(0, 0);
    bool screenSizeSeen = false;
    for (const auto &s : kSizes) {
      // A size is left out if either side exceeds the screen: at 1920 by 1080, 1280x1024 is saved,
      // but 1280x1280 and 1600x1200 are not.
      if (s[0] > screen.width() || s[1] > screen.height()) continue;
      if (!SaveSnapshotAtSize(base, s[0], s[1])) return false;
      if (s[0] == screen.width() && s[1] == screen.height()) screenSizeSeen = true;
    }
    // The screen's own size completes the series unless the table already had it.
    if (!screenSizeSeen && !SaveSnapshotAtSize(base, screen.width(), screen.height())) {
      return false;
    }
  }
  Redraw();
  return true;
}

void LSuperPreview::CopyToClipboard() {
  QImage image;
  // The clipboard keeps its old content when the view cannot be captured.
  if (!CaptureView(image)) return;
  if (QClipboard *clip = QGuiApplication::clipboard()) clip->setImage(image);
}

// The copy has to come first, as the captured view should still show the layer that is cleared
// next.
void LSuperPreview::Cut() {
  CopyToClipboard();
  (void)ClearBackgroundLayer(0);
}

// Passes the clipboard's picture to LoadBackgroundBitmap as the bytes of a BMP file in memory, so
// a pasted picture takes the same path as a loaded one. It goes to layer 0.
void LSuperPreview::PasteBackground() {
  QClipboard *clip = QGuiApplication::clipboard();
  if (!clip) return;
  QImage image = clip->image();
  if (image.isNull()) return;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP")) return;
  XAString data = sp::BinaryText(bytes.constData(), static_cast<int32_t>(bytes.size()));
  (void)LoadBackgroundBitmap("Clipboard.bmp", 0, &data);
}

// Loads a picture into background layer n, from data when given. A negative n takes the first of
// the four layers without a file name; when all are in use, or n is above 3, the result is false
// and no box appears.
bool LSuperPreview::LoadBackgroundBitmap(const XAString &name, int32_t n, const XAString *data) {
  ConnectParameters();
  if (n < 0) {
    for (n = 0; n < 4 && !currentPars_.bg.filename[n]->IsEmpty(); ++n) {
    }
    if (n >= 4) return false;
  }
  if (n >= 4) return false;
  // A layer's own picture sits unscaled in the middle at full intensity; the layer's parameters
  // move and scale it from there. The record keeps the file's bare name and the format its
  // bytes decoded as, which is what parameter files and recordings store.
  LLaserPreviewBitmap bitmap;
  CError error = bitmap.LoadFromFile(name.Text(), data, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
  // A picture the graphics card cannot hold as a texture would load without ever showing.
  int32_t width = 0, height = 0, textureWidth = 0, textureHeight = 0;
  // The size is checked only once the texture limit is known, that is, above 0. A picture that
  // does not fit is reported through the same box as an unreadable file.
  if (!error.IsError() && renderer_.MaxTextureSide() > 0 && bitmap.PictureSize(width, height) &&
      !sp::PaddedTextureSize(width, height, renderer_.MaxTextureSide(), &textureWidth,
                             &textureHeight)) {
    error.SetError(kCannotReadImage);
  }
  // Nothing has been stored up to here, so a failed load leaves the layer as it was.
  if (error.IsError()) {
    XAString text = ConcatStrings(ConcatStringText(name, "\n\n"), error.GetText());
    BeginCursorHideSuspension();
    (void)plat::ShowMessageBox(text.Text(), "Load failed", plat::MessageBoxIcon::kError,
                               plat::MessageBoxButtons::kOk);
    EndCursorHideSuspension();
    return false;
  }
  LSuperPreviewPars copy(currentPars_);
  *copy.bg.filename[n] = name;
  *copy.bg.mode[n] = 1;
  copy.WriteToValues(kSppMaskAll);
  renderer_.backgrounds[n].Assign(bitmap);
  // Without a ready GL context only the upload is skipped; the renderer already has the picture.
  if (renderer_.GlReady() && MakeCurrent()) renderer_.ReloadBackground(n);
  Redraw();
  return true;
}

// The flag turns away a second file operation while the modal dialog keeps handling events. There
// is no return between setting and clearing it, which must stay so, or later file operations would
// be refused.
void LSuperPreview::BrowseBackgroundBitmap(int32_t n) {
  if (fileOperation_) return;
  fileOperation_ = true;
  BeginCursorHideSuspension();
  // Negative numbers are stopped here, since LoadBackgroundBitmap would take them as a request for
  // a free layer.
  if (n >= 0 && n <= 3) {
    LFileDialog dialog(true, nullptr, currentPars_.bg.filename[n]->Text(),
                       LFileDialog::kFileMustExist | LFileDialog::kPathMustExist,
                       "All Known Formats|*.jpg;*.jpeg;*.bmp;*.png|JPEG (*.jpg, *.jpeg)|*.jpg;"
                       "*.jpeg|Bitmaps (*.bmp)|*.bmp|Portable Network Graphics (*.png)|*.png|"
                       "All Files (*.*)|*.*||",
                       Widget());
    XAString path;
    if (dialog.DoModal() == 1 && dialog.GetPathName(path)) {
      (void)LoadBackgroundBitmap(path, n, nullptr);
    }
  }
  EndCursorHideSuspension();
  fileOperation_ = false;
}
