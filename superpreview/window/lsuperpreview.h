// LSuperPreview: the OpenGL window that simulates the laser show. The application makes one
// object and keeps it; the object can make its window as a popup (caption and frame), as a child
// of another window or full screen, lose it and make it again. Everything here runs on the UI
// thread except ShowFrame/StoreLiveFrame (the live hand-over from the conversion worker), which
// touch only the pending-picture mailbox under BigLock.
//
// The scene itself is drawn by sp::LSuperPreviewRenderer; this class owns the window and its
// context, the parameter copy and its reactions, input, the live mailbox, the picture list,
// snapshots, background pictures and the parameter window (superpreview/params_window).
//
// Playback of recordings, sound, the recordings' open dialog and the playback bar are reached
// through LSuperPreviewPlayback (superpreview_playback.h). Every window object makes its own
// player (LSuperPreviewPlayer) and attaches it; a test may attach another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <QtCore/QList>
#include <vector>

#include <QtCore/QPoint>
#include <QtCore/QRect>

#include "platform/ui/program_keys.h"
#include "platform/ui/window.h"
#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/params_window/sp_params_owner.h"
#include "superpreview/playback/llppfile.h"
#include "superpreview/render/lsprenderer.h"
#include "superpreview/window/superpreview_playback.h"
#include "system/defines/amem.h"
#include "values/core/lmsg.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluemsg.h"

class LCvtCtx;
class LPic;
class LSuperPreviewParameterDlg;
class LSuperPreviewPlayer;
class QUrl;
class QMenu;
class QTimer;
class QWidget;

namespace sp {
class LSuperPreviewWidget;
}

// Counts of what parameter changes rebuilt (read by tests and by the information overlay).
struct LSuperPreviewRebuilds {
  int32_t glState = 0;
  int32_t allTextures = 0;
  int32_t slot[sp::kTextureSlots] = {};
  int32_t recreate = 0;
};

