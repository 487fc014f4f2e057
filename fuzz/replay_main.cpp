// The main of a fuzz target built without libFuzzer: hands every input named on the command line
// to the target once, so that the test build (any compiler, with the sanitizers) runs the targets
// over their seeds and over inputs a fuzzer found.
//
//   <name>_replay [--prefix=HH[,HH...]] [--ext=.a,.b] PATH...
//
// (fuzz/inputs.h: which files a PATH stands for, and what the options do.)
#include <cstdint>
#include <cstdio>

#include "fuzz/inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  FuzzInputs inputs;
  int status = 0;
  if (!ParseFuzzInputs(argc, argv, 1, "[--prefix=HH[,HH...]] [--ext=.a,.b] PATH...", &inputs,
                       &status)) {
    return status;
  }
  size_t runs = 0;
  const bool ok = ForEachFuzzInput(
      inputs, [&](const std::filesystem::path &file, const uint8_t *data, size_t size) {
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), size);
        LLVMFuzzerTestOneInput(data, size);
        ++runs;
        return true;
      });
  if (!ok) return 1;
  std::fprintf(stderr, "%zu inputs replayed from %zu files\n", runs, inputs.files.size());
  return 0;
}
