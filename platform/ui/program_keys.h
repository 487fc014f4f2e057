// Keys of the program and keys of a window. The program has keys that reach its main window from
// every window; a window may have keys of its own. A window's own keys win while it has the
// focus, and the program's keys apply wherever the focused window has no key of its own for the
// combination. Above both, a text field with the focus keeps its editing keys: Ctrl+A there
// selects the field's text, it does not abort the conversion.
#pragma once

#include <functional>

#include <QtCore/QObject>

class QWidget;

namespace plat::ui {

// Implemented by the owner of a window (WindowOwner) with keys of its own.
class OwnKeys {
 public:
  // True when the key (a Qt key and Qt modifiers) is one of the window's own and was handled.
  virtual bool OnOwnKey(int key, int modifiers) = 0;

 protected:
  ~OwnKeys() = default;
};

// Whether the widget is a field that takes typing: a line edit (also one of a spin box or an
// editable combo box) or a text edit, read-only or not (its text can still be selected and
// copied).
bool IsTextField(const QWidget *widget);

// A text field's editing keys (a Qt key and its Ctrl/Alt/Shift/Meta modifiers): text typed
// (no Ctrl, Alt or Meta), Home, End, Delete, Backspace, Insert, Left and Right with or without
// Shift or Ctrl, Ctrl+A, Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y, Ctrl+C, Ctrl+V and Ctrl+X. Escape, Return,
// Tab, the function keys and the other Ctrl and Alt combinations are no editing keys: they stay
// the window's and the program's.
bool IsTextEditingKey(int key, int modifiers);

// Offers a key to the windows with keys of their own from `widget` up to its top-level window;
// true when one took it.
bool OfferOwnKey(QWidget *widget, int key, int modifiers);

// The program's keys as an application-wide event filter. Each key pressed in a window of the
// program (not in an open menu or message box, and not a modifier alone) stays with a focused
// text field when it is one of its editing keys (also when the field left it unused and it
// travels on to the field's parents); any other goes first to the focused window's own keys, then
// to `programKey` (the widget the key was typed into, the key, its Ctrl/Alt/Shift/Meta modifiers),
// which answers whether it took the key. A key nobody takes goes on to the focused widget.
class ProgramKeys : public QObject {
 public:
  using Handler = std::function<bool(QWidget *target, int key, int modifiers)>;
  explicit ProgramKeys(Handler programKey);
  ~ProgramKeys() override;
  ProgramKeys(const ProgramKeys &) = delete;
  ProgramKeys &operator=(const ProgramKeys &) = delete;

  // Sees every key of the application from now on (until destroyed or Remove).
  void Install();
  void Remove();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  Handler programKey_;
  bool installed_ = false;
};

}  // namespace plat::ui
