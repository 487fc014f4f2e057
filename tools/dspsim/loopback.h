// Test and demonstration support around the stand-in: the loopback network configuration of a
// process and waiting for a condition.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "controller/dspnetconfig.h"

namespace dspsim {

// Once per process: points discovery (target 127.0.0.1, a free UDP port) and the link (a free
// TCP port) at loopback, before anything of the controller link starts. Returns the
// configuration.
DspNetworkConfig UseLoopbackNetwork();

// A stand-in named name at 127.0.0.<host> on the process's loopback network (see Controller),
// keeping the newest keepRequests requests (0: all).
struct Options;
// What a benchmark's stand-in keeps: benchmarks read no request, and the requests kept would grow
// the converting process's heap frame by frame and move its blocks from one run to the next.
inline constexpr size_t kBenchKeptRequests = 1;
Options LoopbackOptions(const char *name, uint8_t host, size_t keepRequests = 0);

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
