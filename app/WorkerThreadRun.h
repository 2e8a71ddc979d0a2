#pragma once
// RunInWorkerThread: runs one function on a worker thread of its own while
// the user-interface thread keeps dispatching its messages (painting, timers,
// posted traffic lines) through WaitWithMessagePump, and returns once that
// thread has ended and been joined. The function reports through what it
// captures; the caller reads that only after the return, so the two threads
// never use it at once.
//
// A function that needs the user-interface thread meanwhile (a text in a
// window, a message box) takes the calls: CUserInterfaceCalls::Call runs
// what it is given on the waiting thread, between two of its messages, and
// returns once that has run, so the call may use what the worker holds and
// hand back a result.
//
// A quit of the application during the wait does not cut it short: the
// thread is still joined before the return (the function's objects are never
// released under it), its calls are still served (without pumping from then
// on), and the pump issues the quit again afterwards.
//
// Threads: the user-interface thread (any thread works, without pumping).

#include <functional>

#include "platform/Event.h"
#include "platform/Mutex.h"

enum class WorkerRunResult {
  kRan,         // the function ran to its end
  kQuitting,    // it ran to its end, but the application quits meanwhile
  kNotStarted,  // no thread could be made: the box "The Thread could NOT be
                // started.\r\nThis error is FATAL!" was shown; it did not run
};

class CUserInterfaceCalls {
 public:
  // From the worker thread: runs `call` on the thread waiting in
  // RunInWorkerThread and returns once it has run. Returns at once, without
  // running it, only when that thread can no longer wait for calls (its wait
  // failed).
  void Call(const std::function<void()>& call) EXCLUDES(mutex_);

 private:
  friend WorkerRunResult RunInWorkerThread(const std::function<void(CUserInterfaceCalls&)>&);
  CUserInterfaceCalls() = default;

  // On the waiting thread, when `requested_` was signalled.
  void ServePending() EXCLUDES(mutex_);
  // On the waiting thread: calls are not served any more.
  void StopServing() EXCLUDES(mutex_);

  platform::CEvent requested_{false, false};  // a call is pending
  platform::CMutex mutex_;
  platform::CCondition answeredChanged_;
  const std::function<void()>* pending_ GUARDED_BY(mutex_) = nullptr;
  bool answered_ GUARDED_BY(mutex_) = false;
  bool serving_ GUARDED_BY(mutex_) = true;
};

WorkerRunResult RunInWorkerThread(const std::function<void()>& function);
WorkerRunResult RunInWorkerThread(const std::function<void(CUserInterfaceCalls&)>& function);
