#include "preview_params/lcurrentqzppars.h"

#include "preview_params/sppars_descriptors.h"

const LSuperPreviewPars &LCurrentQZPPars::Get() {
  if (!connected_) {
    RegisterSuperPreviewParameters(nullptr);
    // Registered just above, so the node exists; a failure (out of memory) leaves the block
    // unfollowed, which Get cannot report.
    (void)ref_.Bind(this, SuperPreviewRegistryPath(XAString()).Text());
    connected_ = true;
    pars_.ReadFromValues();
  }
  return pars_;
}

bool LCurrentQZPPars::Receive(LMsg &m) {
  return Decode(m);
}

void LCurrentQZPPars::OnChanged(LValueNotifyMsg &) {
  pars_.ReadFromValues();
}
