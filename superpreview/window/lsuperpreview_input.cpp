// Commands, keys, mouse buttons, dragging and the context menu of the super preview.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/params_window/lsuperpreviewparameterdlg.h"
#include "superpreview/window/lsuperpreview.h"
#include "values/controls/lautovaluehandlerdialog.h"

// Turns what the user does in the preview window (menu commands, keys, mouse) into calls on the
// playback interface, the parameter values and the window itself. Keys arrive through OnOwnKey,
// which translates the modifiers for OnKey; menu choices go from ShowContextMenu to OnCommand,
// which the Ctrl+Q key also uses. A true result means the command or key was taken, false leaves
// it to others. A mouse action runs from OnButtonDown through OnMouseMove to OnButtonUp, sharing
// mouseButtons_, dragPosition_, pressTime_ and dragging_. Drags and double clicks read the whole
// parameter block, change a few members and write the block back.
bool LSuperPreview::OnCommand(int32_t id) {
  // A control panel sees every command first and may take it.
  if (playback_->RouteCommand(id)) return true;
  switch (id) {
    case kCmdProperties:
      ShowParameterDialog();
      return true;
    case kCmdResetProperties:
      ResetParameters(true, kSppMaskFile);
      return true;
    case kCmdClose:
      // Closes the current recording and leaves the window open; kCmdExit is the command that acts
      // on the window.
      playback_->CloseCurrentFile();
      return true;
    case kCmdFullScreen:
      ToggleFullScreen();
      return true;
    case kCmdCopy:
      CopyToClipboard();
      return true;
    case kCmdOpen:
      playback_->OpenRecordingsDialog(false);
      return true;
    case kCmdCloseAll:
      CloseAll();
      return true;
    case kCmdInfos:
      ToggleDisplayInfos();
      return true;
    case kCmdPlayPause:
      playback_->TogglePlayPause();
      return true;
    case kCmdPreviousFile:
      playback_->StepFile(false);
      return true;
    case kCmdNextFile:
      playback_->StepFile(true);
      return true;
    case kCmdExit:
      // In full screen the first exit only returns to the normal window, so a second one is needed
      // to hide it.
      if (fullScreen_) {
        ToggleFullScreen();
        return true;
      }
      // A child window (mode_ 1) is left as it is. The other modes only hide the window; nothing
      // is destroyed here.
      if (mode_ != 1) {
        if (QWidget *w = Widget()) w->hide();
      }
      return false;
    case kCmdCaptionFrame:
      CycleFrame();
      return true;
    case kCmdCut:
      Cut();
      return true;
    case kCmdPaste:
      PasteBackground();
      return true;
    case kCmdClear:
      ClearLiveFrame();
      return true;
    case kCmdPlaybackControl:
      (void)playback_->ShowPlaybackBar();
      return true;
    case kCmdMute:
      playback_->SetMute(!playback_->Muted());
      return true;
    case kCmdBeginning:
      // The step codes of these four commands are the ones OnKey sends for Home, End, Ctrl+Right
      // and Ctrl+Left, so a change here must be made there too.
      playback_->Step(0x01);
      return true;
    case kCmdEnd:
      playback_->Step(0x02);
      return true;
    case kCmdForward:
      playback_->Step(0x24);
      return true;
    case kCmdBackward:
      playback_->Step(0x28);
      return true;
    case kCmdStop:
      playback_->Stop();
      return true;
    case kCmdPcFps:
      ToggleDisplayPcFps();
      return true;
    case kCmdLaserFps:
      ToggleDisplayLaserFps();
      return true;
    case kCmdTimecode:
      ToggleDisplayTimecode();
      return true;
    case kCmdDspTimecode:
      ToggleDisplayDspTimecode();
      return true;
    default:
      return false;
  }
}

// Maps the Qt modifiers to the class's own bits, which mouse and wheel handling use too. Other
// modifiers, such as the keypad flag, are dropped, so they cannot disturb the tests in OnKey.
bool LSuperPreview::OnOwnKey(int key, int modifiers) {
  uint32_t bits = 0;
  if (modifiers & Qt::ShiftModifier) bits |= kShift;
  if (modifiers & Qt::ControlModifier) bits |= kCtrl;
  if (modifiers & Qt::AltModifier) bits |= kAlt;
  return OnKey(key, bits);
}

