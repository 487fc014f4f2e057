// A top-level dialog window built from a template (the frames of the automatic value dialog and
// of the message boxes): its template buttons report as commands, Esc and the close box as a
// cancel or a close request, and the object keeps its window state apart from the widget.
#pragma once

#include <cstdint>

#include "platform/ui/window.h"

class QResizeEvent;

class LFrameDialog : public plat::ui::WindowOwner {
 public:
  LFrameDialog() noexcept = default;
  ~LFrameDialog() override;

  // A modeless top-level window owned by `owner` (null: none). False, and no window, when the
  // template is missing or OnInitDialog refuses.
  bool CreateFrame(int32_t templateId, QWidget *owner);
  // A widget of the template by its item id.
  QWidget *Item(int32_t id) const;
  // Centres the window over its owner (the screen when it has none).
  void CentreOverOwner();

  // Hooks of the frame widget.
  virtual bool OnInitDialog() { return true; }
  virtual void OnCommand(int32_t /*id*/) {}
  // Escape.
  virtual void OnCancel() {}
  // The close box; the default treats it as Escape.
  virtual void OnCloseRequest() { OnCancel(); }
  virtual void OnResize() {}
  virtual void OnActivate(bool /*active*/) {}
};

// The program's main window (the owner of boxes without one); set by the application.
void SetMainWindow(QWidget *w);
QWidget *GetMainWindow();
