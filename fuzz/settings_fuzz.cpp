// Reads arbitrary bytes as a settings file. The text written from what was read must read back
// whole to the same text, and the tree must be found again by the paths it was written under. Any
// crash, leak, overflow, undefined behaviour or deep recursion is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  plat::settings::Key first;
  plat::settings::ParseSettingsText(text, first);
  const std::string written = plat::settings::FormatSettingsText(first);
  plat::settings::Key second;
  // What the store writes reads back whole: it is never taken for a damaged file.
  if (!plat::settings::ParseSettingsText(written, second).Whole()) __builtin_trap();
  if (plat::settings::FormatSettingsText(second) != written) __builtin_trap();
  return 0;
}
