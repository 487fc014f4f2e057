/*
 * Shows the converter list as a table and turns mouse, key and drag events into commands on it.
 * ListViewWidget lets Qt handle mouse and key events first and then forwards them to
 * LConverterListCtrl, which looks for a cell image under the cursor. RefreshRows and UpdateRow
 * copy the rows into the cells, and line numbers serve as row indices throughout. The selection
 * lives in Qt's view, in remembered_ and in the list, and SyncSelection brings the three together.
 * Create has to come first, since most work is skipped without a window.
 */
#include "app/ui/list_view.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleOptionViewItem>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>

#include <memory>
#include <string>

#include "app/ui/dropped_files.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "system/lregkey.h"

namespace {

// Keeps the image's number beside its icon, because hit tests and switches need the number and
// cannot get it back from a QIcon.
constexpr int kImageRole = Qt::UserRole + 1;

// widthValue names the stored width; it is null for the two fixed columns, which loading and
// saving pass over by starting at column 2.
struct Column {
  const char *header;
  int32_t width;
  const char *widthValue;
};
// The position in this table is the column number that the constants below, IsSwitchColumn,
// UpdateRow and ToggleSwitch use, so moving a line here means changing them all.
const Column kColumnTable[LConverterListCtrl::kColumns] = {
    {"", 20, nullptr},
    {"", 20, nullptr},
    {"Priority", 45, "Priority"},
    {"Pending", 54, "Pending"},
    {"Parameters", 78, "Parameters"},
    {"Destination", 156, "Destination"},
    {"Preview", 150, "Preview"},
    {"Load", 56, "Load"},
    {"Clipboard", 60, "Clipboard Watch"},
    {"Directory Watch", 133, "Directory Watch"},
};

constexpr int32_t kDestinationColumn = 5;
constexpr int32_t kWatchColumn = 9;

// Columns whose image is a switch of the row.
bool IsSwitchColumn(int32_t column) {
  // ToggleSwitch reads the same five columns; the two lists have to stay equal.
  return column == 0 || column == 6 || column == 7 || column == 8 || column == 9;
}

QIcon ImageIcon(int32_t image) {
  static const int32_t ids[] = {1003, 1004, 1005};
  // An image of -1 gives a null icon, which clears the cell's decoration.
  if (image < 0 || image > 2) return QIcon();
  return plat::ui::LoadResourceIcon(ids[image]);
}

// Folders are cut at their beginning: their end ("…/Vedidoz") tells them apart.
class FolderCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Set after the base call, in place of the ElideRight that Create gives the whole view.
    option->textElideMode = Qt::ElideLeft;
  }
};

// Ctrl() can be null, so it is tested before use, and once more after OnMousePress in a double
// click, as that call may run a command.
class ListViewWidget : public QTableView, public plat::ui::OwnedWidget {
 public:
  ListViewWidget(LConverterListCtrl *owner, QWidget *parent)
      : QTableView(parent), OwnedWidget(owner) {}

