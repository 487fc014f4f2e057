#include "system/random.h"

#include <atomic>

namespace {

// Callers on several threads may interleave steps; the words are atomic only so that such
// interleaving is well defined, which changes nothing but who gets which number.
std::atomic<uint32_t> g_x{0};
std::atomic<uint32_t> g_counter{0};

uint32_t Step(uint32_t &x, uint32_t &counter) {
  counter += 9699689u;
  x = ((x << 13) | (x >> 19)) * 223092871u + counter;
  return x & 0x7FFFFFFFu;
}

}  // namespace

int32_t Random() {
  uint32_t x = g_x.load(std::memory_order_relaxed);
  uint32_t counter = g_counter.load(std::memory_order_relaxed);
  uint32_t out = Step(x, counter);
  g_x.store(x, std::memory_order_relaxed);
  g_counter.store(counter, std::memory_order_relaxed);
  return static_cast<int32_t>(out);
}

int32_t RandomBelow(int32_t n) {
  return n > 0 ? Random() % n : 0;
}

int32_t RandomBelowState(int32_t n, uint32_t &x, uint32_t &counter) {
  int32_t out = static_cast<int32_t>(Step(x, counter));
  return n > 0 ? out % n : 0;
}

void RandomSeed(uint32_t seed, uint32_t &x, uint32_t &counter) {
  x = seed;
  counter = 0;
}
