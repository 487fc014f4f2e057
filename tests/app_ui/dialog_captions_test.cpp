// Every dialog template and page laid out with the program's font: each caption shows whole in
// its control.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QWidget>

#include "app/previews/preview_registry.h"
#include "params_editor/cvtpars_pages.h"
#include "platform/ui/resources.h"
#include "resources/resource_tables.h"
#include "superpreview/params_window/sp_params_pages.h"

namespace {
namespace file_dialog_captions_test {

// What of the caption does not show, in pixels (0: all of it).
int CutOff(QWidget *w) {
  if (auto *label = qobject_cast<QLabel *>(w)) {
    // A hidden label cannot be cut off. The question is put relative to the parent because the
    // dialog itself is never shown, which would make isVisible false for each label.
    if (label->text().isEmpty() || !label->isVisibleTo(label->parentWidget())) return 0;
    const QFontMetrics fm(label->font());
    if (label->wordWrap()) {
      // The height of 10000 lets the wrapped text run down as far as it needs at the label's
      // width. The worse of the two overruns counts: 30 px of text in a label 24 px high gives 6,
      // even if the width fits.
      const QRect need = fm.boundingRect(QRect(0, 0, label->width(), 10000),
                                         Qt::TextWordWrap | int(label->alignment()), label->text());
      return std::max(need.width() - label->width(), need.height() - label->height());
    }
    // May be negative: a text of 90 px in a label of 100 px gives -10, which the caller takes as
    // fitting.
    return fm.horizontalAdvance(label->text()) - label->width();
  }
  if (auto *box = qobject_cast<QGroupBox *>(w)) {
    if (box->title().isEmpty()) return 0;
    const QFontMetrics fm(box->font());
    // The ampersand marks the shortcut key and takes no room of its own, so it is removed before
    // measuring. 16 px are added for the frame around the title.
    return fm.horizontalAdvance(QString(box->title()).remove('&')) + 16 - box->width();
  }
  if (auto *button = qobject_cast<QAbstractButton *>(w)) {
    if (button->text().isEmpty()) return 0;
    // Push buttons are measured by text and style margin. The other buttons, such as check boxes
    // and radio buttons, go by their size hint, which counts the indicator beside the text too.
    if (qobject_cast<QPushButton *>(w)) {
      const QFontMetrics fm(button->font());
      const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
      return fm.horizontalAdvance(QString(button->text()).remove('&')) + margin - button->width();
    }
    return button->sizeHint().width() - button->width();
  }
  return 0;
}

std::vector<std::string> CutCaptionsOf(QWidget &dialog, const std::string &name) {
  std::vector<std::string> cut;
  // Only direct children are the dialog's own controls; the inner widgets of a compound control
  // are not captions of the template.
  for (QWidget *w : dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
    const int lost = CutOff(w);
    if (lost <= 0) continue;
    QString text;
    if (auto *l = qobject_cast<QLabel *>(w)) text = l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w)) text = b->text();
    if (auto *g = qobject_cast<QGroupBox *>(w)) text = g->title();
    // Gives a line such as: 120 "Name" 50 px, 7 short.
    cut.push_back(name + " \"" + text.toStdString() + "\" " + std::to_string(w->width()) + " px, " +
                  std::to_string(lost) + " short");
  }
  return cut;
}

std::vector<std::string> CutCaptions(const res::DialogTemplate &t) {
  QWidget dialog;
  const bool built = plat::ui::BuildDialogItems(
      t, &dialog, [](const res::DialogItem &item, QWidget *parent) -> QWidget * {
        // A null class name would be undefined behaviour for std::string, so it becomes an empty
        // text, which falls to the plain widget below.
        const std::string cls = item.windowClass ? item.windowClass : "";
        // Controls of the program's own classes show no caption of the template.
        if (cls == "BUTTON" || cls == "STATIC" || cls == "EDIT" || cls == "COMBOBOX")
          return nullptr;
        // A bare QWidget holds the place of such a control. CutOff knows no caption for it and
        // returns 0, so it never adds to the list.
        return new QWidget(parent);
      });
  EXPECT_TRUE(built) << t.id;
  return CutCaptionsOf(dialog, std::to_string(t.id));
}

TEST(DialogCaptions, EveryCaptionOfEveryTemplateAndPageShowsWhole) {
  std::vector<const res::DialogTemplate *> templates;
  for (int32_t i = 0; i < res::DialogCount(); ++i) templates.push_back(&res::DialogAt(i));
  for (const PageTable &p : kCvtParsPages) templates.push_back(p.dialog);
  for (const SpPageTable &p : kSpParamPages) templates.push_back(p.dialog);
  // Cut captions are gathered over all templates and reported together at the end, so one run
  // lists every one of them.
  std::vector<std::string> cut;
  for (const res::DialogTemplate *t : templates) {
    for (std::string &c : CutCaptions(*t)) cut.push_back(std::move(c));
  }
  // The stage preview's configuration dialog, built in code.
  LConverterPreviewRegistry previews;
  // This dialog has no template to build from. The registry must be set up and the preview shown
  // before the command creates the dialog, whose widget is then measured like the others.
  previews.Init(true);
  LConverterPreview &preview = *previews.Window(0);
  ASSERT_TRUE(preview.Show(nullptr));
  preview.OnCommand(kCmdPreviewConfig);
  ASSERT_NE(preview.ConfigDialog(), nullptr);
  ASSERT_TRUE(preview.ConfigDialog()->HasWindow());
  for (std::string &c : CutCaptionsOf(*preview.ConfigDialog()->Widget(), "Preview Configuration"))
    cut.push_back(std::move(c));
  std::string all;
  for (const std::string &c : cut) all += c + "\n";
  EXPECT_TRUE(cut.empty()) << all;
}

}  // namespace file_dialog_captions_test
}  // namespace
