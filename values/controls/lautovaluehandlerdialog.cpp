/*
 * Turns a list of rows into a tool window of value controls. SetLayout refuses once the window
 * exists, so it comes first; Create then builds the frame, the optional toolbar and, through
 * CreateManager and BuildPages, the container with its pages. A running y coordinate goes from
 * BuildPages into AddRow, which moves it down past each control, and ends in FinishPage as the
 * page height. The control arrays and the container handle keep the parts alive until
 * DestroyPages, which serves the destructor and the failure paths of Create alike.
 */
#include "values/controls/lautovaluehandlerdialog.h"

#include <cstring>

#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "resources/resource_tables.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/ledit.h"
#include "values/controls/lspin.h"

namespace {

constexpr int32_t kFrameTemplate = 2149;
constexpr int32_t kContainerTemplate = 2006;
constexpr int32_t kSeparatorId = 2152;
constexpr int32_t kCheckString = 2132;
constexpr const char *kCheckText = "This is a test string";
constexpr int32_t kRowHeight = 20;
constexpr int32_t kPageWidth = 310;
constexpr int32_t kMinTrackHeight = 100;
constexpr int32_t kToolTipMax = 80;
constexpr int32_t kButtonWidth = 16;
constexpr int32_t kButtonHeight = 15;

// The text after the first '.', or the whole name.
XAString LabelOf(const XAString &name) {
  // Only the first dot counts: "Chart.Scale" gives "Scale" and "A.B.C" gives "B.C". The length
  // passed to Mid is simply large enough to reach the end.
  const int dot = name.Find(".");
  return dot < 0 ? name : name.Mid(dot + 1, name.Length());
}

QLabel *MakeLabel(QWidget *page, const XAString &text, int32_t y) {
  auto *l = new QLabel(page);
  // Without this Qt guesses the format, and a name that looks like markup would be drawn as rich
  // text.
  l->setTextFormat(Qt::PlainText);
  l->setText(plat::ui::FromAnsi(text));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setGeometry(33, y, 125, kRowHeight);
  plat::ui::SetItemId(l, 0xFFFF);
  l->show();
  return l;
}

}  // namespace

LAutoValueHandlerDialog::LAutoValueHandlerDialog() noexcept = default;

LAutoValueHandlerDialog::~LAutoValueHandlerDialog() {
  DestroyPages();
}

// The title and the old rows are replaced before the copy is complete, so when Add fails the new
// title and the rows copied so far remain.
bool LAutoValueHandlerDialog::SetLayout(const LAutoValueRow *rows, const char *title) {
  if (HasWindow()) return false;
  title_ = title;
  if (!rows_.Reset(0, 1024)) return false;
  for (const LAutoValueRow *r = rows; r && r->type != LAutoValueRow::kEnd; ++r) {
    if (!rows_.Add(*r)) return false;
  }
  (void)rows_.SetGrowBy(0);
  return true;
}

// Once the frame exists, each failure goes through DestroyPages, so the object ends up without a
// window and Create can be tried again.
bool LAutoValueHandlerDialog::Create(QWidget *parent, uint16_t toolbarId) {
  if (HasWindow()) return false;
  // The resources must be this program's own: a catalogue that reads otherwise builds nothing.
  const char *check = plat::ui::LoadResourceString(kCheckString);
  if (!check || std::strcmp(check, kCheckText) != 0) return false;
  if (!CreateFrame(kFrameTemplate, parent)) return false;
  Widget()->setWindowTitle(plat::ui::FromAnsi(title_));
  // Id 0 means no toolbar, while an id that is not in the resources fails the whole call.
  if (toolbarId != 0) {
    const res::ToolbarResource *tb = res::FindToolbar(toolbarId);
    if (!tb) {
      DestroyPages();
      return false;
    }
    toolbar_ = new QToolBar(Widget());
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(kButtonWidth, kButtonHeight));
    // The toolbar never keeps the keyboard focus; the page control that had it keeps it.
    toolbar_->setFocusPolicy(Qt::NoFocus);
    // The buttons' pictures: one 16 x 15 cell of the strip per command, left to right.
    const QImage strip = tb->imageId ? plat::ui::LoadResourceImage(tb->imageId) : QImage();
    // Counts pictures, not commands, because separators take no cell in the strip: commands 10, 0,
    // 11 use the cells at x = 0 and x = 16.
    int32_t image = 0;
    QWidget *frame = Widget();
    for (int32_t i = 0; i < tb->commandCount; ++i) {
      const int32_t cmd = tb->commands[i];
      if (cmd == 0) {
        toolbar_->addSeparator();
        continue;
      }
      const QRect cell(image++ * kButtonWidth, 0, kButtonWidth, kButtonHeight);
      QAction *a = toolbar_->addAction(QString::number(cmd));
      // A missing or short strip is no error; the button then has no icon and shows its command
      // number.
      if (strip.rect().contains(cell)) a->setIcon(QIcon(QPixmap::fromImage(strip.copy(cell))));
      a->setData(cmd);
      if (const char *tip = plat::ui::LoadResourceString(cmd)) {
        a->setToolTip(plat::ui::FromAnsi(XAString(tip).Left(kToolTipMax)));
      }
      // The owner is looked up from the frame at each click instead of being captured, and the
      // toolbar as context object ends the connection when it is deleted.
      QObject::connect(a, &QAction::triggered, toolbar_, [frame, cmd] {
        if (auto *d = plat::ui::OwnerAs<LAutoValueHandlerDialog>(frame)) d->OnCommand(cmd);
      });
    }
  }
  if (!CreateManager()) {
    DestroyPages();
    return false;
  }
  QWidget *w = Widget();
  w->resize(w->size());
  // Called directly so that the container gets its place and the window its width without waiting
  // for a resize event.
  OnResize();
  container_->NotifyOpened();
  return true;
}

