// Writes the inputs of a fuzz target as its replay program would hand them over (prefix in front,
// fuzz/inputs.h) into a folder, one file each, for a libFuzzer program to start from:
//
//   fuzz_write_seeds OUTPUT-FOLDER [--prefix=HH[,HH...]] [--ext=.a,.b] PATH...
//
// The files are named by their place in the list (seed-000000, ...), so that writing the same
// inputs again replaces them rather than adding copies; other files in the folder (such as those
// a fuzzer added) are left alone.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz/inputs.h"

int main(int argc, char **argv) {
  const char *usage = "OUTPUT-FOLDER [--prefix=HH[,HH...]] [--ext=.a,.b] PATH...";
  if (argc < 2 || std::string(argv[1]).starts_with("--")) {
    std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  FuzzInputs inputs;
  int status = 0;
  if (!ParseFuzzInputs(argc, argv, 2, usage, &inputs, &status)) return status;
  std::error_code error;
  std::filesystem::create_directories(out, error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), error.message().c_str());
    return 1;
  }
  size_t count = 0;
  const bool ok = ForEachFuzzInput(
      inputs, [&](const std::filesystem::path &, const uint8_t *data, size_t size) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%06zu", count++);
        const std::filesystem::path file = out / name;
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        stream.close();
        if (!stream) {
          std::fprintf(stderr, "%s: cannot be written\n", file.c_str());
          return false;
        }
        return true;
      });
  if (!ok) return 1;
  std::fprintf(stderr, "%zu seeds written to %s\n", count, out.c_str());
  return 0;
}
