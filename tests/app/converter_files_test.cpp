#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/converter_list.h"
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
            (std::vector<std::string>{"clip.avi", "img1.png", "img3.svg"}));
  EXPECT_EQ(Names(LConverterList::ExpandEntry(dir.File("img*").c_str())),
            (std::vector<std::string>{"img1.png", "img3.svg"}));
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

TEST(ConverterFiles, OneBatchPerEntryOnItsRow) {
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
  EXPECT_EQ(list.GetRow(0)->addedBatches.size(), 2u);
  EXPECT_EQ(list.GetRow(1)->addedBatches.size(), 1u);
  EXPECT_EQ(list.GetPendingCount(), 3);
}

}  // namespace file_converter_files_test
}  // namespace