// Both this and BuildPages are virtual: a derived class can replace the container or only what
// fills it. Returning false makes Create take everything down.
bool LAutoValueHandlerDialog::CreateManager() {
  if (!container_.New()) return false;
  if (!container_->Create(static_cast<uint32_t>(kContainerTemplate), Widget())) return false;
  return BuildPages();
}

// Runs after the page's last row, when y is final, and adds 4 pixels at the bottom. A page with a
// check box, a number and a separator takes y from 8 to 33, 58 and 66, so it becomes 70 high.
bool LAutoValueHandlerDialog::FinishPage(AMem<LDialog> &page, int32_t y, const XAString &title,
                                         bool expanded) {
  page->Widget()->setGeometry(0, 0, kPageWidth, y + 4);
  return container_->AddPage(page, -1, title.Text(), expanded);
}

// Adds one row at y and moves y to the next free line. Each control is created before it is bound,
// since binding shows the value in the widget at once. A failed binding is ignored and the control
// stays on the page.
bool LAutoValueHandlerDialog::AddRow(const LAutoValueRow &row, QWidget *page, int32_t &y) {
  const XAString label = LabelOf(row.name);
  const uint32_t visible = res::kStyleChild | res::kStyleVisible | res::kStyleTabStop;
  switch (row.type) {
    case LAutoValueRow::kCheckbox: {
      AMem<LCheckbox> c;
      if (!c.New() || !c->Create(label.Text(), visible | res::kButtonAutoCheckBox,
                                 QRect(15, y, 150, kRowHeight), page)) {
        return false;
      }
      (void)c->BindValue(row.name.Text());
      // The array keeps the control alive; the local handle ends with this block.
      if (!checkboxes_.Add(c)) return false;
      y += 25;
      return true;
    }
    case LAutoValueRow::kNumber:
    case LAutoValueRow::kNumber2:
    case LAutoValueRow::kText: {
      MakeLabel(page, label, y);
      // A number field covers x 168 to 223 with a 15 pixel spin right behind it, a text field x
      // 168 to 293.
      const bool number = row.type != LAutoValueRow::kText;
      const int32_t spinWidth = kRowHeight * 3 / 4;
      AMem<LEditString> e;
      if (!e.New() || !e->Create("", visible | res::kStyleAutoHScroll,
                                 QRect(168, y, number ? 55 : 125, kRowHeight), page)) {
        return false;
      }
      (void)e->BindValue(row.name.Text());
      if (!edits_.Add(e)) return false;
      if (number) {
        AMem<LSpin> s;
        if (!s.New() || !s->Create("", res::kStyleChild | res::kStyleVisible,
                                   QRect(168 + 55, y, spinWidth, kRowHeight), page)) {
          return false;
        }
        (void)s->BindValue(row.name.Text());
        if (!spins_.Add(s)) return false;
      }
      y += 25;
      return true;
    }
    case LAutoValueRow::kSeparator: {
      // Not stored anywhere: the line belongs to the page, and Qt deletes it with its parent.
      auto *line = new QFrame(page);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      line->setGeometry(10, y, 290, 2);
      line->show();
      y += 8;
      return true;
    }
    default:
      return true;
  }
}

