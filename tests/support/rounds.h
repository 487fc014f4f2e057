// Randomised agreement tests (a quick road against the plain one over many generated inputs) run
// a fifth of their rounds under the sanitizers, where a round costs tens of times what it costs
// in the release build; the release tree runs the same tests with every round.
#pragma once

namespace vztest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The step between the rounds run: every round, or every fifth under the sanitizers.
constexpr int RoundStride() {
  return kSanitized ? 5 : 1;
}

}  // namespace vztest
