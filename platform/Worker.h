#pragma once
// A service thread made by composition: its owner gives a body function, and
// the worker runs it on a thread of its own with a context that carries the
// three events of every service thread:
//   started - manual reset; the body sets it (ReportStarted) once it is ready;
//   failed  - auto reset; the body sets it (ReportFailed) when it cannot start;
//   stop    - manual reset; Stop sets it; the body ends soon after.
//
//   class CPoller {
//    public:
//     bool Start() { return worker_.Start(kStartTimeoutMs); }
//     void Stop() { worker_.Stop(); }
//    private:
//     void Run(platform::CWorkerContext& context);   // the body
//     ... what Run uses ...
//     platform::CWorker worker_{"poller", [this](platform::CWorkerContext& c) { Run(c); }};
//   };
// The body: set up, then ReportStarted (or ReportFailed and return), then loop
// until the stop event is set, waiting on it (WaitForEvents, WaitReadable)
// rather than sleeping.
//
// Threads: Start, Stop and IsRunning belong to the owner (one thread at a
// time); the events may be used from any thread.
// Lifetime: the owner stops the worker before anything its body uses goes
// away. Declaring the worker after those members makes it die first. A worker
// destroyed while its thread runs is a programming error: the destructor then
// sets the stop event and waits, without limit, for the thread to end; it
// never leaves the thread running on its own.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace platform {

// What the body sees of its worker; valid while the body runs.
class CWorkerContext {
 public:
  void ReportStarted() { started_.Set(); }
  void ReportFailed() { failed_.Set(); }
  CEvent& StopEvent() { return stop_; }
  bool StopRequested() const { return stop_.IsSet(); }

 private:
  friend class CWorker;
  CWorkerContext() = default;

  CEvent started_{true, false};
  CEvent failed_{false, false};
  CEvent stop_{true, false};
};

using WorkerBody = std::function<void(CWorkerContext&)>;

class CWorker {
 public:
  static constexpr uint32_t kDefaultStartTimeoutMs = 10000;

  // The thread is named `name` (platform/Thread.h: NameThisThread).
  CWorker(std::string name, WorkerBody body);
  ~CWorker();
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;

  // Resets the events, starts the thread and waits up to timeoutMs until the
  // body reports started: true. False when the worker already runs, when no
  // thread could be made (or its events could not be), or when the body reports failed, ends without
  // reporting, or has not reported in time; the thread is then stopped and
  // joined before Start returns (so a body must honour the stop event even
  // before it reports).
  bool Start(uint32_t timeoutMs = kDefaultStartTimeoutMs);

  // Start for a thread that owns windows: waits through WaitWithMessagePump
  // (platform/MessagePump.h), without a time limit, so the thread's windows
  // keep running. False as for Start, and also when the pump ends the wait
  // (the application is quitting) or `cancel` (may be null) is signalled
  // before the body reports; the thread is then stopped and joined.
  bool StartPumping(CEvent* cancel = nullptr);

  // Sets the stop event and waits up to timeoutMs for the body to end. True
  // when it ended (the thread is joined) or never ran; false when it is still
  // running: the thread is left joinable, and a later Stop (or the
  // destructor) waits for it again.
  bool Stop(uint32_t timeoutMs = kInfinite);

  // Whether the last Start or StartPumping got as far as making its thread
  // (false: the system gave no thread, or the worker already ran).
  bool LastStartMadeThread() const { return lastStartMadeThread_; }

  // True from a successful thread start until the Stop that joins it.
  bool IsRunning() const { return thread_.joinable(); }

  CEvent& StopEvent() { return context_.stop_; }
  CEvent& StartedEvent() { return context_.started_; }
  CEvent& FailedEvent() { return context_.failed_; }

 private:
  void ThreadMain();
  // Resets the events and makes the thread; false when that is not possible.
  bool Launch();

  const std::string name_;
  const WorkerBody body_;
  CWorkerContext context_;
  CEvent finished_{true, false};  // set by the thread when the body returns
  std::thread thread_;
  bool lastStartMadeThread_ = false;
};

}  // namespace platform