// A page stays open until the next page row or the end of the list, because its height is known
// only then. Value rows before the first page row have no page and are skipped.
bool LAutoValueHandlerDialog::BuildPages() {
  if (!container_ || !container_->HasWindow()) return false;
  AMem<LDialog> current, first;
  XAString pageTitle;
  int32_t y = 0;
  bool expanded = false;
  for (const LAutoValueRow &row : rows_) {
    if (row.type == LAutoValueRow::kPage || row.type == LAutoValueRow::kPageCollapsed) {
      if (current && !FinishPage(current, y, pageTitle, expanded)) return false;
      current.Release();
      if (!current.New()) return false;
      // A second handle to the first page, needed for the focus after current has moved on.
      if (!first) first = current;
      if (!current->Create(row.name.Text(), container_->Widget())) return false;
      pageTitle = row.name;
      y = 8;
      expanded = row.type != LAutoValueRow::kPageCollapsed;
    } else if (row.type >= LAutoValueRow::kCheckbox && row.type <= LAutoValueRow::kSeparator) {
      if (current && !AddRow(row, current->Widget(), y)) return false;
    }
  }
  // No page row follows the last page, so it is closed here.
  if (current && !FinishPage(current, y, pageTitle, expanded)) return false;
  if (first && first->Widget()) first->Widget()->setFocus(Qt::OtherFocusReason);
  return true;
}

// The container hears of the closing while its pages and controls still exist; then the handles
// go, and the window last. A second call finds no container and does no further harm to the
// arrays.
void LAutoValueHandlerDialog::DestroyPages() {
  if (container_) container_->NotifyClosed();
  toolbar_ = nullptr;
  container_.Release();
  checkboxes_.Clear();
  edits_.Clear();
  spins_.Clear();
  DestroyWindow();
}

bool LAutoValueHandlerDialog::ShowOnTop() {
  QWidget *w = Widget();
  if (!w) return false;
  w->show();
  w->raise();
  if (container_) container_->RestoreFocus();
  return true;
}

void LAutoValueHandlerDialog::Hide() {
  if (QWidget *w = Widget()) w->hide();
}

// The callback is held by the container alone, so a call before Create has no effect and a rebuilt
// window needs it set again.
void LAutoValueHandlerDialog::SetCallback(LCvtParsDialogCallbackInterface *callback) {
  if (container_) container_->SetCallback(callback);
}

void LAutoValueHandlerDialog::OnResize() {
  QWidget *w = Widget();
  // A resize can arrive while the frame is still being built, before there is a container to
  // place.
  if (!w || !container_ || !container_->HasWindow()) return;
  // A fixed width (the widest page), any height from 100 pixels.
  const int32_t width = container_->GetMinimumWidth();
  // Setting the width can itself cause a resize, so it is done only when the limits differ.
  if (w->minimumWidth() != width || w->maximumWidth() != width) {
    w->setFixedWidth(width);
    w->setMinimumHeight(kMinTrackHeight);
  }
  // What remains below the toolbar and the line goes to the container: with heights 24 and 2 it
  // starts at y = 29.
  QRect c = w->rect();
  if (toolbar_) {
    const int32_t th = toolbar_->sizeHint().height();
    toolbar_->setGeometry(0, 0, c.width(), th);
    if (QWidget *line = Item(kSeparatorId)) {
      line->setGeometry(0, th, c.width(), line->height());
      c.setTop(c.top() + th + line->height() + 3);
    }
  }
  container_->Widget()->setGeometry(c);
}

void LAutoValueHandlerDialog::OnActivate(bool active) {
  if (active && container_) container_->SuspendAutoScrollForActivation();
}

// The index stays put after a removal, since the next item moves into that place, and the list is
// read afresh each turn. Separator, A, separator, separator, B, separator becomes A, separator, B.
void RemoveRedundantMenuSeparators(QMenu *menu) {
  if (!menu) return;
  int i = 0;
  while (true) {
    const QList<QAction *> items = menu->actions();
    if (i >= items.size()) break;
    QAction *a = items[i];
    const bool sep = a->isSeparator();
    const bool redundant = sep && (i == 0 || i == items.size() - 1 || items[i - 1]->isSeparator() ||
                                   items[i + 1]->isSeparator());
    if (redundant) {
      menu->removeAction(a);
      // Taking an action out of a menu does not delete it, so that is done here.
      delete a;
    } else {
      ++i;
    }
  }
}
