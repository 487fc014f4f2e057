// A look at the window layer as a user sees it: an automatic value dialog over a few values, a
// message box and the splash screen, each saved as a PNG into the folder given as argument.
// Run it under a display (or xvfb-run); it ends by itself.
#include <cstdio>
#include <string>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "tools/common/save_widget.h"
#include "values/controls/lautovaluehandlerdialog.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/lcombobox.h"
#include "values/controls/ldialog.h"
#include "values/controls/lmodelessmessagebox.h"
#include "values/controls/lspin.h"
#include "values/controls/lsplashscreen.h"
#include "values/core/lvaluehandlert.h"
#include "values/core/lvaluetyped.h"

namespace {

using vztools::SaveWidget;

}  // namespace

// Everything shown is a local of main, built before the event loop runs and destroyed after it
// returns. That lets the timer's lambda hold references to the windows. A failure while building
// the value dialog or the controls page returns 1 before a picture is saved.
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // Style and font are set before the first widget exists, so each window is created with them.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(plat::ui::DialogFont());
  const std::string dir = argc > 1 ? argv[1] : ".";

  LValueHandlerT<LValueInt> enabled(LValueInt(1, 0, 1, 1.0, 0.0, true, true));
  LValueHandlerT<LValueInt> count(LValueInt(12, 0, 100, 0.01, 0.0, true, true));
  LValueHandlerT<LValueDoubleFmt1> scale(LValueDoubleFmt1(1.5, 0.0, 10.0, 0.01, 0.0, 1, 2, 0));
  // The two escapes are single bytes outside ASCII. The space after each one ends it: without the
  // space, \xB1 and the digit 1 would be read as one longer escape.
  LValueHandlerT<LValueString> name(LValueString("Folder \xB1 1 \x96 draft", 255, false, true));
  (void)enabled.Register("Demo.Enabled");
  (void)count.Register("Demo.Count");
  (void)scale.Register("Demo.Scale");
  (void)name.Register("Demo.Set.Name");
  LValueModifyMsgToReceiver(&count).SetInt(LValueMsg::kFlagsProgram, 40);

  // Rows find their values by the names registered above, so the spellings must match.
  // Demo.Enabled appears on both pages, giving two check boxes over one value.
  const LAutoValueRow rows[] = {
      {LAutoValueRow::kPage, "Drawing"},
      {LAutoValueRow::kCheckbox, "Demo.Enabled"},
      {LAutoValueRow::kNumber, "Demo.Count"},
      {LAutoValueRow::kNumber, "Demo.Scale"},
      {LAutoValueRow::kSeparator, ""},
      {LAutoValueRow::kText, "Demo.Set.Name"},
      {LAutoValueRow::kPageCollapsed, "More"},
      {LAutoValueRow::kCheckbox, "Demo.Enabled"},
      {LAutoValueRow::kEnd, ""},
  };
  LAutoValueHandlerDialog dlg;
  if (!dlg.SetLayout(rows, "Demo values") || !dlg.Create(nullptr)) return 1;
  dlg.Widget()->resize(dlg.Widget()->width(), 260);
  (void)dlg.ShowOnTop();

  LModelessMessageBox box;
  (void)box.Show("Conversion failed",
                 "Cannot read C:/Tom & Jerry/picture.dxf\r\nThe file is empty.", "&Retry", "&Skip",
                 "Skip All", 32515);
  LSplashScreen splash;
  (void)splash.Show(1055, 5000);

  // The bound controls on one page: a combo box, a check box in its third state, a pressed toggle
  // button and a plain one, a spin and a two-axis spin.
  LValueHandlerT<LValueInt> mode(LValueInt(0, 0, 2, 1.0, 0.0, true, true));
  // The range 0 to 2 leaves room for a third state; the 2 sent below selects it.
  LValueHandlerT<LValueInt> tri(LValueInt(0, 0, 2, 1.0, 0.0, true, true));
  LValueHandlerT<LValueInt> toggle(LValueInt(0, 0, 1, 1.0, 0.0, true, true));
  // 200 and 100 start the pair at a 2:1 ratio, for the proportional two-axis spin bound to them.
  LValueHandlerT<LValueInt> sx(LValueInt(200, 0, 1000, 0.1, 0.0, true, true));
  LValueHandlerT<LValueInt> sy(LValueInt(100, 0, 1000, 0.1, 0.0, true, true));
  (void)mode.Register("Demo.Mode");
  (void)tri.Register("Demo.Tri");
  (void)toggle.Register("Demo.Toggle");
  (void)sx.Register("Demo.Width");
  (void)sy.Register("Demo.Height");
  LValueModifyMsgToReceiver(&tri).SetInt(LValueMsg::kFlagsProgram, 2);
  LValueModifyMsgToReceiver(&toggle).SetInt(LValueMsg::kFlagsProgram, 1);
  LValueModifyMsgToReceiver(&mode).SetInt(LValueMsg::kFlagsProgram, 1);
  // Declared before the page and the controls, so it is destroyed after them. As the Qt parent it
  // deletes any child widgets still left, which must not happen while their owners are in use.
  QWidget host;
  host.setWindowTitle("Controls");
  LDialog page;
  if (!page.Create("Controls", &host)) return 1;
  // The host has no layout to size it, so it takes the page's size, known only once Create has
  // succeeded.
  host.resize(page.Widget()->size());
  LComboboxInt combo;
  LCheckbox check;
  LButton pressed, plain;
  LSpin spin;
  LSpinXY xy(LSpinXY::kProportional);
  const uint32_t vis = res::kStyleVisible | res::kStyleTabStop;
  (void)combo.Create("", vis, QRect(10, 10, 150, 22), page.Widget());
  // Three items cover the range 0 to 2 of Demo.Mode, which the plain button below is bound to as
  // well.
  HArray<XAString> items;
  for (const char *t : {"Lines", "Points", "Both"}) (void)items.Add(XAString(t));
  (void)combo.BindValue("Demo.Mode");
  (void)combo.SetItems(items);
  (void)check.Create("Third &state", vis, QRect(10, 45, 150, 20), page.Widget());
  (void)check.BindValue("Demo.Tri");
  (void)pressed.Create("&Toggle", vis | res::kButtonCheckBox, QRect(10, 75, 70, 24), page.Widget());
  (void)pressed.BindValue("Demo.Toggle");
  (void)plain.Create("&Cycle", vis, QRect(90, 75, 70, 24), page.Widget());
  (void)plain.BindValue("Demo.Mode");
  (void)spin.Create("", res::kStyleVisible, QRect(180, 10, 15, 20), page.Widget());
  (void)spin.BindValue("Demo.Count");
  (void)xy.Create("", res::kStyleVisible, QRect(180, 45, 31, 31), page.Widget());
  (void)xy.BindValues("Demo.Width", "Demo.Height");
  host.show();

  // Each failed save turns into a 1 here, and the remaining pictures are still attempted. One
  // failure out of four therefore makes the program return 1.
  int rc = 0;
  // The callback can run only inside app.exec(), which gives the windows 300 ms to be laid out and
  // painted first.
  QTimer::singleShot(300, [&] {
    rc |= !SaveWidget(dlg.Widget(), dir, "auto_value_dialog.png");
    rc |= !SaveWidget(box.Widget(), dir, "message_box.png");
    rc |= !SaveWidget(splash.Widget(), dir, "splash.png");
    rc |= !SaveWidget(&host, dir, "controls.png");
    // This only ends the event loop. Its 0 is dropped, since the result of exec() is ignored and
    // rc is returned.
    QCoreApplication::exit(0);
  });
  app.exec();
  return rc;
}
