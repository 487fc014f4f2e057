// Status lines of the recording writer and editor: short texts ending in "\r" (overwritten by the
// next) or "\n", written to the standard error stream unless a program installs a sink of its own
// (a window's status bar, a test).
#pragma once

#include <cstdint>

using LpvStatusSink = void (*)(const char *line);

// Null restores the standard error stream.
void SetLpvStatusSink(LpvStatusSink sink);
void LpvStatusLine(const char *line);
// 79 blanks and "\r": clears a line of progress.
void LpvClearStatusLine();
// The timecode of a recording time (microseconds), 25 frames per second.
const char *LpvTimecode(int64_t time, char *buffer /* [12] */);
