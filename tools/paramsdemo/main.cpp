// A look at the conversion-parameters window as a user sees it: one window with a few pages
// expanded, saved as PNG files into the folder given as argument. Run it under a display (or
// xvfb-run); it ends by itself.
#include <cstdio>
#include <initializer_list>
#include <string>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QWidget>

#include "params_editor/lcvtparsdialog.h"
#include "platform/ui/resources.h"
#include "tools/common/save_widget.h"
#include "values/controls/lcvtparsdialogcallback.h"
#include "values/controls/ldialogmanager.h"
#include "values/core/lvaluehandlert.h"
#include "values/core/lvaluetyped.h"

namespace {

using vztools::SaveWidget;

// Expands exactly the pages of the given positions.
void Expand(LCvtParsDialog *d, std::initializer_list<int> which) {
  HArrayView<LDialogManagerEntry> pages = d->GetManager()->GetPages();
  for (int i = 0; i < pages.Count(); ++i) {
    bool want = false;
    for (int w : which) want = want || w == i;
    if (pages[i].caption->IsExpanded() != want) pages[i].caption->OnClicked();
  }
  d->GetManager()->ScrollBy(-100000);
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(plat::ui::DialogFont());
  const std::string dir = argc > 1 ? argv[1] : ".";

  // The set name the converter list would register, with a few named sets.
  LValueHandlerT<LValueString> setName(LValueString("Beams", 255, false, true));
  (void)setName.Register("VedidozConverter.ParametersName");
  HArray<XAString> names;
  for (const char *n : {"<default>", "Beams", "Logos"}) (void)names.Add(XAString(n));

  LCvtParsDialogCallbackInterface list;
  LCvtParsDialog window;
  window.SetCallback(&list);
  if (!window.Create(nullptr)) return 1;
  window.SetParameterSetNames(names);
  if (!window.ShowAndActivate()) return 1;
  LCvtParsDialog *d = &window;
  d->Widget()->resize(d->Widget()->width(), 760);

  int rc = 0;
  QTimer::singleShot(200, [&] {
    rc |= !SaveWidget(d->Widget(), dir, "params_collapsed.png");
    Expand(d, {0, 3});
    QTimer::singleShot(200, [&] {
      rc |= !SaveWidget(d->Widget(), dir, "params_general_anchor.png");
      Expand(d, {4});
      QTimer::singleShot(200, [&] {
        rc |= !SaveWidget(d->Widget(), dir, "params_optimization.png");
        Expand(d, {7, 8});
        QTimer::singleShot(200, [&] {
          rc |= !SaveWidget(d->Widget(), dir, "params_softblank_display.png");
          Expand(d, {1, 2});
          QTimer::singleShot(200, [&] {
            rc |= !SaveWidget(d->Widget(), dir, "params_import_trace.png");
            Expand(d, {5, 6});
            QTimer::singleShot(200, [&] {
              rc |= !SaveWidget(d->Widget(), dir, "params_closed_smart.png");
              QCoreApplication::exit(0);
            });
          });
        });
      });
    });
  });
  app.exec();
  return rc;
}
