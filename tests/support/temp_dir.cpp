#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vztest {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  const char *base = std::getenv("VZ_TEST_TMP");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = root / ("t" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder below " << root;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::string TempDir::File(const std::string &name) const {
  return path_ + "/" + name;
}

void PutFile(const std::string &path, const std::string &data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string CorpusPath(const std::string &relative) {
  // The environment names another copy (a clone whose parent folder holds none).
  std::string root;
  if (const char *env = std::getenv("VZ_CORPORA_DIR"); env && *env) {
    root = env;
  } else {
#ifdef VZ_CORPORA_DIR
    root = VZ_CORPORA_DIR;
#else
    root = "../shared/corpora";
#endif
  }
  // Without the folder every test that reads it would fail its own way (a filesystem error, an
  // empty file, a reader's message): one line says what is missing instead.
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    throw std::runtime_error("no corpora folder at " + root +
                             " (set VZ_CORPORA_DIR to the folder that holds them)");
  }
  return relative.empty() ? root : root + "/" + relative;
}

}  // namespace vztest
