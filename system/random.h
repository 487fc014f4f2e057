// A small repeatable pseudo-random generator (temporary names, probe delays, noise).
// Not for anything that needs unpredictability.
#pragma once

#include <cstdint>

// Next value 0..2147483647 from the process-wide state, which starts at {0, 0} in every run.
int32_t Random();
// Random() mod n; n must be positive.
int32_t RandomBelow(int32_t n);
// One step on a caller-held state {x, counter}, reduced mod n.
int32_t RandomBelowState(int32_t n, uint32_t &x, uint32_t &counter);
// Seeds a caller-held state: x := seed, counter := 0.
void RandomSeed(uint32_t seed, uint32_t &x, uint32_t &counter);
