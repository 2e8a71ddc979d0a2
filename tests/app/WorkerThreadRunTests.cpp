#include "app/WorkerThreadRun.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "app/QtMessagePump.h"
#include "platform/Event.h"

namespace {

constexpr uint32_t kQuitWaitMs = 10000;

// The function's calls run on the waiting thread and hand their results
// back; a quit while it runs (as the window closes during a stop) ends the
// pumping, not the serving of calls, and reaches the main loop afterwards.
TEST(WorkerThreadRunTest, CallsRunOnTheWaitingThreadAlsoAfterAQuit) {
  InstallQtMessagePumpHook();
  for (const bool quit : {false, true}) {
    const std::thread::id waiting = std::this_thread::get_id();
    std::vector<bool> onWaitingThread;
    int sum = 0;
    WorkerRunResult result = WorkerRunResult::kNotStarted;
    QTimer::singleShot(0, [&] {
      result = RunInWorkerThread([&](CUserInterfaceCalls& calls) {
        platform::CEvent quitSent(true, false);
        for (int i = 1; i <= 3; ++i) {
          int doubled = 0;
          calls.Call([&] {
            onWaitingThread.push_back(std::this_thread::get_id() == waiting);
            doubled = 2 * i;
            if (quit && i == 1) {
              QTimer::singleShot(0, [&] {
                QCoreApplication::quit();
                quitSent.Set();
              });
            }
          });
          sum += doubled;
          // The quit comes while the waiting thread pumps.
          if (quit && i == 1) {
            EXPECT_TRUE(quitSent.Wait(kQuitWaitMs));
          }
        }
      });
      if (!quit) QCoreApplication::exit(0);
    });
    QTimer guard;  // ends a loop that nothing ends, so a fault fails instead of hanging
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    // With the quit, only the quit issued again ends the main loop.
    EXPECT_EQ(QApplication::exec(), 0) << quit;

    EXPECT_EQ(onWaitingThread, std::vector<bool>(3, true)) << quit;
    EXPECT_EQ(sum, 12) << quit;
    EXPECT_EQ(result, quit ? WorkerRunResult::kQuitting : WorkerRunResult::kRan);
  }
  RemoveQtMessagePumpHook();
}

}  // namespace
