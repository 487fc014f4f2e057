#include "superpreview/playback/ldroppedfiles.h"

#include <string>

#include "platform/posix/dir.h"
#include "platform/posix/os_path.h"
#include "system/cdiritor.h"
#include "system/larchivefile.h"

namespace {

constexpr int32_t kMaxLinkFileBytes = 64 * 1024;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a%20b" or "file://localhost/a%20b" -> "/a b" (UTF-8); false for anything else.
bool LocalPathOfUrl(std::string url, std::string &path) {
  if (url.rfind("file://", 0) != 0) return false;
  url.erase(0, 7);
  if (url.rfind("localhost/", 0) == 0) url.erase(0, 9);
  if (url.empty() || url[0] != '/') return false;
  path.clear();
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && HexDigit(url[i + 1]) >= 0 &&
        HexDigit(url[i + 2]) >= 0) {
      const char c = static_cast<char>(HexDigit(url[i + 1]) * 16 + HexDigit(url[i + 2]));
      if (c == '\0') return false;
      path += c;
      i += 2;
    } else {
      path += url[i];
    }
  }
  return true;
}

std::string Trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool ResolveDesktopLink(const XAString &path, XAString &target) {
  if (!path.GetExtension().EqualsTextNoCase("desktop")) return false;
  const XAString text = ReadFileToString(path.Text());
  if (text.IsEmpty() || text.Length() > kMaxLinkFileBytes) return false;
  const std::string all(text.Text(), static_cast<size_t>(text.Length()));
  bool inEntry = false, isLink = false;
  std::string url;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = Trim(all.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "Type") isLink = value == "Link";
    if (key == "URL") url = value;
  }
  std::string utf8, ansi;
  if (!isLink || !LocalPathOfUrl(url, utf8)) return false;
  // The file's texts are UTF-8: the name's bytes, held with the program's escapes.
  if (!plat::FromOsPath(utf8, ansi)) return false;
  target = XAString(ansi.c_str());
  return !target.IsEmpty();
}

bool AddDroppedPath(const XAString &dropped, HArray<XAString> &list) {
  XAString path = dropped;
  XAString target;
  if (ResolveDesktopLink(path, target)) path = target;
  if (path.IsEmpty()) return true;
  if (plat::IsDirectory(path.Text())) {
    // Files only, into subfolders; a link inside the folder is reported as a file and never
    // entered, so the walk stays inside the tree.
    CDirItor walk;
    walk.OpenDir(path, int32_t{CDirItorLevel::kFile} | int32_t{CDirItor::kRecurse} |
                           int32_t{CDirItor::kPatternEverywhere});
    for (XAString found = walk.GetPath(); !found.IsEmpty(); walk.Next(), found = walk.GetPath()) {
      // A link found inside may name a folder (the walk reports links as files): such a folder
      // is never entered, or a link back up would walk without end.
      if (ResolveDesktopLink(found, target)) found = target;
      if (plat::IsDirectory(found.Text())) continue;
      if (!list.Add(found)) return false;
    }
    return true;
  }
  return list.Add(path);
}

void SortDroppedList(HArray<XAString> &list) {
  // Quick sort with the middle element as pivot, on an explicit stack of ranges.
  struct Range {
    int32_t lo, hi;
  };
  HArray<Range> stack(0, 64);
  if (list.Count() > 1 && !stack.Add(Range{0, list.Count() - 1})) return;
  while (stack.Count() > 0) {
    const Range r = stack[stack.Count() - 1];
    (void)stack.SetSize(stack.Count() - 1);
    int32_t i = r.lo, j = r.hi;
    const XAString pivot = list[(r.lo + r.hi) / 2];
    while (i <= j) {
      while (NaturalCompareNoCase(list[i].Text(), pivot.Text()) < 0) ++i;
      while (NaturalCompareNoCase(list[j].Text(), pivot.Text()) > 0) --j;
      if (i <= j) {
        const XAString t = list[i];
        list[i] = list[j];
        list[j] = t;
        ++i;
        --j;
      }
    }
    if (r.lo < j && !stack.Add(Range{r.lo, j})) return;
    if (i < r.hi && !stack.Add(Range{i, r.hi})) return;
  }
}

bool ProcessDroppedFiles(HArray<XAString> &list, bool replace, LDropTarget &target) {
  SortDroppedList(list);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const XAString path = list[i];
    const XAString ext = path.GetExtension();
    if (ext.EqualsTextNoCase("lpv")) {
      if (replace) {
        target.ClearPlaylist();
        replace = false;
      }
      // A recording that cannot be opened is reported and removed by playback; the rest of the
      // drop is still taken.
      (void)target.AddToPlaylist(path);
    } else if (ext.EqualsTextNoCase("lpp")) {
      (void)target.LoadParameters(path);
    } else if (ext.EqualsTextNoCase("png") || ext.EqualsTextNoCase("jpg") ||
               ext.EqualsTextNoCase("jpeg") || ext.EqualsTextNoCase("bmp")) {
      if (!target.LoadBackgroundBitmap(path)) return false;
    }
  }
  target.ClearLiveFramesAndRedraw();
  return true;
}

bool AddChosenRecordings(const HArray<XAString> &names, bool append, LDropTarget &target) {
  if (!append) target.ClearPlaylist();
  for (int32_t i = 0; i < names.Count(); ++i) {
    if (!target.AddToPlaylist(names[i])) return false;
  }
  return true;
}
