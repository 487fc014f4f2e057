/*
 * Turns the resource tables behind res:: into Qt objects: strings, images, cursors, icons, menus
 * and the child widgets of dialogs. String and image lookups ask a process-wide map of overrides
 * first and the tables second. BuildDialogItems creates a dialog's items from its template, tags
 * each with its id for FindItem, and finally lets FitDialogToCaptions widen the whole dialog where
 * captions need more room than the template gives. The item id and the accumulated stretch are
 * kept as dynamic properties on the widgets themselves.
 */
#include "platform/ui/resources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include <QtCore/QRegularExpression>
#include <QtGui/QBitmap>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>

#include "platform/ui/dialog_units.h"
#include "platform/ui/text.h"

namespace plat::ui {
namespace {

constexpr const char *kItemIdProperty = "vzItemId";
constexpr const char *kStretchProperty = "vzCaptionStretch";

// An entry with present false hides the built-in resource, so the lookup gives null; an id without
// an entry falls back to the tables.
struct Override {
  bool present;
  std::string text;
};

std::map<int32_t, Override> &Overrides() {
  static std::map<int32_t, Override> overrides;
  return overrides;
}

std::map<int32_t, Override> &ImageOverrides() {
  static std::map<int32_t, Override> overrides;
  return overrides;
}

// The image file of an id, or null.
const char *ImagePath(int32_t id) {
  auto &o = ImageOverrides();
  auto it = o.find(id);
  if (it != o.end()) return it->second.present ? it->second.text.c_str() : nullptr;
  return res::FindImagePath(id);
}

}  // namespace

void SetResourceImage(int32_t id, const char *path) {
  ImageOverrides()[id] = Override{path != nullptr, path ? std::string(path) : std::string()};
}

void ResetResourceImages() {
  ImageOverrides().clear();
}

const char *LoadResourceString(int32_t id) {
  auto &o = Overrides();
  auto it = o.find(id);
  // The pointer leads into the map's own string, so it holds only until this id is overridden
  // again or the overrides are reset.
  if (it != o.end()) return it->second.present ? it->second.text.c_str() : nullptr;
  const res::StringEntry *e = res::FindString(id);
  return e ? e->text : nullptr;
}

void SetResourceString(int32_t id, const char *text) {
  Overrides()[id] = Override{text != nullptr, text ? std::string(text) : std::string()};
}

void ResetResourceStrings() {
  Overrides().clear();
}

QImage LoadResourceImage(int32_t id) {
  const char *path = ImagePath(id);
  if (!path) return QImage();
  res::RegisterImages();
  return QImage(QString::fromLatin1(path));
}

bool LoadResourceCursor(int32_t id, QCursor &out) {
  QImage image = LoadResourceImage(id);
  int32_t x = 0, y = 0;
  // Image and hot spot are both required; on failure `out` keeps its old cursor.
  if (image.isNull() || !res::FindCursorHotSpot(id, x, y)) return false;
  out = QCursor(QPixmap::fromImage(image), x, y);
  return true;
}

QIcon LoadResourceIcon(int32_t id) {
  QImage image = LoadResourceImage(id);
  if (image.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(image));
}

namespace {

// Adds the popups of the menu to bar (a QMenu or a QMenuBar).
template <class Bar>
void AddMenuPopups(const res::MenuResource &m, Bar *bar) {
  QMenu *current = nullptr;
  QMenu *sub = nullptr;  // a popup inside a level-1 menu (command -1), filled by level 2
  for (int32_t i = 0; i < m.itemCount; ++i) {
    const res::MenuItem &item = m.items[i];
    if (item.level == 0) {
      current = bar->addMenu(FromAnsi(item.text));
      // Forgets the previous popup's submenu, so that a level-2 item here cannot land in it.
      sub = nullptr;
      continue;
    }
    // For levels 0, 1 (command -1), 2, 1 the third item goes into the submenu opened by the
    // second, and the fourth returns to the popup of the first. Items with no popup to go into are
    // dropped.
    QMenu *into = item.level >= 2 ? sub : current;
    if (!into) continue;
    if (item.command == 0) {
      into->addSeparator();
    } else if (item.command == -1) {
      sub = into->addMenu(FromAnsi(item.text));
    } else {
      QAction *a = into->addAction(FromAnsi(item.text));
      // The command id travels with the action, so whoever receives a triggered action can read it
      // from data().
      a->setData(item.command);
    }
  }
}

}  // namespace

// The menu has no parent, so the caller owns it. An unknown id gives null.
QMenu *LoadResourceMenu(int32_t id) {
  const res::MenuResource *m = res::FindMenu(id);
  if (!m) return nullptr;
  auto *bar = new QMenu();
  AddMenuPopups(*m, bar);
  return bar;
}

bool LoadResourceMenuBar(int32_t id, QMenuBar *bar) {
  const res::MenuResource *m = res::FindMenu(id);
  if (!m || !bar) return false;
  AddMenuPopups(*m, bar);
  return true;
}

QRect ItemRect(const res::DialogItem &item) {
  // Both edges are converted, not the width, so that items adjoining in dialog units also adjoin
  // in pixels. With x = 1 and cx = 1 the edges 1.5 and 3 become 2 and 3, a width of 1; converting
  // cx alone would give 2 and overlap an item starting at x = 2.
  int32_t left = DluToPixelsX(item.x), top = DluToPixelsY(item.y);
  int32_t right = DluToPixelsX(item.x + item.cx), bottom = DluToPixelsY(item.y + item.cy);
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

QSize TemplateSize(const res::DialogTemplate &t) {
  return QSize(DluToPixelsX(t.cx), DluToPixelsY(t.cy));
}

// Looks at direct children only and returns the first match. Children without an id report -1, so
// asking for -1 finds the first of those too.
QWidget *FindItem(const QWidget *dialog, int32_t id) {
  if (!dialog) return nullptr;
  const QList<QWidget *> children = dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
  for (QWidget *w : children) {
    if (ItemId(w) == id) return w;
  }
  return nullptr;
}

int32_t ItemId(const QWidget *widget) {
  QVariant v = widget ? widget->property(kItemIdProperty) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

void SetItemId(QWidget *widget, int32_t id) {
  widget->setProperty(kItemIdProperty, id);
}

// Returns null for a window class it does not know, which makes BuildDialogItems fail. Class names
// are compared with case.
static QWidget *MakePlainItem(const res::DialogItem &item, QWidget *parent) {
  const std::string cls = item.windowClass ? item.windowClass : "";
  const QString text = FromAnsi(item.text);
  if (cls == "BUTTON") {
    // Plain check boxes and radio buttons are read and set by their page; radio buttons are not
    // grouped by their parent, the page groups them.
    switch (item.style & 0xF) {
      case res::kButtonCheckBox:
      case res::kButtonAutoCheckBox:
        return new QCheckBox(text, parent);
      case res::kButtonAutoRadio: {
        auto *r = new QRadioButton(text, parent);
        r->setAutoExclusive(false);
        return r;
      }
      case res::kButtonGroupBox:
        return new QGroupBox(text, parent);
      default:
        break;
    }
    auto *b = new QPushButton(text, parent);
    b->setDefault((item.style & res::kStyleDefaultButton) != 0);
    // An auto-default button in a QDialog takes over Enter when it gets the focus; switched off,
    // the template's default button keeps it.
    b->setAutoDefault(false);
    return b;
  }
  if (cls == "EDIT") {
    if (item.style & res::kStyleMultiLine) {
      auto *e = new QPlainTextEdit(text, parent);
      e->setReadOnly((item.style & res::kStyleReadOnly) != 0);
      e->setVerticalScrollBarPolicy((item.style & res::kStyleVScroll) ? Qt::ScrollBarAsNeeded
                                                                      : Qt::ScrollBarAlwaysOff);
      // Without horizontal scrolling the lines wrap at the edit's width.
      const bool hscroll = (item.style & res::kStyleAutoHScroll) != 0;
      e->setLineWrapMode(hscroll ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
      e->setHorizontalScrollBarPolicy(hscroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
      return e;
    }
    auto *e = new QLineEdit(text, parent);
    e->setReadOnly((item.style & res::kStyleReadOnly) != 0);
    return e;
  }
  if (cls == "COMBOBOX") return new QComboBox(parent);
  if (cls == "STATIC") {
    if (item.style & (res::kStyleEtchedHorz | res::kStyleSunken)) {
      auto *f = new QFrame(parent);
      f->setFrameShape(QFrame::HLine);
      f->setFrameShadow(QFrame::Sunken);
      return f;
    }
    auto *l = new QLabel(parent);
    // An icon static stays an empty label with Qt's default text format. BuildDialogItems and
    // CaptionWidth take the PlainText format as the mark of a caption and pass over the others.
    if (!(item.style & res::kStyleIcon)) {
      // Texts are shown as they stand: an '&' in a path stays an '&'.
      l->setTextFormat(Qt::PlainText);
      l->setText(text);
      const Qt::Alignment h =
          (item.style & res::kStyleCentreText) ? Qt::AlignHCenter : Qt::AlignLeft;
      l->setAlignment(h |
                      ((item.style & res::kStyleCentreImage) ? Qt::AlignVCenter : Qt::AlignTop));
    }
    return l;
  }
  return nullptr;
}

// `adopt` may supply its own widget for an item; where it returns null, a plain one is made. The
// dialog's font is set before the items are measured, and the captions are fitted last, once
// geometry and word wrap are settled. On false, the items made so far remain in the dialog.
bool BuildDialogItems(const res::DialogTemplate &t, QWidget *dialog, const ItemAdopter &adopt) {
  dialog->resize(TemplateSize(t));
  dialog->setFont(DialogFont());
  for (int32_t i = 0; i < t.itemCount; ++i) {
    const res::DialogItem &item = t.items[i];
    QWidget *w = adopt ? adopt(item, dialog) : nullptr;
    if (!w) w = MakePlainItem(item, dialog);
    if (!w) return false;
    // Changing the parent hides a widget, so this has to come before setVisible. It also makes the
    // item a direct child, which FindItem relies on.
    if (w->parentWidget() != dialog) w->setParent(dialog);
    SetItemId(w, item.id);
    w->setGeometry(ItemRect(item));
    w->setFocusPolicy((item.style & res::kStyleTabStop) ? Qt::StrongFocus : w->focusPolicy());
    w->setVisible((item.style & res::kStyleVisible) != 0);
    // A static of several lines breaks its text at words, as the window system's statics do.
    if (auto *label = qobject_cast<QLabel *>(w)) {
      // Needs the geometry set above: with a line height of 13, a label 26 pixels high wraps and
      // one of 25 does not.
      if (label->textFormat() == Qt::PlainText &&
          label->height() >= 2 * label->fontMetrics().height()) {
        label->setWordWrap(true);
      }
    }
  }
  (void)FitDialogToCaptions(dialog);
  return true;
}

// The width in pixels an item needs to show its caption whole, or 0 where it makes no demand, as
// for edits, combo boxes and empty captions.
int CaptionWidth(const QWidget *item) {
  if (!item) return 0;
  const QFontMetrics fm(item->font());
  if (auto *label = qobject_cast<const QLabel *>(item)) {
    if (label->text().isEmpty() || label->textFormat() != Qt::PlainText) return 0;
    if (!label->wordWrap()) return fm.horizontalAdvance(label->text());
    // A wrapping label needs its longest word on a line, and its lines within its height.
    int need = 0;
    for (const QString &word : label->text().split(QRegularExpression(QStringLiteral("\\s+"))))
      need = std::max(need, fm.horizontalAdvance(word));
    // Tries widths in steps of 4, starting at the longest word, and takes the first at which the
    // wrapped text fits the label's height. If none below 4000 does, only the longest word is
    // asked for.
    for (int w = std::max(need, 1); w < 4000; w += 4) {
      const QRect r = fm.boundingRect(QRect(0, 0, w, 100000), Qt::TextWordWrap, label->text());
      if (r.height() <= label->height()) return std::max(need, w);
    }
    return need;
  }
  if (auto *box = qobject_cast<const QGroupBox *>(item)) {
    if (box->title().isEmpty()) return 0;
    // The '&' marks the mnemonic and is not drawn, so it is removed from a copy before measuring.
    return fm.horizontalAdvance(QString(box->title()).remove(QLatin1Char('&'))) + 16;
  }
  if (auto *button = qobject_cast<const QAbstractButton *>(item)) {
    if (button->text().isEmpty()) return 0;
    if (qobject_cast<const QPushButton *>(item)) {
      const int margin = item->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, item);
      return fm.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&'))) + margin;
    }
    // For check boxes and radio buttons the size hint includes the indicator and its spacing as
    // well as the text.
    const QSize hint = button->sizeHint();
    return hint.isValid() ? hint.width() : 0;
  }
  return 0;
}

// The product of all stretches so far, 1.0 if there were none: factors of 1.1 and then 1.2 give
// 1.32. Items placed later from template coordinates need it to line up with the rest.
double CaptionStretch(const QWidget *dialog) {
  const QVariant v = dialog ? dialog->property(kStretchProperty) : QVariant();
  return v.isValid() ? v.toDouble() : 1.0;
}

int StretchX(int x, double factor) {
  // Rounds to the nearest pixel with halves going down for positive values: 12.5 gives 12, 12.6
  // gives 13.
  return static_cast<int>(std::ceil(x * factor - 0.5));
}

// Applies the largest factor any caption needs to every item, so columns stay aligned; heights and
// tops are unchanged. A label at 10, 50 wide and needing 60, gives 61 / 50 = 1.22: its edges 10
// and 60 move to 12 and 73, a width of 61.
double FitDialogToCaptions(QWidget *dialog) {
  if (!dialog) return 1.0;
  const QList<QWidget *> items = dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
  double factor = 1.0;
  for (QWidget *w : items) {
    // Child windows have their own layout, and a width of 0 would divide by zero below.
    if (w->isWindow() || w->width() <= 0) continue;
    const int need = CaptionWidth(w);
    // One pixel more than asked: the edges are rounded below.
    if (need > w->width()) factor = std::max(factor, (need + 1.0) / w->width());
  }
  if (factor <= 1.0) return 1.0;
  dialog->setProperty(kStretchProperty, CaptionStretch(dialog) * factor);
  auto at = [factor](int x) { return StretchX(x, factor); };
  for (QWidget *w : items) {
    if (w->isWindow()) continue;
    const QRect r = w->geometry();
    const int left = at(r.left()), right = at(r.left() + r.width());
    w->setGeometry(left, r.top(), std::max(right - left, r.width()), r.height());
  }
  const int width = at(dialog->width());
  // A fixed-width dialog would clamp a plain resize to its old width, so its limits have to move
  // with it.
  if (dialog->minimumWidth() == dialog->maximumWidth()) {
    dialog->setFixedWidth(width);
  } else {
    dialog->resize(width, dialog->height());
  }
  return factor;
}

// Widens single items into the empty space on their right, without moving or narrowing any.
// Centred labels are left alone, since a wider box would shift their text, and so are push
// buttons. As left edges stay put, the order of the items does not matter.
void FitItemsToText(QWidget *dialog) {
  if (!dialog) return;
  const QList<QWidget *> items = dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
  for (QWidget *w : items) {
    auto *label = qobject_cast<QLabel *>(w);
    auto *button = qobject_cast<QAbstractButton *>(w);
    if (label ? (label->alignment() & Qt::AlignHCenter) != 0
              : (!button || qobject_cast<QPushButton *>(w))) {
      continue;
    }
    const QRect r = w->geometry();
    int limit = dialog->width() - 2;
    for (QWidget *o : items) {
      const QRect q = o->geometry();
      // Only items that start further right and share at least one pixel row can be in the way.
      if (o == w || q.left() <= r.left() || q.top() > r.bottom() || q.bottom() < r.top()) {
        continue;
      }
      limit = std::min(limit, q.left() - 2);
    }
    // An item at 10 that is 40 wide and wants 80, with a neighbour at 70, has the limit 68 and
    // grows to 58, leaving two pixels free.
    const int wanted = std::min(w->sizeHint().width(), limit - r.left());
    if (wanted > r.width()) w->resize(wanted, r.height());
  }
}

QFont DialogFont() {
  QFont f(QStringLiteral("Sans"));
  // Set in pixels, not points, so that text keeps its size whatever the screen's resolution, as
  // the fixed base units do: 8 points at 96 dots per inch are 10.67, rounded to 11.
  f.setPixelSize(11);
  return f;
}

}  // namespace plat::ui
