/*
 * Sends message boxes to a registered hook, or to standard error when there is none, and lets a
 * waiting thread give up the program-wide lock for a scope. ShowMessageBox copies the hook and its
 * context together under one mutex, so a concurrent SetMessageBoxHook cannot pair one hook with
 * another's context. The wait-lock hooks have no mutex and rely on being set before threads start.
 */
#include "platform/ui_hooks.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/text/cp1252.h"

namespace plat {
namespace {

std::mutex g_hookMutex;
MessageBoxHook g_hook = nullptr;
void *g_hookContext = nullptr;

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write may take only part of the data; the next turn sends the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The box as terminal lines: its line ends become '\n', its bytes UTF-8.
void AppendBoxLines(std::string &out, const char *text) {
  for (const char *p = text; *p; ++p) {
    if (*p == '\r') {
      out += '\n';
      // Skips the second half of a pair, so "a\r\nb" gives one line end; after a final '\r', p[1]
      // is the terminator.
      if (p[1] == '\n') ++p;
    } else {
      out += *p;
    }
  }
}

MessageBoxAnswer WriteBoxToStandardError(const char *text, const char *title,
                                         MessageBoxButtons buttons) {
  std::string lines;
  lines += "--- ";
  AppendBoxLines(lines, title);
  lines += " ---\n";
  AppendBoxLines(lines, text);
  lines += '\n';
  std::string utf8;
  // Text that fails to convert is not written, but the answer is still returned.
  if (Cp1252ToUtf8(lines, utf8) == TextStatus::kOk) WriteAll(STDERR_FILENO, utf8);
  if (buttons == MessageBoxButtons::kRetryCancel) return MessageBoxAnswer::kCancel;
  return buttons == MessageBoxButtons::kOk || buttons == MessageBoxButtons::kOkCancel
             ? MessageBoxAnswer::kOk
             : MessageBoxAnswer::kYes;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook, void *context) {
  std::lock_guard<std::mutex> guard(g_hookMutex);
  g_hook = hook;
  g_hookContext = context;
}

MessageBoxAnswer ShowMessageBox(const char *text, const char *title, MessageBoxIcon icon,
                                MessageBoxButtons buttons) {
  if (!text) text = "";
  if (!title) title = "";
  MessageBoxHook hook;
  void *context;
  {
    std::lock_guard<std::mutex> guard(g_hookMutex);
    hook = g_hook;
    context = g_hookContext;
  }
  // The hook runs unlocked: the user may take long, and the hook may register another one.
  if (hook) return hook(context, text, title, icon, buttons);
  return WriteBoxToStandardError(text, title, buttons);
}

void ExitProcessNow(int exitCode) {
  ::_exit(exitCode);
}

namespace {
// Set once at start-up, before any thread runs; read by every waiting thread afterwards.
constinit WaitLockHooks g_waitLock{};
}  // namespace

void SetWaitLockHooks(WaitLockHooks hooks) {
  g_waitLock = hooks;
}

WaitLockRelease::WaitLockRelease() {
  // Needs both hooks, since a release without a restore would leave the lock given up.
  if (g_waitLock.release && g_waitLock.restore) {
    levels_ = g_waitLock.release();
    restore_ = g_waitLock.restore;
  }
}

WaitLockRelease::~WaitLockRelease() {
  // Stays null when nothing was released, so nothing is taken back.
  if (restore_) restore_(levels_);
}

}  // namespace plat
