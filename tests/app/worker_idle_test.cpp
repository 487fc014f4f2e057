// The worker tells its engine when it rests, so that the engine can give memory back then and not
// between conversions.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/converter_list.h"
#include "app/converter_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_worker_idle_test {

class IdleCountingEngine : public IConversionEngine {
 public:
  CError Convert(LConverterJob &, const std::atomic<bool> &) override {
    ++jobs;
    return CError();
  }
  void OnIdle() override { ++idles; }
  std::atomic<int> jobs{0}, idles{0};
};

// Once when it starts without work, and again after the jobs a signal brought are done.
TEST(ConverterTask, TheEngineHearsWhenTheWorkerRests) {
  vztest::TempDir dir;
  const std::string watched = dir.File("w.png");
  vztest::PutFile(watched);
  LConverterList list;
  list.SetOpenRetryTicks(0);
  IdleCountingEngine engine;
  LConverterTask task(list, engine);
  task.SetIdleNoticeTicks(1);
  ASSERT_TRUE(task.Start());
  ASSERT_TRUE(vztest::WaitFor([&] { return engine.idles.load() == 1; }));
  auto row = std::make_shared<LConverterListElement>();
  row->disposalRule = 4;  // keep
  list.AddRow(row);
  ASSERT_TRUE(row->SetWatchedFiles({watched.c_str()}, nullptr));
  task.Signal();
  ASSERT_TRUE(vztest::WaitFor([&] { return engine.jobs.load() == 1; }));
  ASSERT_TRUE(vztest::WaitFor([&] { return engine.idles.load() == 2; }));
  task.Stop();
}

}  // namespace file_worker_idle_test
}  // namespace
