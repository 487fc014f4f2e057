// Start-up of the program without windows: the command line, the usage text and the single
// instance (a lock file held with flock; a second start forwards its files to the first).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/defines/xastring.h"

namespace plat {
class NamedLock;
}

// One file of the command line: the zero-based row (-1 when no row was given) and the full path.
struct LCommandLineEntry {
  int32_t row = -1;
  XAString path;
};

struct LCommandLine {
  enum class Outcome { kStart, kUsage, kInvalid };
  Outcome outcome = Outcome::kStart;
  bool startMinimised = false;
  std::vector<LCommandLineEntry> entries;
};

class LVedidozApp {
 public:
  static constexpr const char *kAppName = "Vedidoz converter DSP";
  static constexpr const char *kInstanceLockName = "Vedidoz converter DSP Global Mutex";
  static constexpr const char *kInvalidOptionText = "Invalid command line option!\n\n";
  static constexpr const char *kOnlyOneInstanceText =
      "Only one instance of 'Vedidoz converter DSP'\rcan be running at a time!";
  static constexpr const char *kHandoverFailedText =
      "'Vedidoz converter DSP' is running but did not take over this start:\r"
      "the hand-over failed, and the files given to this start were not opened!";
  static constexpr int32_t kInstanceWaitTicks = 500;

  static XAString UsageText(const char *programPath);
  // The one message for the paths of a command line that name nothing (up to kNotFoundListed of
  // them, then how many more).
  static constexpr int32_t kNotFoundListed = 20;
  static XAString NotFoundText(const std::vector<XAString> &paths);
  // The same for folders that hold no file the converter reads.
  static XAString NoInputFoldersText(const std::vector<XAString> &folders);

  // The arguments after the program path. Options start with "-" (unless the argument names
  // something that exists: "-m.png" is a file), or with "/" when the argument is exactly one the
  // usage text names ("/m", "/?", "/r" with or without its digits): every other argument
  // starting with "/" is a path. After "--" every argument is a path.
  static LCommandLine ParseCommandLine(const std::vector<std::string> &arguments);

  enum class InstanceResult { kFirst, kForwarded, kRefused };
  // The single-instance sequence: take the lock at once, else forward, wait up to 500 ticks for
  // the lock, forward again, else say that the hand-over failed (the refusal box only when the
  // lock cannot be had at all). forward answers whether the running instance took the files; box
  // shows a message.
  static InstanceResult ClaimSingleInstance(plat::NamedLock &lock,
                                            const std::function<bool()> &forward,
                                            const std::function<void(const char *)> &box,
                                            int32_t waitTicks = kInstanceWaitTicks);
};
