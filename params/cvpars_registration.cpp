// Registration of the parameter descriptors under their "Converter." paths.
#include "params/cvpars_descriptors.h"
#include "params/lcvtparsdependencychecker.h"
#include "values/core/lvaluemsg.h"

namespace {

bool gRegistered = false;

const char *TypeTag(CvtParKind kind) {
  switch (kind) {
    case CvtParKind::kBool:
      return "bool--";
    case CvtParKind::kInt:
      return "int---";
    case CvtParKind::kDouble:
      return "double";
    case CvtParKind::kFloat:
      return "float-";
    case CvtParKind::kString:
      return "string";
  }
  return "";
}

}  // namespace

// A leading "o_" is dropped and underscores become dots, so the parts of a name turn into nested
// nodes: o_max_3d is cut to max_3d and ends as "Converter.max.3d". An empty name gives the root
// itself.
XAString CvtParsRegistryPath(const XAString &name, const XAString & /*typeTag*/) {
  if (name.IsEmpty()) return XAString("Converter");
  XAString rest = name;
  if (rest.Length() >= 2 && rest.Text()[0] == 'o' && rest.Text()[1] == '_') {
    rest = rest.Mid(2, rest.Length());
  }
  return ConcatTextString("Converter.", rest.Replace("_", "."));
}

// The order matters: the descriptors go in first, then the dependency checker binds to paths built
// by the same function, and the flag is set last. A second call returns at once, whatever node it
// is given.
void RegisterCvtParameters(LMsgRegistryNode *node) {
  if (gRegistered) return;
  LCvtParsDescriptors &descriptors = CvtParsDescriptors();
  for (int i = 0; i < kCvtParsCount; ++i) {
    const CvtParInfo &info = kCvtParInfo[i];
    const XAString path = CvtParsRegistryPath(XAString(info.name), XAString(TypeTag(info.kind)));
    (void)LValueHandler::Register(descriptors.At(i), path.Text(), node);
  }
  CvtParsDependencyChecker().Connect();
  // Each a modification of its own: no scope is opened around them.
  for (int i = 0; i < kCvtParsCount; ++i) {
    // Parameters outside the set mask are registered like the others but do not get the
    // has-default attribute.
    if (!CvtParsSelects(kCvtParsMaskSet, kCvtParInfo[i].group)) continue;
    (void)LValueModifyMsgToReceiver(descriptors.At(i))
        .SetBool(LValueMsg::kFlagsProgram, true, LValueModifyMsg::kAttrHasDefault);
  }
  gRegistered = true;
}

bool CvtParametersRegistered() noexcept {
  return gRegistered;
}
