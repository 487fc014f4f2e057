// Shared by the file and folder layers: a stat record as a FileInfo.
#pragma once

#include "platform/posix/file.h"

struct stat;

namespace plat {

// Fills everything but isHidden, which depends on the name.
void StatToFileInfo(const struct stat &st, FileInfo *info);

}  // namespace plat