  // Asks the style where the icon lies, with an option filled to match the cell's contents, so
  // that the clickable area follows the drawn icon. The text, icon size and alignment must agree
  // with what the view paints, or clicks would miss the image.
  QRect DecorationRect(const QModelIndex &index) const {
    QStyleOptionViewItem opt;
    opt.initFrom(this);
    // visualRect counts in viewport coordinates, as do the mouse positions compared with the
    // result.
    opt.rect = visualRect(index);
    opt.font = font();
    opt.features = QStyleOptionViewItem::HasDecoration;
    opt.text = index.data(Qt::DisplayRole).toString();
    if (!opt.text.isEmpty()) opt.features |= QStyleOptionViewItem::HasDisplay;
    opt.icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    opt.decorationSize = iconSize();
    opt.decorationPosition = QStyleOptionViewItem::Left;
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.index = index;
    opt.widget = this;
    return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this);
  }

 private:
  LConverterListCtrl *Ctrl() const { return static_cast<LConverterListCtrl *>(Owner()); }

  void mousePressEvent(QMouseEvent *e) override {
    // Qt selects the row under the cursor first; OnMousePress then finds it selected and passes it
    // to the list.
    QTableView::mousePressEvent(e);
    afterDouble_ = false;
    if (Ctrl() && e->button() == Qt::LeftButton)
      Ctrl()->OnMousePress(e->position().toPoint(), false);
  }
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    QTableView::mouseDoubleClickEvent(e);
    // A double click arrives as press, release, double click, release. The flag keeps the last
    // release from counting as a second click, which would open the file dialog again on column 1.
    afterDouble_ = true;
    if (Ctrl() && e->button() == Qt::LeftButton) {
      // The second press of a quick pair comes here and not to mousePressEvent, so without this
      // call two quick clicks on a switch would toggle it only once.
      Ctrl()->OnMousePress(e->position().toPoint(), true);
      if (Ctrl()) Ctrl()->OnDoubleClick(e->position().toPoint());
    }
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    QTableView::mouseReleaseEvent(e);
    if (Ctrl()) Ctrl()->SyncSelection();
    if (Ctrl() && e->button() == Qt::LeftButton && !afterDouble_)
      Ctrl()->OnClick(e->position().toPoint());
    afterDouble_ = false;
  }
  void keyPressEvent(QKeyEvent *e) override {
    // Qt moves the selection first, and OnKey then hands the new row to the list.
    QTableView::keyPressEvent(e);
    if (Ctrl()) Ctrl()->OnKey();
  }
  void contextMenuEvent(QContextMenuEvent *e) override {
    if (Ctrl()) Ctrl()->OnContextMenu(viewport()->mapFrom(this, e->pos()), e->globalPos());
  }
  // A drag that enters over the empty area below the rows must still reach a row: the window
  // system sends no moves to a widget that refused the enter, so the enter is taken over the
  // whole list and each move (and the drop) decides on the row under the cursor.
  void dragEnterEvent(QDragEnterEvent *e) override {
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // The answer does not matter, as the enter is accepted anyway; the call selects the row under
    // the cursor.
    if (Ctrl()) (void)Ctrl()->OnDragOver(e->position().toPoint());
  }
  void dragMoveEvent(QDragMoveEvent *e) override {
    if (Ctrl() && Ctrl()->OnDragOver(e->position().toPoint())) {
      e->setDropAction(Qt::CopyAction);
      e->accept();
    } else {
      // No drop here (the cursor shows it), but the moves keep coming.
      e->ignore();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent *) override {
    if (Ctrl()) Ctrl()->OnDragLeave();
  }
  void dropEvent(QDropEvent *e) override {
    std::vector<XAString> names;
    // Only local files count; other data is accepted and ignored.
    if (e->mimeData()->hasUrls()) {
      for (const QUrl &url : e->mimeData()->urls()) {
        const XAString name = plat::ui::LocalFileOf(url);
        if (!name.IsEmpty()) names.push_back(name);
      }
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (Ctrl()) Ctrl()->OnDrop(e->position().toPoint(), names);
  }

  bool afterDouble_ = false;
};

QString RowText(const XAString &text, const char *placeholder) {
  return text.IsEmpty() ? QString::fromLatin1(placeholder) : plat::ui::FromAnsi(text);
}

}  // namespace

const char *LConverterListCtrl::HeaderText(int32_t column) {
  return column >= 0 && column < kColumns ? kColumnTable[column].header : nullptr;
}
int32_t LConverterListCtrl::InitialWidth(int32_t column) {
  return column >= 0 && column < kColumns ? kColumnTable[column].width : 0;
}
// Null stands for a column outside the table as well as for one whose width is not stored.
const char *LConverterListCtrl::WidthValueName(int32_t column) {
  return column >= 0 && column < kColumns ? kColumnTable[column].widthValue : nullptr;
}

LConverterListCtrl::~LConverterListCtrl() {
  DestroyWindow();
}

QWidget *LConverterListCtrl::Create(QWidget *parent) {
  // The parent owns the view, and the view owns the model and the delegate, so model_ points to
  // something that lives no longer than the view.
  auto *view = new ListViewWidget(this, parent);
  model_ = new QStandardItemModel(0, kColumns, view);
  for (int32_t c = 0; c < kColumns; ++c) {
    auto *header = new QStandardItem(QString::fromLatin1(kColumnTable[c].header));
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    model_->setHorizontalHeaderItem(c, header);
  }
  view->setModel(model_);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setSortingEnabled(false);
  view->setIconSize(QSize(18, 20));
  view->setTextElideMode(Qt::ElideRight);
  // The view does not take ownership of a column delegate, hence the view as its parent; one
  // delegate serves both folder columns.
  auto *folders = new FolderCellDelegate(view);
  view->setItemDelegateForColumn(kDestinationColumn, folders);
  view->setItemDelegateForColumn(kWatchColumn, folders);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(20);
  view->horizontalHeader()->setSectionsClickable(false);
  view->horizontalHeader()->setHighlightSections(false);
  view->horizontalHeader()->setStretchLastSection(false);
  view->horizontalHeader()->setMinimumSectionSize(8);
  for (int32_t c = 0; c < kColumns; ++c) {
    view->setColumnWidth(c, kColumnTable[c].width);
    // The two image columns keep their width.
    view->horizontalHeader()->setSectionResizeMode(
        c, c < 2 ? QHeaderView::Fixed : QHeaderView::Interactive);
  }
  view->setAcceptDrops(true);
  view->viewport()->setAcceptDrops(true);
  view->setDragDropMode(QAbstractItemView::DropOnly);
  view->setContextMenuPolicy(Qt::DefaultContextMenu);
  AttachWidget(view, view);
  return view;
}

