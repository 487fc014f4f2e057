/*
 * Builds the file dialog's filter string from the format table, adding each format's patterns to
 * the combined list and to its own entry.
 */
#include "engine/reader_formats.h"

#include <algorithm>
#include <string_view>

namespace {

// "*.a;*.b" of a ";"-list "a;b".
std::string Patterns(std::string_view extensions) {
  std::string out;
  size_t start = 0;
  while (start <= extensions.size()) {
    // With no further ';' the end is the text's size: "ai;eps" ends pieces at 2 and 6, then start
    // 7 stops the loop.
    const size_t end = std::min(extensions.find(';', start), extensions.size());
    if (end > start) {
      if (!out.empty()) out += ';';
      out += "*.";
      out += extensions.substr(start, end - start);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string OpenFilesFilter() {
  std::string all;
  std::string entries;
  for (const LReaderFormat &f : kReaderFormats) {
    const std::string patterns = Patterns(f.extensions);
    if (!all.empty()) all += ';';
    all += patterns;
    entries += std::string(f.name) + "|" + patterns + "|";
  }
  return "All Known Formats|" + all + "|" + entries + "All Files (*.*)|*.*||";
}
