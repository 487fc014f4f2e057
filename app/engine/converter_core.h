// The converter's core put together without windows: the converter list with its named sets and
// its values, the worker on the real engine, the hand-over server, the directory watches and the
// housekeeping. The main window creates one, gives it its ports and forwards its timer and
// commands; it shuts it down in the order that loses nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "app/converter_list.h"
#include "app/converter_task.h"
#include "app/engine/vedidoz_cvtctx.h"
#include "app/handover.h"
#include "app/list_values.h"
#include "app/parameter_sets.h"

class LConverterCore {
 public:
  struct Options {
    // -1: the settings value (VEDIDOZ_HANDOVER_PORT overrides it); 0: any free port (tests).
    int32_t handoverPort = -1;
    // Bind the list to the registered conversion parameter values.
    bool bindValues = true;
    // The worker's end shuts the controller link of the process down (the program's one worker).
    bool shutdownLinkAtEnd = true;
    // Rows watch their folders.
    bool watchFolders = true;
  };

  // engine: the conversion the worker runs (null: the real engine, Engine()).
  explicit LConverterCore(IPrompts &prompts, IConversionEngine *engine = nullptr);
  ~LConverterCore();
  LConverterCore(const LConverterCore &) = delete;
  LConverterCore &operator=(const LConverterCore &) = delete;

  // Reads "Vedidoz.cvl" (a list read in part is told through the prompts and comes back), starts
  // the worker and the hand-over server. The window and the dialogs may be null (nothing is shown
  // then).
  [[nodiscard]] CError Start(IConverterListWindow *window, IListDialogs *dialogs,
                             const Options &options);
  // Timer 1 of the main window (every 125 ms): auto-save and the ends of waiting sequences, at
  // most every 100 ticks.
  void Housekeeping();
  // Saves the list (a failed save is told through the prompts), removes the rows (ending their
  // watches), aborts the running job keeping its source, ends the worker (and with it the
  // controller link) and the hand-over server. Called once; the destructor calls it when it was
  // not.
  [[nodiscard]] CError Shutdown();

  LConverterList &List() { return list_; }
  LConverterTask &Worker() { return task_; }
  LConverterParameterManagement &Sets() { return sets_; }
  LConverterListValues &Values() { return values_; }
  // The real engine (its previews are set here), whether or not the worker runs it.
  LEngineConversion &Engine() { return engine_; }
  // The hand-over's port, 0 when the server could not listen (another program holds the port).
  uint16_t HandoverPort() const { return server_.Port(); }
  bool IsServing() const { return serving_; }
  // The worker thread runs (Start made it).
  bool IsConverting() const { return started_; }

 private:
  IPrompts &prompts_;
  LConverterParameterManagement sets_;
  LConverterList list_;
  LConverterListValues values_;
  LEngineConversion engine_;
  IConversionEngine &workerEngine_;
  LEngineAviReader frameRanges_;
  LConverterTask task_;
  LCommandlineServerTask server_;
  bool startCalled_ = false;
  bool started_ = false;
  bool serving_ = false;
  bool shutDown_ = false;
  int64_t lastHousekeeping_ = 0;
  Options options_;
};
