// The base of the process-wide clock, kept so that readers never see half of a change.
#pragma once

#include <atomic>
#include <cstdint>

// The base of the clock: the monotonic millisecond reading that counts as a given microsecond
// value. A reader always sees a matching pair, also while the base is being moved.
class SysTimeBase {
 public:
  // Bases older than this many milliseconds (ten days) are moved forward by Rebase.
  static constexpr uint64_t kRebaseAfterMs = 864000000;

  // Starts the clock: nowMs counts as 0 µs. Callers serialise Set and Rebase.
  void Set(uint64_t nowMs);
  // The clock value at nowMs. A reading taken a little before the base was moved past it still
  // gives its own (earlier) value.
  uint64_t Read(uint64_t nowMs) const;
  // Moves the base to nowMs (keeping the value) when it is older than kRebaseAfterMs; true when
  // it moved.
  bool Rebase(uint64_t nowMs);

 private:
  void Publish(uint64_t baseMs, uint64_t baseUs);

  // Odd while a writer changes the pair.
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint64_t> baseMs_{0};
  std::atomic<uint64_t> baseUs_{0};
};
