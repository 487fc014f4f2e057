// A few parts of one piece of work run at once, each on a thread of its own.
#pragma once

#include "platform/posix/thread.h"

// The most threads the pipeline's steps split a piece of work over.
inline constexpr int kMostPartThreads = 4;

// Runs part(t) for every t in [0, threads) (up to kMostPartThreads) at once: part 0 on this
// thread, the others on threads of their own, which have ended when this returns. A part whose
// thread does not start runs on this thread afterwards.
template <class Part>
void RunParts(int threads, Part &part) noexcept {
  threads = threads < 1 ? 1 : threads > kMostPartThreads ? kMostPartThreads : threads;
  struct Started {
    Part *part;
    int t;
    plat::Thread thread;
    bool running = false;
  } started[kMostPartThreads - 1];
  for (int t = 1; t < threads; ++t) {
    Started &s = started[t - 1];
    s.part = &part;
    s.t = t;
    s.running = s.thread.Start(
        [](void *arg) {
          Started &self = *static_cast<Started *>(arg);
          (*self.part)(self.t);
        },
        &s, 0, "vz-parts");
  }
  part(0);
  for (int t = 1; t < threads; ++t) {
    if (started[t - 1].running) {
      (void)started[t - 1].thread.Join();
    } else {
      part(t);
    }
  }
}
