#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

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
  // The environment names another copy (a worktree whose parent holds none).
  if (const char *env = std::getenv("VZ_CORPORA_DIR"); env && *env)
    return std::string(env) + "/" + relative;
#ifdef VZ_CORPORA_DIR
  return std::string(VZ_CORPORA_DIR) + "/" + relative;
#else
  return "../shared/corpora/" + relative;
#endif
}

}  // namespace vztest
