#include "engine/svgroad.h"

#include "engine/emptyimport.h"
#include "engine/svgdrawn.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/engine/budget.h"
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
// What Inkscape reads: the drawing as it shows (engine/svgdrawn.h), its own bytes when nothing
// changed, in the private folder, so that Inkscape reads what was judged, whatever happens to the
// user's file meanwhile, and no name relative to it leads anywhere.
constexpr char kInputName[] = "/in.svg";

std::atomic<uint64_t> dataBound{kInkscapeBounds.dataBytes};
std::atomic<int64_t> wallBound{kInkscapeBounds.wallMs};
std::atomic<InkscapeClock> clockFunction{nullptr};
std::atomic<bool> svgReading{true};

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

// A run that ended by the CPU limit's signals: SIGXCPU at the soft limit, SIGKILL at the hard one
// a second later (an Inkscape that ignored the first).
bool StoppedByCpuLimit(int status, int64_t cpuMs, int64_t limitMs) {
  if (status == -1 || limitMs <= 0 || !WIFSIGNALED(status)) return false;
  return WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL && cpuMs >= limitMs - 100);
}

// The budget's refusal for Inkscape's run, in the words of picture/engine/budget.h's.
void RefuseAtInkscapeBound(LCvtCtx &ctx, const char *bound) {
  char size[32];
  GroupedDigits(ctx.inputBytes, size);
  const XAString message = XAString::Format(
      "The drawing is too complex to convert: Inkscape would take more than the %s a file of %s "
      "bytes allows for its conversion!",
      bound, size);
  ctx.error.SetError(message.Text(), 0);
  ctx.inputRefused = true;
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
    (void)::unlink((folder_ + kInputName).c_str());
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

// Inkscape frames its enhanced metafile's page in whole millimetres, rounded up (a page of 100 px,
// 26.46 mm, is framed as 27 mm), which would place a drawing up to a millimetre of its page small
// and towards the top left. The page's own size rides in a comment record near the start,
// "Drawing=100.0x100.0px, 26.5x26.5mm" (px at 96 an inch): the header's frame (0.01 mm, its right
// and bottom inclusive) is set to it when it is there and differs from Inkscape's frame by the
// rounding alone. Any other metafile is read as it stands.
XAString FramedAsItsPage(const XAString &emf) {
  const size_t length = static_cast<size_t>(emf.Length());
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(emf.Text());
  const auto word = [bytes](size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  constexpr uint32_t kHeader = 1, kComment = 70, kEof = 14;
  if (length < 40 || word(0) != kHeader) return emf;
  double width = 0, height = 0;
  size_t at = 0;
  for (int record = 0; record < 32 && at + 8 <= length; ++record) {
    const uint32_t type = word(at), size = word(at + 4);
    if (size < 8 || size % 4 != 0 || size > length - at || type == kEof) break;
    constexpr char kDrawing[] = "Drawing=";
    if (type == kComment && size > 12 + sizeof kDrawing) {
      const std::string text(reinterpret_cast<const char *>(bytes) + at + 12, size - 12);
      if (text.compare(0, sizeof kDrawing - 1, kDrawing) == 0 &&
          std::sscanf(text.c_str() + sizeof kDrawing - 1, "%lfx%lfpx", &width, &height) == 2) {
        break;
      }
      width = height = 0;
    }
    at += size;
  }
  if (!(width > 0 && height > 0 && width < 1e7 && height < 1e7)) return emf;
  XAString framed;
  char *out = framed.NewBuffer(static_cast<int>(length));
  if (!out) return emf;  // no memory for a copy: Inkscape's frame, a millimetre off at most
  std::memcpy(out, bytes, length);
  const auto setEdge = [&](size_t edgeAt, size_t originAt, double px) {
    const int32_t origin = static_cast<int32_t>(word(originAt));
    const int64_t edge = origin + std::llround(px * 2540.0 / 96.0) - 1;
    const int32_t inkscapes = static_cast<int32_t>(word(edgeAt));
    // Only the rounding is mended: a frame farther off is Inkscape's to keep.
    if (std::llabs(edge - inkscapes) > 101) return false;
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(edge));
    for (int i = 0; i < 4; ++i) out[edgeAt + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return true;
  };
  // The frame: left, top, right, bottom at bytes 24 to 39.
  if (!setEdge(32, 24, width) || !setEdge(36, 28, height)) return emf;
  return framed;
}

bool WriteInput(const std::string &osPath, const std::string &text) {
  std::FILE *file = std::fopen(osPath.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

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
  // An absolute name cannot be read as an option.
  std::string input = scratch.OsFile(kInputName);
  SvgForConverter shown;
  if (svgReading.load()) {
    const XAString drawing = ReadWholeFile(fileName.Text(), ctx.error, false);
    if (ctx.error.IsError()) return;
    const std::string bytes(drawing.Text(), static_cast<size_t>(drawing.Length()));
    // The reading takes its share of the budget the processing will have in full after it.
    StartBudget(ctx, ctx.inputBytes);
    SetBudget(ctx, ctx.inputBytes > 0 ? BudgetShare(ctx, kSvgReadingBudgetParts) : -1,
              ctx.budget.bytes);
    shown = PrepareSvgForConverter(bytes, &ctx);
    ClearBudget(ctx);
    if (!shown.refusal.empty()) {
      ctx.error.SetError(ctx.abortFlag ? "Aborted!" : shown.refusal.c_str(), 0);
      ctx.inputRefused = !ctx.abortFlag && shown.refusal != kSvgOutOfMemoryText;
      return;
    }
    if (!WriteInput(input, shown.changed ? shown.text : bytes)) {
      ctx.error.SetError("Cannot create temporary file!", 0);
      return;
    }
  } else if (!plat::ToOsPath(fileName.GetFullPath().Text(), input)) {
    ctx.error.SetLastSystemError();
    return;
  }
  InkscapeBounds bounds{dataBound.load(), wallBound.load()};
  // The budget's memory where it is below the ceiling: Inkscape holds it while the processing
  // does not yet. The metafile's reading and the processing then have the budget in full (the
  // engine clears it when the conversion ends).
  StartBudget(ctx, ctx.inputBytes);
  const bool budgetMemory =
      ctx.budget.bytes > 0 && static_cast<uint64_t>(ctx.budget.bytes) < bounds.dataBytes;
  if (budgetMemory) bounds.dataBytes = static_cast<uint64_t>(ctx.budget.bytes);
  int64_t cpuLeftMs = InkscapeCpuMs(ctx.inputBytes);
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
    // Both runs share the CPU time: the second has what the first left (at least a second).
    const int64_t cpuLimitMs = cpuLeftMs > 0 ? std::max<int64_t>(cpuLeftMs, 1000) : 0;
    limits.cpuSeconds = static_cast<uint64_t>((cpuLimitMs + 999) / 1000);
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
    if (cpuLimitMs > 0) cpuLeftMs = cpuLimitMs - std::max<int64_t>(child.CpuMs(), 0);
    // A run stopped by its limit is not asked again: the other export reads the same drawing.
    if (StoppedByCpuLimit(status, child.CpuMs(), static_cast<int64_t>(limits.cpuSeconds) * 1000)) {
      const XAString bound = XAString::Format("%d s of CPU time (Inkscape's share)",
                                              static_cast<int>(limits.cpuSeconds));
      RefuseAtInkscapeBound(ctx, bound.Text());
      return;
    }
    if (StoppedByDataLimit(status, child.PeakResidentBytes(), bounds.dataBytes) && budgetMemory) {
      char bytes[32];
      GroupedDigits(static_cast<int64_t>(bounds.dataBytes), bytes);
      RefuseAtInkscapeBound(ctx, (std::string(bytes) + " bytes of memory").c_str());
      return;
    }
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
  const XAString emf = enhanced ? FramedAsItsPage(metafile) : WmfToEmf(metafile);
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
  if (!ctx.error.IsError() && !shown.outside.empty()) {
    ctx.error.SetInfo(OutsideReferencesLine(shown.outside).c_str(), 0);
  }
}

int64_t InkscapeCpuMs(int64_t inputBytes) {
  if (inputBytes <= 0) return 0;
  const int64_t megabytes = inputBytes / 1'000'000, rest = inputBytes % 1'000'000;
  return kInkscapeCpuBaseMs + megabytes * kInkscapeCpuMsPerMegabyte +
         rest * kInkscapeCpuMsPerMegabyte / 1'000'000;
}

InkscapeBounds SetInkscapeBounds(const InkscapeBounds &bounds) {
  return InkscapeBounds{dataBound.exchange(bounds.dataBytes), wallBound.exchange(bounds.wallMs)};
}

InkscapeClock SetInkscapeClock(InkscapeClock clock) {
  return clockFunction.exchange(clock);
}

bool SetSvgReading(bool on) {
  return svgReading.exchange(on);
}
