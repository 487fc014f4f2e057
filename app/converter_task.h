// The conversion worker ("ConverterTask", 64 MiB stack): takes the next job of the converter
// list, converts it through the engine port, disposes of a watched source after success (a
// disposal that fails is tried again on its own, never by converting again), books the result and
// pauses 100 ticks after a failure that a later try may pass. And the disposal of sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/converter_list.h"
#include "platform/posix/thread.h"

// The engine: converts one job (the real adapter wraps the engine's guarded conversion). abort
// becomes true when the job is to stop; the engine then returns soon.
class IConversionEngine {
 public:
  virtual ~IConversionEngine() = default;
  [[nodiscard]] virtual CError Convert(LConverterJob &job, const std::atomic<bool> &abort) = 0;
  // Told after abort became true, so an engine with a flag of its own can pass it on. Called
  // with the worker's lock held: it must not call back into the worker.
  virtual void OnAbort() {}
  // The worker's video reader (kept open across the frames of a video), or null.
  virtual IAviReader *GetAviReader() { return nullptr; }
  // Blanks the live output of the controller: converts "Dummy.AI" with the job data " " for its
  // live display only, so the laser shows nothing.
  virtual void ConvertBlank(const XAString & /*controller*/) {}
  // Once, when the worker ends: the controller link of the process shuts down here.
  virtual void OnWorkerEnd() {}
  // The worker has had nothing to do for kIdleNoticeTicks: the engine may give memory back.
  virtual void OnIdle() {}
};

// The worker thread's priority: normal, or low (it runs only when nothing else wants the CPU).
// Going back to normal from low needs RLIMIT_NICE to allow nice 0 (or privilege); where the
// system would not let the thread come back, low is refused rather than taken one way.
enum class LWorkerPriority { kNormal = 0, kLow = 2 };
// Whether this process may return a thread from low to normal priority (raising the soft
// RLIMIT_NICE within its hard limit when that is what it takes).
bool CanReturnToNormalPriority();
// Tests answer the question above in place of the system (null: the system answers again).
void SetReturnToNormalPriorityCheck(bool (*check)());
// Sets the calling thread's priority; false (and unchanged) when the system refuses.
[[nodiscard]] bool SetCurrentThreadPriority(LWorkerPriority priority);

// Disposes of a job's source by its rule: 0 trash, 1 delete, 2 move into the done directory
// (overwriting), 3 move renaming on collision, anything else keep. Only watched files carry a
// rule other than 4; a video is disposed of with its last frame job.
[[nodiscard]] CError DisposeSource(const LConverterJob &job);
// Whether a move by the job's rule would leave its source in the folder it was found in (the done
// folder is that folder): the move is refused, at once, as the file would be converted again.
bool DisposalPutsBack(const LConverterJob &job);

class LConverterTask {
 public:
  static constexpr size_t kStackSize = 64u << 20;

  LConverterTask(LConverterList &list, IConversionEngine &engine) : list_(list), engine_(engine) {}
  ~LConverterTask() { Stop(); }

  [[nodiscard]] bool Start();
  void Stop();
  // Wakes the worker to look for jobs.
  void Signal();
  // Aborts the running job for the reason given; a user's abort keeps the source.
  void Abort(LAbortReason reason);
  // Abort when the running job belongs to the row.
  void AbortIfRow(const LConverterList::RowHandle &row, LAbortReason reason);
  // "Disable Laser Output": aborts the running job; once the pending files are converted, the
  // live output of the controller that last had it is blanked.
  void DisableLaserOutput();
  // "Normal" or "Low": applied by the worker itself before its next job. A low priority the
  // system would not let the worker leave again is refused at once (false): PriorityNotice says
  // why.
  [[nodiscard]] bool SetPriority(LWorkerPriority priority);
  LWorkerPriority GetAppliedPriority() const;
  XAString PriorityNotice() const;
  static constexpr const char *kLowPriorityRefusedText =
      "Low priority is not available: the system would not let the converter return to normal "
      "priority (RLIMIT_NICE).";

  // The pause after a failed job, in 10 ms ticks, so a controller or a file that is busy for a
  // moment gets about 3 s over the four attempts.
  static constexpr int32_t kErrorPauseTicks = 100;
  // Without a signal the worker still looks for jobs after this many ticks.
  static constexpr int32_t kIdleWaitTicks = 100000;
  // Rest after which the engine is told that the worker is idle.
  static constexpr int32_t kIdleNoticeTicks = 250;
  void SetErrorPauseTicks(int32_t ticks) { errorPauseTicks_ = ticks; }
  // Tries of a watched source's disposal after its conversion, with the error pause between.
  static constexpr int32_t kDisposalTries = 4;
  // Tests: the rest before the engine is told that the worker is idle (set before Start).
  void SetIdleNoticeTicks(int32_t ticks) { idleNoticeTicks_ = ticks; }
  // Tests: the error pause is handed to this instead of being waited for.
  void SetErrorPauseHook(std::function<void(int32_t)> hook) { errorPauseHook_ = std::move(hook); }
  // "Converting '%s'...", "Aborting conversion...", "Pausing after an error in '%s'..." or ""
  // when idle.
  XAString GetStatusText() const;
  int64_t JobsDone() const { return jobsDone_.load(); }

 private:
  static void Entry(void *self);
  void Run();
  // Waits for a signal, stop, or the time; true when signalled or stopping.
  bool WaitMs(int32_t ms, bool untilSignal);
  void ApplyPriority();
  // The pause after a failure of the source (its name in the status text); false when the
  // worker is to stop.
  bool PauseAfterError(const XAString &source);

  LConverterList &list_;
  IConversionEngine &engine_;
  plat::Thread thread_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool signalled_ = false;
  bool stop_ = false;
  std::atomic<bool> abort_{false};
  std::shared_ptr<LConverterJob> current_;
  bool aborting_ = false;
  // The source whose failure the worker pauses after.
  XAString pausedAfter_;
  std::atomic<int64_t> jobsDone_{0};
  int32_t errorPauseTicks_ = kErrorPauseTicks;
  int32_t idleNoticeTicks_ = kIdleNoticeTicks;
  std::function<void(int32_t)> errorPauseHook_;
  XAString liveController_;
  bool blankRequest_ = false;
  bool priorityPending_ = false;
  LWorkerPriority requestedPriority_ = LWorkerPriority::kNormal;
  LWorkerPriority appliedPriority_ = LWorkerPriority::kNormal;
  XAString priorityNotice_;
};
