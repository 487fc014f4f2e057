// Where the manual is: "Vedidoz converter Manual.pdf" in the program's folder's "Docs" or in the
// folder itself, else in the "Docs" folder below the machine-wide setting "Path" of
// "\Software\Dizaviza\Vedidoz converter DSP" (its manual, else its first ".pdf"). Window-free.
#pragma once

#include "system/defines/xastring.h"

inline constexpr const char *kManualFileName = "Vedidoz converter Manual.pdf";
inline constexpr const char *kManualMachineKey = "\\Software\\Dizaviza\\Vedidoz converter DSP";

// The manual's full path, or empty when there is none. programFolder null: the running program's
// folder.
XAString FindManual(const char *programFolder = nullptr);
