/*
 * Hands functions to the application's thread through Qt's event queue, either without waiting or
 * with the caller blocked until the function has run. One mutex guards the shutdown flag, the list
 * of blocked calls and the state of each call. Because starting a call and beginning shutdown both
 * take it, a blocked call either runs to its end or never starts.
 */
#include "platform/ui/ui_thread.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include "platform/ui_hooks.h"

namespace plat::ui {
namespace {

// Shared by the blocked caller and the queued lambda, since the lambda may be delivered after the
// caller has returned.
struct Call {
  bool running = false;  // started on the UI thread: it runs to its end
  bool done = false;
  bool cancelled = false;  // never to start
};

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_shutdown = false;
std::vector<std::shared_ptr<Call>> g_waiting;

}  // namespace

bool IsUiThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool PostToUiThread(std::function<void()> fn) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_shutdown) return false;
  }
  return QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn)] {
        {
          std::lock_guard<std::mutex> lock(g_mutex);
          // Shutdown may begin between queueing and delivery; the function is then dropped
          // although PostToUiThread returned true.
          if (g_shutdown) return;
        }
        fn();
      },
      Qt::QueuedConnection);
}

bool SendToUiThread(const std::function<void()> &fn) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return false;
  // Queueing from the UI thread would deadlock: it would wait for an event that only it can
  // deliver.
  if (IsUiThread()) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_shutdown) return false;
    }
    // Runs with g_mutex released, because the function may post or send again and the mutex is not
    // recursive.
    fn();
    return true;
  }
  auto call = std::make_shared<Call>();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_shutdown) return false;
    g_waiting.push_back(call);
  }
  const bool queued = QMetaObject::invokeMethod(
      app,
      [call, &fn] {
        {
          std::lock_guard<std::mutex> lock(g_mutex);
          if (call->cancelled) return;
          call->running = true;
        }
        // A running call is never cancelled: the caller waits until it is done, so fn lives.
        fn();
        std::lock_guard<std::mutex> lock(g_mutex);
        call->done = true;
        // All callers share one condition variable, so all are woken and each checks its own call.
        g_changed.notify_all();
      },
      Qt::QueuedConnection);
  bool ran = false;
  {
    // Declared before the lock and so destroyed after it: g_mutex is already free when this
    // destructor runs.
    plat::WaitLockRelease unlock;
    std::unique_lock<std::mutex> lock(g_mutex);
    // No event will come for a call that was not queued, and the wait below would never end.
    if (!queued) call->cancelled = true;
    g_changed.wait(lock, [&] { return call->done || call->cancelled; });
    ran = call->done;
    // A cancelled call that starts anyway finds the flag and does nothing.
    call->cancelled = true;
    g_waiting.erase(std::remove(g_waiting.begin(), g_waiting.end(), call), g_waiting.end());
  }
  return ran;
}

void BeginUiShutdown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shutdown = true;
  for (const auto &call : g_waiting) {
    if (!call->running) call->cancelled = true;
  }
  g_changed.notify_all();
}

int WaitingUiCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_waiting.size());
}

void ResetUiShutdown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shutdown = false;
}

}  // namespace plat::ui
