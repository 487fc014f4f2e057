// Names the running test when a test program dies. The shards run with GTEST_BRIEF=1, which prints
// a test only when it fails; a test that crashes never gets that far, and its shard's output would
// otherwise end with the sanitizer's report or nothing at all. Every test program is linked with
// this file: it keeps the running test's name and writes it to stderr from the handlers of the
// fatal signals (then hands the signal on to the handler that was there before, the sanitizers'
// or the default one) and from the sanitizers' death callback.

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstring>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

char gRunning[512];

void WriteRunning() {
  if (gRunning[0] == '\0') return;
  static const char kHead[] = "\n*** the test program died in test ";
  // write(2) only: this runs inside a signal handler.
  (void)!write(STDERR_FILENO, kHead, sizeof kHead - 1);
  (void)!write(STDERR_FILENO, gRunning, std::strlen(gRunning));
  (void)!write(STDERR_FILENO, "\n", 1);
  gRunning[0] = '\0';  // once, though a sanitizer's report may end in a signal handled here too
}

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gBefore[sizeof kSignals / sizeof kSignals[0]];

void OnFatalSignal(int signal, siginfo_t *info, void *context) {
  WriteRunning();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction &before = gBefore[i];
    if (before.sa_flags & SA_SIGINFO) {
      before.sa_sigaction(signal, info, context);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
      return;
    }
    sigaction(signal, &before, nullptr);
    raise(signal);
    return;
  }
}

class RunningTestName : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &test) override {
    const char *suite = test.test_suite_name(), *name = test.name();
    const size_t s = std::strlen(suite), n = std::strlen(name);
    if (s + 1 + n >= sizeof gRunning) {
      std::strncpy(gRunning, name, sizeof gRunning - 1);
      return;
    }
    std::memcpy(gRunning, suite, s);
    gRunning[s] = '.';
    std::memcpy(gRunning + s + 1, name, n + 1);
  }
  void OnTestEnd(const testing::TestInfo &) override { gRunning[0] = '\0'; }
};

[[maybe_unused]] const bool gInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RunningTestName);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction ours {};
    ours.sa_sigaction = OnFatalSignal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    sigaction(kSignals[i], &ours, &gBefore[i]);
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(WriteRunning);
  return true;
}();

}  // namespace
