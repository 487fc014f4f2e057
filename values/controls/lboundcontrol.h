// What the value-bound controls share: the handler reference they read from (always the
// committed value), the default tint, the enabled state, Ctrl+D, and the focus hand-off to the
// page. Each control is a window (LControl), a message receiver and a notify decoder.
#pragma once

#include <cstdint>

#include "values/controls/lcontrol.h"
#include "values/core/lmsg.h"
#include "values/core/lvaluehandler.h"
#include "values/core/lvaluemsg.h"

class LMsgRegistryNode;

class LBoundControl : public LControl, public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  LBoundControl() noexcept = default;
  ~LBoundControl() override;

  // The notifications of the bound handler go to the decoder; only "changed" acts.
  bool Receive(LMsg &m) override { return Decode(m); }

  LValueHandlerBiRef &Ref() noexcept { return ref_; }
  // The committed value of the bound handler (the null value without one).
  LValue *Committed();
  // Not HasDefault, or IsDefault(1).
  bool ValueAtDefault();

 protected:
  // Binds the reference with this control as the target of its notifications.
  bool BindRef(const char *name, LMsgRegistryNode *node);
  // Kind 8 with 0x10708 when the value has a default; false (the key goes on) otherwise.
  bool SendResetToDefault();
  // The page hand-off: scroll into view, then (when `notify`) the focus news.
  void FocusGained(bool textEntry, bool notify);
  void FocusLost(bool textEntry);

  LValueHandlerBiRef ref_;
};

// Flags of the control messages.
namespace ctlflags {
constexpr int32_t kReset = 0x10708;
constexpr int32_t kSelect = 0x10408;  // selections and clicks: quiet, end, from a control
// A step of a control: quiet, from a control, keyboard or mouse, its phase, fine.
constexpr int32_t Step(bool fine, bool begin, bool end, bool keyboard) {
  return 0x10008 | (keyboard ? 0x4 : 0x1) |
         (begin ? 0x300
          : end ? 0x400
                : 0x200) |
         (fine ? 0x1000 : 0);
}
}  // namespace ctlflags
