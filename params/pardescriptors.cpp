/*
 * Builds and destroys the value descriptor of a table row and moves whole parameter sets between
 * an object and its descriptors. The kind in the row selects the slot member, the accessor and the
 * member type, so these switches must agree with each other. Reading takes either committed or
 * current values; writing sends all selected members inside one modification scope. Both loops
 * skip rows that the mask does not select.
 */
#include "params/pardescriptors.h"

#include <memory>

#include "values/core/lvaluemodifyscope.h"
#include "values/core/lvaluemsg.h"

// Constructs the descriptor in place in the slot, so the slot must not already hold a live one,
// and its owner later ends it with ParDestroyDescriptor. A kind outside the enumeration constructs
// nothing and returns null.
LValueHandler *ParBuildDescriptor(ParDescriptorSlot &slot, const CvtParInfo &row) noexcept {
  switch (row.kind) {
    case CvtParKind::kBool:
    case CvtParKind::kInt:
      // The row keeps its numbers as doubles; the casts drop any fraction, and default and limits
      // must fit 32 bits.
      return std::construct_at(
          &slot.i, LValueInt(static_cast<int32_t>(row.def), static_cast<int32_t>(row.min),
                             static_cast<int32_t>(row.max), row.step, 0.0, false, true));
    case CvtParKind::kDouble:
    case CvtParKind::kFloat:
      return std::construct_at(&slot.d, LValueDoubleFmt1(row.def, row.min, row.max, row.step, 0.0,
                                                         row.intDigits, row.decimals, 0));
    case CvtParKind::kString:
      return std::construct_at(&slot.s, LValueString(row.text, 255, false, true));
  }
  return nullptr;
}

// The row must have the kind that the slot was built with, because nothing in the slot is checked:
// another kind would run the destructor of an object that was never constructed.
void ParDestroyDescriptor(ParDescriptorSlot &slot, const CvtParInfo &row) noexcept {
  switch (row.kind) {
    case CvtParKind::kBool:
    case CvtParKind::kInt:
      std::destroy_at(&slot.i);
      break;
    case CvtParKind::kDouble:
    case CvtParKind::kFloat:
      std::destroy_at(&slot.d);
      break;
    case CvtParKind::kString:
      std::destroy_at(&slot.s);
      break;
  }
}

// Row i and descriptors[i] must belong to the same parameter, as the position is the only link
// between them. The object must be of the type that the table's rows describe, since its members
// are reached through an untyped pointer.
void ParReadFromValues(ParTable table, LValueHandler *const *descriptors, void *object,
                       uint32_t mask, bool working) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (!CvtParsSelects(mask, row.group)) continue;
    const LValue *value =
        working ? descriptors[i]->GetCurrentValue() : descriptors[i]->GetCommittedValue();
    switch (row.kind) {
      case CvtParKind::kBool:
        ParMember<bool>(object, row) = value->GetInt(LValue::kAttrValue) != 0;
        break;
      case CvtParKind::kInt:
        ParMember<int32_t>(object, row) = value->GetInt(LValue::kAttrValue);
        break;
      case CvtParKind::kDouble:
        ParMember<double>(object, row) = value->GetDouble(LValue::kAttrValue);
        break;
      case CvtParKind::kFloat:
        // Float members share the double descriptor, so the value is narrowed on the way in; on
        // the way out it widens to double without loss.
        ParMember<float>(object, row) = ParToFloat(value->GetDouble(LValue::kAttrValue));
        break;
      case CvtParKind::kString:
        ParMember<XAString>(object, row) = value->GetString(LValue::kAttrValue);
        break;
    }
  }
}

void ParWriteToValues(ParTable table, LValueHandler *const *descriptors, const void *object,
                      uint32_t mask, int32_t flags, int32_t attribute) {
  // One scope around all sends: the listeners hear of the whole set once, when it ends.
  LValueModifyScope scope(flags);
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (!CvtParsSelects(mask, row.group)) continue;
    // The message is bound to this row's descriptor, and the attribute argument decides which of
    // its attributes the member's value is stored in.
    LValueModifyMsgToReceiver send(descriptors[i]);
    switch (row.kind) {
      case CvtParKind::kBool:
        // Bools travel as integers: their descriptors are integer values with the range 0..1.
        (void)send.SetInt(flags, ParMember<bool>(object, row) ? 1 : 0, attribute);
        break;
      case CvtParKind::kInt:
        (void)send.SetInt(flags, ParMember<int32_t>(object, row), attribute);
        break;
      case CvtParKind::kDouble:
        (void)send.SetDouble(flags, ParMember<double>(object, row), attribute);
        break;
      case CvtParKind::kFloat:
        (void)send.SetDouble(flags, ParMember<float>(object, row), attribute);
        break;
      case CvtParKind::kString:
        (void)send.SetText(flags, ParMember<XAString>(object, row), attribute);
        break;
    }
  }
}
