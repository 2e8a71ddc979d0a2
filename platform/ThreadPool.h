#pragma once
// CThreadPool: runs each job given to it on a thread of its own at that
// moment, reusing threads that have finished a job instead of making a new
// thread (and throwing its stack away) for every job. A job handed to Run
// goes to a thread that waits idle when there is one, else to a new thread;
// a thread left idle for idleMs ends. No job ever waits for another job: a
// job is never queued behind a busy thread.
//
// Threads are made through the starter (a seam: tests hold or refuse them).
// Closing ends the idle threads at once and every busy one after its job;
// Run is refused while closed; Open takes jobs again.
//
// Busy() counts the jobs handed over whose thread has not come back idle, so
// an owner that keeps Busy() below a bound before each Run never holds more
// threads than that bound (a thread is made only when none waits idle). The
// ready hook, when given, is called by a thread each time it is back idle
// after a job (never under the pool's lock): an owner waiting for a free
// thread learns of one at once.
//
//   platform::CThreadPool pool(StartWithSmallStack, 2000);
//   if (!pool.Run([block] { Work(block); })) ... no thread could be had ...
//   pool.JoinEnded(false);        // now and then, on the owner's thread
//   pool.Close(); pool.JoinIdle(); // at a stop: busy threads finish on their own
//   pool.JoinEnded(true);          // at the end: every thread
//
// Threads: Run, Open, Close and JoinEnded belong to the owner (one thread at a
// time); the pool's threads take jobs under its one lock, which is held only
// to hand a job over and never while a job runs or a thread is made.
// Lifetime: the destructor closes the pool and joins every thread, waiting
// for busy jobs without limit, so no job outlives the pool; what a job uses
// must outlive the pool or the job.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>

#include "platform/Mutex.h"
#include "platform/Thread.h"

namespace platform {

class CThreadPool {
 public:
  using Job = std::function<void()>;
  // Starts `body` on `thread`; false when no thread could be made.
  using Starter = std::function<bool(CThread& thread, std::function<void()> body)>;

  static constexpr uint32_t kDefaultIdleMs = 2000;

  using ReadyHook = std::function<void()>;

  explicit CThreadPool(Starter starter, uint32_t idleMs = kDefaultIdleMs, ReadyHook ready = {});
  ~CThreadPool();
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // Hands `job` to an idle thread, or to a new one. False, with the job
  // destroyed without running, when the pool is closed or no thread could be
  // made.
  bool Run(Job job) EXCLUDES(mutex_);

  // Ends the idle threads; a busy thread ends when its job returns. Jobs
  // already handed over still run.
  void Close() EXCLUDES(mutex_);
  // Takes jobs again after Close.
  void Open() EXCLUDES(mutex_);

  // Joins the threads that have ended; with `all`, every thread (after
  // Close, the idle ones end at once; a busy one is waited for without limit).
  void JoinEnded(bool all);
  // After Close: joins the threads that have ended and those that wait idle
  // (they end at once), never waiting for a busy one. Nothing more than
  // JoinEnded(false) while the pool is open or a handed-over job has not
  // been taken yet.
  void JoinIdle() EXCLUDES(mutex_);

  // Threads held (busy, idle or ended but not joined yet). Owner only.
  size_t ThreadCount() const { return threads_.size(); }
  // Jobs handed over whose thread is not back idle yet. Any thread.
  size_t Busy() const EXCLUDES(mutex_);

 private:
  struct CPoolThread {
    CThread thread;
    std::atomic<bool> ended{false};
    // Running a job (or about to); written and read under the pool's mutex_.
    bool busy = true;
  };

  // The body of every pool thread: `first`, then each job it takes.
  void Serve(CPoolThread& self, Job first);
  // Waits idle for the next job: false when the thread is to end.
  bool TakeNext(CPoolThread& self, Job& job) EXCLUDES(mutex_);
  // Joins the thread and drops its entry; the entry after it.
  std::list<CPoolThread>::iterator Erase(std::list<CPoolThread>::iterator at);

  const Starter starter_;
  const uint32_t idleMs_;
  const ReadyHook ready_;
  // The owner's own; a thread reaches only its own entry (its `ended` flag)
  // and the count of threads that ended and are not joined yet.
  std::list<CPoolThread> threads_;
  std::atomic<size_t> ended_{0};

  mutable CMutex mutex_;
  CCondition handedOver_;                // a job was queued, or the pool closed
  std::deque<Job> jobs_ GUARDED_BY(mutex_);  // never more than idle_
  size_t idle_ GUARDED_BY(mutex_) = 0;      // threads waiting in TakeNext
  size_t busy_ GUARDED_BY(mutex_) = 0;      // jobs handed over, their thread not back idle
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
