#include "engine/svgroad.h"

#include "engine/emptyimport.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "platform/posix/child_process.h"
#include "platform/posix/clock.h"
#include "platform/posix/dir.h"
#include "platform/posix/os_path.h"

namespace {

constexpr char kDefaultProgram[] = "inkscape";
// How often a wait on Inkscape looks at the user's abort and the wall-clock bound.
constexpr int64_t kWatchMs = 10;
// Inkscape's enhanced-metafile export keeps every object of the drawing. Its Windows-metafile
// export writes a filled path left open as a polyline, which fills nothing (the path loses its
// closing edge, or all of it when it has no stroke), draws strokes the drawing lacks, and crashes
// on some drawings (a path of moves alone, a path lib2geom finds not contiguous). The second name
// is the export asked for once more after a crash of the first.
constexpr const char *kOutputNames[] = {"/out.emf", "/out.wmf"};

std::atomic<uint64_t> dataBound{kInkscapeBounds.dataBytes};
std::atomic<int64_t> wallBound{kInkscapeBounds.wallMs};
std::atomic<InkscapeClock> clockFunction{nullptr};

int64_t Now() {
  const InkscapeClock clock = clockFunction.load();
  return clock ? clock() : static_cast<int64_t>(plat::MonotonicMs());
}

// A run that failed after it had grown to half its data limit or more was stopped by the limit:
// Inkscape ends by a signal when an allocation fails (GLib's g_error raises SIGTRAP), like a
// crash. Real drawings stay far below (kInkscapeBounds), a crash of an export comes at their
// size.
bool StoppedByDataLimit(int status, uint64_t peakResident, uint64_t dataBytes) {
  if (status == -1 || dataBytes == 0) return false;
  const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return failed && peakResident >= dataBytes / 2;
}

// A folder of this conversion alone inside the process's private temporary folder, removed with
// the metafiles in it on every path. The converter and the system calls take the system's bytes of
// its name, the engine's readers the program's form (a $TMPDIR may be named in any language).
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string base;
    if (!plat::GetPrivateTempFolder(&base)) return;
    std::string pattern;
    if (!plat::ToOsPath(base, pattern)) return;
    pattern += "/svgXXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    std::string name;
    if (!plat::FromOsPath(pattern, name)) {
      (void)::rmdir(pattern.c_str());
      return;
    }
    folder_ = std::move(pattern);
    name_ = std::move(name);
  }
  ~ScratchFolder() {
    if (folder_.empty()) return;
    for (const char *name : kOutputNames) (void)::unlink((folder_ + name).c_str());
    (void)::rmdir(folder_.c_str());
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  bool Made() const { return !folder_.empty(); }
  std::string OsFile(const char *name) const { return folder_ + name; }
  std::string File(const char *name) const { return name_ + name; }

 private:
  std::string folder_;  // the system's bytes
  std::string name_;    // the program's form
};

}  // namespace

