// LCurrentQZPPars: a block that follows the committed values of the super preview parameters, for
// code that needs them without a preview window. The first Get registers the parameters, listens
// at the registry node "SuperPreview" (told once per scope in which any parameter changed) and
// reads the block; every commit after that reads it again. It never holds the pending values of a
// running scope. The program's one holder is CurrentQZPPars() (sppars_descriptors.h).
#pragma once

#include "preview_params/lsuperpreviewpars.h"
#include "values/core/lmsg.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluemsg.h"

class LCurrentQZPPars : public LMsgReceiverMS, public LValueNotifyMsgDecoder {
 public:
  LCurrentQZPPars() = default;
  ~LCurrentQZPPars() override = default;
  LCurrentQZPPars(const LCurrentQZPPars &) = delete;
  LCurrentQZPPars &operator=(const LCurrentQZPPars &) = delete;

  // The committed parameters; connects on the first call.
  const LSuperPreviewPars &Get();
  // Value notifications only (false for anything else).
  bool Receive(LMsg &m) override;
  void OnChanged(LValueNotifyMsg &m) override;

  bool IsConnected() const noexcept { return connected_; }

 private:
  bool connected_ = false;
  LMsgRegistryFromRef ref_;
  LSuperPreviewPars pars_;
};
