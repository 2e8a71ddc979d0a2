#pragma once
// The worker-thread pattern every long-running service follows: a thread with
// a "started" event (manual reset), a "failed" event (auto reset) and a "stop"
// event (manual reset).
//
// Start() launches the thread and waits until Run() reports started or failed.
// Stop() sets the stop event, waits for the thread to end and joins it.
// Run() is written by the derived class: call ReportStarted() (or
// ReportFailed()) once, then loop until StopEvent() is set.
//
// Threads: Start and Stop belong to the owning thread. Stop must run before the
// derived object is destroyed (the destructor only joins as a last resort).

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Event.h"

namespace platform {

class CWorkerThread {
 public:
  CWorkerThread();
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Starts the thread; true once Run() has reported started within timeoutMs.
  // False when no thread could be made, when Run() reports failed or ends
  // without reporting, or on time-out; the thread is then stopped again (the
  // stop waits for Run() to honour the stop event).
  bool Start(uint32_t timeoutMs = 10000);

  // Sets the stop event and waits up to timeoutMs for Run() to end. True when
  // the thread ended (it is then joined); false when it is still running, in
  // which case the caller must not destroy what the thread uses.
  bool Stop(uint32_t timeoutMs = kInfinite);

  bool IsRunning() const { return thread_.joinable(); }

  CEvent& StopEvent() { return stop_; }
  CEvent& StartedEvent() { return started_; }
  CEvent& FailedEvent() { return failed_; }

 protected:
  virtual void Run() = 0;
  void ReportStarted() { started_.Set(); }
  void ReportFailed() { failed_.Set(); }

 private:
  void ThreadMain();

  CEvent started_{true, false};
  CEvent failed_{false, false};
  CEvent stop_{true, false};
  CEvent finished_{true, false};
  std::thread thread_;
};

}  // namespace platform
