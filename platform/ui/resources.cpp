#include "platform/ui/resources.h"

#include <map>
#include <string>

#include <QtGui/QBitmap>
#include <QtGui/QPixmap>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "platform/ui/dialog_units.h"
#include "platform/ui/text.h"

namespace plat::ui {
namespace {

constexpr const char *kItemIdProperty = "vzItemId";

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
  if (image.isNull() || !res::FindCursorHotSpot(id, x, y)) return false;
  out = QCursor(QPixmap::fromImage(image), x, y);
  return true;
}

QIcon LoadResourceIcon(int32_t id) {
  QImage image = LoadResourceImage(id);
  if (image.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(image));
}

QMenu *LoadResourceMenu(int32_t id) {
  const res::MenuResource *m = res::FindMenu(id);
  if (!m) return nullptr;
  auto *bar = new QMenu();
  QMenu *current = nullptr;
  QMenu *sub = nullptr;  // a popup inside a level-1 menu (command -1), filled by level 2
  for (int32_t i = 0; i < m->itemCount; ++i) {
    const res::MenuItem &item = m->items[i];
    if (item.level == 0) {
      current = bar->addMenu(FromAnsi(item.text));
      sub = nullptr;
      continue;
    }
    QMenu *into = item.level >= 2 ? sub : current;
    if (!into) continue;
    if (item.command == 0) {
      into->addSeparator();
    } else if (item.command == -1) {
      sub = into->addMenu(FromAnsi(item.text));
    } else {
      QAction *a = into->addAction(FromAnsi(item.text));
      a->setData(item.command);
    }
  }
  return bar;
}

QRect ItemRect(const res::DialogItem &item) {
  int32_t left = DluToPixelsX(item.x), top = DluToPixelsY(item.y);
  int32_t right = DluToPixelsX(item.x + item.cx), bottom = DluToPixelsY(item.y + item.cy);
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

QSize TemplateSize(const res::DialogTemplate &t) {
  return QSize(DluToPixelsX(t.cx), DluToPixelsY(t.cy));
}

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

static QWidget *MakePlainItem(const res::DialogItem &item, QWidget *parent) {
  const std::string cls = item.windowClass ? item.windowClass : "";
  const QString text = FromAnsi(item.text);
  if (cls == "BUTTON") {
    auto *b = new QPushButton(text, parent);
    b->setDefault((item.style & res::kStyleDefaultButton) != 0);
    b->setAutoDefault(false);
    return b;
  }
  if (cls == "EDIT") return new QLineEdit(text, parent);
  if (cls == "COMBOBOX") return new QComboBox(parent);
  if (cls == "STATIC") {
    if (item.style & (res::kStyleEtchedHorz | res::kStyleSunken)) {
      auto *f = new QFrame(parent);
      f->setFrameShape(QFrame::HLine);
      f->setFrameShadow(QFrame::Sunken);
      return f;
    }
    auto *l = new QLabel(parent);
    if (!(item.style & res::kStyleIcon)) {
      // Texts are shown as they stand: an '&' in a path stays an '&'.
      l->setTextFormat(Qt::PlainText);
      l->setText(text);
      l->setAlignment((item.style & res::kStyleCentreImage) ? Qt::AlignLeft | Qt::AlignVCenter
                                                            : Qt::AlignLeft | Qt::AlignTop);
    }
    return l;
  }
  return nullptr;
}

bool BuildDialogItems(const res::DialogTemplate &t, QWidget *dialog, const ItemAdopter &adopt) {
  dialog->resize(TemplateSize(t));
  dialog->setFont(DialogFont());
  for (int32_t i = 0; i < t.itemCount; ++i) {
    const res::DialogItem &item = t.items[i];
    QWidget *w = adopt ? adopt(item, dialog) : nullptr;
    if (!w) w = MakePlainItem(item, dialog);
    if (!w) return false;
    if (w->parentWidget() != dialog) w->setParent(dialog);
    SetItemId(w, item.id);
    w->setGeometry(ItemRect(item));
    w->setFocusPolicy((item.style & res::kStyleTabStop) ? Qt::StrongFocus : w->focusPolicy());
    w->setVisible((item.style & res::kStyleVisible) != 0);
  }
  return true;
}

QFont DialogFont() {
  QFont f(QStringLiteral("Sans"));
  f.setPixelSize(11);
  return f;
}

}  // namespace plat::ui
