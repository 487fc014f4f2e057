// Shared pieces of the tests of the descriptors, the exchange and the dependency checker.
#pragma once

#include <gtest/gtest.h>

#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluehandler.h"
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

// Counts the notifications that reach it through a reference.
class NotifyCounter : public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanging(LValueNotifyMsg &) override { ++changing; }
  void OnChangeFailed(LValueNotifyMsg &) override { ++failed; }
  void OnChanged(LValueNotifyMsg &) override { ++changed; }
  int changing = 0, failed = 0, changed = 0;
};

// What a control does: a change carrying LValueMsg::kFlagControl.
inline void ControlSetDouble(LValueHandler &h, double v) {
  (void)LValueModifyMsgToReceiver(&h).SetDouble(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl,
                                                v, LValueModifyMsg::kAttrValue);
}
inline void ControlSetInt(LValueHandler &h, int32_t v) {
  (void)LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl, v,
                                             LValueModifyMsg::kAttrValue);
}
inline void ControlSetBool(LValueHandler &h, bool v) {
  (void)LValueModifyMsgToReceiver(&h).SetBool(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl, v,
                                              LValueModifyMsg::kAttrValue);
}
inline double Committed(const LValueHandler &h) {
  return h.GetCommittedValue()->GetDouble(1);
}
inline int32_t CommittedInt(const LValueHandler &h) {
  return h.GetCommittedValue()->GetInt(1);
}

}  // namespace vztest
