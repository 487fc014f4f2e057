// A seam for failures that the system does not give on demand: a folder that refuses a new file or
// a listing, a close or a rename that fails. Tests install an injector on their own thread; the
// calls below ask it before they run and fail with the errno value it answers. Without an
// injector (the program) a call costs one thread-local load.
#pragma once

#include <cerrno>
#include <cstdint>

namespace plat {

enum class FaultPoint : uint8_t {
  kCreateFile,  // a new file made in a folder: SafeFileWriter's temporary file, the settings file
  kOpenFolder,  // a folder opened to list it (FindFirstFile)
  kClose,       // the close of a file that was written (SafeFileWriter, the settings store)
  kRename,      // the rename that puts a written file in place
};

class FaultInjector {
 public:
  virtual ~FaultInjector() = default;
  // The errno value the call at point on osPath (the system's form of the name) fails with, or 0
  // to let it run.
  virtual int Fault(FaultPoint point, const char *osPath) = 0;
};

// The calling thread's injector; null when none.
extern constinit thread_local FaultInjector *tFaultInjector;

// Installs an injector for the calling thread (null removes it); answers the one it replaces.
inline FaultInjector *SetThreadFaultInjector(FaultInjector *injector) {
  FaultInjector *previous = tFaultInjector;
  tFaultInjector = injector;
  return previous;
}

// True, with errno set, when the thread's injector fails this call.
inline bool InjectedFault(FaultPoint point, const char *osPath) {
  FaultInjector *injector = tFaultInjector;
  if (!injector) return false;
  const int e = injector->Fault(point, osPath);
  if (e == 0) return false;
  errno = e;
  return true;
}

}  // namespace plat
