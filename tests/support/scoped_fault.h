// Test support: makes the calls at one fault point fail on this thread for the life of the object
// (see platform/posix/fault_injection.h), optionally only for names that contain a given text.
#pragma once

#include <string>
#include <utility>

#include "platform/posix/fault_injection.h"

namespace vztest {

class ScopedFault final : public plat::FaultInjector {
 public:
  ScopedFault(plat::FaultPoint point, int errnoValue, std::string pathPart = {})
      : point_(point), errno_(errnoValue), part_(std::move(pathPart)) {
    previous_ = plat::SetThreadFaultInjector(this);
  }
  ~ScopedFault() override { plat::SetThreadFaultInjector(previous_); }
  ScopedFault(const ScopedFault &) = delete;
  ScopedFault &operator=(const ScopedFault &) = delete;

  int Fault(plat::FaultPoint point, const char *osPath) override {
    if (point != point_ || std::string(osPath).find(part_) == std::string::npos) {
      return previous_ ? previous_->Fault(point, osPath) : 0;
    }
    ++hits_;
    return errno_;
  }
  // How many calls were failed.
  int Hits() const { return hits_; }

 private:
  plat::FaultPoint point_;
  int errno_;
  std::string part_;
  plat::FaultInjector *previous_ = nullptr;
  int hits_ = 0;
};

}  // namespace vztest
