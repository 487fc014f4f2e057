/*
 * Polls an inotify descriptor and an eventfd together, so that a folder change or a Wake ends the
 * same wait. The eventfd lives as long as the object, while Open and Close replace only the
 * inotify side, so a Wake sent between two waits stays pending. Wait drains whichever descriptors
 * are readable.
 */
#include "platform/posix/inotify_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace plat {

DirectoryWatch::DirectoryWatch() {
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

DirectoryWatch::~DirectoryWatch() {
  Close();
  if (wake_ >= 0) close(wake_);
}

bool DirectoryWatch::Open(const std::string &folder) {
  Close();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  watch_ = inotify_add_watch(fd_, folder.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                 IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR);
  if (watch_ < 0) {
    Close();
    return false;
  }
  return true;
}

void DirectoryWatch::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  watch_ = -1;
}

void DirectoryWatch::Wake() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
}

bool DirectoryWatch::Wait(int32_t timeoutMs, std::vector<std::string> &closedNames) {
  pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
  const int n = poll(fds, fd_ >= 0 ? 2 : 1, timeoutMs);
  // A timeout and a failed or interrupted poll both count as an intact watch.
  if (n <= 0) return true;
  if ((fds[0].revents & POLLIN) != 0) {
    // Reading resets the eventfd counter to zero, so several Wakes end only one wait.
    uint64_t value = 0;
    (void)!read(wake_, &value, sizeof value);
  }
  if (fd_ < 0 || (fds[1].revents & POLLIN) == 0) return true;
  bool intact = true;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an emptied queue ends the loop with EAGAIN.
    if (got <= 0) break;
    for (ssize_t i = 0; i < got;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buffer + i);
      if ((e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        intact = false;
      }
      if ((e->mask & IN_CLOSE_WRITE) != 0 && e->len > 0) closedNames.emplace_back(e->name);
      // Records vary in length: a 16-byte header with len 16 puts the next one 32 bytes on.
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return intact;
}

}  // namespace plat
