// What the core library needs of the window layer before there is one: a message box that any
// thread may show, and ending the process at once; and what the window layer needs of the core: the
// program-wide lock, given up while a thread waits for the window thread.
//
// The window layer registers the box when it starts; until then (and in programs without windows)
// a box is written to the standard error output and answered as if the user had agreed.
#pragma once

#include <cstdint>

namespace plat {

enum class MessageBoxIcon : uint8_t { kNone, kError, kWarning, kQuestion, kInformation };
enum class MessageBoxButtons : uint8_t { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
// kNone: the box could not be shown.
enum class MessageBoxAnswer : uint8_t { kNone, kOk, kCancel, kYes, kNo, kRetry };

// Shows a box without owner window and returns the user's answer; it may be called on any thread
// and must block only that thread. text and title are Windows-1252; lines in text end with '\r'
// (a "\r\n" pair counts as one line end). context is the value given at registration.
using MessageBoxHook = MessageBoxAnswer (*)(void *context, const char *text, const char *title,
                                            MessageBoxIcon icon, MessageBoxButtons buttons);

// Registers the box (null: back to the standard error output). A box already showing finishes
// with the hook it started with.
void SetMessageBoxHook(MessageBoxHook hook, void *context);

// Shows a box through the registered hook. Without one, writes the title and text to the standard
// error output and answers kYes (kOk when the buttons have no Yes; kCancel to Retry and Cancel, so
// that nothing is retried without end when nobody sees the box). Null texts count as empty.
MessageBoxAnswer ShowMessageBox(const char *text, const char *title, MessageBoxIcon icon,
                                MessageBoxButtons buttons);

// Ends the process at once with the exit code: no at-exit handlers, no destructors of static
// objects, no flushing of buffered output.
[[noreturn]] void ExitProcessNow(int exitCode);

// The program-wide lock as the window layer sees it: release() gives up every level the calling
// thread holds and returns their count, restore(count) takes them back. The core library registers
// its lock at start-up; without a registration nothing is released.
struct WaitLockHooks {
  int (*release)() = nullptr;
  void (*restore)(int levels) = nullptr;
};
void SetWaitLockHooks(WaitLockHooks hooks);

// Gives up the registered lock for its lifetime (for a wait on another thread that may need it).
class WaitLockRelease {
 public:
  WaitLockRelease();
  ~WaitLockRelease();
  WaitLockRelease(const WaitLockRelease &) = delete;
  WaitLockRelease &operator=(const WaitLockRelease &) = delete;

 private:
  int levels_ = 0;
  void (*restore_)(int) = nullptr;
};

}  // namespace plat