QTableView *LConverterListCtrl::View() const {
  return static_cast<QTableView *>(Widget());
}

int32_t LConverterListCtrl::GetItemCount() const {
  return model_ && HasWindow() ? model_->rowCount() : 0;
}

bool LConverterListCtrl::AppendRow(const LConverterListElement &row) {
  if (!HasWindow()) return false;
  const int32_t index = model_->rowCount();
  QList<QStandardItem *> items;
  // The items pass to the model with appendRow.
  for (int32_t c = 0; c < kColumns; ++c) items.append(new QStandardItem());
  model_->appendRow(items);
  if (model_->rowCount() != index + 1) return false;
  SetCell(index, 1, QString(), kImageOpenFiles, true);
  if (!UpdateRow(index, row, true)) {
    // A line that could not be filled is taken out again, so that lines and rows keep the same
    // numbers.
    model_->removeRow(index);
    return false;
  }
  return true;
}

// Without force only a changed image or text is written, so refreshing an unchanged row does not
// touch the model. A cell that has no image number yet counts as -1, the value for no image.
void LConverterListCtrl::SetCell(int32_t line, int32_t column, const QString &text, int32_t image,
                                 bool force) {
  QStandardItem *item = model_->item(line, column);
  if (!item) return;
  const QVariant old = item->data(kImageRole);
  const int32_t oldImage = old.isValid() ? old.toInt() : -1;
  if (force || oldImage != image) {
    item->setData(image, kImageRole);
    item->setData(ImageIcon(image), Qt::DecorationRole);
  }
  if (force || item->text() != text) item->setText(text);
}

// Takes no lock itself; RefreshRows and ToggleSwitch hold the list's lock around their calls while
// the row is read.
bool LConverterListCtrl::UpdateRow(int32_t index, const LConverterListElement &row, bool force) {
  if (!HasWindow() || index < 0 || index >= model_->rowCount()) return false;
  auto sw = [](bool on) { return on ? kImageOn : kImageOff; };
  SetCell(index, 0, QString(), sw(row.enabled), force);
  SetCell(index, 1, QString(), kImageOpenFiles, force);
  SetCell(index, 2, QString::number(row.priority), -1, force);
  SetCell(index, 3, QString::number(row.GetPendingCount()), -1, force);
  // Why the row's last conversion stopped before its end (time limit, abort), and the files the
  // row set aside without a picture, each with its reason.
  if (QStandardItem *pending = model_->item(index, 3)) {
    XAString tip = row.stopNotice;
    const XAString failed = row.FailedFilesText();
    // The blank line goes in only between two texts that are both there; with neither, the empty
    // text removes an old tooltip.
    if (!tip.IsEmpty() && !failed.IsEmpty()) tip.AppendText("\n\n");
    tip.Append(failed);
    pending->setToolTip(plat::ui::FromAnsi(tip));
  }
  SetCell(index, 4, RowText(row.setName, "<unnamed>"), -1, force);
  SetCell(index, kDestinationColumn, plat::ui::FromAnsi(row.destination), -1, force);
  if (QStandardItem *destination = model_->item(index, kDestinationColumn)) {
    // The tooltip shows the whole folder when the cell cuts its beginning.
    destination->setToolTip(destination->text());
  }
  SetCell(index, 6, RowText(row.outputController, "<automatic>"), sw(row.liveOutput), force);
  SetCell(index, 7, QString(), sw(row.loadIntoMemory), force);
  SetCell(index, 8, QString(), sw(row.clipboardWatch), force);
  SetCell(index, kWatchColumn, RowText(row.watchDirectory, "<none>"), sw(row.directoryWatch),
          force);
  return true;
}

