#include "tests/support/wait_for.h"

#include <fstream>
#include <iterator>
#include <string>

namespace vztest {
namespace {

// The state letter of /proc/self/task/<tid>/stat ('R' running, 'S' asleep, ...); 0 when the
// thread is gone. The state follows the name in parentheses, which may itself hold blanks.
char ThreadState(int32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(in), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

}  // namespace

bool WaitUntilAsleep(int32_t tid, std::chrono::milliseconds limit) {
  char state = 0;
  const bool ended = WaitFor(
      [&] {
        state = ThreadState(tid);
        return state == 'S' || state == 0;
      },
      limit);
  return ended && state == 'S';
}

}  // namespace vztest
