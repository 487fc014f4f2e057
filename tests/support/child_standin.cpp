/*
 * Works from the log text and /proc alone, reading both afresh on every call, so answers describe
 * the moment of the call.
 */
#include "tests/support/child_standin.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vztest {

std::vector<StandinProcess> ReadStandinLog(const std::string &path) {
  std::vector<StandinProcess> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    StandinProcess p;
    // A line with a missing or non-numeric field is dropped silently.
    if (fields >> p.what >> p.pid >> p.group) out.push_back(p);
  }
  return out;
}

size_t CountStandin(const std::string &path, const char *what) {
  size_t n = 0;
  for (const StandinProcess &p : ReadStandinLog(path)) n += p.what == what ? 1 : 0;
  return n;
}

bool ProcessEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return true;
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const size_t close = text.rfind(')');
  // The last parenthesis counts because names may contain some: in "7 (a) b) S" it is at 7, the
  // state at 9.
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

// An empty or absent log gives true.
bool StandinProcessesEnded(const std::string &path) {
  for (const StandinProcess &p : ReadStandinLog(path)) {
    if (!ProcessEnded(p.pid)) return false;
  }
  return true;
}

}  // namespace vztest
