// Test support for the parameters: a fixture over the global descriptors.
#pragma once

#include <gtest/gtest.h>

#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "tests/support/value_test_support.h"
#include "values/core/lvaluemsg.h"

namespace vztest {

// The descriptors are global: every test registers them (once per process) and leaves them at
// their defaults.
class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCvtParameters(nullptr); }
  void TearDown() override { LCvtPars().WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram); }
  LCvtParsDescriptors &D() { return CvtParsDescriptors(); }
};

}  // namespace vztest
