// The main of a fuzz target built without libFuzzer: hands every input named on the command line
// to the target once, so that the test build (any compiler, with the sanitizers) runs the targets
// over their seeds and over inputs a fuzzer found.
//
//   <name>_replay [--prefix=HH[,HH...]] [--ext=.a,.b] PATH...
//
// A PATH that is a folder stands for every regular file below it (in name order, so that a run
// can be repeated exactly). --ext keeps only the files of a folder whose names end in one of the
// endings (any case); files named directly are always replayed. --prefix puts the byte HH (hex)
// in front of every input, once for each byte listed: several targets read their options from the
// first byte, and real files replayed through them need one in front. No input at all is an
// error, so that a missing seed folder is seen rather than passed over.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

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

int Usage(const char *program) {
  std::fprintf(stderr, "usage: %s [--prefix=HH[,HH...]] [--ext=.a,.b] PATH...\n", program);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<int> prefixes;  // -1: none
  std::vector<std::string> endings;
  std::vector<fs::path> files;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg.starts_with("--prefix=")) {
      for (const std::string &hex : Split(arg.substr(9))) {
        char *end = nullptr;
        const long byte = std::strtol(hex.c_str(), &end, 16);
        if (hex.empty() || *end != 0 || byte < 0 || byte > 255) return Usage(argv[0]);
        prefixes.push_back(static_cast<int>(byte));
      }
    } else if (arg.starts_with("--ext=")) {
      for (const std::string &e : Split(arg.substr(6))) endings.push_back(Lower(e));
    } else if (arg.starts_with("--")) {
      return Usage(argv[0]);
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
          return 1;
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
      } else if (fs::is_regular_file(path, error)) {
        files.push_back(path);
      } else {
        std::fprintf(stderr, "%s: no such file or folder\n", path.c_str());
        return 1;
      }
    }
  }
  if (prefixes.empty()) prefixes.push_back(-1);
  if (argc < 2) return Usage(argv[0]);
  if (files.empty()) {
    std::fprintf(stderr, "no input to replay\n");
    return 1;
  }

  std::vector<uint8_t> bytes;
  size_t runs = 0;
  for (const fs::path &file : files) {
    if (!ReadFile(file, bytes)) {
      std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
      return 1;
    }
    for (const int prefix : prefixes) {
      // A block of exactly the input's size, so that the sanitizers see a read past its end.
      const size_t size = bytes.size() + (prefix >= 0 ? 1 : 0);
      std::unique_ptr<uint8_t[]> input(new uint8_t[size]);
      if (prefix >= 0) input[0] = static_cast<uint8_t>(prefix);
      std::copy(bytes.begin(), bytes.end(), input.get() + (prefix >= 0 ? 1 : 0));
      std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), size);
      LLVMFuzzerTestOneInput(input.get(), size);
      ++runs;
    }
  }
  std::fprintf(stderr, "%zu inputs replayed from %zu files\n", runs, files.size());
  return 0;
}