bool LSuperPreview::OnKey(int32_t key, uint32_t mods) {
  const bool shift = mods & kShift, ctrl = mods & kCtrl, alt = mods & kAlt;
  // Read once for the four navigation cases below. With too few entries they return false and the
  // key stays free for others.
  const int32_t entries = playback_->PlaylistCount();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!alt) {
        playback_->TogglePlayPause();
        return true;
      }
      // Alt+Enter arrives as a system key: it always switches full screen.
      ToggleFullScreen();
      return true;
    case Qt::Key_Escape:
      // Outside full screen Escape is not taken, so a surrounding window can still use it.
      if (!fullScreen_) return false;
      ToggleFullScreen();
      return true;
    case Qt::Key_Space:
      playback_->TogglePlayPause();
      return true;
    case Qt::Key_Up:
    case Qt::Key_PageUp:
      if (entries < 2) return false;
      // With Ctrl the arrow and page keys do the same as Ctrl+Home and Ctrl+End, but they need two
      // entries where Home and End need one.
      ctrl ? playback_->OpenLpv(0) : playback_->StepFile(false);
      return true;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
      if (entries < 2) return false;
      ctrl ? playback_->OpenLpv(-1) : playback_->StepFile(true);
      return true;
    case Qt::Key_Home:
      if (entries < 1) return false;
      ctrl ? playback_->OpenLpv(0) : playback_->Step(0x01);
      return true;
    case Qt::Key_End:
      if (entries < 1) return false;
      ctrl ? playback_->OpenLpv(-1) : playback_->Step(0x02);
      return true;
    case Qt::Key_Left:
      // Alt counts only together with Ctrl: Alt+Left alone sends 0x08 like the plain key.
      playback_->Step(ctrl ? (alt ? 0x48 : 0x28) : 0x08);
      return true;
    case Qt::Key_Right:
      playback_->Step(ctrl ? (alt ? 0x44 : 0x24) : 0x04);
      return true;
    case Qt::Key_Insert:
      playback_->OpenRecordingsDialog(ctrl);
      return true;
    case Qt::Key_Delete:
      ctrl ? CloseAll() : playback_->CloseCurrentFile();
      return true;
    case Qt::Key_A:
      if (!(ctrl && alt)) return false;
      TakeSnapshot(true);
      return true;
    case Qt::Key_C:
      // Only the exact combination Ctrl+C copies. Ctrl with Shift or Alt added resets the cloud
      // mix, and without Ctrl the key steps it, downwards with Shift.
      if (ctrl && !shift && !alt) {
        CopyToClipboard();
      } else if (ctrl) {
        SetCloudMixDefault();
      } else {
        StepCloudMix(shift ? -0.1f : 0.1f);
      }
      return true;
    case Qt::Key_E:
      (void)playback_->ShowPlaybackBar();
      return true;
    case Qt::Key_F:
      // The three-modifier case must be tested before plain Ctrl, which would otherwise catch it
      // and reset the fog.
      if (shift && ctrl && alt) {
        playback_->ToggleDataStatistics();
        Redraw();
      } else if (ctrl) {
        SetFogDefault();
      } else {
        StepFog(shift ? -0.1f : 0.1f);
      }
      return true;
    case Qt::Key_G:
      if (ctrl && alt && shift) {
        // Raises the level from 0 to 1 before the window is made again and leaves a higher level
        // alone, so the new window never starts with level 0 here.
        if (glInfoLevel_ == 0) glInfoLevel_ = 1;
        Recreate();
      } else if (ctrl && alt) {
        // Cycles 0, 1, 2 and back to 0; a redraw is enough here, the window is kept.
        glInfoLevel_ = glInfoLevel_ >= 2 ? 0 : glInfoLevel_ + 1;
        Redraw();
      } else if (ctrl) {
        SetGraphicsDefault();
      } else {
        StepGraphics(shift ? -0.1f : 0.1f);
      }
      return true;
    case Qt::Key_H:
      if (!ctrl) return false;
      ShowContextMenu();
      return true;
    case Qt::Key_I:
      changeTime_ = plat::ui::UiTicks();
      if (alt && shift) {
        ToggleDisplayDspTimecode();
      } else {
        if (alt) ToggleDisplayLaserFps();
        if (ctrl) ToggleDisplayPcFps();
        if (shift) ToggleDisplayTimecode();
      }
      // With a modifier the overlay is switched on even when the detail was just toggled off; only
      // the bare key can switch the overlay off.
      if (alt || ctrl || shift) {
        SetDisplayInfos(true);
      } else {
        ToggleDisplayInfos();
      }
      return true;
    case Qt::Key_L:
      if (ctrl) {
        SetLineWidthDefault();
      } else {
        StepLineWidth(shift ? -0.5f : 0.5f);
      }
      return true;
    case Qt::Key_M:
      if (ctrl) {
        // A child window does not take Ctrl+M, so the key stays free for the window around it.
        if (mode_ == 1) return false;
        CycleFrame();
      } else {
        playback_->SetMute(!playback_->Muted());
      }
      return true;
    case Qt::Key_O:
      if (!ctrl) return false;
      playback_->OpenRecordingsDialog(false);
      return true;
    case Qt::Key_P:
      ShowParameterDialog();
      return true;
    case Qt::Key_Q:
      // The menu's "Exit": the preview leaves full screen or closes, never the program.
      if (!ctrl) return false;
      (void)OnCommand(kCmdExit);
      // The result of OnCommand is dropped because it is false after the window was hidden, while
      // the key still counts as taken.
      return true;
    case Qt::Key_R:
      if (!ctrl) return false;
      // Ctrl+R does what the menu's reset does; with Alt the parameters of the recording are not
      // applied.
      ResetParameters(!alt, kSppMaskFile);
      return true;
    case Qt::Key_S:
      // The menu's "Select DSPs..." key: the command does nothing in the window, and the key
      // is the preview's all the same.
      return ctrl;
    case Qt::Key_T:
      if (!(shift && ctrl && alt)) return false;
      ToggleTopMost();
      return true;
    case Qt::Key_V:
      if (ctrl) {
        PasteBackground();
      } else {
        playback_->ToggleSoundInfo();
        if (HasWindow()) Redraw();
      }
      return true;
    case Qt::Key_W:
      if (ctrl && alt) {
        TakeSnapshot(false);
      } else if (ctrl) {
        playback_->CloseCurrentFile();
      } else {
        return false;
      }
      return true;
    case Qt::Key_X:
      if (!ctrl) return false;
      Cut();
      return true;
    case Qt::Key_Z:
      if (!ctrl) return false;
      CloseAll();
      return true;
    default:
      break;
  }
  struct Size {
    int32_t key, w, h;
  };
  // F11 alone is the desktop's full-screen switch (on the window's screen, and back); with Ctrl it
  // is full screen as the other sizes are.
  if (key == Qt::Key_F11 && !ctrl) {
    ToggleFullScreen();
    return true;
  }
  // The F11 entry is reached only with Ctrl, since F11 without it has returned above.
  static const Size kSizes[] = {
      {Qt::Key_F2, 320, 240},  {Qt::Key_F3, 640, 480},   {Qt::Key_F4, 800, 600},
      {Qt::Key_F5, 1024, 768}, {Qt::Key_F6, 1280, 800},  {Qt::Key_F7, 1280, 1024},
      {Qt::Key_F8, 1440, 900}, {Qt::Key_F9, 1600, 1200}, {Qt::Key_F11, 1920, 1080}};
  for (const Size &s : kSizes) {
    if (s.key != key) continue;
    if (ctrl) {
      // With Ctrl the table's size goes to full screen, otherwise it becomes the client size,
      // which is reduced where the screen is too small.
      CreateFullScreen(parent_, s.w, s.h);
    } else {
      ResizeClientOnScreen(s.w, s.h);
    }
    return true;
  }
  return false;
}

