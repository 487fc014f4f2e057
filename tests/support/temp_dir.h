// Test support: a private temporary folder removed with the fixture, small files, and corpus paths.
#pragma once

#include <cstddef>
#include <string>

namespace vztest {

// The longest root of the temporary folders: a folder, a file name and a socket's name below it
// fit the 108 bytes of a socket's address.
inline constexpr size_t kPlainRootMax = 60;

// A temporary folder of the test's own, removed with it. Its path is plain (the program's form of
// it is its system form), whatever the checkout's path holds: see temp_dir.cpp.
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
// VZ_CORPORA_DIR from the environment, else the build's default, named through PlainFolder. Throws,
// failing the test with one line that names the folder, when the folder does not exist.
std::string CorpusPath(const std::string &relative);

// The path of a file or folder of the project's own fixtures (tests/fixtures), named through
// PlainFolder as the corpora are. The only road to a fixture: the folder's raw path is known
// here alone, so that no test hands the program a path it reads as another file.
std::string FixturePath(const std::string &relative);

// A plain name of a folder (its program form is its system form): the folder itself where its
// path is plain, else a link to it below the tests' temporary root. Corpora and fixtures inside a
// checkout whose path holds letters beyond ASCII are named so, as the temporary folders are.
std::string PlainFolder(const std::string &folder);

// The program's form of a path the system gave (a temporary folder, a corpus file, anything the
// test made with the standard library): Windows-1252 with escapes for what it lacks, as the
// program makes it of a name from the system (plat::FromOsPath). The system's bytes handed to the
// program as they are would read as Windows-1252 and name another file wherever the checkout's
// path holds a letter beyond ASCII.
std::string ProgramPath(const std::string &osPath);

}  // namespace vztest
