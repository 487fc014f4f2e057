#include "system/debug.h"

#include <cstdio>

// Interim reporter: prints to the standard error. The full reporter with its boxes and log file
// replaces this file.
namespace {
int16_t g_reportFlag = 0;
}

bool cDEBUG(int16_t *reportFlag, const char *file, int line, const char *cause, const char *text1,
            const char *text2) {
  if (reportFlag && *reportFlag) return false;
  std::fprintf(stderr, "cDEBUG: %s:%d: %s (%s%s)\n", file ? file : "", line, cause ? cause : "",
               text1 ? text1 : "", text2 ? text2 : "");
  return false;
}

bool cDEBUG_Fail(const char *file, int line) {
  return cDEBUG(&g_reportFlag, file, line, "Fail", "", "");
}

bool cDEBUG_FailT(const char *file, int line, const char *text) {
  return cDEBUG(&g_reportFlag, file, line, "FailT", text, "");
}

void printff(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintff(format, args);
  va_end(args);
}

void vprintff(const char *format, va_list args) {
  std::vfprintf(stdout, format ? format : "", args);
  std::fflush(stdout);
}
