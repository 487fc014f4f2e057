// vzlist: prepares a converter list file for demonstrations, without starting the program.
//
//   vzlist FILE [--clipboard-watch] [--clipboard-to-disk] [--destination FOLDER]
//               [--watch FOLDER] [--move-to FOLDER]
//
// Reads the list file (a new list has one default row), changes its first row as asked and
// writes it back.
#include <cstdio>
#include <cstring>

#include <string>

#include "app/converter_list.h"
#include "platform/posix/os_path.h"

namespace {

// The program's form of a path from the command line, as the program makes it of its own
// arguments (a folder's name may hold any letter).
XAString FromArgument(const char *argument) {
  std::string name;
  return plat::FromOsPath(argument, name) ? XAString(name.c_str()) : XAString();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: vzlist FILE [--clipboard-watch] [--clipboard-to-disk] "
                 "[--destination FOLDER] [--watch FOLDER] [--move-to FOLDER]\n");
    return 2;
  }
  LConverterList list;
  list.SetListFilePath(FromArgument(argv[1]).Text());
  (void)list.LoadListFile();
  LConverterList::RowHandle row = list.GetRow(0);
  if (!row) return 1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clipboard-watch") == 0) {
      row->clipboardWatch = true;
    } else if (std::strcmp(argv[i], "--clipboard-to-disk") == 0) {
      row->clipboardToDisk = true;
    } else if (std::strcmp(argv[i], "--destination") == 0 && i + 1 < argc) {
      row->destination = FromArgument(argv[++i]);
    } else if (std::strcmp(argv[i], "--watch") == 0 && i + 1 < argc) {
      row->directoryWatch = true;
      row->watchDirectory = FromArgument(argv[++i]);
    } else if (std::strcmp(argv[i], "--move-to") == 0 && i + 1 < argc) {
      row->disposalRule = 2;  // move into the done folder, overwriting
      row->doneDirectory = FromArgument(argv[++i]);
    } else {
      std::fprintf(stderr, "vzlist: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const CError error = list.SaveListFile();
  if (error.IsError()) {
    std::fprintf(stderr, "vzlist: %s\n", error.GetErrorText().Text());
    return 1;
  }
  return 0;
}
