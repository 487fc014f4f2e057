// A look at the super preview's parameter window as a user sees it: the window as it opens, then
// with the first background layer expanded, saved as PNG files into the folder given as argument.
// Run it under a display (or xvfb-run); it ends by itself.
#include <cstdio>
#include <string>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_info.h"
#include "superpreview/params_window/lsuperpreviewparameterdlg.h"
#include "tools/common/save_widget.h"
#include "values/controls/ldialogmanager.h"

namespace {

using vztools::SaveWidget;

class DemoPreview : public LSuperPreviewParameterOwner {
 public:
  void ResetParameters(bool, uint32_t) override {}
  bool LoadParameters(const XAString &) override { return false; }
  bool SaveParameters(const XAString &) override { return false; }
  XAString ParameterWindowCaption() const override { return XAString("Super Preview"); }
  QWidget *ParameterWindowParent() const override { return nullptr; }
};

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(plat::ui::DialogFont());
  const std::string dir = argc > 1 ? argv[1] : ".";

  DemoPreview preview;
  AMem<LSuperPreviewParameterDlg> window;
  LSuperPreviewParameterDlg *d = ShowSuperPreviewParameterDlg(window, preview, nullptr);
  if (!d) return 1;
  // A layer with a picture, so its page shows a file name and values off their defaults.
  LSuperPreviewPars p;
  p.bg0 = 1;
  p.bg0_filename = "/home/user/Pictures/stage.png";
  p.bg0_size_x = 1.5f;
  p.WriteToValues(kSppMaskAll);
  d->Widget()->resize(d->Widget()->width(), 900);

  int rc = 0;
  QTimer::singleShot(200, [&] {
    rc |= !SaveWidget(d->Widget(), dir, "sp_params_open.png");
    HArrayView<LDialogManagerEntry> pages = d->GetManager()->GetPages();
    for (int i = 0; i < 3; ++i) pages[i].caption->OnClicked();
    pages[3].caption->OnClicked();
    d->GetManager()->ScrollBy(-100000);
    QTimer::singleShot(200, [&] {
      rc |= !SaveWidget(d->Widget(), dir, "sp_params_background.png");
      QCoreApplication::exit(0);
    });
  });
  app.exec();
  window.Release();
  return rc;
}