// ---- Mouse --------------------------------------------------------------------------------------

void LSuperPreview::OnButtonDown(uint32_t button, QPoint point, int32_t messageTimeMs) {
  if (!button) return;
  // Only the first button of a group sets the start point and time. A second button pressed
  // meanwhile joins the running drag without restarting it.
  if (mouseButtons_ == 0) {
    dragPosition_ = point;
    pressTime_ = messageTimeMs;
    dragging_ = false;
  }
  // The mouse is grabbed once, for the first of the left and middle buttons, so that a drag goes
  // on outside the window. The right button alone does not grab. OnButtonUp releases under the
  // matching condition.
  if ((button & (kButtonLeft | kButtonMiddle)) &&
      !(mouseButtons_ & (kButtonLeft | kButtonMiddle))) {
    if (QWidget *w = Widget()) w->grabMouse();
  }
  mouseButtons_ |= button;
}

// Puts position and size back to their defaults: left for the graphics, with Alt for the four
// background layers too, middle for the scanner position. When both bits are set, left wins. A
// right double click empties the picture list.
void LSuperPreview::OnDoubleClick(uint32_t button, QPoint point, int32_t messageTimeMs,
                                  uint32_t modifiers) {
  if (button & (kButtonLeft | kButtonMiddle)) {
    LSuperPreviewPars p;
    p.ReadFromValues();
    const LSuperPreviewPars &d = SuperPreviewDefaults();
    if (button & kButtonLeft) {
      p.graphics_size_x = d.graphics_size_x;
      p.graphics_size_y = d.graphics_size_y;
      p.graphics_pos_x = d.graphics_pos_x;
      p.graphics_pos_y = d.graphics_pos_y;
      if (modifiers & kAlt) {
        for (int32_t i = 0; i < 4; ++i) {
          *p.bg.size_x[i] = *d.bg.size_x[i];
          *p.bg.size_y[i] = *d.bg.size_y[i];
          *p.bg.pos_x[i] = *d.bg.pos_x[i];
          *p.bg.pos_y[i] = *d.bg.pos_y[i];
        }
      }
    } else {
      p.scanner_pos_x = d.scanner_pos_x;
      p.scanner_pos_y = d.scanner_pos_y;
    }
    WriteAll(p);
  }
  if (button & kButtonRight) {
    pictureList_.clear();
    listPosition_ = -1;
    listDue_ = false;
  }
  // Qt reports the second press of a double click as this event instead of a press, so it is
  // passed on; otherwise the button would be missing from mouseButtons_ and a drag could not start
  // from it.
  OnButtonDown(button, point, messageTimeMs);
}

