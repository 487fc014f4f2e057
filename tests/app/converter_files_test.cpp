#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/converter_list.h"
#include "app/watch_task.h"
#include "engine/reader_formats.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_converter_files_test {

std::vector<std::string> Names(const std::vector<XAString> &paths) {
  std::vector<std::string> out;
  for (const XAString &p : paths) out.push_back(std::filesystem::path(p.Text()).filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ConverterFiles, EntryExpansion) {
  vztest::TempDir dir;
  for (const char *n : {"img1.png", "img2.DXF", "img3.svg", "logo.eps", "clip.avi", "x.txt"}) {
    vztest::PutFile(dir.File(n));
  }
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.File("logo.eps").c_str())),
            std::vector<std::string>{"logo.eps"});
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.Path().c_str())),
            (std::vector<std::string>{"clip.avi", "img1.png", "img2.DXF", "img3.svg", "logo.eps"}));
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.File("img*").c_str())),
            (std::vector<std::string>{"img1.png", "img2.DXF", "img3.svg"}));
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.File("*.eps").c_str())),
            std::vector<std::string>{"logo.eps"});
  // A name that is no regular file is taken too: the converter refuses it saying what it is.
  ASSERT_EQ(::mkfifo(dir.File("pipe.svg").c_str(), 0644), 0);
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.File("pipe.svg").c_str())),
            std::vector<std::string>{"pipe.svg"});
  // Names that match no file add nothing.
  for (const char *missing : {"nothing.png", "no-folder/a.png", "none*.png"}) {
    EXPECT_TRUE(LConverterList::ExpandEntry(dir.File(missing).c_str()).empty()) << missing;
  }
}

// Files that arrive together are one batch of their row, whatever the entries.
TEST(ConverterFiles, OneBatchPerRowOfTheEntries) {
  vztest::TempDir dir;
  std::filesystem::create_directories(dir.File("clips"));
  vztest::PutFile(dir.File("clips/a.png"));
  vztest::PutFile(dir.File("a.dxf"));
  LConverterList list;
  list.AddRow();
  list.AddRow();
  list.AddCommandLineFiles({{-1, dir.File("a.dxf").c_str()},
                            {7, dir.File("clips").c_str()},
                            {1, dir.File("a.dxf").c_str()},
                            {1, dir.File("missing.dxf").c_str()}});
  ASSERT_EQ(list.GetRow(0)->addedBatches.size(), 1u);
  EXPECT_EQ(Names(list.GetRow(0)->addedBatches[0]->names),
            (std::vector<std::string>{"a.dxf", "a.png"}));
  EXPECT_EQ(list.GetRow(1)->addedBatches.size(), 1u);
  EXPECT_EQ(list.GetPendingCount(), 3);
}

// A folder on the command line or handed over, a folder pattern and the watch take every format
// of the reader table ("Open Files"' list), in any case, and nothing else.
TEST(ConverterFiles, FolderRoadsTakeEveryReaderFormat) {
  vztest::TempDir dir;
  std::filesystem::create_directories(dir.File("in"));
  std::vector<std::string> expected;
  int n = 0;
  for (const LReaderFormat &f : kReaderFormats) {
    const std::string list = f.extensions;
    for (size_t start = 0; start <= list.size(); ++n) {
      const size_t end = std::min(list.find(';', start), list.size());
      std::string e = list.substr(start, end - start);
      if (n % 2 == 1) {
        for (char &c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      expected.push_back("f" + std::to_string(n) + "." + e);
      vztest::PutFile(dir.File("in/" + expected.back()));
      start = end + 1;
    }
  }
  for (const char *other : {"notes.txt", "set.cvp", "show.ani", "noextension"}) {
    vztest::PutFile(dir.File(std::string("in/") + other));
  }
  std::sort(expected.begin(), expected.end());
  const XAString folder = dir.File("in").c_str();
  EXPECT_EQ(Names(LConverterList::ExpandEntry(folder)), expected);
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.File("in/*").c_str())), expected);
  std::vector<XAString> watched;
  for (const LWatchEntry &e : ScanWatchDirectory(dir.File("in")))
    watched.emplace_back(e.path.c_str());
  EXPECT_EQ(Names(watched), expected);

  // The user's case: a folder of one DXF and one GIF holds files the converter reads.
  std::filesystem::create_directories(dir.File("two"));
  vztest::PutFile(dir.File("two/logo.dxf"));
  vztest::PutFile(dir.File("two/anim.GIF"));
  EXPECT_TRUE(LConverterList::FoldersWithoutInput({{-1, dir.File("two").c_str()}}).empty());
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.File("two").c_str())),
            (std::vector<std::string>{"anim.GIF", "logo.dxf"}));
}

}  // namespace file_converter_files_test
}  // namespace
