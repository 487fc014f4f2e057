// Named parameter sets: "<name>.cvp" files in the "Parameters" folder, a cache whose first entry
// is always "<default>", and the rules for names. Questions and messages go through a port.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/converter_list.h"
#include "params/lcvtpars.h"

class LConverterParameterManagement {
 public:
  static constexpr uint32_t kSetMask = 0x2ffff;
  static constexpr uint32_t kAllMask = 0xffff;

  explicit LConverterParameterManagement(IPrompts &prompts) : prompts_(prompts) {}

  // The folder holding the program (injectable; by default the running program's folder).
  void SetProgramFolder(const char *folder) { programFolder_ = folder; }
  // The user's data folder (injectable; by default UserDataFolder()).
  void SetDataFolder(const char *folder) { dataFolder_ = folder; }

  // The sets belong to the user: "<data>/Parameters". When that folder does not exist yet, the
  // sets beside the program (<program>/Parameters, else <program>/../Parameters) are copied into
  // it once, to start the user's sets. Only without a home folder are the sets beside the program.
  XAString GetParameterPath(const XAString &name) const;
  std::vector<XAString> GetNames();
  // Copies the set (all groups) into pars; false with "Failed to load parameters '%s'!".
  [[nodiscard]] bool LoadParameters(const XAString &name, LCvtPars &pars);
  // The first set equal to pars under the set mask, "<default>" first; empty when none.
  XAString FindName(const LCvtPars &pars);
  // Writes the set through a temporary file; an existing different set is overwritten only after
  // the question. A failed write keeps the old file.
  [[nodiscard]] bool SaveParameters(const XAString &name, const LCvtPars &pars);
  [[nodiscard]] bool DeleteParameters(const XAString &name);
  void Invalidate();

  // The name dialog's check: the message for a refused name, empty when it is accepted.
  static XAString CheckName(const XAString &name);

 private:
  void Refresh();
  XAString ParameterFolder() const;
  XAString ProgramParameterFolder() const;

  IPrompts &prompts_;
  XAString programFolder_;
  XAString dataFolder_;
  mutable bool seeded_ = false;
  mutable std::recursive_mutex lock_;
  std::vector<std::pair<XAString, LCvtPars>> cache_;
};
