// The converter list's side of the named values: the conversion parameters registered under
// "Converter", and the value "VedidozConverter.ParametersName" (the name of the set being edited)
// that the parameter windows and the row properties bind. A newly selected row is shown there:
// its parameters and its set name are written with the program's flags, which count as no user
// change.
#pragma once

#include "app/converter_row.h"
#include "values/core/lvaluehandlert.h"
#include "values/core/lvaluetyped.h"

class LListValues {
 public:
  static constexpr const char *kSetNamePath = "VedidozConverter.ParametersName";
  static constexpr int32_t kProgramFlags = 0x10400;

  LListValues();
  // Registers the parameters (once per process) and the set-name value; false when the name is
  // taken by another handler.
  bool Register();
  // The row's parameters and set name into the values.
  void ShowRow(const LConverterListElement &row);
  XAString GetSetName() const;

 private:
  LValueHandlerT<LValueString> setName_;
};
