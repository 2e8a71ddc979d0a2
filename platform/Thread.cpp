#include "platform/Thread.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

namespace platform {

namespace {

std::atomic<int> threadsHeld{0};

struct CNamedBody {
  std::string name;
  std::function<void()> body;
};

void* RunBody(void* argument) {
  std::unique_ptr<CNamedBody> named(static_cast<CNamedBody*>(argument));
  NameThisThread(named->name);
  named->body();
  return nullptr;
}

size_t AcceptedStackSize(size_t wanted) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t pageBytes = page > 0 ? static_cast<size_t>(page) : 4096;
  const long least = PTHREAD_STACK_MIN;  // a sysconf call in recent C libraries
  const size_t leastBytes = least > 0 ? static_cast<size_t>(least) : 16384;
  const size_t bytes = wanted < leastBytes ? leastBytes : wanted;
  return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

}  // namespace

int ThreadsHeld() { return threadsHeld.load(); }
void CountThreadMade() { ++threadsHeld; }
void CountThreadJoined() { --threadsHeld; }

void NameThisThread(const std::string& name) {
  constexpr size_t kMostNameBytes = 15;  // the system's limit, without the NUL
  ::pthread_setname_np(::pthread_self(), name.substr(0, kMostNameBytes).c_str());
}

bool CThread::Start(std::string name, std::function<void()> body, size_t stackBytes) {
  if (joinable_) return false;
  auto* owned = new (std::nothrow) CNamedBody{std::move(name), std::move(body)};
  if (!owned) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    delete owned;
    return false;
  }
  bool made = stackBytes == 0 || ::pthread_attr_setstacksize(&attributes, AcceptedStackSize(stackBytes)) == 0;
  made = made && ::pthread_create(&handle_, &attributes, &RunBody, owned) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!made) {
    delete owned;
    return false;
  }
  joinable_ = true;
  CountThreadMade();
  return true;
}

void CThread::Join() {
  if (!joinable_) return;
  ::pthread_join(handle_, nullptr);
  joinable_ = false;
  CountThreadJoined();
}

}  // namespace platform
