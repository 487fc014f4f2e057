// LSuperPreviewParameterDlg: the modeless tool window "Super Preview Parameters" in which the user
// edits the super preview's parameters while the simulation runs. Top to bottom: a toolbar with the
// commands on the whole set (two resets, load from and save to a parameter file), an etched line
// and the page container with seven pages: Main, Fog and OpenGL Setup expanded, Background 1 to 4
// collapsed. Every control is bound to its parameter, so the window keeps no copy of any value and
// has no Apply step: a change in a control is the parameter's change, and a change from elsewhere
// shows in the controls at once. Closing it only hides it; Enter closes nothing.
//
// The window acts on its preview only through LSuperPreviewParameterOwner. A preview owns at most
// one window (ShowSuperPreviewParameterDlg makes it on first request and shows it again after).
#pragma once

#include <cstdint>

#include "platform/ui/window_frame.h"
#include "superpreview/params_window/sp_params_owner.h"
#include "system/defines/amem.h"
#include "system/defines/xastring.h"
#include "values/controls/lautovaluehandlerdialog.h"

class QRect;
class QWidget;

// The toolbar and its commands, left to right.
namespace spparamscmd {
inline constexpr uint16_t kToolbar = 2154;
inline constexpr int32_t kReset = 42081;
inline constexpr int32_t kResetIgnoreRecording = 42050;
inline constexpr int32_t kLoad = 42082;
inline constexpr int32_t kSave = 42083;
inline constexpr int32_t kOk = 1;
}  // namespace spparamscmd

class LSuperPreviewParameterDlg : public LAutoValueHandlerDialog {
 public:
  LSuperPreviewParameterDlg() noexcept;
  ~LSuperPreviewParameterDlg() override;

  // Set once, before Create; the owner outlives the window (it holds the window). Null: the resets
  // act on the program's current parameters, load and save do nothing.
  void SetOwner(LSuperPreviewParameterOwner *owner) noexcept { owner_ = owner; }
  LSuperPreviewParameterOwner *GetOwner() const noexcept { return owner_; }

  // Registers the parameters (first call in the process only), titles the window "Super Preview
  // Parameters" with the generic parameter list as the base's row layout, makes the frame with
  // the toolbar and the seven pages and shows it on top. False, with nothing left behind, when any
  // part cannot be made.
  bool Create(QWidget *parent, uint16_t toolbarId = spparamscmd::kToolbar);
  // The seven pages in order; false at the first page that cannot be made.
  bool BuildPages() override;
  void OnCommand(int32_t id) override;

  void SetTitle(const XAString &title);
  XAString GetTitle() const;

  // Where the window stood shown (its frame's outer rectangle), kept over hiding; false when it was
  // never shown. Place puts the frame there (the width stays the pages').
  bool GetPlacement(QRect &outer) const;
  void Place(const QRect &outer);
  // Moves, resizes and state changes of the frame.
  void RecordNormalRect();
  void OnResize() override;
  void OnCloseRequest() override;

 private:
  void ResetWithoutOwner();

  LSuperPreviewParameterOwner *owner_ = nullptr;
  plat::ui::NormalRect normal_;
};

// A new window for the owner, made and shown on top; empty when it cannot be made.
AMem<LSuperPreviewParameterDlg> CreateSuperPreviewParameterDlg(QWidget *parent,
                                                               LSuperPreviewParameterOwner *owner);

// What a preview does when the user asks for its parameter window: an existing window comes back
// on top as it was left; otherwise a new one is made (kept in `window`, left empty on failure, so
// that the next request tries again) and titled with the owner's caption and " Properties" when
// that caption is not empty. Returns the window, or null.
LSuperPreviewParameterDlg *ShowSuperPreviewParameterDlg(AMem<LSuperPreviewParameterDlg> &window,
                                                        LSuperPreviewParameterOwner &owner,
                                                        QWidget *parent);
