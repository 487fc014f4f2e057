// vedidoz: the converter with its windows.
#include <malloc.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include "app/handover.h"
#include "app/ui/application.h"
#include "platform/posix/named_lock.h"

namespace {

std::atomic<bool> g_stopRequested{false};

extern "C" void OnStopSignal(int) {
  g_stopRequested = true;
}

}  // namespace

int main(int argc, char **argv) {
  // The tracer allocates and frees blocks of several megabytes every frame. With glibc's
  // defaults they are mapped and unmapped each time and every page faults in again (a 640x480
  // trace loop took 40 ms instead of 6 ms); a fixed threshold of 32 MiB keeps them in the heap,
  // and the trim threshold keeps freed heap memory from going back to the system each frame. It
  // is four such blocks: a large drawing's overlap passes free and take again tens of MiB between
  // their steps, and with two the heap handed them back in between, so that the next pass
  // faulted every page in again (drawing_m: 6,850 faults in its second pass). What finished
  // conversions leave is bounded by the engine's own release (engine/memoryrelease.h).
  constexpr int kKeepInHeap = 32 * 1024 * 1024;
  (void)mallopt(M_MMAP_THRESHOLD, kKeepInHeap);
  (void)mallopt(M_TRIM_THRESHOLD, 4 * kKeepInHeap);
  // One heap for every thread: a thread's own arena keeps what it freed (up to the trim threshold)
  // where no other thread can use it, so the threads that walk a large drawing's hidden lines
  // left some 65 MiB held through the overlap steps that follow (drawing_l's peak 536 -> 602
  // MiB). The program's threads allocate large blocks a few thousand times a conversion, so one
  // lock costs nothing measurable.
  (void)mallopt(M_ARENA_MAX, 1);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const char *program = argc > 0 ? argv[0] : "vedidoz";
  // The files go to a running copy before any display is opened: a second start needs none, and
  // a display that refuses this process would abort it in the window system's connection. Only
  // the first copy goes on, holding the instance lock.
  plat::NamedLock lock;
  const LEarlyStart early =
      StartBeforeWindows(program, arguments, stderr, lock, WindowSystemReachable());
  if (!early.openWindows) return early.status;
  // Clipboard change notification, window placement and pointer warping need the X11 platform;
  // under Wayland the program runs through XWayland.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr)
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vedidoz converter DSP"));
  QApplication::setQuitOnLastWindowClosed(false);
  InstallMessageBoxes();
  // A request to end ends the event loop, so the list and settings are saved as at "Exit":
  // SIGTERM, SIGINT, SIGQUIT, and SIGHUP, which the terminal sends as it closes (its default
  // action had ended the program at once, losing the files still waiting). A start under nohup
  // (SIGHUP ignored) keeps running when its terminal goes.
  for (const int stop : {SIGTERM, SIGINT, SIGQUIT}) (void)std::signal(stop, OnStopSignal);
  if (std::signal(SIGHUP, OnStopSignal) == SIG_IGN) (void)std::signal(SIGHUP, SIG_IGN);
  LVedidozUiApp converter;
  QTimer stopWatch;
  QObject::connect(&stopWatch, &QTimer::timeout, [&converter] {
    if (!g_stopRequested) return;
    // Nobody is asked at a signal: the files still pending are saved with the list and converted
    // at the next start.
    converter.KeepPendingFilesAtExit();
    QCoreApplication::exit(0);
  });
  stopWatch.start(200);
  if (lock.IsLocked()) converter.AdoptInstanceLock(std::move(lock));
  return converter.Run(program, arguments);
}
