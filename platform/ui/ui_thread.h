// Calls from worker threads onto the UI thread (the thread that runs the application object).
// A blocking call waits with the caller's BigLock released completely (the UI thread may need
// it) and never without bound: once shutdown has begun every new call is refused and every
// waiting one returns false without its function having run.
#pragma once

#include <functional>

namespace plat::ui {

bool IsUiThread();
// Queues the function for the UI thread; false without an application or once shutdown began.
bool PostToUiThread(std::function<void()> fn);
// Runs the function on the UI thread and waits for it; directly when called there. False, with
// the function not run, without an application or when shutdown begins first.
bool SendToUiThread(const std::function<void()> &fn);
// From here on calls are refused, and waiting ones are let go.
void BeginUiShutdown();
// Accepts calls again (tests).
void ResetUiShutdown();
// How many blocking calls wait now (tests).
int WaitingUiCalls();

}  // namespace plat::ui
