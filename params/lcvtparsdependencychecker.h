// LCvtParsDependencyChecker: the parameters that follow a master. When the user changes a master in
// a control (the change carries LValueMsg::kFlagControl), the checker sends the derived values to
// the dependent parameters inside the same modification, so master and dependants are committed and
// notified together. Changes made by program code (WriteToValues loading a file or a named set)
// leave the dependants as they are given.
//
//   o_overlap_master                  -> o_overlap_close, o_overlap_mindist, o_overlap_minlen
//   o_recombine_master, o_recombine_epsilon_master, o_recombine_minangle_master
//                                     -> o_recombine, o_recombine2, o_recombine_epsilon,
//                                        o_recombine2_epsilon, o_recombine_minangle,
//                                        o_recombine2_minangle
//   o_anchor_minlen_master            -> o_anchor_a0_minlen .. o_anchor_a3_minlen
//   o_anchor_scsim_master_rep         -> o_anchor_s0_r, o_anchor_s1_r
//   the node Converter.max.3d (the seven stereo 3-D parameters)
//                                     -> trimagic, left only and right only exclude each other
//
// The checker's own sends carry the flags without 0x08, so they never set it off again.
#pragma once

#include "values/core/lmsg.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluehandler.h"
#include "values/core/lvaluemsg.h"

class LCvtParsDependencyChecker : public LMsgReceiverMS, public LValueNotifyMsgDecoder {
 public:
  // The references unbound: not connected.
  LCvtParsDependencyChecker() noexcept;
  // The references go in reverse order (each unbinds itself), then the receiver.
  ~LCvtParsDependencyChecker() override;
  LCvtParsDependencyChecker(const LCvtParsDependencyChecker &) = delete;
  LCvtParsDependencyChecker &operator=(const LCvtParsDependencyChecker &) = delete;

  // Every message goes to the notify decoder.
  bool Receive(LMsg &m) override;
  // Binds the seven references below the root, the checker as their target. Once only; the
  // descriptors are registered before (RegisterCvtParameters).
  void Connect();
  bool IsConnected() const noexcept { return connected_; }

  // A master is changing: applies its rule when the change comes from a control.
  void OnChanging(LValueNotifyMsg &m) override;

 private:
  void OverlapRule(LValueNotifyMsg &m, int32_t flags);
  void RecombineRule(int32_t flags);
  void AnchorMinlenRule(int32_t flags);
  void ScanSimRepeatRule(int32_t flags);
  void StereoRule(int32_t flags);

  bool connected_ = false;
  LValueHandlerFromRef overlapMaster_;
  LValueHandlerFromRef recombineMaster_;
  LValueHandlerFromRef recombineEpsilonMaster_;
  LValueHandlerFromRef recombineMinangleMaster_;
  LValueHandlerFromRef anchorMinlenMaster_;
  LValueHandlerFromRef anchorScsimMasterRep_;
  LMsgRegistryFromRef max3d_;  // a node, not a handler
};
