/*
 * Checks how other threads hand work to the UI thread, by blocking calls and by posted ones, and
 * how shutdown ends both. The test body is the UI thread, so work from a worker runs only while
 * the body pumps events. Shutdown is state shared by the whole process and must be reset before
 * the test ends.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <QtWidgets/QApplication>

#include "platform/ui/ui_thread.h"
#include "system/lmutex.h"
#include "tests/ui/ui_test_support.h"

namespace {
namespace file_ui_thread_test {

TEST(UiThread, BlockingCallsRunOnTheUiThreadWithTheBigLockReleased) {
  EXPECT_TRUE(plat::ui::IsUiThread());
  int direct = 0;
  // On the UI thread itself the call runs at once, without any pumping.
  EXPECT_TRUE(plat::ui::SendToUiThread([&] { ++direct; }));
  EXPECT_EQ(direct, 1);
  ASSERT_TRUE(BigLock.Lock());  // the UI thread needs it while the worker waits
  BigLock.Unlock();
  std::atomic<bool> finished{false}, result{false};
  QThread *ranOn = nullptr;
  std::thread worker([&] {
    // The worker holds the lock while it sends. The inner guard is taken on the UI thread, so the
    // test would hang if the wait did not release the lock.
    LMutexGuard hold(BigLock);
    result = plat::ui::SendToUiThread([&] {
      LMutexGuard inner(BigLock);
      ranOn = QThread::currentThread();
    });
    finished = true;
  });
  EXPECT_TRUE(vztest::PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, QApplication::instance()->thread());
  std::atomic<int> posted{0};
  std::thread poster([&] { EXPECT_TRUE(plat::ui::PostToUiThread([&] { ++posted; })); });
  poster.join();
  EXPECT_TRUE(vztest::PumpUntil([&] { return posted.load() == 1; }));
}

TEST(UiThread, ShutdownLetsWaitingCallersGoAndRefusesNewOnes) {
  std::atomic<bool> finished{false}, result{true}, ran{false};
  std::thread worker([&] {
    result = plat::ui::SendToUiThread([&] { ran = true; });
    finished = true;
  });
  // The UI thread does not run its events: the call waits until shutdown lets it go.
  while (plat::ui::WaitingUiCalls() == 0) std::this_thread::yield();
  EXPECT_FALSE(finished);
  plat::ui::BeginUiShutdown();
  worker.join();
  EXPECT_FALSE(result);
  // The refused call must not run late either: its closure refers to the frame of a worker that
  // has already ended.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(plat::ui::SendToUiThread([] {}));
  EXPECT_FALSE(plat::ui::PostToUiThread([] {}));
  plat::ui::ResetUiShutdown();
  EXPECT_TRUE(plat::ui::SendToUiThread([] {}));
}

}  // namespace file_ui_thread_test
}  // namespace
