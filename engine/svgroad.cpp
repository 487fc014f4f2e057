#include "engine/svgroad.h"

#include "engine/emptyimport.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "platform/posix/child_process.h"
#include "platform/posix/dir.h"
#include "platform/posix/os_path.h"

namespace {

constexpr char kDefaultProgram[] = "inkscape";
// Inkscape's Windows-metafile export crashes on some drawings its enhanced-metafile export
// writes well (a path of moves alone, a path lib2geom finds not contiguous): the second name is
// the export asked for once more after such a crash.
constexpr const char *kOutputNames[] = {"/out.wmf", "/out.emf"};

// A folder of this conversion alone inside the process's private temporary folder, removed with
// the metafile in it on every path. The converter and the system calls take the system's bytes of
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
  std::string output;
  bool enhanced = false;
  int status = 0;
  for (const char *name : kOutputNames) {
    output = scratch.File(name);
    enhanced = name == kOutputNames[1];
    const std::vector<std::string> argv = {
        program, input, std::string("--export-filename=") + scratch.OsFile(name)};
    plat::ChildProcess child;
    if (!child.Start(program, argv)) {
      ctx.error.SetError("Cannot launch Inkscape!", 0);
      return;
    }
    while (!child.Poll()) {
      if (ctx.abortFlag) {
        child.Stop();
        ctx.error.SetError("Aborted!", 0);
        return;
      }
      plat::PollPause();
    }
    // Only a crash is asked again, in the other form; a failure the converter reports itself
    // would come again.
    status = child.ExitStatus();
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
  (void)RefuseEmptyImport(ctx, engine, VectorImport::kSvg);
  (void)engine.Convert(true, true, outputName);
}