// Does two independent jobs: first it decides whether the cursor is shown or hidden, on every
// move, then it carries out a drag if a button is down.
void LSuperPreview::OnMouseMove(uint32_t modifiers, QPoint point, int32_t messageTimeMs) {
  uint32_t now = plat::ui::UiTicks();
  int32_t dx0 = std::abs(point.x() - cursorPos_.x()), dy0 = std::abs(point.y() - cursorPos_.y());
  // While the cursor is hidden, cursorPos_ is an anchor that moves along only once it is more than
  // 25 ticks old. Showing the cursor therefore takes a quick move of over 32 pixels: 40 pixels
  // within 20 ticks show it, slow drifting or a shaking table does not.
  if (cursorHidden_) {
    if (cursorMoveTime_ == 0) cursorMoveTime_ = now;
    if (dx0 > 32 || dy0 > 32) {
      ShowCursorAgain();
      cursorPos_ = point;
      cursorMoveTime_ = now;
    } else if (static_cast<int32_t>(now - cursorMoveTime_) > 25) {
      cursorPos_ = point;
      cursorMoveTime_ = now;
    }
  } else {
    // A visible cursor tolerates 2 pixels of jitter as rest, and then hiding is considered. The
    // first move ever counts as movement because there is no earlier position to compare.
    if (!cursorPosKnown_ || dx0 > 2 || dy0 > 2) {
      ShowCursorAgain();
    } else {
      UpdateCursorHiding();
    }
    cursorMoveTime_ = 0;
    cursorPos_ = point;
  }
  cursorPosKnown_ = true;

  if (mouseButtons_ == 0) return;
  int32_t dx = point.x() - dragPosition_.x(), dy = point.y() - dragPosition_.y();
  if (!dragging_) {
    // A press becomes a drag after 16 pixels on either axis or after more than 333 ms, and stays
    // one until the next first press. Below both limits it is still a click, which lets a right
    // click open the menu.
    if (std::abs(dx) < 16 && std::abs(dy) < 16 && messageTimeMs - pressTime_ <= 333) return;
    dragging_ = true;
  }
  dragPosition_ = point;
  LSuperPreviewPars p;
  // Read afresh on each move because WriteAll below writes the whole block; an older copy would
  // undo changes made elsewhere in the meantime.
  p.ReadFromValues();
  double factor = 1.0;
  // Shift and Ctrl each slow the drag to a tenth, both together to a hundredth.
  if (modifiers & kShift) factor *= 0.1;
  if (modifiers & kCtrl) factor *= 0.1;
  QWidget *w = Widget();
  // At least 1, since both are divisors below and a window can be shrunk to nothing.
  double cw = w ? std::max(w->width(), 1) : 1, ch = w ? std::max(w->height(), 1) : 1;
  if (mouseButtons_ & kButtonLeft) {
    changeTime_ = now;
    double dxf = dx * factor, dyf = dy * factor;
    // The client width stands for 2 units, so the graphics follow the pointer: 80 pixels in a 320
    // pixel wide window add 80 * 2 / 320 = 0.5, with Shift 0.05. The vertical part is subtracted
    // because window coordinates grow downwards.
    p.graphics_pos_x = static_cast<float>(p.graphics_pos_x + dxf * 2 / cw);
    p.graphics_pos_y = static_cast<float>(p.graphics_pos_y - dyf * 2 / ch);
    if (modifiers & kAlt) {
      for (int32_t i = 0; i < 4; ++i) {
        float ox = 0, oy = 0;
        // The renderer converts the pixel distance for each layer; a layer for which it returns
        // false keeps its position.
        if (renderer_.LayerDragDelta(i, static_cast<float>(dxf), static_cast<float>(dyf), &ox,
                                     &oy)) {
          *p.bg.pos_x[i] += ox;
          *p.bg.pos_y[i] -= oy;
        }
      }
    }
  } else if (mouseButtons_ & kButtonMiddle) {
    changeTime_ = now;
    p.scanner_pos_x = static_cast<float>(p.scanner_pos_x + 2 * dx * factor / cw);
    p.scanner_pos_y = static_cast<float>(p.scanner_pos_y - 2 * dy * factor / ch);
  } else {
    // Playback rests while the right button scrubs; OnButtonUp starts it again when that drag
    // ends.
    playback_->Pause();
    playback_->Seek(static_cast<int64_t>(dx) * 10000, true);
    if (!pictureList_.empty()) {
      int32_t steps = dx / 8;  // toward zero
      // Leaves the pixels that made no full step for the next move: dx = 19 gives 2 steps, and the
      // start point is set back by 3. Without this, slow drags of under 8 pixels per move would
      // never step the list.
      dragPosition_.rx() -= dx - 8 * steps;
      StepPictureList(steps);
    }
  }
  WriteAll(p);
}

