// Reads arbitrary bytes as the SVG road reads a drawing before Inkscape sees it. Any crash,
// overflow, undefined behaviour or endless loop is a finding, and so is a text handed over that
// still names something outside the file (read again, it must name nothing).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/svgdrawn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const SvgForConverter first = PrepareSvgForConverter(bytes);
  if (!first.refusal.empty() || !first.changed) return 0;
  const SvgForConverter again = PrepareSvgForConverter(first.text);
  if (!again.outside.empty()) std::abort();
  return 0;
}
