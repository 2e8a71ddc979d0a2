#pragma once
// The one mutex type of the host, its scoped lock and its condition variable,
// annotated so that clang's -Wthread-safety checks at compile time which lock
// covers which member (`make tsa` builds everything that way; g++ sees empty
// macros).
//
// How to use it:
//   class CCounter {
//    public:
//     void Add(int n) EXCLUDES(mutex_) { platform::CLock lock(mutex_); total_ += n; }
//    private:
//     void AddLocked(int n) REQUIRES(mutex_);  // "REQUIRES: mutex_ held"
//     platform::CMutex mutex_;
//     int total_ GUARDED_BY(mutex_) = 0;
//   };
//
// Waiting for a condition: hold the lock and loop on the condition, so the
// analysis sees every read of a guarded member under its lock (a predicate
// lambda would be checked as a function of its own, without the lock):
//   platform::CLock lock(mutex_);
//   while (!ready_) changed_.Wait(mutex_);
//   ... or with a deadline on steady_clock:
//   while (!ready_) if (!changed_.WaitUntil(mutex_, deadline)) break;
// Notify after the change, with or without the lock held.
//
// Threads: CMutex and CCondition are thread-safe by nature; a CLock belongs to
// the thread that made it. None of them may be copied or moved.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define HOST_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HOST_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (CMutex).
#define CAPABILITY(x) HOST_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock for their lifetime (CLock).
#define SCOPED_CAPABILITY HOST_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the given lock held.
#define GUARDED_BY(x) HOST_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) HOST_THREAD_ANNOTATION(pt_guarded_by(x))
// A function called with the lock held (and returning with it held).
#define REQUIRES(...) HOST_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the lock (or, without arguments, a lock type's own).
#define ACQUIRE(...) HOST_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases the lock.
#define RELEASE(...) HOST_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that must not be called with the lock held (it takes it itself).
#define EXCLUDES(...) HOST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns a reference to the given lock.
#define RETURN_CAPABILITY(x) HOST_THREAD_ANNOTATION(lock_returned(x))
// Opts one function out of the analysis; say why next to it.
#define NO_THREAD_SAFETY_ANALYSIS HOST_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

class CCondition;

// A non-recursive mutex. Taking it twice on one thread deadlocks.
class CAPABILITY("mutex") CMutex {
 public:
  CMutex() = default;
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CCondition;
  std::mutex mutex_;
};

// Holds a CMutex from construction to destruction.
class SCOPED_CAPABILITY CLock {
 public:
  explicit CLock(CMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~CLock() RELEASE() { mutex_.Unlock(); }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

 private:
  CMutex& mutex_;
};

// A condition variable used with a CMutex. Wait and WaitUntil release the
// mutex while they block and hold it again when they return; a return may be
// spurious, so callers loop on their condition (see above).
class CCondition {
 public:
  CCondition() = default;
  CCondition(const CCondition&) = delete;
  CCondition& operator=(const CCondition&) = delete;

  void Wait(CMutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    condition_.wait(held);
    held.release();  // the caller's CLock still owns it
  }

  // False when the deadline has passed.
  bool WaitUntil(CMutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    const bool woken = condition_.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return woken;
  }

  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace platform
