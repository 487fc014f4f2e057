// The converter list as the main window shows it: one line per row with the switches as images
// (columns 0, 6, 7, 8, 9), the row's "open files" button (column 1), its priority, pending count,
// parameter set, destination, controller and watched folder. One line always stays selected.
// Files and folders dropped on a line (text/uri-list) join that row as a new batch.
#pragma once

#include <cstdint>
#include <functional>

#include <QtCore/QRect>

#include "app/converter_list.h"
#include "platform/ui/window.h"

class QTableView;
class QStandardItemModel;
class QWidget;

class LConverterListCtrl : public plat::ui::WindowOwner {
 public:
  static constexpr int32_t kColumns = 10;
  static constexpr const char *kWidthsKey = "Vedidoz converter DSP\\ColumnWidths";
  // Images of the switches and the button.
  static constexpr int32_t kImageOff = 0;
  static constexpr int32_t kImageOn = 1;
  static constexpr int32_t kImageOpenFiles = 2;

  static const char *HeaderText(int32_t column);
  static int32_t InitialWidth(int32_t column);
  // The settings value of a resizable column (null for columns 0 and 1).
  static const char *WidthValueName(int32_t column);

  explicit LConverterListCtrl(LConverterList &list) noexcept : list_(list) {}
  ~LConverterListCtrl() override;

  // The view as a child of parent, with its columns, images and drop target.
  QWidget *Create(QWidget *parent);
  QTableView *View() const;

  // ---- Lines ----
  bool AppendRow(const LConverterListElement &row);
  // Writes every cell from the row; without force only cells that differ.
  bool UpdateRow(int32_t index, const LConverterListElement &row, bool force);
  bool DeleteLine(int32_t index);
  void DeleteAllLines();
  int32_t GetItemCount() const;
  // Brings the lines in step with the rows (added and removed rows too) and updates them.
  void RefreshRows();

  // ---- Cells ----
  QString CellText(int32_t line, int32_t column) const;
  // The image of a cell: kImageOff, kImageOn, kImageOpenFiles, or -1 for none.
  int32_t CellImage(int32_t line, int32_t column) const;
  // Where the image of a cell is drawn, in the view's viewport; empty without an image.
  QRect ImageRect(int32_t line, int32_t column) const;

  // ---- Selection ----
  int32_t GetSelectedIndex() const;
  void SelectIndex(int32_t index);
  // Keeps one line selected and tells the list about a new selection.
  void SyncSelection();
  void HoverRow(int32_t index);
  int32_t GetHoverRow() const { return hover_; }
  // Inverts one of the five switches of a line.
  void ToggleSwitch(int32_t index, int32_t column);

  // ---- Column widths in the settings ----
  void LoadColumnWidths();
  void SaveColumnWidths();

  // A new line was selected (the row's parameters and properties follow).
  void SetSelectionHandler(std::function<void()> handler) { onSelect_ = std::move(handler); }
  // The commands of the context menu (32775, 32777, 32776, 32819).
  void SetCommandHandler(std::function<void(int32_t)> handler) { onCommand_ = std::move(handler); }

  // Events of the view.
  void OnMousePress(QPoint pos, bool doubleClick);
  void OnClick(QPoint pos);
  void OnDoubleClick(QPoint pos);
  void OnKey();
  void OnContextMenu(QPoint viewportPos, QPoint globalPos);
  // A drag over the view: true (copy) when it is over a line.
  bool OnDragOver(QPoint pos);
  void OnDragLeave();
  void OnDrop(QPoint pos, const std::vector<XAString> &names);

 private:
  // The line and column of the image under the point, or false.
  bool HitImage(QPoint pos, int32_t &line, int32_t &column) const;
  void SetCell(int32_t line, int32_t column, const QString &text, int32_t image, bool force);

  LConverterList &list_;
  QStandardItemModel *model_ = nullptr;
  int32_t hover_ = -1;
  int32_t remembered_ = -1;
  std::function<void()> onSelect_;
  std::function<void(int32_t)> onCommand_;
};
