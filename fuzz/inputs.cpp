/*
 * Turns a command line into a list of prefix bytes and a list of files, then runs a callback over
 * each pairing of the two. Parsing has to come first: it puts the -1 entry into an otherwise empty
 * prefix list, and the second step loops over that list for each file, so an empty one would
 * deliver nothing. Files are opened only in the second step, so one that cannot be read shows up
 * there and not while parsing.
 */
#include "fuzz/inputs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty list gives no parts, and neither does the end after a last comma: "a,b," gives "a" and
// "b". A comma in front does give an empty part, which the prefix check refuses.
std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> parts;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    parts.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return parts;
}

// The endings must be in lower case already, since only the file name is lowered here. The size
// test comes first because the subtraction would wrap for a name shorter than the ending.
bool Wanted(const fs::path &file, const std::vector<std::string> &endings) {
  if (endings.empty()) return true;
  const std::string name = Lower(file.filename().string());
  return std::any_of(endings.begin(), endings.end(), [&](const std::string &e) {
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  });
}

bool ReadFile(const fs::path &file, std::vector<uint8_t> &bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool ParseFuzzInputs(int argc, char **argv, int first, const char *usage, FuzzInputs *inputs,
                     int *exitCode) {
  // Status 2 means a bad command line and prints the usage; callers passing 1 have already printed
  // their own reason.
  const auto fail = [&](int code) {
    if (code == 2) std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
    *exitCode = code;
    return false;
  };
  std::vector<std::string> endings;
  inputs->prefixes.clear();
  inputs->files.clear();
  // Arguments take effect in order, so an --ext filters the folders named after it.
  for (int a = first; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg.starts_with("--prefix=")) {
      for (const std::string &hex : Split(arg.substr(9))) {
        char *end = nullptr;
        const long byte = std::strtol(hex.c_str(), &end, 16);
        // The empty text needs its own test, because strtol leaves `end` on the terminator there
        // as it does after a valid number. "1F" gives 31, "1G" stops at the G and "100" is 256, so
        // the last two are refused.
        if (hex.empty() || *end != 0 || byte < 0 || byte > 255) return fail(2);
        inputs->prefixes.push_back(static_cast<int>(byte));
      }
    } else if (arg.starts_with("--ext=")) {
      for (const std::string &e : Split(arg.substr(6))) endings.push_back(Lower(e));
    } else if (arg.starts_with("--")) {
      return fail(2);
    } else {
      const fs::path path(arg);
      std::error_code error;
      if (fs::is_directory(path, error)) {
        std::vector<fs::path> found;
        for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
          if (it->is_regular_file(error) && Wanted(it->path(), endings))
            found.push_back(it->path());
        }
        if (error) {
          std::fprintf(stderr, "%s: %s\n", path.c_str(), error.message().c_str());
          return fail(1);
        }
        // Sorted folder by folder, so the arguments keep their own order.
        std::sort(found.begin(), found.end());
        inputs->files.insert(inputs->files.end(), found.begin(), found.end());
      } else if (fs::is_regular_file(path, error)) {
        inputs->files.push_back(path);
      } else {
        std::fprintf(stderr, "%s: no such file or folder\n", path.c_str());
        return fail(1);
      }
    }
  }
  if (inputs->prefixes.empty()) inputs->prefixes.push_back(-1);
  // No argument at all gets the usage and status 2; options without a path fall through to "no
  // input" and status 1.
  if (argc <= first) return fail(2);
  if (inputs->files.empty()) {
    std::fprintf(stderr, "no input\n");
    return fail(1);
  }
  return true;
}

bool ForEachFuzzInput(const FuzzInputs &inputs,
                      const std::function<bool(const std::filesystem::path &file,
                                               const uint8_t *data, size_t size)> &take) {
  std::vector<uint8_t> bytes;
  for (const fs::path &file : inputs.files) {
    if (!ReadFile(file, bytes)) {
      std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
      return false;
    }
    for (const int prefix : inputs.prefixes) {
      // A 10-byte file with a prefix makes 11 bytes, the file's own starting at index 1; with -1
      // it stays at 10.
      const size_t size = bytes.size() + (prefix >= 0 ? 1 : 0);
      std::unique_ptr<uint8_t[]> input(new uint8_t[size]);
      if (prefix >= 0) input[0] = static_cast<uint8_t>(prefix);
      std::copy(bytes.begin(), bytes.end(), input.get() + (prefix >= 0 ? 1 : 0));
      if (!take(file, input.get(), size)) return false;
    }
  }
  return true;
}
