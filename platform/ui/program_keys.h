// Keys of the program and keys of a window. The program has keys that reach its main window from
// every window; a window may have keys of its own. A window's own keys win while it has the
// focus, and the program's keys apply wherever the focused window has no key of its own for the
// combination.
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

// Offers a key to the windows with keys of their own from `widget` up to its top-level window;
// true when one took it.
bool OfferOwnKey(QWidget *widget, int key, int modifiers);

// The program's keys as an application-wide event filter. Each key pressed in a window of the
// program (not in an open menu or message box, and not a modifier alone) goes first to the
// focused window's own keys, then to `programKey` (the widget the key was typed into, the key,
// its Ctrl/Alt/Shift/Meta modifiers), which answers whether it took the key. A key nobody takes
// goes on to the focused widget.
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
