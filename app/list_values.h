// The converter list's link to the value framework: the "Converter." values that the parameter
// windows show, the value "VedidozConverter.ParametersName" (the name of the named set being
// edited), and the notifications of the user's changes, which land in the selected row.
//
// A notification counts only when it carries the control flag (0x08), and a keyboard change
// (0x04) only together with the end of its change (0x400): the list's own writes (0x10400) never
// count, so writing a row's parameters into the values stores nothing back. The changing and
// changed notifications of one change are acted on once (the armed flags).
#pragma once

#include <cstdint>

#include "app/converter_list.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluehandler.h"
#include "values/core/lvaluehandlert.h"
#include "values/core/lvaluemsg.h"
#include "values/core/lvaluetyped.h"

class LConverterListValues : public IParameterValues,
                             public LMsgReceiverInterface,
                             public LValueNotifyMsgDecoder {
 public:
  static constexpr const char *kSetNameValue = "VedidozConverter.ParametersName";

  explicit LConverterListValues(LConverterList &list) : list_(list) {}
  ~LConverterListValues() override;
  LConverterListValues(const LConverterListValues &) = delete;
  LConverterListValues &operator=(const LConverterListValues &) = delete;

  // Registers the conversion parameters (once per process) and the set-name value, and binds the
  // list to both; node null is the registry's root.
  [[nodiscard]] bool Init(LMsgRegistryNode *node = nullptr);

  void Read(LCvtPars &pars) override;
  void Write(const LCvtPars &pars) override;
  XAString GetSetName() override;
  void SetSetName(const XAString &name, int32_t flags) override;

  static bool Counts(int32_t flags);
  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanging(LValueNotifyMsg &m) override;
  void OnChangeFailed(LValueNotifyMsg &m) override;
  void OnChanged(LValueNotifyMsg &m) override;

 private:
  LConverterList &list_;
  LValueHandlerT<LValueString> setName_;
  LMsgRegistryFromRef parametersRef_;
  LValueHandlerBiRef nameRef_;
  bool changingArmed_ = true;
  bool changedArmed_ = false;
};
