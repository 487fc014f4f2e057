/*
 * Checks how the documents folder is found in the text of a user-dirs file, given /home/u as the
 * home folder.
 */
#include "platform/shell/user_dirs.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace file_user_dirs_test {

TEST(UserDirs, DocumentsFolderFromTheDesktopsFile) {
  struct Case {
    const char *text;
    const char *folder;
  };
  // An empty folder means no usable entry: a relative path, another key, or $HOMEWORK, which must
  // not be read as $HOME plus a suffix. Of two entries the last wins, even without a final
  // newline, and a trailing slash is dropped.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
      {"# comment\n  XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\"\"\n", "/home/u/a \"b\""},
      {"XDG_DOCUMENTS_DIR=$HOME/plain # note\n", "/home/u/plain"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/u"},  // turned off: the home folder
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/one\"\nXDG_DOCUMENTS_DIR=\"$HOME/two\"", "/home/u/two"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\xD0\x94\xD0\xBE\xD0\xBA\"\n",
       "/home/u/\xD0\x94\xD0\xBE\xD0\xBA"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(plat::DocumentsFolderFromUserDirs(c.text, "/home/u"), c.folder) << c.text;
  }
}

}  // namespace file_user_dirs_test
}  // namespace
