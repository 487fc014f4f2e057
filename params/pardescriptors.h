// The parameter descriptors of a table (cvpars_info.h) as data: one value handler per row, built
// from the row into a slot, and the exchange of a structure's members with the descriptors at the
// same positions. Used by every parameter set, so a set is a table and a slot array, not code per
// parameter.
//
// Kinds: bools and ints are LValueHandlerT<LValueInt> (bools with the range 0..1 and step 0.1),
// doubles and floats LValueHandlerT<LValueDoubleFmt1> (fixed flag, that is width, 0), texts
// LValueHandlerT<LValueString> (at most 255 characters). Each starts at its row's default, enabled,
// with fine step 0 (one hundredth of the step) and without has-default.
#pragma once

#include <cstdint>

#include "params/partable.h"
#include "values/core/lvaluehandlert.h"

// One descriptor of any kind; the row's kind says which member is alive.
union ParDescriptorSlot {
  ParDescriptorSlot() noexcept {}
  ~ParDescriptorSlot() {}
  LValueHandlerT<LValueInt> i;
  LValueHandlerT<LValueDoubleFmt1> d;
  LValueHandlerT<LValueString> s;
};

// Builds the descriptor of the row in the slot and answers it.
LValueHandler *ParBuildDescriptor(ParDescriptorSlot &slot, const CvtParInfo &row) noexcept;
// Destroys the descriptor that ParBuildDescriptor built from the same row.
void ParDestroyDescriptor(ParDescriptorSlot &slot, const CvtParInfo &row) noexcept;

// Fills every selected member from the descriptor at its position: the committed value, or with
// `working` the current one (the working copy of a running scope). Bools: non-zero is true;
// floats: the double in single precision.
void ParReadFromValues(ParTable table, LValueHandler *const *descriptors, void *object,
                       uint32_t mask, bool working);
// Sends every selected member to the descriptor at its position (the given attribute and flags)
// inside one modification scope of those flags; bools as 0 or 1, floats widened to double.
void ParWriteToValues(ParTable table, LValueHandler *const *descriptors, const void *object,
                      uint32_t mask, int32_t flags, int32_t attribute);
