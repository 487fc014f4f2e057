#include "app/engine/converter_core.h"

#include "system/sysclock.h"

namespace {
constexpr int64_t kHousekeepingTicks = 100;
}  // namespace

LConverterCore::LConverterCore(IPrompts &prompts, IConversionEngine *engine)
    : prompts_(prompts),
      sets_(prompts),
      values_(list_),
      engine_(list_),
      workerEngine_(engine != nullptr ? *engine : engine_),
      task_(list_, workerEngine_),
      server_(
          [this](const LHandoverMessage &m) { list_.OnHandover(m.entries, m.startMinimised); }) {
  list_.SetPrompts(&prompts);
  list_.SetParameterSets(&sets_);
  list_.SetAviFrameRange(&frameRanges_);
  list_.SetSequenceWriterFactory([] { return std::make_shared<LRowSequenceWriter>(); });
  list_.SetAbortRow([this](const LConverterList::RowHandle &row) {
    task_.AbortIfRow(row, LAbortReason::kClear);
  });
}

LConverterCore::~LConverterCore() {
  (void)Shutdown();
}

CError LConverterCore::Start(IConverterListWindow *window, IListDialogs *dialogs,
                             const Options &options) {
  options_ = options;
  startCalled_ = true;
  list_.SetWindow(window);
  list_.SetDialogs(dialogs);
  list_.SetStartWatchTasks(options.watchFolders);
  engine_.SetShutdownAtEnd(options.shutdownLinkAtEnd);
  if (options.bindValues && values_.Init()) list_.SetParameterValues(&values_);
  const CError loaded = list_.LoadListFile();
  // A list read in part is told before anything overwrites it.
  if (loaded.IsError()) prompts_.Message(loaded.GetErrorText());
  list_.SelectRowParameters();
  started_ = task_.Start();
  // Another account's copy may hold the setting's port: any free one then, which the instance
  // lock file tells this account's later starts.
  serving_ = server_.Start(options.handoverPort >= 0 ? static_cast<uint16_t>(options.handoverPort)
                                                     : HandoverPortFromSettings(),
                           true);
  task_.Signal();
  return loaded;
}

void LConverterCore::Housekeeping() {
  const auto now = static_cast<int64_t>(GetSysTicks64());
  if (now - lastHousekeeping_ < kHousekeepingTicks) return;
  lastHousekeeping_ = now;
  (void)list_.AutoSave();
  list_.CheckSequenceEnds();
}

CError LConverterCore::Shutdown() {
  if (shutDown_) return CError();
  shutDown_ = true;
  server_.Stop();
  CError saved;
  if (started_) saved = list_.SaveListFile();
  if (saved.IsError()) {
    XAString text = saved.GetErrorText();
    text.AppendText("\n\nThe changes since the last save are lost.");
    prompts_.Message(text);
  }
  list_.RemoveAllRows();
  // An abort at exit never disposes of the source.
  task_.Abort(LAbortReason::kShutdown);
  if (started_) {
    task_.Stop();  // the worker's end shuts the controller link down
  } else if (startCalled_ && options_.shutdownLinkAtEnd) {
    // A core that was never started has no link of its own to end.
    workerEngine_.OnWorkerEnd();
  }
  list_.SetWindow(nullptr);
  return saved;
}
