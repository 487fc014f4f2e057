#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/os_path.h"

namespace vztest {

namespace {

namespace fs = std::filesystem;

// Whether the program names this path by its very bytes (plat::FromOsPath gives them back).
bool SameInProgram(const std::string &bytes) {
  std::string name;
  return plat::FromOsPath(bytes, name) && name == bytes;
}

// The root of the tests' temporary folders: the build's own folder (VZ_TEST_TMP) where it is
// plain and short; in a checkout whose path holds letters beyond ASCII or is deep, a folder of
// the tests' own under the system's temporary folder. A test hands the same string to the program
// and to the system, and a socket's name below it has to fit in its 108 bytes.
fs::path PlainRoot() {
  std::vector<fs::path> roots;
  if (const char *base = std::getenv("VZ_TEST_TMP"); base && *base) roots.emplace_back(base);
  // One a user: another user's folder would refuse this one's files.
  const std::string own = "vedidoz-tests-" + std::to_string(::geteuid());
  std::error_code ec;
  const fs::path system = fs::temp_directory_path(ec);
  if (!ec) roots.push_back(system / own);
  roots.emplace_back("/tmp/" + own);
  for (const fs::path &root : roots) {
    if (root.native().size() <= kPlainRootMax && SameInProgram(root.native())) return root;
  }
  return roots.front();
}

}  // namespace

TempDir::TempDir() {
  const fs::path root = PlainRoot();
  std::error_code ec;
  fs::create_directories(root, ec);
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = root / ("t" + std::to_string(rd()));
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder below " << root;
}

std::string PlainFolder(const std::string &folder) {
  if (SameInProgram(folder)) return folder;
  const fs::path root = PlainRoot();
  std::error_code ec;
  fs::create_directories(root, ec);
  char name[32];
  std::snprintf(name, sizeof name, "link-%016zx", std::hash<std::string>{}(folder));
  const fs::path link = root / name;
  if (fs::read_symlink(link, ec) == fs::path(folder)) return link.string();
  // Made under a name of its own and renamed, so that test programs running side by side never
  // see a half-made link.
  std::random_device rd;
  const fs::path made = root / (std::string(name) + "." + std::to_string(rd()));
  fs::create_directory_symlink(folder, made, ec);
  if (!ec) fs::rename(made, link, ec);
  if (ec) {
    fs::remove(made, ec);
    ADD_FAILURE() << "cannot link " << folder << " as " << link;
    return folder;
  }
  return link.string();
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
  root = PlainFolder(root);
  return relative.empty() ? root : root + "/" + relative;
}

std::string FixturePath(const std::string &relative) {
  const std::string root = PlainFolder(VZ_TEST_FIXTURES_DIR);
  return relative.empty() ? root : root + "/" + relative;
}

std::string ProgramPath(const std::string &osPath) {
  std::string name;
  if (!plat::FromOsPath(osPath, name)) ADD_FAILURE() << "no program form of " << osPath;
  return name;
}

}  // namespace vztest
