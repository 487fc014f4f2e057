// Test support: waiting for another thread to reach a state, without fixed sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace vztest {

// Generous enough for a loaded machine; reaching it means the test has hung.
inline constexpr std::chrono::seconds kWaitLimit{30};

// Polls the condition until it holds or the limit passes; the condition's last answer.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until the thread of this process with the kernel id tid is asleep in the kernel (blocked
// in a wait, a lock or a read), so that a test hands it an event only once it has begun to wait.
// False when the limit passes first or the thread is gone.
bool WaitUntilAsleep(int32_t tid, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace vztest
