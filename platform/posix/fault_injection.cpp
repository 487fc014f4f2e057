/*
 * Defines the per-thread injector pointer, constant-initialised to null before any use.
 */
#include "platform/posix/fault_injection.h"

namespace plat {

constinit thread_local FaultInjector *tFaultInjector = nullptr;

}  // namespace plat
