/*
 * Builds, fills and hides the modeless acknowledgments window. ShowAboutBox is the entry: the
 * first call creates the dialog, centres it and brings it up; later calls raise the window that
 * was merely hidden. OnInitDialog fills the template's items from text_ and from pictures painted
 * at run time, then hangs one key filter on the window and its children. Keys go from that filter
 * to OnKey, which ends in Hide, as the button command does. The window lives until the
 * LAboutDialog is destroyed.
 */
#include "app/ui/aboutbox.h"

#include <cmath>

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtGui/QKeyEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/text.h"

namespace {

// Item ids of the two picture labels; OnInitDialog gives the beams to the left one and the star to
// the right one.
constexpr int32_t kLeftPicture = 1064;
constexpr int32_t kRightPicture = 1065;
constexpr int kTitlePixels = 13;  // 10 points at 96 dots per inch

// The notice libtiff asks to be reproduced with it (its copyright holders, the permission
// paragraph and the disclaimer), as the installed libtiff carries it.
constexpr const char *kLibtiffNotice =
    "Copyright (c) 1988-1997 Sam Leffler\r\n"
    "Copyright (c) 1991-1997 Silicon Graphics, Inc.\r\n"
    "\r\n"
    "Permission to use, copy, modify, distribute, and sell this software\r\n"
    "and its documentation for any purpose is hereby granted without fee,\r\n"
    "provided that (i) the above copyright notices and this permission\r\n"
    "notice appear in all copies of the software and related\r\n"
    "documentation, and (ii) the names of Sam Leffler and Silicon Graphics\r\n"
    "may not be used in any advertising or publicity relating to the\r\n"
    "software without the specific, prior written permission of Sam\r\n"
    "Leffler and Silicon Graphics.\r\n"
    "\r\n"
    "THE SOFTWARE IS PROVIDED \"AS-IS\" AND WITHOUT WARRANTY OF ANY KIND,\r\n"
    "EXPRESS, IMPLIED OR OTHERWISE, INCLUDING WITHOUT LIMITATION, ANY\r\n"
    "WARRANTY OF MERCHANTABILITY OR FITNESS FOR A PARTICULAR PURPOSE.\r\n"
    "\r\n"
    "IN NO EVENT SHALL SAM LEFFLER OR SILICON GRAPHICS BE LIABLE FOR ANY\r\n"
    "SPECIAL, INCIDENTAL, INDIRECT OR CONSEQUENTIAL DAMAGES OF ANY KIND,\r\n"
    "OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR\r\n"
    "PROFITS, WHETHER OR NOT ADVISED OF THE POSSIBILITY OF DAMAGE, AND ON\r\n"
    "ANY THEORY OF LIABILITY, ARISING OUT OF OR IN CONNECTION WITH THE USE\r\n"
    "OR PERFORMANCE OF THIS SOFTWARE.";

// The other libraries of the program whose licences ask to be named.
constexpr const char *kOtherLibraries =
    "It also uses Qt (LGPL 3), FFmpeg (LGPL 2.1 or later), SDL2 (zlib licence), giflib\r\n"
    "(MIT licence; copyright (c) 1989 Gershon Elber, (c) 1992, 1997 Eric S. Raymond),\r\n"
    "Ogg Vorbis (BSD licence; copyright (c) 2002-2020 Xiph.org Foundation) and FreeType.\r\n"
    "Portions of this software are copyright (c) 2022 The FreeType Project\r\n"
    "(www.freetype.org). All rights reserved.";

// The box's two pictures, drawn here: beams fanning out of a projector, and a laser frame.
QPixmap Picture(QSize size, bool beams) {
  QPixmap pm(size);
  pm.fill(QColor(10, 12, 30));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPointF source(size.width() * 0.5, size.height() * 0.92);
  if (beams) {
    const QColor colours[] = {QColor(255, 40, 40), QColor(40, 255, 80), QColor(60, 120, 255),
                              QColor(255, 220, 40)};
    // Nine beams spread evenly: the ends run from x = 0.05 of the width (i = 0) to 0.05 + 0.1125 *
    // 8 = 0.95 (i = 8). The four colours repeat, so beams 0, 4 and 8 are red.
    for (int i = 0; i < 9; ++i) {
      QPen pen(colours[i % 4], 1.6);
      p.setPen(pen);
      p.drawLine(source, QPointF(size.width() * (0.05 + 0.1125 * i), size.height() * 0.08));
    }
    // Drawn after the beams so that the projector's body covers the point where they meet.
    p.setBrush(QColor(200, 200, 210));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(source.x() - 9, source.y() - 4, 18, 10));
  } else {
    QPainterPath star;
    const QPointF c(size.width() * 0.5, size.height() * 0.5);
    const double r = size.width() * 0.38;
    for (int i = 0; i < 10; ++i) {
      // Starts at minus a quarter turn, which is straight up because y grows downwards, and goes
      // on in steps of 36 degrees. Even points lie on r and odd ones on 0.45 r, which gives a star
      // with five tips.
      const double a = -1.5708 + i * 0.62832;
      const double d = (i % 2) ? r * 0.45 : r;
      const QPointF q(c.x() + d * std::cos(a), c.y() + d * std::sin(a));
      if (i == 0) {
        star.moveTo(q);
      } else {
        star.lineTo(q);
      }
    }
    star.closeSubpath();
    p.setPen(QPen(QColor(40, 255, 120), 2.0));
    p.drawPath(star);
    p.setPen(QPen(QColor(255, 60, 200), 1.2));
    p.drawEllipse(c, r * 1.15, r * 1.15);
  }
  return pm;
}

