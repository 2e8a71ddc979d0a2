#include "app/QtMessagePump.h"

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include "platform/MessagePump.h"

namespace {

constexpr int kQuitResult = platform::kPumpWaitEnded;

// What the installed pump takes; read and written on the user-interface
// thread only.
std::optional<PumpInput> installedInput;

// Holds back a quit aimed at the application while it is installed, and ends
// the nested loop (when there is one) instead.
class CQuitCatcher : public QObject {
 public:
  explicit CQuitCatcher(QEventLoop* loop) : loop_(loop) { qApp->installEventFilter(this); }
  ~CQuitCatcher() override { qApp->removeEventFilter(this); }

  bool QuitCaught() const { return caught_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != qApp || event->type() != QEvent::Quit) return false;
    caught_ = true;
    if (loop_ != nullptr) loop_->exit(kQuitResult);
    return true;
  }

 private:
  QEventLoop* const loop_;
  bool caught_ = false;
};

// Takes a quit already posted to the application, as the wait's loop would
// take it first.
bool TakeQueuedQuit() {
  CQuitCatcher catcher(nullptr);
  QCoreApplication::sendPostedEvents(qApp, QEvent::Quit);
  return catcher.QuitCaught();
}

// Issues a quit the wait held back again, from the loop below the wait, once
// the wait's caller is done.
void QuitAgainLater() {
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

}  // namespace

int QtWaitWithMessagePump(std::span<platform::CEvent* const> events, PumpInput input) {
  if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return kQuitResult;
  // A quit already queued comes before any event, even one already
  // signalled, which keeps its signal for the caller.
  if (TakeQueuedQuit()) {
    QuitAgainLater();
    return kQuitResult;
  }
  const int ready = platform::WaitForEvents(events, 0);
  if (ready >= 0) return ready;
  if (ready == platform::kWaitFailed) return kQuitResult;

  QEventLoop loop;
  int result = kQuitResult;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
  notifiers.reserve(events.size());
  for (platform::CEvent* event : events) {
    auto notifier = std::make_unique<QSocketNotifier>(event->Fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [&] {
      const int signalled = platform::WaitForEvents(events, 0);
      if (signalled == platform::kWaitTimeout) return;  // another waiter took it first
      result = signalled >= 0 ? signalled : kQuitResult;
      loop.exit(0);
    });
    notifiers.push_back(std::move(notifier));
  }

  bool quitCaught = false;
  {
    CQuitCatcher catcher(&loop);
    loop.exec(input == PumpInput::kExcludeUserInput ? QEventLoop::ExcludeUserInputEvents
                                                    : QEventLoop::AllEvents);
    quitCaught = catcher.QuitCaught();
  }
  notifiers.clear();
  if (quitCaught) {
    // An event taken in the same pass as the quit keeps its signal for the
    // caller, as it does when the quit comes first: an auto-reset one taken
    // and dropped here would be lost to a caller that waits for it again.
    if (result >= 0) events[static_cast<size_t>(result)]->Set();
    QuitAgainLater();
    return kQuitResult;
  }
  return result;
}

void InstallQtMessagePumpHook(PumpInput input) {
  installedInput = input;
  platform::SetMessagePumpHook(
      [input](std::span<platform::CEvent* const> events) { return QtWaitWithMessagePump(events, input); });
}

CPaintOnlyPump::CPaintOnlyPump() : replaced_(installedInput) {
  InstallQtMessagePumpHook(PumpInput::kExcludeUserInput);
}

CPaintOnlyPump::~CPaintOnlyPump() {
  if (replaced_) {
    InstallQtMessagePumpHook(*replaced_);
  } else {
    RemoveQtMessagePumpHook();
  }
}

void RemoveQtMessagePumpHook() {
  installedInput.reset();
  platform::SetMessagePumpHook(nullptr);
}

std::optional<PumpInput> InstalledPumpInput() { return installedInput; }
