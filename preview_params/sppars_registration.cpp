// Registration of the descriptors below "SuperPreview".
#include <cstdio>

#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "values/core/lvaluemodifyscope.h"
#include "values/core/lvaluemsg.h"

namespace {

bool gRegistered = false;

}  // namespace

XAString SuperPreviewRegistryPath(const XAString &name) {
  if (name.IsEmpty()) return XAString("SuperPreview");
  XAString rest = name;
  if (rest.Length() >= 2 && rest.Text()[0] == 'o' && rest.Text()[1] == '_') {
    rest = rest.Mid(2, rest.Length());
  }
  return ConcatTextString("SuperPreview.", rest.Replace("_", "."));
}

XAString SuperPreviewRegistrationName(int index) {
  if (index < 0 || index >= kSppParsCount) return XAString();
  const CvtParInfo &row = kSppParInfo[index];
  if ((row.group & kSppClassById) == 0) return XAString(row.name);
  char id[16];
  std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(row.tag));
  return XAString(id);
}

void RegisterSuperPreviewParameters(LMsgRegistryNode *node) {
  if (gRegistered) return;
  LSuperPreviewDescriptors &descriptors = SuperPreviewDescriptors();
  for (int i = 0; i < kSppParsCount; ++i) {
    const XAString path = SuperPreviewRegistryPath(SuperPreviewRegistrationName(i));
    (void)LValueHandler::Register(descriptors.At(i), path.Text(), node);
  }
  {
    // Every descriptor has a default; one scope, so the change is told once.
    LValueModifyScope scope(LValueMsg::kFlagsProgram);
    for (int i = 0; i < kSppParsCount; ++i) {
      (void)LValueModifyMsgToReceiver(descriptors.At(i))
          .SetBool(LValueMsg::kFlagsProgram, true, LValueModifyMsg::kAttrHasDefault);
    }
  }
  gRegistered = true;
  if (!SuperPreviewRegistryBase().IsEmpty()) {
    // The stored OpenGL flags of this machine over the built-in defaults; flags not stored keep
    // their built-in values.
    LSuperPreviewPars pars;
    (void)pars.TryReadOpenGlRegistry();
    pars.WriteToValues(kSppMaskAll);
  }
}

bool SuperPreviewParametersRegistered() noexcept {
  return gRegistered;
}
