#pragma once
// RunInWorkerThread: runs one function on a worker thread of its own while
// the user-interface thread keeps dispatching its messages (painting, timers,
// posted traffic lines) through WaitWithMessagePump, and returns once that
// thread has ended and been joined. The function reports through what it
// captures; the caller reads that only after the return, so the two threads
// never use it at once.
//
// A quit of the application during the wait does not cut it short: the
// thread is still joined before the return (the function's objects are never
// released under it), and the pump issues the quit again afterwards.
//
// Threads: the user-interface thread (any thread works, without pumping).

#include <functional>

enum class WorkerRunResult {
  kRan,         // the function ran to its end
  kQuitting,    // it ran to its end, but the application quits meanwhile
  kNotStarted,  // no thread could be made: the box "The Thread could NOT be
                // started.\r\nThis error is FATAL!" was shown; it did not run
};

WorkerRunResult RunInWorkerThread(const std::function<void()>& function);