// Passes key presses to the box and swallows those it takes, so the focused widget never sees
// them; other keys, such as those that scroll or copy text, go on as usual. It holds a plain
// reference, so the box must outlive it; the box owns it through keys_.
class AboutKeys : public QObject {
 public:
  explicit AboutKeys(LAboutDialog &box) : box_(box) {}
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() != QEvent::KeyPress) return false;
    return box_.OnKey(static_cast<QKeyEvent *>(e)->key());
  }

 private:
  LAboutDialog &box_;
};

}  // namespace

XAString LAboutDialog::BuildAcknowledgments() {
  XAString text(
      "This software is based in part on the work of the Independent JPEG Group.\r\n"
      "----\r\n"
      "\r\n"
      "This software is based in part on libpng and zlib.\r\n");
  // This block has no line end of its own, so the next piece begins with one to put the "----" on
  // its own line.
  text.AppendText(kOtherLibraries);
  text.AppendText(
      "\r\n----\r\n\r\n"
      "The following is the copyright notice for libtiff which is included in this "
      "software:\r\n\r\n");
  text.AppendText(kLibtiffNotice);
  return text;
}

LAboutDialog::LAboutDialog(QWidget *parent) : parent_(parent), text_(BuildAcknowledgments()) {}

LAboutDialog::~LAboutDialog() {
  // Done in the destructor's body, while keys_ and text_ still exist: members go only after it.
  DestroyWindow();
}

bool LAboutDialog::Create() {
  if (HasWindow()) return false;
  return CreateFrame(kTemplate, parent_);
}

bool LAboutDialog::OnInitDialog() {
  QWidget *w = Widget();
  auto *title = qobject_cast<QLabel *>(Item(kTitleLine));
  auto *text = qobject_cast<QPlainTextEdit *>(Item(kAcknowledgments));
  // The title and the text are required and their absence fails the set-up; a missing picture
  // label is just skipped below.
  if (!w || !title || !text) return false;
  QFont f = plat::ui::DialogFont();
  f.setPixelSize(kTitlePixels);
  title->setFont(f);
  QString shown = plat::ui::FromAnsi(text_);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text->setPlainText(shown);
  for (int32_t id : {kLeftPicture, kRightPicture}) {
    if (auto *l = qobject_cast<QLabel *>(Item(id)))
      l->setPixmap(Picture(l->size(), id == kLeftPicture));
  }
  // A fixed frame: the box keeps its template's size.
  w->setFixedSize(w->size());
  keys_ = std::make_unique<AboutKeys>(*this);
  w->installEventFilter(keys_.get());
  // A Qt event filter sees only the objects it is installed on, so the children need it too, at
  // any depth. A child added after this point would not hide the box on Enter or Escape.
  for (QWidget *child : w->findChildren<QWidget *>()) child->installEventFilter(keys_.get());
  return true;
}

bool LAboutDialog::OnKey(int key) {
  // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter. Modifiers are not
  // looked at.
  if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
  Hide();
  return true;
}

bool LAboutDialog::BringToFront() {
  QWidget *w = Widget();
  if (!w) return false;
  w->show();
  w->raise();
  w->activateWindow();
  return true;
}

void LAboutDialog::Hide() {
  if (QWidget *w = Widget()) w->hide();
}

void LAboutDialog::OnCommand(int32_t id) {
  if (id == 1) Hide();
}

void ShowAboutBox(std::unique_ptr<LAboutDialog> &box, QWidget *mainWindow) {
  if (box) {
    (void)box->BringToFront();
    return;
  }
  box = std::make_unique<LAboutDialog>(mainWindow);
  if (!box->Create()) {
    // Dropping the failed box leaves the pointer null, so the next call tries again instead of
    // finding a box without a window.
    box.reset();
    return;
  }
  // Centred only on creation and before it is first shown; a later call returns above, which keeps
  // the place the user moved it to.
  box->CentreOverOwner();
  (void)box->BringToFront();
}