void LSuperPreview::OnButtonUp(uint32_t button) {
  if (!button) return;
  bool before = mouseButtons_ & (kButtonLeft | kButtonMiddle);
  bool after = (mouseButtons_ & ~button) & (kButtonLeft | kButtonMiddle);
  // The grab ends only when neither left nor middle remains down, so letting go of one of two
  // buttons does not cut off the other's drag.
  if (before && !after) {
    if (QWidget *w = Widget()) w->releaseMouse();
  }
  if (button == kButtonRight) {
    if (dragging_) {
      playback_->Play();
    } else {
      ShowContextMenu();
    }
  }
  mouseButtons_ &= ~button;
}

// ---- Context menu -------------------------------------------------------------------------------

namespace {

// Searches submenus depth first and returns null when the id is absent, which the helpers below
// accept silently. An entry that opens a submenu is never matched itself.
QAction *FindAction(QMenu *menu, int32_t id) {
  for (QAction *a : menu->actions()) {
    if (a->menu()) {
      if (QAction *inner = FindAction(a->menu(), id)) return inner;
    } else if (a->data().toInt() == id) {
      return a;
    }
  }
  return nullptr;
}

// The entry may sit in a submenu, so it is taken out of the menu that is its parent, and out of
// the given menu only if the parent is no menu.
void Remove(QMenu *menu, int32_t id) {
  if (QAction *a = FindAction(menu, id)) {
    if (QMenu *owner = qobject_cast<QMenu *>(a->parent())) {
      owner->removeAction(a);
    } else {
      menu->removeAction(a);
    }
    a->deleteLater();
  }
}

void Check(QMenu *menu, int32_t id, bool on) {
  if (QAction *a = FindAction(menu, id)) {
    a->setCheckable(true);
    a->setChecked(on);
  }
}

void Grey(QMenu *menu, int32_t id) {
  if (QAction *a = FindAction(menu, id)) a->setEnabled(false);
}

}  // namespace

QMenu *LSuperPreview::BuildContextMenu() {
  if (!HasWindow()) return nullptr;
  QMenu *bar = plat::ui::LoadResourceMenu(2195);
  if (!bar) return nullptr;
  QMenu *popup = nullptr;
  if (!bar->actions().isEmpty()) popup = bar->actions().first()->menu();
  if (!popup) {
    delete bar;
    return nullptr;
  }
  // The popup must leave the bar before the bar is deleted, because Qt deletes child widgets with
  // their parent.
  popup->setParent(nullptr, Qt::Popup);
  delete bar;
  if (!PrepareContextMenu(popup)) {
    delete popup;
    return nullptr;
  }
  return popup;
}

