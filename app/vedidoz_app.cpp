/*
 * Turns the arguments of a start into a list of files, a minimised flag and an outcome, words the
 * messages about paths, and settles which process goes on as the single instance. Each argument is
 * first sorted into option or path, and for a leading dash the disk is asked too. The functions
 * keep no state between calls: the lock, the forwarding and the message box come from the caller.
 */
#include "app/vedidoz_app.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "platform/posix/named_lock.h"
#include "platform/posix/os_path.h"
#include "system/sysclock.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// One decimal integer with leading blanks and a sign, nothing but blanks after it, above 0.
bool ParseRow(const std::string &text, int32_t &row) {
  const char *p = text.c_str();
  while (IsBlank(*p)) ++p;
  const char *start = p;
  if (*p == '+' || *p == '-') ++p;
  // A digit must follow the sign directly, so "", "+" and "+ 5" fail here and strtol below has at
  // least one digit to convert.
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(start, &end, 10);
  // errno catches what overflows long, the INT32_MAX test what fits long but not row. "0" and "-3"
  // fail as below 1, and row keeps its old value on each failure.
  if (errno != 0 || value > INT32_MAX || value < 1) return false;
  for (const char *q = end; *q != 0; ++q) {
    if (!IsBlank(*q)) return false;
  }
  // Users count rows from 1, the program from 0: "12" gives 11.
  row = static_cast<int32_t>(value - 1);
  return true;
}

bool IsOptionLetter(char c) {
  switch (c) {
    case '?':
    case 'H':
    case 'h':
    case 'R':
    case 'r':
    case 'L':
    case 'l':
    case 'M':
    case 'm':
    case 'T':
    case 't':
      return true;
    default:
      return false;
  }
}

// Whatever the system's bytes name exists (a file, a folder, ...).
bool Names(const std::string &a) {
  struct stat info {};
  return ::stat(a.c_str(), &info) == 0;
}

bool IsOption(const std::string &a) {
  // A lone "-" counts as an option without a letter, which ParseCommandLine answers with kInvalid.
  if (a.size() < 2) return a == "-";
  // "-m.png" is the user's picture when it is there, not "start minimised" with nothing to do.
  if (a[0] == '-') return !Names(a);
  if (a[0] != '/') return false;
  if (a.size() == 2) return IsOptionLetter(a[1]);
  // Past two characters only a row option with nothing but digits is left: "/r12" is an option,
  // while "/r12/a.png" and "/home" are paths.
  if (a[1] != 'r' && a[1] != 'R' && a[1] != 'l' && a[1] != 'L') return false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] < '0' || a[i] > '9') return false;
  }
  return true;
}

}  // namespace

XAString LVedidozApp::UsageText(const char *programPath) {
  return XAString::Format(
      "Usage:\t%s [-?] [-m] [-r <row>] [file list]\n\n   -?\tshow this help\n   -m\tstart "
      "minimized (tray)\n   -r\tspecify row where the following files are added\n",
      XAString(programPath).GetFileName().Text());
}

namespace {

XAString PathListText(const char *oneHeading, const char *manyHeading,
                      const std::vector<XAString> &paths) {
  XAString text(paths.size() == 1 ? oneHeading : manyHeading);
  for (size_t i = 0; i < paths.size() && i < static_cast<size_t>(LVedidozApp::kNotFoundListed);
       ++i) {
    text.AppendText("\r");
    text.Append(paths[i]);
  }
  // With 23 paths, 20 are listed and the last line reads "... and 3 more".
  if (paths.size() > static_cast<size_t>(LVedidozApp::kNotFoundListed)) {
    text.Append(XAString::Format("\r... and %d more",
                                 static_cast<int>(paths.size()) - LVedidozApp::kNotFoundListed));
  }
  return text;
}

}  // namespace

XAString LVedidozApp::NotFoundText(const std::vector<XAString> &paths) {
  return PathListText("This file was not found:\r", "These files were not found:\r", paths);
}

XAString LVedidozApp::NoInputFoldersText(const std::vector<XAString> &folders) {
  return PathListText("This folder holds no file the converter reads:\r",
                      "These folders hold no file the converter reads:\r", folders);
}

LCommandLine LVedidozApp::ParseCommandLine(const std::vector<std::string> &arguments) {
  LCommandLine result;
  // Outlives the loop pass, so a row option holds for the paths after it until the next one: "a -r
  // 3 b c" gives a row -1, b and c row 2.
  int32_t row = -1;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string &a = arguments[i];
    if (a.empty()) continue;
    if (a == "--" && !optionsEnded) {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || !IsOption(a)) {
      // An argument is the system's bytes of a name, whatever its characters.
      std::string name;
      if (!plat::FromOsPath(a, name)) continue;
      result.entries.push_back({row, XAString(name.c_str()).GetFullPath()});
      continue;
    }
    const char letter = a.size() > 1 ? a[1] : 0;
    switch (letter) {
      case '?':
      case 'H':
      case 'h':
        result.outcome = LCommandLine::Outcome::kUsage;
        return result;
      case 'M':
      case 'm':
      case 'T':
      case 't':
        result.startMinimised = true;
        break;
      case 'R':
      case 'r':
      case 'L':
      case 'l': {
        std::string text = a.substr(2);
        // "-r5" carries its number, "-r 5" takes the next argument and skips it in the loop. With
        // nothing left, text stays empty and ParseRow refuses it.
        if (text.empty() && i + 1 < arguments.size()) text = arguments[++i];
        if (!ParseRow(text, row)) {
          result.outcome = LCommandLine::Outcome::kInvalid;
          return result;
        }
        break;
      }
      default:
        result.outcome = LCommandLine::Outcome::kInvalid;
        return result;
    }
  }
  return result;
}

LVedidozApp::InstanceResult LVedidozApp::ClaimSingleInstance(
    plat::NamedLock &lock, const std::function<bool()> &forward,
    const std::function<void(const char *)> &box, int32_t waitTicks) {
  if (!lock.IsOpen() && !lock.Open(kInstanceLockName)) {
    box(kOnlyOneInstanceText);
    return InstanceResult::kRefused;
  }
  if (lock.Lock(0)) return InstanceResult::kFirst;
  if (forward()) return InstanceResult::kForwarded;
  // The holder may be on its way out, in which case this start gets the lock within the wait and
  // becomes the first. If it still holds the lock, the second forward reaches an instance that was
  // not yet ready for the first.
  if (lock.Lock(TicksToMs(waitTicks))) return InstanceResult::kFirst;
  if (forward()) return InstanceResult::kForwarded;
  // Another instance holds the lock but did not take the start: that is what went wrong.
  box(kHandoverFailedText);
  return InstanceResult::kRefused;
}
