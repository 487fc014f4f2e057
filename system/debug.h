// The failure reporter for internal failures of the core library, and the log printer.
//
// A report shows file, line and cause in a message box (plat::ShowMessageBox; standard error
// output until the window layer registers its box) in which the user goes on reporting, stops
// further reports, switches reports and printff to the log file, or ends the process at once
// with exit code 20. The log file is printff.log in the per-user state folder
// ($XDG_STATE_HOME/vedidoz, default ~/.local/state/vedidoz).
#pragma once

#include <cstdarg>
#include <cstdint>

// Exit code of a process ended from a failure report.
inline constexpr int kFailureExitCode = 20;

// Reports an internal failure (source file, line, cause and two texts) unless *reportFlag is
// non-zero. Always returns false so that callers can go on after the report. A file name that
// begins with ".\" (or "./") is shown without those two characters. Takes no lock of its own;
// a caller that holds the BigLock gives it up completely while the box is shown.
bool cDEBUG(int16_t *reportFlag, const char *file, int line, const char *cause, const char *text1,
            const char *text2);
// cDEBUG with the shared report flag, cause "Fail".
bool cDEBUG_Fail(const char *file, int line);
// cDEBUG with the shared report flag, cause "FailT" and one text.
bool cDEBUG_FailT(const char *file, int line, const char *text);

// Formats with the system's text formatter (system/format.h: its own conversion letters, at most
// 255 characters) and writes the text to the standard output, or to the log file once the user
// has switched logging to it. Output is serialised with the BigLock.
void printff(const char *format, ...);
void vprintff(const char *format, va_list args);

// Whether the user switched printff to the log file. Diagnostics that would flood the standard
// output (one line per measurement) are written only then.
bool FileLoggingOn();

// Back to the state at program start: reports on, logging to the standard output, log file
// closed. For tests, which go through several answers in one process.
void ResetFailureReporter();