void ConvertSvg(LCvtCtx &ctx, const XAString &fileName, const XAString &outputName) {
  const char *configured = ::getenv(kInkscapeVariable);
  const std::string program =
      plat::FindProgram(configured && *configured ? configured : kDefaultProgram);
  if (program.empty()) {
    ctx.error.SetError("Cannot find Inkscape!", 0);
    return;
  }
  ScratchFolder scratch;
  if (!scratch.Made()) {
    ctx.error.SetError("Cannot create temporary file!", 0);
    return;
  }
  // The engine (controller connection, time limit) stands before the converter runs, so that the
  // time limit and the user's abort stop the converter too.
  LDxfParser engine(&ctx, nullptr);
  if (ctx.error.IsError()) return;
  // The converter opens the file by the system's bytes of its name, not by the program's form of
  // it (escapes for what Windows-1252 lacks). An absolute name cannot be read as an option.
  std::string input;
  if (!plat::ToOsPath(fileName.GetFullPath().Text(), input)) {
    ctx.error.SetLastSystemError();
    return;
  }
  const InkscapeBounds bounds{dataBound.load(), wallBound.load()};
  plat::ChildLimits limits;
  limits.dataBytes = bounds.dataBytes;
  std::string output;
  bool enhanced = false;
  int status = 0;
  for (const char *name : kOutputNames) {
    output = scratch.File(name);
    enhanced = name == kOutputNames[0];
    const std::vector<std::string> argv = {
        program, input, std::string("--export-filename=") + scratch.OsFile(name)};
    plat::ChildProcess child;
    if (!child.Start(program, argv, limits)) {
      ctx.error.SetError("Cannot launch Inkscape!", 0);
      return;
    }
    const int64_t started = Now();
    // The wait ends as soon as Inkscape does; meanwhile it looks at the user's abort and the
    // wall-clock bound every kWatchMs.
    while (!child.Wait(kWatchMs)) {
      if (ctx.abortFlag) {
        child.Stop();
        ctx.error.SetError("Aborted!", 0);
        return;
      }
      if (Now() - started >= bounds.wallMs) {
        child.Stop();
        // Not the drawing's verdict: a loaded machine may be the cause.
        const XAString message =
            XAString::Format("Inkscape did not finish within %d s and was stopped!",
                             static_cast<int>(bounds.wallMs / 1000));
        ctx.error.SetError(message.Text(), 0);
        return;
      }
    }
    status = child.ExitStatus();
    // A run stopped by its limit is not asked again: the other export reads the same drawing.
    if (StoppedByDataLimit(status, child.PeakResidentBytes(), bounds.dataBytes)) {
      const bool signalled = WIFSIGNALED(status);
      const XAString message = XAString::Format(
          "Inkscape ran out of memory at its limit of %d MB (%s %d)!",
          static_cast<int>(bounds.dataBytes >> 20), signalled ? "ended by signal" : "exit status",
          signalled ? WTERMSIG(status) : WEXITSTATUS(status));
      ctx.error.SetError(message.Text(), 0);
      return;
    }
    // Only a crash is asked again, in the other form; a failure the converter reports itself
    // would come again.
    if (status == -1 || !WIFSIGNALED(status)) break;
  }
  // A crashed or failing converter may leave a partial metafile or none: its status is the news.
  // (-1: the status was lost to another reaper; the metafile then speaks for itself.)
  if (status != -1 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    const XAString message =
        WIFSIGNALED(status)
            ? XAString::Format("Inkscape failed (ended by signal %d)!", WTERMSIG(status))
            : XAString::Format("Inkscape failed (exit status %d)!", WEXITSTATUS(status));
    ctx.error.SetError(message.Text(), 0);
    return;
  }
  // The converter ends well without a metafile when it could not read the drawing (it says so
  // only on its own output): that is the drawing's failure, and any later run ends the same.
  if (status != -1 && !plat::PathExists(output)) {
    ctx.error.SetError("Inkscape could not read the drawing (it exported nothing of it)!", 0);
    ctx.inputRefused = true;
    return;
  }
  const XAString metafile = ReadWholeFile(output.c_str(), ctx.error, false);
  if (ctx.error.IsError()) return;
  // From here on the converter's product of the drawing is judged.
  const XAString emf = enhanced ? metafile : WmfToEmf(metafile);
  if (emf.IsEmpty()) {
    ctx.error.SetError("Error while reading wmf!", 0);
    ctx.inputRefused = true;
    return;
  }
  (void)engine.ImportMetafile(output.c_str(), emf);
  MarkImportVerdict(ctx);
  if (!RefuseEmptyImport(ctx, engine, VectorImport::kSvg)) {
    (void)PlaceInFrame(ctx, engine, VectorImport::kSvg);
  }
  (void)engine.Convert(true, true, outputName);
}

InkscapeBounds SetInkscapeBounds(const InkscapeBounds &bounds) {
  return InkscapeBounds{dataBound.exchange(bounds.dataBytes), wallBound.exchange(bounds.wallMs)};
}

InkscapeClock SetInkscapeClock(InkscapeClock clock) {
  return clockFunction.exchange(clock);
}