bool LConverterListCtrl::DeleteLine(int32_t index) {
  if (!HasWindow() || index < 0 || index >= model_->rowCount()) return false;
  return model_->removeRow(index);
}

void LConverterListCtrl::DeleteAllLines() {
  if (HasWindow()) model_->removeRows(0, model_->rowCount());
  // Otherwise SyncSelection could select a line by its old number once new lines are there.
  remembered_ = -1;
}

void LConverterListCtrl::RefreshRows() {
  if (!HasWindow()) return;
  std::lock_guard guard(list_.Lock());
  const int32_t rows = list_.GetRowCount();
  while (GetItemCount() > rows) (void)DeleteLine(GetItemCount() - 1);
  while (GetItemCount() < rows) {
    // Leaves on a failed append, because the count would not grow and the loop would not end.
    if (!AppendRow(*list_.GetRow(GetItemCount()))) return;
  }
  for (int32_t i = 0; i < rows; ++i) (void)UpdateRow(i, *list_.GetRow(i), false);
  const int32_t selected = list_.GetSelectedIndex();
  // The list's selection wins over the view's here; without one in the list, the view keeps its
  // own.
  if (selected != GetSelectedIndex() && selected >= 0) SelectIndex(selected);
}

QString LConverterListCtrl::CellText(int32_t line, int32_t column) const {
  QStandardItem *item = model_ ? model_->item(line, column) : nullptr;
  return item ? item->text() : QString();
}

int32_t LConverterListCtrl::CellImage(int32_t line, int32_t column) const {
  QStandardItem *item = model_ ? model_->item(line, column) : nullptr;
  if (!item) return -1;
  const QVariant v = item->data(kImageRole);
  return v.isValid() ? v.toInt() : -1;
}

QRect LConverterListCtrl::ImageRect(int32_t line, int32_t column) const {
  // A cell without an image gives an empty rectangle, which HitImage takes as a miss.
  if (!HasWindow() || CellImage(line, column) < 0) return QRect();
  auto *view = static_cast<ListViewWidget *>(Widget());
  return view->DecorationRect(model_->index(line, column));
}

// line and column are written only on a hit, so callers may read them only after true.
bool LConverterListCtrl::HitImage(QPoint pos, int32_t &line, int32_t &column) const {
  if (!HasWindow()) return false;
  const QModelIndex index = View()->indexAt(pos);
  if (!index.isValid()) return false;
  const QRect r = ImageRect(index.row(), index.column());
  if (r.isEmpty() || !r.contains(pos)) return false;
  line = index.row();
  column = index.column();
  return true;
}

