/*
 * Derives dependent parameters when the user changes a master in a control. Connect binds a
 * reference to each master path; a message arriving through one passes Receive and the decoder to
 * OnChanging, which picks the rule by the reference that delivered it. The rules read current
 * values, some also the default set, and send their results with the control flag removed, so
 * these sends do not start another round. The descriptors must be registered before Connect runs.
 */
#include "params/lcvtparsdependencychecker.h"

#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"

namespace {

void SendBool(LValueHandler &to, int32_t flags, bool v) {
  (void)LValueModifyMsgToReceiver(&to).SetBool(flags, v, LValueModifyMsg::kAttrValue);
}
void SendInt(LValueHandler &to, int32_t flags, int32_t v) {
  (void)LValueModifyMsgToReceiver(&to).SetInt(flags, v, LValueModifyMsg::kAttrValue);
}
void SendDouble(LValueHandler &to, int32_t flags, double v) {
  (void)LValueModifyMsgToReceiver(&to).SetDouble(flags, v, LValueModifyMsg::kAttrValue);
}

}  // namespace

LCvtParsDependencyChecker::LCvtParsDependencyChecker() noexcept = default;

LCvtParsDependencyChecker::~LCvtParsDependencyChecker() = default;

bool LCvtParsDependencyChecker::Receive(LMsg &m) {
  return LValueNotifyMsgDecoder::Decode(m);
}

void LCvtParsDependencyChecker::Connect() {
  if (connected_) return;
  struct Master {
    LMsgRegistryFromRef *ref;
    const char *name;
  } masters[] = {
      {&overlapMaster_, "o_overlap_master"},
      {&recombineMaster_, "o_recombine_master"},
      {&recombineEpsilonMaster_, "o_recombine_epsilon_master"},
      {&recombineMinangleMaster_, "o_recombine_minangle_master"},
      {&anchorMinlenMaster_, "o_anchor_minlen_master"},
      {&anchorScsimMasterRep_, "o_anchor_scsim_master_rep"},
      {&max3d_, "o_max_3d"},  // the node above the seven stereo 3-D parameters
  };
  // The paths come from the function that registration uses, so both sides agree on them. The
  // array holds pointers to the base reference type because max3d_ refers to a plain node and the
  // others to handlers.
  for (const Master &master : masters) {
    const XAString path = CvtParsRegistryPath(XAString(master.name));
    (void)master.ref->Bind(this, path.Text(), nullptr);
  }
  connected_ = true;
}

void LCvtParsDependencyChecker::OnChanging(LValueNotifyMsg &m) {
  // Without the control flag the change comes from program code, such as a loaded set, which
  // brings its own values for the dependants; a rule would overwrite them.
  if (!(m.flags & LValueMsg::kFlagControl)) return;
  const int32_t flags = m.flags & ~LValueMsg::kFlagControl;
  // The reference that delivered the message names the master.
  const LMsgSourceID *via = m.sender;
  // The test is on addresses, so it works only for messages that come through this checker's own
  // reference members.
  if (via == &overlapMaster_) {
    OverlapRule(m, flags);
  } else if (via == &recombineMaster_ || via == &recombineEpsilonMaster_ ||
             via == &recombineMinangleMaster_) {
    RecombineRule(flags);
  } else if (via == &anchorMinlenMaster_) {
    AnchorMinlenRule(flags);
  } else if (via == &anchorScsimMasterRep_) {
    ScanSimRepeatRule(flags);
  } else if (via == &max3d_) {
    StereoRule(flags);
  }
}

// o_overlap_close becomes the master value, o_overlap_mindist keeps its default offset from it,
// and o_overlap_minlen keeps its default ratio to it. If the defaults were 0.01, 0.015 and 0.03, a
// master of 0.02 would give 0.02, 0.025 and 0.06. The default of o_overlap_close is a divisor and
// must not be zero.
void LCvtParsDependencyChecker::OverlapRule(LValueNotifyMsg &m, int32_t flags) {
  LCvtParsDescriptors &d = CvtParsDescriptors();
  const LCvtPars &defaults = DefaultCvtPars();
  LValueHandler *source = m.sourceHandler ? m.sourceHandler : overlapMaster_.Resolve();
  const double master = source->GetCurrentValue()->GetDouble(1);
  const double c0 = defaults.o_overlap_close;
  const double d0 = defaults.o_overlap_mindist;
  const double l0 = defaults.o_overlap_minlen;
  SendDouble(d.o_overlap_close, flags, (c0 / c0) * master);
  SendDouble(d.o_overlap_mindist, flags, (d0 - c0) + (c0 / c0) * master);
  SendDouble(d.o_overlap_minlen, flags, (l0 / c0) * master);
}