bool LSuperPreview::PrepareContextMenu(QMenu *menu) {
  if (!menu) return false;
  // actions() returns a list of its own, so taking an entry out does not disturb the loop.
  for (QAction *a : menu->actions()) {
    if (a->menu() && a->text() == "Special") {
      menu->removeAction(a);
      a->menu()->deleteLater();
    }
  }
  Check(menu, kCmdFullScreen, fullScreen_);
  Check(menu, kCmdAlwaysOnTop, IsTopMost());
  Check(menu, kCmdInfos, infos_.infos);
  Check(menu, kCmdPcFps, infos_.pcFps);
  Check(menu, kCmdLaserFps, infos_.laserFps);
  Check(menu, kCmdTimecode, infos_.timecode);
  Check(menu, kCmdDspTimecode, infos_.dspTimecode);
  // The check mark means that a recording is running, not merely that one is open.
  Check(menu, kCmdPlayPause, playback_->RecordingOpen() && !playback_->Paused());
  Check(menu, kCmdMute, playback_->Muted());
  if (!playback_->RecordingOpen()) {
    for (int32_t id : {kCmdClose, kCmdCloseAll, kCmdPlayPause, kCmdStop, kCmdMute, kCmdBeginning,
                       kCmdEnd, kCmdForward, kCmdBackward}) {
      Grey(menu, id);
    }
  }
  if (playback_->PlaylistCount() < 2) {
    Grey(menu, kCmdNextFile);
    Grey(menu, kCmdPreviousFile);
  }
  // Cut is offered only while the first background layer names a picture in the committed
  // parameters.
  if (currentPars_.bg0_filename.IsEmpty()) Grey(menu, kCmdCut);
  Remove(menu, kCmdPlaybackControl);
  if (!selectDspsEnabled_) Remove(menu, kCmdSelectDsps);
  if (!HasLivePicture()) Remove(menu, kCmdClear);
  Remove(menu, kCmdManual);
  Remove(menu, kCmdAbout);
  // Comes after the removals, as these can leave separators with nothing between them.
  RemoveRedundantMenuSeparators(menu);
  return true;
}

void LSuperPreview::ShowContextMenu() {
  QWidget *w = Widget();
  if (!w) return;
  QPoint at = QCursor::pos();
  QMenu *menu = BuildContextMenu();
  if (!menu) return;
  BeginCursorHideSuspension();
  QAction *chosen = menu->exec(at);
  // The id is read before the menu is deleted, as the action goes with it. A menu closed without a
  // choice gives 0, and no command runs.
  int32_t id = chosen ? chosen->data().toInt() : 0;
  delete menu;
  // The window is asked for again, since events handled while the menu was open may have taken it
  // away.
  if (!QApplication::focusWidget() && Widget()) Widget()->setFocus();
  EndCursorHideSuspension();
  // The command runs last, with the menu gone and cursor hiding resumed, because it may open a
  // dialog or change the window.
  if (id) (void)OnCommand(id);
}

void LSuperPreview::ShowParameterDialog() {
  (void)ShowParameterDialogFor(ParentWindow());
}

bool LSuperPreview::ShowParameterDialogFor(QWidget *parent) {
  // Must be noted before the call below, which fills parameterDialog_. Only a new dialog is put at
  // the saved place; an existing one stays where the user left it.
  const bool made = parameterDialog_.Get() != nullptr;
  LSuperPreviewParameterDlg *dialog = ShowSuperPreviewParameterDlg(parameterDialog_, *this, parent);
  if (dialog == nullptr) return false;
  // Made now: where it stood at the last exit (its title bar on the desktop).
  if (!made && savedParameterOuter_.isValid()) dialog->Place(savedParameterOuter_);
  return true;
}

// The dialog's own answer comes first, the saved rectangle is the fallback. outer is overwritten
// even when the result is false.
bool LSuperPreview::GetParameterPlacement(QRect &outer) const {
  if (parameterDialog_ && parameterDialog_->GetPlacement(outer)) return true;
  outer = savedParameterOuter_;
  return outer.isValid();
}
