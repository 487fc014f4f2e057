// Files dropped on the preview or chosen in its open dialog. The names of one drop are gathered
// (folders searched through, links followed), put in natural order (case ignored, digit runs by
// value: A1, b9, b10) and then taken by extension: recordings (".lpv") go to the playlist,
// parameter files (".lpp") are loaded, images (".png", ".jpg", ".jpeg", ".bmp") become background
// layers; other names are ignored. So show.lpp loads before show.lpv is played.
//
// Links: symbolic links are the file system's; a freedesktop link (a ".desktop" file of
// Type=Link with a file: URL) is followed to its target; a Windows ".lnk" file is an ordinary file
// here. Folder walks never follow a link to a folder.
#pragma once

#include <cstdint>

#include "system/defines/harray.h"
#include "system/defines/xastring.h"

// What a drop does to the window.
class LDropTarget {
 public:
  virtual ~LDropTarget() = default;
  // Closes playback and empties the playlist (and the live frames).
  virtual void ClearPlaylist() = 0;
  [[nodiscard]] virtual bool AddToPlaylist(const XAString &path) = 0;
  virtual bool LoadParameters(const XAString &path) = 0;
  // Into the first layer without a file; false stops the drop (the loader has reported it).
  [[nodiscard]] virtual bool LoadBackgroundBitmap(const XAString &path) = 0;
  // Empties the live frame list (position and due time cleared) and redraws.
  virtual void ClearLiveFramesAndRedraw() = 0;
};

// The target of a freedesktop link file; false when path is no such link (or names no local file).
[[nodiscard]] bool ResolveDesktopLink(const XAString &path, XAString &target);

// Adds the path (a link's target), or every file below a folder; false when memory ran out.
[[nodiscard]] bool AddDroppedPath(const XAString &path, HArray<XAString> &list);
// Natural order, case ignored.
void SortDroppedList(HArray<XAString> &list);
// Sorts the list and takes each file by its extension. With replace the first recording replaces
// the playlist; otherwise recordings are appended. False when a background image failed.
[[nodiscard]] bool ProcessDroppedFiles(HArray<XAString> &list, bool replace, LDropTarget &target);
// The open dialog's names, in the dialog's order: the playlist is replaced unless append.
[[nodiscard]] bool AddChosenRecordings(const HArray<XAString> &names, bool append,
                                       LDropTarget &target);