// All three masters are read again whichever of them changed, since the tolerance also decides
// where the on/off value goes. A tolerance of 0.0005 sends 0.0001 to o_recombine_epsilon and
// 0.0005 to o_recombine2_epsilon; a tolerance of 0.00015 goes to the first, and the second gets
// its default.
void LCvtParsDependencyChecker::RecombineRule(int32_t flags) {
  LCvtParsDescriptors &d = CvtParsDescriptors();
  const LCvtPars &defaults = DefaultCvtPars();
  const bool r = recombineMaster_.Resolve()->GetCurrentValue()->GetInt(1) != 0;
  const double e = recombineEpsilonMaster_.Resolve()->GetCurrentValue()->GetDouble(1);
  const double a = recombineMinangleMaster_.Resolve()->GetCurrentValue()->GetDouble(1);
  // From a master tolerance of 0.0002 upward the second pass follows the master; below it (and
  // for a tolerance that is not a number) the first pass takes the tolerance and the second
  // returns to the default set.
  const bool twoPasses = e >= 0.0002;
  SendBool(d.o_recombine, flags, r);
  SendBool(d.o_recombine2, flags, twoPasses ? r : defaults.o_recombine2);
  SendDouble(d.o_recombine_epsilon, flags, twoPasses ? 0.0001 : e);
  SendDouble(d.o_recombine2_epsilon, flags, twoPasses ? e : defaults.o_recombine2_epsilon);
  SendDouble(d.o_recombine_minangle, flags, a);
  SendDouble(d.o_recombine2_minangle, flags, a);
}

// One value goes to all four angle rules and replaces whatever was set on them one by one.
void LCvtParsDependencyChecker::AnchorMinlenRule(int32_t flags) {
  LCvtParsDescriptors &d = CvtParsDescriptors();
  const double v = anchorMinlenMaster_.Resolve()->GetCurrentValue()->GetDouble(1);
  SendDouble(d.o_anchor_a0_minlen, flags, v);
  SendDouble(d.o_anchor_a1_minlen, flags, v);
  SendDouble(d.o_anchor_a2_minlen, flags, v);
  SendDouble(d.o_anchor_a3_minlen, flags, v);
}

// A master of 0 or less switches both rules off, because a rule acts only while its r is above 0.
void LCvtParsDependencyChecker::ScanSimRepeatRule(int32_t flags) {
  LCvtParsDescriptors &d = CvtParsDescriptors();
  const int32_t v = anchorScsimMasterRep_.Resolve()->GetCurrentValue()->GetInt(1);
  SendInt(d.o_anchor_s0_r, flags, v);
  SendInt(d.o_anchor_s1_r, flags, v);
}

// A switch counts as newly turned on when its current value is true and its committed value false.
// With trimagic committed on and left only just switched on, l is true and l0 false, so nt becomes
// false and trimagic is sent as off. When no switch was newly turned on, nothing is sent.
void LCvtParsDependencyChecker::StereoRule(int32_t flags) {
  LCvtParsDescriptors &d = CvtParsDescriptors();
  auto committed = [](LValueHandler &h) { return h.GetCommittedValue()->GetInt(1) != 0; };
  auto current = [](LValueHandler &h) { return h.GetCurrentValue()->GetInt(1) != 0; };
  const bool t0 = committed(d.o_max_3d_trimagic), t = current(d.o_max_3d_trimagic);
  const bool l0 = committed(d.o_max_3d_left_only), l = current(d.o_max_3d_left_only);
  const bool r0 = committed(d.o_max_3d_right_only), r = current(d.o_max_3d_right_only);
  // The switch that this modification turned on wins; of several, left only before right only
  // before trimagic.
  bool nt = t, nl = l, nr = r;
  if (l && !l0) {
    nt = false;
    nr = false;
  } else if (r && !r0) {
    nt = false;
    nl = false;
  } else if (t && !t0) {
    nl = false;
    nr = false;
  }
  if (nt != t) SendBool(d.o_max_3d_trimagic, flags, nt);
  if (nl != l) SendBool(d.o_max_3d_left_only, flags, nl);
  if (nr != r) SendBool(d.o_max_3d_right_only, flags, nr);
}
