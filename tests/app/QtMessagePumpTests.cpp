#include "app/QtMessagePump.h"

#include "platform/MessagePump.h"

#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>
#include <QMetaObject>
#include <QTimer>

namespace {

using platform::CEvent;

// Runs `body` from inside the application's main loop and returns when that
// loop has ended. A guard ends a loop that nothing ends, so a fault fails the
// test instead of hanging it.
template <typename Body>
int RunInMainLoop(Body body) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(30000);
  QMetaObject::invokeMethod(qApp, body, Qt::QueuedConnection);
  return QApplication::exec();
}

TEST(QtMessagePumpTest, AnEventAlreadySignalledReturnsAtOnceWithoutPumping) {
  CEvent first(true, false);
  CEvent second(false, true);
  CEvent* events[] = {&first, &second};
  bool postedRan = false;
  QMetaObject::invokeMethod(qApp, [&postedRan] { postedRan = true; }, Qt::QueuedConnection);

  EXPECT_EQ(QtWaitWithMessagePump(events), 1);
  EXPECT_FALSE(postedRan);
  EXPECT_FALSE(second.IsSet()) << "the auto-reset event was taken by the wait";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

TEST(QtMessagePumpTest, PostsRunWhileWaitingUntilAWorkerSignals) {
  for (PumpInput input : {PumpInput::kAll, PumpInput::kExcludeUserInput}) {
    CEvent started(true, false);
    CEvent failed(false, false);
    CEvent* events[] = {&started, &failed};
    int postsHandled = 0;
    std::thread worker([&] {
      // Queued from the worker: they run inside the wait, before it ends.
      QMetaObject::invokeMethod(qApp, [&postsHandled] { ++postsHandled; }, Qt::QueuedConnection);
      QMetaObject::invokeMethod(
          qApp, [&postsHandled, &failed] {
            ++postsHandled;
            failed.Set();
          },
          Qt::QueuedConnection);
    });
    EXPECT_EQ(QtWaitWithMessagePump(events, input), 1);
    worker.join();
    EXPECT_EQ(postsHandled, 2);
    EXPECT_FALSE(failed.IsSet());
  }
}

TEST(QtMessagePumpTest, ASignalFromAnotherThreadEndsTheWait) {
  CEvent stop(true, false);
  CEvent* events[] = {&stop};
  std::thread worker([&stop] { stop.Set(); });
  EXPECT_EQ(QtWaitWithMessagePump(events), 0);
  worker.join();
  EXPECT_TRUE(stop.IsSet()) << "a manual-reset event stays set";
}

// A window that counts the close requests a quit makes.
class CCountingWindow : public QWidget {
 public:
  int closeRequests = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    ++closeRequests;
    QWidget::closeEvent(event);
  }
};

TEST(QtMessagePumpTest, AQuitDuringTheWaitEndsItAndIsIssuedAgainAfter) {
  CEvent started(true, false);
  CEvent* events[] = {&started};
  CCountingWindow window;
  window.show();
  int waitResult = 0;
  int closedDuringTheWait = -1;
  const int loopResult = RunInMainLoop([&] {
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    waitResult = QtWaitWithMessagePump(events);
    // The caller cleans up (stop event, join) before anything acts on the quit.
    closedDuringTheWait = window.closeRequests;
    started.Set();
  });
  EXPECT_EQ(waitResult, -1);
  EXPECT_EQ(closedDuringTheWait, 0);
  EXPECT_EQ(loopResult, 0) << "the main loop ended on the quit issued again, not on the guard";
  EXPECT_EQ(window.closeRequests, 1);
}

