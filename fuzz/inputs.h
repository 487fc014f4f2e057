// The inputs of a fuzz target as its command line names them, shared by the program that replays
// them (replay_main.cpp) and the one that writes them out as a libFuzzer seed folder
// (write_seeds_main.cpp):
//
//   [--prefix=HH[,HH...]] [--ext=.a,.b] PATH...
//
// A PATH that is a folder stands for every regular file below it (in name order, so that a run
// can be repeated exactly). --ext keeps only the files of a folder whose names end in one of the
// endings (any case); files named directly are always taken. --prefix puts the byte HH (hex) in
// front of every input, once for each byte listed: several targets read their options from the
// first byte, and real files handed to them need one in front. No input at all is an error, so
// that a missing seed folder is seen rather than passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

struct FuzzInputs {
  std::vector<int> prefixes;  // -1 alone: no prefix
  std::vector<std::filesystem::path> files;
};

// The inputs named by argv[first] .. argv[argc - 1] into *inputs. On a bad argument, a missing
// path or no input at all: false, with the reason (or the usage, `usage` after the program's
// name) on stderr and *exitCode set to the program's exit status.
bool ParseFuzzInputs(int argc, char **argv, int first, const char *usage, FuzzInputs *inputs,
                     int *exitCode);

// Hands each input to `take`: the file it comes from, and its bytes with the prefix in front (an
// allocation of exactly the input's size, so that the sanitizers see a read past its end). False,
// with a message on stderr, at a file that cannot be read or when `take` returns false.
bool ForEachFuzzInput(const FuzzInputs &inputs,
                      const std::function<bool(const std::filesystem::path &file,
                                               const uint8_t *data, size_t size)> &take);
