// Test and demonstration support around the stand-in: the loopback network configuration of a
// process and waiting for a condition.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "controller/dspnetconfig.h"

namespace dspsim {

// Once per process: points discovery (target 127.0.0.1, a free UDP port) and the link (a free
// TCP port) at loopback, before anything of the controller link starts. Returns the
// configuration.
DspNetworkConfig UseLoopbackNetwork();

// A stand-in named name at 127.0.0.<host> on the process's loopback network (see Controller).
struct Options;
Options LoopbackOptions(const char *name, uint8_t host);

// Polls the condition every millisecond until it holds or timeoutMs passed; its last answer.
inline bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dspsim