// A quit already posted to the application comes before an event already
// signalled: the wait ends with -1, the event keeps its signal for
// the caller, and the quit is issued again for the main loop.
TEST(QtMessagePumpTest, AQuitAlreadyQueuedComesBeforeAnEventAlreadySignalled) {
  CEvent started(false, true);  // auto-reset: a wait that took it would reset it
  CEvent* events[] = {&started};
  CCountingWindow window;
  window.show();
  int waitResult = 0;
  bool keptItsSignal = false;
  int closedDuringTheWait = -1;
  const int loopResult = RunInMainLoop([&] {
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    waitResult = QtWaitWithMessagePump(events);
    keptItsSignal = started.IsSet();
    closedDuringTheWait = window.closeRequests;
  });
  EXPECT_EQ(waitResult, -1);
  EXPECT_TRUE(keptItsSignal);
  EXPECT_EQ(closedDuringTheWait, 0);
  EXPECT_EQ(loopResult, 0) << "the main loop ended on the quit issued again, not on the guard";
  EXPECT_EQ(window.closeRequests, 1);
}

// An event signalled while the wait's loop runs, and a quit in the same pass
// of that loop (as when a closed window's quit meets a worker's call): the
// wait ends with -1 and the event keeps its signal, so a caller that waits
// for it again (without pumping) is not left waiting for a signal taken and
// dropped.
TEST(QtMessagePumpTest, AnEventSignalledInTheSamePassAsAQuitKeepsItsSignal) {
  CEvent called(false, false);  // auto-reset, as a worker's call is
  CEvent* events[] = {&called};
  int waitResult = 0;
  bool keptItsSignal = false;
  const int loopResult = RunInMainLoop([&] {
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          called.Set();
          QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    waitResult = QtWaitWithMessagePump(events);
    keptItsSignal = platform::WaitForEvents(events, 0) == 0;
  });
  EXPECT_EQ(waitResult, -1);
  EXPECT_TRUE(keptItsSignal) << "the event's signal was taken and dropped";
  EXPECT_EQ(loopResult, 0) << "the main loop ended on the quit issued again, not on the guard";
}

TEST(QtMessagePumpTest, AnExitDuringTheWaitEndsItAndTheMainLoop) {
  CEvent started(true, false);
  CEvent* events[] = {&started};
  int waitResult = 0;
  const int loopResult = RunInMainLoop([&] {
    QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
    waitResult = QtWaitWithMessagePump(events, PumpInput::kExcludeUserInput);
  });
  EXPECT_EQ(waitResult, -1);
  EXPECT_EQ(loopResult, 3);
}

TEST(QtMessagePumpTest, WaitsThatCannotRunAnswerMinusOne) {
  CEvent event(true, true);
  CEvent* one[] = {&event};
  int offThread = 0;
  std::thread([&] { offThread = QtWaitWithMessagePump(one); }).join();
  EXPECT_EQ(offThread, -1);
  EXPECT_EQ(QtWaitWithMessagePump({}), -1);
}

TEST(QtMessagePumpHookTest, ThePlatformWaitPumpsThroughTheInstalledHook) {
  InstallQtMessagePumpHook();
  CEvent done(true, false);
  bool postedRan = false;
  QMetaObject::invokeMethod(
      qApp, [&] {
        postedRan = true;
        done.Set();
      },
      Qt::QueuedConnection);
  // Without the hook this wait would block for good: the post that sets the
  // event only runs when the thread pumps.
  EXPECT_EQ(platform::WaitWithMessagePump({&done}), 0);
  EXPECT_TRUE(postedRan);
  RemoveQtMessagePumpHook();
}

TEST(QtMessagePumpHookTest, PaintOnlyScopesNestAndGiveBackWhatTheyReplaced) {
  RemoveQtMessagePumpHook();
  {
    CPaintOnlyPump outer;
    EXPECT_EQ(InstalledPumpInput(), PumpInput::kExcludeUserInput);
    {
      CPaintOnlyPump inner;
      EXPECT_EQ(InstalledPumpInput(), PumpInput::kExcludeUserInput);
    }
    EXPECT_EQ(InstalledPumpInput(), PumpInput::kExcludeUserInput);
  }
  EXPECT_EQ(InstalledPumpInput(), std::nullopt);

  InstallQtMessagePumpHook();
  {
    CPaintOnlyPump stop;
  }
  EXPECT_EQ(InstalledPumpInput(), PumpInput::kAll);
  RemoveQtMessagePumpHook();
}

}  // namespace
