#pragma once
// A plain joinable thread with a stack of a chosen size, for servers that run
// one thread per connection and so want modest stacks (a std::thread always
// gets the process default, often 8 MiB of address space). Service threads
// with a start and stop protocol use CWorker (platform/Worker.h) instead.
//
// Every thread the host makes carries a name (NameThisThread), so that top -H,
// gdb and the sanitizers' reports tell two hundred lane threads from the
// request workers and the service threads.
//
// Threads: a CThread belongs to its owner (one thread at a time); the body
// runs on the new thread. Lifetime: the destructor joins a thread that is
// still joinable, without limit, so a body never outlives its CThread.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Threads made by CThread and CWorker and not yet joined, process-wide: for
// checks that a shutdown leaves none of ours behind.
int ThreadsHeld();
void CountThreadMade();
void CountThreadJoined();

// Names the calling thread; the system keeps the first 15 bytes, so names
// are short ("lane 17", "reversal"). Any thread.
void NameThisThread(const std::string& name);

class CThread {
 public:
  CThread() = default;
  ~CThread() { Join(); }
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Runs `body` on a new thread named `name` whose stack holds stackBytes
  // (rounded up to what the system accepts; 0: the process default). False
  // when this object already holds a thread or no thread could be made; the
  // body is then destroyed without running.
  bool Start(std::string name, std::function<void()> body, size_t stackBytes);

  // Waits for the body to return. Nothing when no thread is held.
  void Join();

  bool Joinable() const { return joinable_; }

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace platform
