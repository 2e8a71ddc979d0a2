#pragma once
// A plain joinable thread with a stack of a chosen size, for servers that run
// one thread per connection and so want modest stacks (a std::thread always
// gets the process default, often 8 MiB of address space). Service threads
// with a start and stop protocol use CWorker (platform/Worker.h) instead.
//
// Threads: a CThread belongs to its owner (one thread at a time); the body
// runs on the new thread. Lifetime: the destructor joins a thread that is
// still joinable, without limit, so a body never outlives its CThread.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace platform {

// Threads made by CThread and CWorker and not yet joined, process-wide: for
// checks that a shutdown leaves none of ours behind.
int ThreadsHeld();
void CountThreadMade();
void CountThreadJoined();

class CThread {
 public:
  CThread() = default;
  ~CThread() { Join(); }
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Runs `body` on a new thread whose stack holds stackBytes (rounded up to
  // what the system accepts; 0: the process default). False when this
  // object already holds a thread or no thread could be made; the body is
  // then destroyed without running.
  bool Start(std::function<void()> body, size_t stackBytes);

  // Waits for the body to return. Nothing when no thread is held.
  void Join();

  bool Joinable() const { return joinable_; }

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace platform
