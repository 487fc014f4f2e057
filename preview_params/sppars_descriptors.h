// The super preview parameter descriptors: one global value handler for each member of
// LSuperPreviewPars, built from its row of preview_params/sppars_table.inc (one loop, no code per
// parameter; params/pardescriptors.h). The exchange of LSuperPreviewPars reaches them as objects;
// the pages and the preview reach them by name once RegisterSuperPreviewParameters has registered
// them below "SuperPreview" (the advanced group under its ids, "SuperPreview.0x10010").
//
// The global objects are built together when one of them is first asked for, in this order: the
// default block SuperPreviewDefaults, the settings base, the descriptors, the current-parameter
// holder; they are destroyed in the reverse order at exit. User-interface thread only.
#pragma once

#include "params/pardescriptors.h"
#include "preview_params/sppars_info.h"

class LCurrentQZPPars;
class LMsgRegistryNode;
class LSuperPreviewPars;

struct LSuperPreviewDescriptors {
 private:
  ParDescriptorSlot slots_[kSppParsCount];
  LValueHandler *byIndex_[kSppParsCount];
  bool built_;  // set once every slot holds its descriptor, before the names below are bound

  bool Build() noexcept;

 public:
  LSuperPreviewDescriptors() noexcept;
  ~LSuperPreviewDescriptors();
  LSuperPreviewDescriptors(const LSuperPreviewDescriptors &) = delete;
  LSuperPreviewDescriptors &operator=(const LSuperPreviewDescriptors &) = delete;

  // The descriptor of the member at this position (0..131), or null.
  LValueHandler *At(int index) const noexcept {
    return index >= 0 && index < kSppParsCount ? byIndex_[index] : nullptr;
  }
  // All of them in member order.
  LValueHandler *const *All() const noexcept { return byIndex_; }

  // Each descriptor by its member's name.
#define SPP_BOOL(n, ...) LValueHandlerT<LValueInt> &n;
#define SPP_INT(n, ...) LValueHandlerT<LValueInt> &n;
#define SPP_FLOAT(n, ...) LValueHandlerT<LValueDoubleFmt1> &n;
#define SPP_STRING(n, ...) LValueHandlerT<LValueString> &n;
#include "preview_params/sppars_table.inc"
};

// The global objects.
LSuperPreviewDescriptors &SuperPreviewDescriptors() noexcept;
// The program-wide default block: the built-in defaults until StoreAsDefaults changes it.
LSuperPreviewPars &SuperPreviewDefaults() noexcept;
// The settings key of the super preview (relative to the settings root), empty until set.
const XAString &SuperPreviewRegistryBase() noexcept;
// The same for changing it; only LSuperPreviewPars::SetRegistryBase does.
XAString &SuperPreviewRegistryBaseRef() noexcept;
LCurrentQZPPars &CurrentQZPPars() noexcept;

// "SuperPreview." and the name without a leading "o_" (exactly those two characters), every "_"
// replaced by "."; "SuperPreview" for the empty name.
XAString SuperPreviewRegistryPath(const XAString &name);
// The name a descriptor is registered under: its "o_" name, or for the advanced group "0x" and its
// id in lower-case hexadecimal digits.
XAString SuperPreviewRegistrationName(int index);

// Registers every descriptor below the node (null: the root), gives all 132 has-default in one
// scope and, when the settings base is set, loads the built-in defaults with the stored OpenGL
// flags into them. Only the first call in the process does anything.
void RegisterSuperPreviewParameters(LMsgRegistryNode *node);
bool SuperPreviewParametersRegistered() noexcept;
