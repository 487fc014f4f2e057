#include "superpreview/params_window/lsuperpreviewparameterdlg.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include "platform/ui/text.h"
#include "preview_params/lcurrentqzppars.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/params_window/sp_params_pages.h"
#include "system/defines/harray.h"
#include "values/controls/ldialogmanager.h"
#include "values/core/lautovaluerow.h"

namespace {

constexpr const char *kTitle = "Super Preview Parameters";
constexpr const char *kTitleSuffix = " Properties";
constexpr int32_t kBackgroundLayers = 4;

// Makes a page window and hands it to the container under its caption.
bool AddPage(LDialogManager &container, AMem<LDialog> &handle, LSuperPreviewParamPage *page,
             const XAString &caption, bool expanded) {
  if (!page || !page->CreateIn(container.Widget())) return false;
  return container.AddPage(handle, -1, caption.Text(), expanded);
}

// Moves and state changes of the frame, which its own hooks do not pass on: the window keeps
// where it stood shown, for the next start.
class FrameMoves : public QObject {
 public:
  explicit FrameMoves(QObject *parent) : QObject(parent) {}

 private:
  bool eventFilter(QObject *o, QEvent *e) override {
    if (e->type() == QEvent::Move || e->type() == QEvent::WindowStateChange) {
      auto *w = static_cast<QWidget *>(o);
      if (auto *d = plat::ui::OwnerAs<LSuperPreviewParameterDlg>(w)) d->RecordNormalRect();
    }
    return false;
  }
};

}  // namespace

LSuperPreviewParameterDlg::LSuperPreviewParameterDlg() noexcept = default;

LSuperPreviewParameterDlg::~LSuperPreviewParameterDlg() {
  owner_ = nullptr;
}

bool LSuperPreviewParameterDlg::Create(QWidget *parent, uint16_t toolbarId) {
  if (HasWindow()) return false;
  // Every page control finds its parameter's handler when it binds.
  RegisterSuperPreviewParameters(nullptr);
  HArray<LAutoValueRow> rows;
  if (!LSuperPreviewPars::BuildParameterList(rows) || !SetLayout(rows.Data(), kTitle)) {
    if (!SetLayout(nullptr, kTitle)) return false;
  }
  if (!LAutoValueHandlerDialog::Create(parent, toolbarId)) return false;
  if (QWidget *w = Widget()) w->installEventFilter(new FrameMoves(w));
  if (!ShowOnTop()) return false;
  RecordNormalRect();
  return true;
}

void LSuperPreviewParameterDlg::RecordNormalRect() {
  if (QWidget *w = Widget()) normal_.Record(w);
}

void LSuperPreviewParameterDlg::OnResize() {
  LAutoValueHandlerDialog::OnResize();
  RecordNormalRect();
}

void LSuperPreviewParameterDlg::OnCloseRequest() {
  // Where it stands, framed, is what it comes back to and what is saved.
  RecordNormalRect();
  LAutoValueHandlerDialog::OnCloseRequest();
}

bool LSuperPreviewParameterDlg::GetPlacement(QRect &outer) const {
  QWidget *w = Widget();
  return w && normal_.Get(w, outer);
}

void LSuperPreviewParameterDlg::Place(const QRect &outer) {
  QWidget *w = Widget();
  if (!w || !outer.isValid()) return;
  plat::ui::PlaceWindowFrame(w, outer);
  RecordNormalRect();
}

bool LSuperPreviewParameterDlg::BuildPages() {
  LDialogManager *container = GetManager();
  if (!container || !container->HasWindow()) return false;
  AMem<LDialog> handle;
  if (!AddPage(*container, handle, handle.New<LSuperPreviewParamMainDialog>(),
               XAString(kSpParamPages[kSpPageMain].caption), true)) {
    return false;
  }
  handle.Release();
  if (!AddPage(*container, handle, handle.New<LSuperPreviewParamFogDialog>(),
               XAString(kSpParamPages[kSpPageFog].caption), true)) {
    return false;
  }
  handle.Release();
  if (!AddPage(*container, handle, handle.New<LSuperPreviewParamOpenGlDialog>(),
               XAString(kSpParamPages[kSpPageOpenGl].caption), true)) {
    return false;
  }
  for (int32_t layer = 0; layer < kBackgroundLayers; ++layer) {
    handle.Release();
    auto *page = handle.New<LSuperPreviewParamBgBitmapDialog>();
    if (page) page->SetBitmapIndex(layer);
    const XAString caption =
        XAString::Format(kSpParamPages[kSpPageBackground].caption, static_cast<int>(layer + 1));
    if (!AddPage(*container, handle, page, caption, false)) return false;
  }
  return true;
}

void LSuperPreviewParameterDlg::OnCommand(int32_t id) {
  switch (id) {
    case spparamscmd::kReset:
    case spparamscmd::kResetIgnoreRecording:
      if (owner_) {
        owner_->ResetParameters(id == spparamscmd::kReset, kSppMaskFile);
      } else {
        ResetWithoutOwner();
      }
      break;
    // The owner reports its own failures; the controls follow a load through their bindings.
    case spparamscmd::kLoad:
      if (owner_) (void)owner_->LoadParameters(XAString());
      break;
    case spparamscmd::kSave:
      if (owner_) (void)owner_->SaveParameters(XAString());
      break;
    default:
      // OK (Enter) and anything else: nothing.
      break;
  }
}

// Without a preview there is no recording: the program's defaults with the stored OpenGL flags,
// written only when they differ from the current parameters in the file's groups.
void LSuperPreviewParameterDlg::ResetWithoutOwner() {
  LSuperPreviewPars d(SuperPreviewDefaults());
  (void)d.TryReadOpenGlRegistry();
  if (!d.EqualsMasked(CurrentQZPPars().Get(), kSppMaskFile)) d.WriteToValues(kSppMaskFile);
}

void LSuperPreviewParameterDlg::SetTitle(const XAString &title) {
  if (QWidget *w = Widget()) w->setWindowTitle(plat::ui::FromAnsi(title));
}

XAString LSuperPreviewParameterDlg::GetTitle() const {
  QWidget *w = Widget();
  return w ? plat::ui::ToAnsi(w->windowTitle()) : XAString();
}

AMem<LSuperPreviewParameterDlg> CreateSuperPreviewParameterDlg(QWidget *parent,
                                                               LSuperPreviewParameterOwner *owner) {
  AMem<LSuperPreviewParameterDlg> window;
  if (!window.New()) return window;
  window->SetOwner(owner);
  // A failed creation drops the only reference, which destroys the object.
  if (!window->Create(parent, spparamscmd::kToolbar)) window.Release();
  return window;
}

LSuperPreviewParameterDlg *ShowSuperPreviewParameterDlg(AMem<LSuperPreviewParameterDlg> &window,
                                                        LSuperPreviewParameterOwner &owner,
                                                        QWidget *parent) {
  if (window) {
    // A window closed with Escape or its close box is only hidden. Shown again without a place
    // the window manager puts it where it first stood: it goes back where the user left it.
    QWidget *w = window->Widget();
    QRect outer;
    const bool known = w && !w->isVisible() && window->GetPlacement(outer);
    if (known) window->Place(outer);
    (void)window->ShowOnTop();
    if (known) window->Place(outer);
    return window.Get();
  }
  window = CreateSuperPreviewParameterDlg(parent, &owner);
  if (!window) return nullptr;
  const XAString caption = owner.ParameterWindowCaption();
  if (!caption.IsEmpty()) window->SetTitle(ConcatStringText(caption, kTitleSuffix));
  return window.Get();
}
