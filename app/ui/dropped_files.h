// Names dropped on a line of the list view: files join the line's row as one batch, folders are
// walked with their subfolders for the known input extensions, and parameter files (".cvp") are
// imported as named sets instead.
#pragma once

#include <cstdint>
#include <vector>

#include "app/converter_list.h"

// Adds the dropped names to the row at index (nothing for an index outside the rows).
void AddDroppedFiles(LConverterList &list, int32_t index, const std::vector<XAString> &names);

// The files of a dropped folder and its subfolders with a known input extension, in walk order;
// links to folders are not followed.
std::vector<XAString> WalkDroppedFolder(const XAString &folder);