int32_t LConverterListCtrl::GetSelectedIndex() const {
  if (!HasWindow()) return -1;
  const QModelIndexList rows = View()->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// An index outside the lines selects nothing, yet the sync still runs and may bring back the
// remembered line.
void LConverterListCtrl::SelectIndex(int32_t index) {
  if (HasWindow() && index >= 0 && index < GetItemCount()) {
    View()->selectRow(index);
    View()->setCurrentIndex(model_->index(index, 0));
    View()->setFocus(Qt::OtherFocusReason);
  }
  SyncSelection();
}

// When Qt has lost its selection, the remembered line is selected again and the list hears nothing
// of it. Otherwise a new line is remembered, passed to the list and reported through onSelect_.
void LConverterListCtrl::SyncSelection() {
  if (!HasWindow()) return;
  const int32_t selected = GetSelectedIndex();
  if (selected < 0) {
    if (remembered_ >= 0 && remembered_ < GetItemCount()) {
      View()->selectRow(remembered_);
      View()->setCurrentIndex(model_->index(remembered_, 0));
      View()->setFocus(Qt::OtherFocusReason);
    }
    return;
  }
  // The second test catches a selection changed in the list while the view stayed on its line.
  if (selected != remembered_ || list_.GetSelectedIndex() != selected) {
    // Remembered before the calls below, so that an onSelect_ which comes back here finds nothing
    // new once the list has taken the selection.
    remembered_ = selected;
    list_.Select(selected);
    if (onSelect_) onSelect_();
  }
}

// Moves within one row do nothing, and a new row under the drag becomes the selected one. Leaving
// passes -1, which keeps the selection but lets a return to the same row count as new.
void LConverterListCtrl::HoverRow(int32_t index) {
  if (index == hover_) return;
  hover_ = index;
  if (index >= 0 && index < GetItemCount()) SelectIndex(index);
}

void LConverterListCtrl::ToggleSwitch(int32_t index, int32_t column) {
  if (index < 0 || index >= GetItemCount() || !IsSwitchColumn(column)) return;
  bool on[kColumns] = {};
  // The state comes from the cells as shown, since SetRowFlags takes all five switches together
  // and the four others must go back unchanged.
  for (int32_t c : {0, 6, 7, 8, 9}) on[c] = CellImage(index, c) == kImageOn;
  on[column] = !on[column];
  (void)list_.SetRowFlags(index, on[0], on[6], on[7], on[8], on[9]);
  // The line shows the change at once: a second click of a double click reads it.
  std::lock_guard guard(list_.Lock());
  // Goes over all lines, because switching the clipboard watch on in one row can switch it off in
  // another. Both counts bound the loop, as lines and rows may differ until the next refresh.
  for (int32_t i = 0; i < list_.GetRowCount() && i < GetItemCount(); ++i)
    (void)UpdateRow(i, *list_.GetRow(i), false);
}

// Switches act at the press, the file dialog of column 1 only at the release, in OnClick.
void LConverterListCtrl::OnMousePress(QPoint pos, bool /*doubleClick*/) {
  SyncSelection();
  int32_t line = -1, column = -1;
  if (HitImage(pos, line, column) && IsSwitchColumn(column)) ToggleSwitch(line, column);
}

void LConverterListCtrl::OnClick(QPoint pos) {
  int32_t line = -1, column = -1;
  if (HitImage(pos, line, column) && column == 1) (void)list_.OpenFiles();
}

void LConverterListCtrl::OnDoubleClick(QPoint pos) {
  int32_t line = -1, column = -1;
  // These images have had their answer already: a switch at each press, column 1 at the first
  // release. A double click elsewhere opens files for the selected row.
  if (HitImage(pos, line, column) && (column == 1 || IsSwitchColumn(column))) return;
  if (GetSelectedIndex() >= 0) (void)list_.OpenFiles();
}

void LConverterListCtrl::OnKey() {
  SyncSelection();
}

void LConverterListCtrl::OnContextMenu(QPoint viewportPos, QPoint globalPos) {
  SyncSelection();
  if (!HasWindow() || !View()->indexAt(viewportPos).isValid() || GetSelectedIndex() < 0) return;
  // The first popup of menu 1044, "Open Files..." its default item.
  const std::unique_ptr<QMenu> bar(plat::ui::LoadResourceMenu(1044));
  // The popup is reached through bar, which has to live until the chosen action's number has been
  // read.
  QMenu *menu = bar && !bar->actions().isEmpty() ? bar->actions().first()->menu() : nullptr;
  if (!menu) return;
  for (QAction *a : menu->actions()) {
    if (a->data().toInt() == 32775) menu->setDefaultAction(a);
  }
  QAction *chosen = menu->exec(globalPos);
  // exec gives null when the menu is closed without a choice.
  if (chosen && onCommand_) onCommand_(chosen->data().toInt());
}

// True only over a row; dragMoveEvent accepts or refuses the drop by it.
bool LConverterListCtrl::OnDragOver(QPoint pos) {
  if (!HasWindow()) return false;
  const QModelIndex index = View()->indexAt(pos);
  HoverRow(index.isValid() ? index.row() : -1);
  return index.isValid();
}

void LConverterListCtrl::OnDragLeave() {
  HoverRow(-1);
}

void LConverterListCtrl::OnDrop(QPoint pos, const std::vector<XAString> &names) {
  // Forgets the hovered row even if the drop is not taken, so the next drag starts afresh; the
  // target row comes from the drop position.
  HoverRow(-1);
  if (!HasWindow()) return;
  const QModelIndex index = View()->indexAt(pos);
  if (!index.isValid()) return;
  AddDroppedFiles(list_, index.row(), names);
}

void LConverterListCtrl::LoadColumnWidths() {
  if (!HasWindow()) return;
  LRegKey key(kWidthsKey, false);
  for (int32_t c = 2; c < kColumns; ++c) {
    int32_t width = 0;
    // A missing value, or one outside 0 to 10000, leaves the width that Create has set.
    if (key.ReadInt(kColumnTable[c].widthValue, width) && width >= 0 && width <= 10000)
      View()->setColumnWidth(c, width);
  }
}

void LConverterListCtrl::SaveColumnWidths() {
  if (!HasWindow()) return;
  LRegKey key(kWidthsKey, true);
  for (int32_t c = 2; c < kColumns; ++c)
    (void)key.WriteInt(kColumnTable[c].widthValue, View()->columnWidth(c));
}
