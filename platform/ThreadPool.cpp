#include "platform/ThreadPool.h"

#include <chrono>
#include <utility>
#include <vector>

namespace platform {

CThreadPool::CThreadPool(Starter starter, uint32_t idleMs, ReadyHook ready)
    : starter_(std::move(starter)), idleMs_(idleMs), ready_(std::move(ready)) {}

CThreadPool::~CThreadPool() {
  Close();
  JoinEnded(true);
}

bool CThreadPool::Run(Job job) {
  {
    CLock lock(mutex_);
    if (closed_) return false;
    ++busy_;
    // Each queued job has an idle thread of its own that will take it.
    if (idle_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      job = nullptr;
    }
  }
  if (!job) {
    handedOver_.NotifyOne();
    return true;
  }
  CPoolThread& entry = threads_.emplace_back();
  auto body = [this, &entry, first = std::move(job)]() mutable {
    Serve(entry, std::move(first));
    entry.ended.store(true, std::memory_order_release);
    ended_.fetch_add(1, std::memory_order_release);
  };
  if (starter_(entry.thread, std::move(body))) return true;
  threads_.pop_back();
  CLock lock(mutex_);
  --busy_;
  return false;
}

size_t CThreadPool::Busy() const {
  CLock lock(mutex_);
  return busy_;
}

void CThreadPool::Serve(CPoolThread& self, Job first) {
  Job job = std::move(first);
  do {
    job();
    job = nullptr;  // what the job holds goes before the thread waits
  } while (TakeNext(self, job));
}

bool CThreadPool::TakeNext(CPoolThread& self, Job& job) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs_);
  {
    CLock lock(mutex_);
    self.busy = false;
    --busy_;
    if (closed_) return false;
    ++idle_;
  }
  // Idle and counted so: a Run from here on hands its job to this thread.
  if (ready_) ready_();
  CLock lock(mutex_);
  for (;;) {
    // A queued job is taken before anything else: Run counted on this thread.
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      self.busy = true;
      return true;
    }
    if (closed_) break;
    if (!handedOver_.WaitUntil(mutex_, deadline) && jobs_.empty()) break;
  }
  --idle_;
  return false;
}

void CThreadPool::Close() {
  {
    CLock lock(mutex_);
    closed_ = true;
  }
  handedOver_.NotifyAll();
}

void CThreadPool::Open() {
  CLock lock(mutex_);
  closed_ = false;
}

void CThreadPool::JoinIdle() {
  std::vector<CPoolThread*> idle;
  {
    CLock lock(mutex_);
    // Closed with no job left to take: an idle thread can only end.
    if (closed_ && jobs_.empty()) {
      for (CPoolThread& entry : threads_) {
        if (!entry.busy) idle.push_back(&entry);
      }
    }
  }
  for (CPoolThread* entry : idle) entry->thread.Join();
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->thread.Joinable() && !it->ended.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    it = Erase(it);
  }
}

void CThreadPool::JoinEnded(bool all) {
  // Most calls find nothing ended: they look no further than the count.
  if (!all && ended_.load(std::memory_order_acquire) == 0) return;
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!all && !it->ended.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    it = Erase(it);
  }
}

std::list<CThreadPool::CPoolThread>::iterator CThreadPool::Erase(std::list<CPoolThread>::iterator at) {
  at->thread.Join();
  if (at->ended.load(std::memory_order_acquire)) ended_.fetch_sub(1, std::memory_order_relaxed);
  return threads_.erase(at);
}

}  // namespace platform
