// The parameter descriptors: one global value handler for each member of LCvtPars, with the
// member's name, kind, default, range, step and display format (params/cvpars_table.inc). The
// parameter editor and the dependency checker reach them by name once RegisterCvtParameters has
// registered them under "Converter." paths; the exchange of LCvtPars (ReadFromValues,
// ReadFromWorkingValues, WriteToValues) uses them directly.
//
// Kinds: bools and ints are LValueHandlerT<LValueInt> (bools with the range 0..1 and step 0.1),
// doubles LValueHandlerT<LValueDoubleFmt1> (fixed flag, that is width, 0), texts
// LValueHandlerT<LValueString> (at most 255 characters). Every descriptor is built from its row of
// the table (one loop, no code per parameter) holding its default, enabled, with fine step 0 (one
// hundredth of the step) and without has-default, which the registration turns on for the 300
// members of a parameter set.
//
// The default parameter set, the dependency checker and the descriptors are built together, in
// this order, when one of them is first asked for, and destroyed in the reverse order at exit.
// Everything here belongs to the user-interface thread.
#pragma once

#include "params/cvpars_info.h"
#include "params/pardescriptors.h"

class LCvtPars;
class LCvtParsDependencyChecker;
class LMsgRegistryNode;

struct LCvtParsDescriptors {
 private:
  ParDescriptorSlot slots_[kCvtParsCount];
  LValueHandler *byIndex_[kCvtParsCount];
  bool built_;  // set once every slot holds its descriptor, before the names below are bound

  bool Build() noexcept;

 public:
  LCvtParsDescriptors() noexcept;
  ~LCvtParsDescriptors();
  LCvtParsDescriptors(const LCvtParsDescriptors &) = delete;
  LCvtParsDescriptors &operator=(const LCvtParsDescriptors &) = delete;

  // The descriptor of the member at this position of the member order (0..355), or null.
  LValueHandler *At(int index) const noexcept {
    return index >= 0 && index < kCvtParsCount ? byIndex_[index] : nullptr;
  }
  // All of them in member order.
  LValueHandler *const *All() const noexcept { return byIndex_; }

  // Each descriptor by its member's name.
#define CVP_BOOL(n, ...) LValueHandlerT<LValueInt> &n;
#define CVP_INT(n, ...) LValueHandlerT<LValueInt> &n;
#define CVP_DOUBLE(n, ...) LValueHandlerT<LValueDoubleFmt1> &n;
#define CVP_STRING(n, ...) LValueHandlerT<LValueString> &n;
#include "params/cvpars_table.inc"
};

// The three global objects of the parameter set.
LCvtParsDescriptors &CvtParsDescriptors() noexcept;
// Every member at its default; only the dependency checker reads it.
const LCvtPars &DefaultCvtPars() noexcept;
LCvtParsDependencyChecker &CvtParsDependencyChecker() noexcept;

// "Converter." and the name without a leading "o_" (exactly those two characters) and with every
// "_" replaced by "."; "Converter" for an empty name. The type tag ("bool--", "int---", "double",
// "string" or empty) does not change the path.
XAString CvtParsRegistryPath(const XAString &name, const XAString &typeTag = XAString());

// Registers every descriptor under its path below the node (null: the root), connects the
// dependency checker and tells the 300 members of a parameter set that they have a default. Only
// the first call in the process does anything.
void RegisterCvtParameters(LMsgRegistryNode *node);
// Whether RegisterCvtParameters has run.
bool CvtParametersRegistered() noexcept;
