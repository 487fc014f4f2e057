#include "system/debug.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "platform/text/cp1252.h"
#include "platform/ui_hooks.h"
#include "system/format.h"
#include "system/lmutex.h"

namespace {

// The report flag of cDEBUG_Fail and cDEBUG_FailT; -1 once the user stopped reports.
int16_t g_reportFlag = 0;
// -1 once the user chose the log file.
std::atomic<int16_t> g_fileLogging{0};
// The open log file; used under the BigLock only.
plat::FileHandle g_logFile = plat::kInvalidFileHandle;

constexpr const char *kFailLine =
    "  --------------------------- FAIL ---------------------------\n";
constexpr const char *kNewLogBanner =
    "\n------------------------------- new log -------------------------------------\n";

// The log file's folder and path (Windows-1252); false when there is no per-user state folder
// or no memory for the name. A report may come from a path that ran out of memory, so nothing
// here lets an allocation failure escape.
bool LogFolder(std::string &folder) {
  try {
    if (!plat::GetUserFolder(plat::UserFolder::kState, &folder)) return false;
    folder += "/vedidoz";
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool LogFilePath(std::string &path) {
  if (!LogFolder(path)) return false;
  try {
    path += "/printff.log";
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// Opens the log for appending. The last component must not be a link: the file is written with
// the user's rights, so a planted link must not redirect it.
plat::FileHandle OpenLogFile() {
  std::string folder, path;
  if (!LogFolder(folder) || !plat::CreateDirectoryTree(folder, 0700) || !LogFilePath(path)) {
    return plat::kInvalidFileHandle;
  }
  return plat::OpenFile(path, plat::FileOpenMode::kAppend, plat::kOpenNoFollow);
}

// Texts are Windows-1252 inside; the terminal and the log are read as UTF-8.
void WriteText(const char *text) {
  std::string utf8;
  if (plat::Cp1252ToUtf8(text, utf8) != plat::TextStatus::kOk) return;
  if (g_fileLogging.load(std::memory_order_relaxed)) {
    if (g_logFile == plat::kInvalidFileHandle) {
      g_logFile = OpenLogFile();
      if (g_logFile == plat::kInvalidFileHandle) return;  // the text is lost
      printff(kNewLogBanner);
    }
    size_t done = 0;
    (void)plat::WriteFile(g_logFile, utf8.data(), utf8.size(), &done);
  } else {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
  }
}

// The longest source name a report shows: the report is one formatted text of at most 255
// characters, and a build's folder can be long (spaces, letters beyond ASCII, each read as two or
// three characters); a whole path there would push the cause out of the text.
constexpr size_t kMaxReportedFileChars = 96;

// The source name as reported: without a leading ".\" or "./", and of a long path only its
// trailing folders and name that fit, after "...".
const char *ReportedFileName(const char *file, std::string &shortened) {
  if (file && file[0] == '.' && (file[1] == '\\' || file[1] == '/')) file += 2;
  if (!file || std::strlen(file) <= kMaxReportedFileChars) return file;
  const char *tail = file + std::strlen(file) - (kMaxReportedFileChars - 3);
  // Start at a folder's beginning where one lies within the part kept.
  for (const char *p = tail; *p; ++p) {
    if (*p == '/' || *p == '\\') {
      tail = p;
      break;
    }
  }
  shortened = "...";
  shortened += tail;
  return shortened.c_str();
}

}  // namespace

bool cDEBUG(int16_t *reportFlag, const char *file, int line, const char *cause, const char *text1,
            const char *text2) {
  if (reportFlag && std::atomic_ref<int16_t>(*reportFlag).load(std::memory_order_relaxed)) {
    return false;
  }
  std::string shortened;
  file = ReportedFileName(file, shortened);

  if (g_fileLogging.load(std::memory_order_relaxed)) {
    // The whole report under one hold, so that other threads' lines do not cut into it.
    LMutexGuard guard(BigLock);
    printff("\n");
    printff(kFailLine);
    printff("  File:  %s\n", file);
    printff("  line:  %d\n", line);
    printff("\n");
    printff("  Cause: %s (%s%s)\n", cause, text1, text2);
    printff(kFailLine);
    return false;
  }

  char text[kFormatBufferSize];
  Format("  File:  %s\r  Line:  %d\r\r  Cause: %s (%s%s)\r\rContinue to report cDEBUG?", text, file,
         line, cause, text1, text2);

  // The box may wait long for the user, and the window layer may need the BigLock meanwhile.
  LMutexUnlockAll released(BigLock);
  const plat::MessageBoxAnswer answer = plat::ShowMessageBox(
      text, "System Failure!", plat::MessageBoxIcon::kError, plat::MessageBoxButtons::kYesNoCancel);
  if (answer == plat::MessageBoxAnswer::kCancel) plat::ExitProcessNow(kFailureExitCode);
  if (answer != plat::MessageBoxAnswer::kNo) return false;

  std::string path;
  char question[kFormatBufferSize];
  Format("Report to %s?", question, LogFilePath(path) ? path.c_str() : "printff.log");
  const plat::MessageBoxAnswer toLog = plat::ShowMessageBox(
      question, "cDEBUG()", plat::MessageBoxIcon::kQuestion, plat::MessageBoxButtons::kYesNo);
  if (toLog == plat::MessageBoxAnswer::kYes) {
    g_fileLogging.store(-1, std::memory_order_relaxed);
  } else if (toLog == plat::MessageBoxAnswer::kNo && reportFlag) {
    std::atomic_ref<int16_t>(*reportFlag).store(-1, std::memory_order_relaxed);
  }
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
  char text[kFormatBufferSize];
  FormatV(format, text, args);
  LMutexGuard guard(BigLock);  // recursive: the new-log banner comes through here too
  WriteText(text);
}

bool FileLoggingOn() {
  return g_fileLogging.load(std::memory_order_relaxed) != 0;
}

void ResetFailureReporter() {
  LMutexGuard guard(BigLock);
  std::atomic_ref<int16_t>(g_reportFlag).store(0, std::memory_order_relaxed);
  g_fileLogging.store(0, std::memory_order_relaxed);
  // The log is append-only and written through; a failed close loses nothing and has no reader.
  if (g_logFile != plat::kInvalidFileHandle) (void)plat::CloseFile(g_logFile);
  g_logFile = plat::kInvalidFileHandle;
}
