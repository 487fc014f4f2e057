// Test support: a private temporary folder removed with the fixture, small files, and corpus paths.
#pragma once

#include <string>

namespace vztest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const;

 private:
  std::string path_;
};

// Writes a file holding exactly these bytes, replacing what was there.
void PutFile(const std::string &path, const std::string &data = "x");
// The bytes of a file; empty when it cannot be read.
std::string FileBytes(const std::string &path);

// The path of a file of the shared reader corpus (test input only, never copied); the folder is
// VZ_CORPORA_DIR from the environment, else the build's default. Throws, failing the test with one
// line that names the folder, when the folder does not exist.
std::string CorpusPath(const std::string &relative);

}  // namespace vztest
