// The failure reporter for internal failures of the core library, and the log printer.
#pragma once

#include <cstdarg>
#include <cstdint>

// Reports an internal failure (source file, line, cause and two texts) unless *reportFlag is
// non-zero. Always returns false so that callers can go on after the report.
bool cDEBUG(int16_t *reportFlag, const char *file, int line, const char *cause, const char *text1,
            const char *text2);
// cDEBUG with the shared report flag, cause "Fail".
bool cDEBUG_Fail(const char *file, int line);
// cDEBUG with the shared report flag, cause "FailT" and one text.
bool cDEBUG_FailT(const char *file, int line, const char *text);

// Formats with the system's text formatter (at most 255 characters) and writes the text to the
// standard output, or to the log file once the user has switched logging to it.
void printff(const char *format, ...);
void vprintff(const char *format, va_list args);