class LSuperPreview : public plat::ui::WindowOwner,
                      public plat::ui::OwnKeys,
                      public LMsgReceiverMS,
                      public LValueNotifyMsgDecoder,
                      public LSuperPreviewParameterOwner {
 public:
  // Menu command ids of the context menu (menu resource 2195).
  enum Command : int32_t {
    kCmdProperties = 42051,
    kCmdResetProperties = 42052,
    kCmdClose = 42053,
    kCmdFullScreen = 42054,
    kCmdCopy = 42055,
    kCmdOpen = 42056,
    kCmdCloseAll = 42057,
    kCmdInfos = 42058,
    kCmdPlayPause = 42059,
    kCmdPreviousFile = 42060,
    kCmdNextFile = 42061,
    kCmdExit = 42062,
    kCmdCaptionFrame = 42063,
    kCmdSelectDsps = 42064,
    kCmdCut = 42065,
    kCmdPaste = 42066,
    kCmdClear = 42067,
    kCmdPlaybackControl = 42068,
    kCmdAbout = 42069,
    kCmdMute = 42074,
    kCmdBeginning = 42075,
    kCmdEnd = 42076,
    kCmdForward = 42077,
    kCmdBackward = 42078,
    kCmdStop = 42079,
    kCmdAlwaysOnTop = 42080,
    kCmdManual = 42084,
    kCmdPcFps = 42085,
    kCmdLaserFps = 42086,
    kCmdTimecode = 42087,
    kCmdDspTimecode = 42088,
  };
  // Modifier bits of keys, wheel and mouse (from the event that is handled).
  static constexpr uint32_t kShift = 1, kCtrl = 2, kAlt = 4;
  static constexpr uint32_t kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 4;

  explicit LSuperPreview(bool selectDspsEnabled);
  ~LSuperPreview() override;
  LSuperPreview(const LSuperPreview &) = delete;
  LSuperPreview &operator=(const LSuperPreview &) = delete;

  // ---- Window ---------------------------------------------------------------------------------
  // A popup: client 320 x 240 with its outer corner at (64, 64) the first time, else the given
  // rectangle (outer) or the remembered one. An existing popup of that parent is only raised.
  bool CreatePopup(QWidget *parent, const QRect *rect);
  // Where the first popup opens (its frame position and client size): beside the owner on its
  // screen, in the room that holds the largest 4:3 client from 640 x 480 down to 320 x 240, else
  // 320 x 240 where it covers least; without an owner on the screen, 320 x 240 at (64, 64).
  static QRect FirstPopupRect(QWidget *parent);
  // Where the first popup opens instead: the outer rectangle (frame included) it had in an
  // earlier run.
  void SetSavedPlacement(const QRect &outer);
  // The popup's outer rectangle in its normal mode (full screen: the one it goes back to) and
  // whether the window is open; false while no popup was ever made.
  bool GetPlacement(QRect &outer, bool &open) const;
  // The parameter window's outer rectangle of an earlier run (it opens there), and where it
  // stands now or stood last; false while it was never shown and none was given.
  void SetSavedParameterPlacement(const QRect &outer) { savedParameterOuter_ = outer; }
  bool GetParameterPlacement(QRect &outer) const;
  bool CreateChild(QWidget *parent, const QRect *rect);
  // Full screen on the monitor; the display mode is never switched (the monitor keeps its mode).
  bool CreateFullScreen(QWidget *parent, int32_t width, int32_t height);
  bool SetFullScreen(bool on);
  bool ToggleFullScreen() { return SetFullScreen(!fullScreen_); }
  bool Recreate();
  void DestroyOrHide(bool destroy);
  void SetCaption(const XAString &text);
  void UpdateTitle();
  void ResizeClient(int32_t width, int32_t height);
  // A size key's size (F2 ... F9): where the screen's work area is smaller, the largest size of
  // the same shape that fits it with the frame; the window is then moved into the work area.
  void ResizeClientOnScreen(int32_t width, int32_t height);
  bool IsTopMost() const;
  void ToggleTopMost();
  void CycleFrame();
  bool MakeCurrent();
  void Redraw();
  QWidget *Window() const;
  bool IsFullScreen() const noexcept { return fullScreen_; }
  int32_t FullScreenWidth() const noexcept { return fullScreenWidth_; }
  int32_t FullScreenHeight() const noexcept { return fullScreenHeight_; }
  const QRect &WindowRect() const noexcept { return windowRect_; }
  int32_t FrameState() const noexcept { return frameState_; }

  // The scene (its state is read by tests), the committed parameters and what changes rebuilt.
  sp::LSuperPreviewRenderer &Renderer() noexcept { return renderer_; }
  const LSuperPreviewPars &CurrentPars() const noexcept { return currentPars_; }
  const LSuperPreviewRebuilds &Rebuilds() const noexcept { return rebuilds_; }
  bool QuirksApplied() const noexcept { return quirksApplied_; }

  // ---- Live hand-over (any thread) -----------------------------------------------------------
  void ShowFrame(const LCvtCtx &context, const LPic *picture, float halfX, float halfY);
  void StoreLiveFrame(std::shared_ptr<const LPic> picture, float halfX, float halfY, float scanRate,
                      int32_t colourDelay, float softBlankUp, float softBlankDown);
  void ClearLiveFrame();
  bool HasLivePicture() const noexcept { return shownLivePicture_ != nullptr; }
  const LPic *ShownLivePicture() const noexcept { return shownLivePicture_.get(); }
  // Frames drawn since the window was made (tests wait on it).
  int64_t FramesDrawn() const noexcept { return framesDrawn_; }

  // ---- The picture list ("picture list": pictures played in turn, scrubbed by right drags) ----
  void AddListPicture(std::shared_ptr<const LPic> picture);
  int32_t ListPictureCount() const noexcept { return static_cast<int32_t>(pictureList_.size()); }
  int32_t ListPosition() const noexcept { return listPosition_; }
  void ClearPlaylist(bool clearLive);
  void CloseAll();
  // Empties the picture list (position and due time cleared).
  void ClearPictureList();

  // ---- Parameters -----------------------------------------------------------------------------
  void ConnectParameters();
  bool Receive(LMsg &m) override;
  void OnChanging(LValueNotifyMsg &m) override;
  void OnChanged(LValueNotifyMsg &m) override;
  void ApplyGraphicsCardRules();
  // The rules that fit the OpenGL flags to the driver, from its renderer string and its largest
  // line width, applied to a block.
  static void GraphicsCardRules(LSuperPreviewPars &block, const char *renderer,
                                float largestLineWidth);
  bool LoadOpenGlDefaults(bool withRulesFallback);
  bool SaveOpenGlAsDefault();
  void ApplyRecordingParameters(const XAString &text);
  void ClearRecordingParameters() { ApplyRecordingParameters(XAString()); }
  void ResetParameters(bool applyRecording, uint32_t mask) override;
  void SetFogDefault();
  void StepFog(float step);
  void SetGraphicsDefault();
  void StepGraphics(float step);
  void SetLineWidthDefault();
  void StepLineWidth(float step);
  void SetCloudMixDefault();
  void StepCloudMix(float step);
  bool ClearBackgroundLayer(int32_t layer);
  // The wheel at a client point: false when the point lies outside the window.
  bool OnWheel(uint32_t modifiers, int32_t delta, QPoint client);

  // ---- Commands, keys, mouse ------------------------------------------------------------------
  bool OnCommand(int32_t id);
  bool OnKey(int32_t qtKey, uint32_t modifiers);
  // The preview's keys come before the program's while it has the focus (Qt modifiers).
  bool OnOwnKey(int key, int modifiers) override;
  void OnButtonDown(uint32_t button, QPoint point, int32_t messageTimeMs);
  void OnDoubleClick(uint32_t button, QPoint point, int32_t messageTimeMs, uint32_t modifiers);
  void OnMouseMove(uint32_t modifiers, QPoint point, int32_t messageTimeMs);
  void OnButtonUp(uint32_t button);
  void ShowContextMenu();
  // Builds the context menu as it would be shown (the caller owns it; null without a window).
  QMenu *BuildContextMenu();
  bool PrepareContextMenu(QMenu *menu);
  // The parameter window: an existing one comes back on top as it was left; otherwise one is made
  // for the preview's parent window (none: the desktop).
  void ShowParameterDialog();
  // Shows the parameter window on top, made first (titled after the caption when there is one)
  // when the preview has none; true when the preview has one afterwards. A failure leaves none,
  // so that the next request tries again.
  bool ShowParameterDialogFor(QWidget *parent);
  LSuperPreviewParameterDlg *ParameterDialog() const noexcept { return parameterDialog_.Get(); }
  bool IsCursorHidden() const noexcept { return cursorHidden_; }
  void ShowCursorAgain();
  void UpdateCursorHiding();
  void BeginCursorHideSuspension();
  void EndCursorHideSuspension();
  // Tests: the pointer rests over the window when this says so (null: ask the window system).
  void SetPointerOverHook(std::function<bool()> hook) { pointerOverHook_ = std::move(hook); }

  // ---- Display information --------------------------------------------------------------------
  const sp::LDisplayInfos &DisplayInfos() const noexcept { return infos_; }
  void SetDisplayInfos(bool on);
  void SetDisplayTimecode(bool on);
  void SetDisplayDspTimecode(bool on);
  void SetDisplayPcFps(bool on);
  void SetDisplayLaserFps(bool on);
  void ToggleDisplayInfos() { SetDisplayInfos(!infos_.infos); }
  void ToggleDisplayTimecode() { SetDisplayTimecode(!infos_.timecode); }
  void ToggleDisplayDspTimecode() { SetDisplayDspTimecode(!infos_.dspTimecode); }
  void ToggleDisplayPcFps() { SetDisplayPcFps(!infos_.pcFps); }
  void ToggleDisplayLaserFps() { SetDisplayLaserFps(!infos_.laserFps); }
  int32_t GlInfoLevel() const noexcept { return glInfoLevel_; }
  uint32_t ChangeTime() const noexcept { return changeTime_; }

  // ---- Snapshots, clipboard, background pictures ----------------------------------------------
  // The snapshot folder: SuperPreview/Bmp below the user's pictures folder.
  static XAString SnapshotFolder();
  [[nodiscard]] bool CaptureView(QImage &out);
  [[nodiscard]] bool SaveSnapshot(const XAString &base, int32_t width, int32_t height);
  [[nodiscard]] bool SaveSnapshotAtSize(const XAString &base, int32_t width, int32_t height);
  XAString SnapshotBaseName() const;
  bool TakeSnapshot(bool series);
  void CopyToClipboard();
  void Cut();
  void PasteBackground();
  bool LoadBackgroundBitmap(const XAString &name, int32_t layer, const XAString *data);
  void BrowseBackgroundBitmap(int32_t layer);

  // ---- Recordings, drops, parameter files ------------------------------------------------------
  // The player attached in place of the window's own (null: the window's own player again).
  void SetPlayback(LSuperPreviewPlayback *playback) noexcept;
  LSuperPreviewPlayer &Player() noexcept { return *player_; }
  // Files dropped on the window (local files of a text/uri-list): with Shift or Ctrl held the
  // recordings are appended, otherwise they replace the playlist. False when the drop was
  // abandoned or a background picture failed.
  bool OnDrop(const QList<QUrl> &urls, uint32_t modifiers);
  // Lpv parameter files; an empty name asks for the file with the file dialog. True when the file
  // was written (read and applied); a failed save keeps the file that was there.
  [[nodiscard]] bool SaveParameters(const XAString &name) override;
  bool LoadParameters(const XAString &name) override;
  // What a parameter file's AVI block set (read from files only, never written).
  LAviSettings &AviSettings() noexcept { return aviSettings_; }
  // The file operations (parameter files, background pictures, the open dialog) run one at a time.
  bool &FileOperationFlag() noexcept { return fileOperation_; }
  const XAString &Title() const noexcept { return title_; }
  bool TimerRunning() const;
  // The window the preview belongs to (null for a popup of its own).
  QWidget *ParentWindow() const noexcept { return mode_ == 1 ? childParent_ : parent_; }
  // The parameter window's side of the preview: its caption and the window it belongs to.
  XAString ParameterWindowCaption() const override { return caption_; }
  QWidget *ParameterWindowParent() const override { return ParentWindow(); }

  // ---- Called by the window's widget ------------------------------------------------------------
  void OnInitGL();
  void OnResize(int32_t width, int32_t height);
  void OnPaint();
  void OnWindowMovedOrSized();
  void OnFocus(bool in);
  void OnClose();
  void OnHidden();
  void OnTimer();

 protected:
  void OnWindowGone() override;

 private:
  bool CreateWindowGL(QWidget *parent, const QRect &rect, int32_t mode);
  void DeleteGLContext();
  void StartTimer();
  void StopTimer();
  bool NeedsAnimation() const;
  void BeforeFrame();
  void UpdateAndDraw();
  bool DrawFrame();
  void DrawScene();
  void TakeLiveFrame();
  bool PlayPictureList();
  void StepPictureList(int32_t steps);
  bool PointerRestsOverFullScreen() const;
  void ApplyGraphicsCardRulesTo(LSuperPreviewPars &block) const;
  void WriteAll(const LSuperPreviewPars &block) const;
  void SetDisplaySwitch(bool &member, bool on);

  bool selectDspsEnabled_;
  bool parametersConnected_ = false;
  LMsgRegistryFromRef parameterRef_;
  LSuperPreviewPars currentPars_;
  XAString recordingParameterText_;
  LSuperPreviewPars parsBeforeRecording_, recordingPars_;
  XAString caption_, title_;

  std::shared_ptr<int> alive_;  // posted wake-ups hold a weak reference
  bool published_ = false;      // under BigLock
  int32_t mode_ = 0;            // 0 popup, 1 child, 2 full screen
  QWidget *parent_ = nullptr;
  QWidget *childParent_ = nullptr;
  bool fullScreen_ = false;
  QRect windowRect_{64, 64, 320, 240};  // client rectangle of the normal mode
  bool haveWindowRect_ = false;
  QRect savedOuter_;  // SetSavedPlacement
  bool haveSavedOuter_ = false;
  QRect placeOuter_;           // the next popup is placed by its frame (placeByFrame_)
  QRect savedParameterOuter_;  // SetSavedParameterPlacement
  bool placeByFrame_ = false;
  int32_t fullScreenWidth_ = 0, fullScreenHeight_ = 0;
  int32_t frameState_ = 0;  // 0 caption and frame, 1 frame only, 2 neither
  bool topMost_ = false;

  bool cursorHidden_ = false;
  uint32_t cursorHideTime_ = 0;
  int32_t cursorHideSuspension_ = 0;
  QPoint cursorPos_;
  bool cursorPosKnown_ = false;
  uint32_t cursorMoveTime_ = 0;
  std::function<bool()> pointerOverHook_;

  bool inTimer_ = false;
  QTimer *timer_ = nullptr;
  bool fileOperation_ = false;

  sp::LSuperPreviewRenderer renderer_;
  LSuperPreviewRebuilds rebuilds_;
  bool quirksApplied_ = false;
  int32_t glInfoLevel_ = 0;
  sp::LDisplayInfos infos_;
  uint32_t changeTime_ = 0;
  int64_t framesDrawn_ = 0;

  // Live mailbox: pending members under BigLock, shown ones on the UI thread.
  std::shared_ptr<const LPic> shownLivePicture_;
  float shownLiveValues_[6] = {1, 1, 30000, 0, 0, 0};
  std::shared_ptr<const LPic> pendingLivePicture_;
  float pendingLiveValues_[6] = {1, 1, 30000, 0, 0, 0};
  std::atomic<bool> livePending_{false};

  std::vector<std::shared_ptr<const LPic>> pictureList_;
  int32_t listPosition_ = -1;
  uint32_t listDueTime_ = 0;
  bool listDue_ = false;

  uint32_t mouseButtons_ = 0;
  QPoint dragPosition_;
  int32_t pressTime_ = 0;
  bool dragging_ = false;

  int32_t snapshotCounter_ = 0;
  LSuperPreviewPlayback noPlayback_;
  LSuperPreviewPlayback *playback_ = &noPlayback_;
  LAviSettings aviSettings_;
  std::unique_ptr<LSuperPreviewPlayer> player_;
  AMem<LSuperPreviewParameterDlg> parameterDialog_;  // made on the first request, kept till the end
  std::unique_ptr<sp::LFogProgress> fogProgress_;
};
