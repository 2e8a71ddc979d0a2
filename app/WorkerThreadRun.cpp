#include "app/WorkerThreadRun.h"

#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/Worker.h"

void CUserInterfaceCalls::Call(const std::function<void()>& call) {
  {
    platform::CLock lock(mutex_);
    if (!serving_) return;
    pending_ = &call;
    answered_ = false;
  }
  requested_.Set();
  platform::CLock lock(mutex_);
  while (!answered_ && serving_) answeredChanged_.Wait(mutex_);
}

void CUserInterfaceCalls::ServePending() {
  const std::function<void()>* call = nullptr;
  {
    platform::CLock lock(mutex_);
    call = pending_;
    pending_ = nullptr;
  }
  if (call == nullptr) return;
  (*call)();
  {
    platform::CLock lock(mutex_);
    answered_ = true;
  }
  answeredChanged_.NotifyAll();
}

void CUserInterfaceCalls::StopServing() {
  {
    platform::CLock lock(mutex_);
    serving_ = false;
    pending_ = nullptr;
  }
  answeredChanged_.NotifyAll();
}

WorkerRunResult RunInWorkerThread(const std::function<void()>& function) {
  return RunInWorkerThread([&function](CUserInterfaceCalls&) { function(); });
}

WorkerRunResult RunInWorkerThread(const std::function<void(CUserInterfaceCalls&)>& function) {
  CUserInterfaceCalls calls;
  platform::CEvent done(true, false);
  platform::CWorker worker("ui task", [&function, &calls, &done](platform::CWorkerContext& context) {
    context.ReportStarted();
    function(calls);
    done.Set();
  });
  // The body reports at once, so the start fails only when no thread (or no
  // event to wait on) could be made; the function has not run then.
  if (!calls.requested_.IsValid() || !done.IsValid() || !worker.Start(platform::kInfinite)) {
    platform::ShowPlatformMessageBox("The Thread could NOT be started.\r\nThis error is FATAL!",
                                     platform::MB_OK, 0);
    return WorkerRunResult::kNotStarted;
  }

  platform::CEvent* const events[] = {&calls.requested_, &done};
  bool quitting = false;
  for (;;) {
    const int woken = quitting ? platform::WaitForEvents(events, platform::kInfinite)
                               : platform::WaitWithMessagePump(events);
    if (woken == 0) {
      calls.ServePending();
    } else if (woken == 1) {
      break;
    } else if (!quitting) {
      // A quit: the pump issues it again once this wait has returned, so
      // the rest is waited for without pumping.
      quitting = true;
    } else {
      // The plain wait failed: the function goes on without its calls.
      calls.StopServing();
      break;
    }
  }
  worker.Stop();
  return quitting ? WorkerRunResult::kQuitting : WorkerRunResult::kRan;
}
