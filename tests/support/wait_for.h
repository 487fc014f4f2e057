// Test support: waiting for another thread to reach a state, without fixed sleeps.
#pragma once

#include <chrono>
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

}  // namespace vztest
