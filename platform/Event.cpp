#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The end of a wait, and the time left of it in poll's terms.
class CDeadline {
 public:
  explicit CDeadline(uint32_t timeoutMs)
      : infinite_(timeoutMs == kInfinite), end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  // Milliseconds left, rounded up so poll never returns before the end; -1
  // without a limit.
  int RemainingMs() const {
    if (infinite_) return -1;
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

  bool Passed() const { return !infinite_ && Clock::now() >= end_; }

 private:
  const bool infinite_;
  const Clock::time_point end_;
};

// poll until something is ready or the deadline passes, going on after an
// interruption with the time left. >0: that many entries have events; 0: the
// deadline passed; -1: poll failed.
int PollUntil(pollfd* fds, nfds_t count, const CDeadline& deadline) {
  for (;;) {
    const int ready = ::poll(fds, count, deadline.RemainingMs());
    if (ready > 0) return ready;
    if (ready == 0) {
      if (deadline.Passed()) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

bool Signalled(const pollfd& entry) { return (entry.revents & POLLIN) != 0; }

// Takes the event whose descriptor polled readable: a manual-reset event stays
// set; an auto-reset one goes to the first wait that resets it.
bool Take(CEvent& event) { return event.IsManualReset() || event.TryConsume(); }

FdWait WaitForDescriptor(int fd, short events, uint32_t timeoutMs, CEvent* stopEvent) {
  if (fd < 0 || (stopEvent && !stopEvent->IsValid())) return FdWait::kError;
  pollfd fds[2] = {{fd, events, 0}, {stopEvent ? stopEvent->Fd() : -1, POLLIN, 0}};
  const nfds_t count = stopEvent ? 2 : 1;
  const CDeadline deadline(timeoutMs);
  for (;;) {
    const int ready = PollUntil(fds, count, deadline);
    if (ready < 0) return FdWait::kError;
    if (ready == 0) return FdWait::kTimeout;
    if (stopEvent && Signalled(fds[1]) && Take(*stopEvent)) return FdWait::kStopped;
    if (fds[0].revents & POLLNVAL) return FdWait::kError;
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return FdWait::kReady;
    // Only an auto-reset stop event that another wait took: wait on.
    if (deadline.Passed()) return FdWait::kTimeout;
  }
}

}  // namespace

CEvent::CEvent(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), fd_(::eventfd(initiallySignalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CEvent::~CEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void CEvent::Set() {
  if (fd_ < 0) return;
  // Adds one to the counter; the event is signalled while it is not zero. A
  // write fails only once the counter is near 2^64, when it is set anyway.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void CEvent::Reset() {
  if (fd_ < 0) return;
  // One read takes the whole counter back to zero; nothing to read means the
  // event was not set.
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

void CEvent::Pulse() {
  Set();
  Reset();
}

bool CEvent::IsSet() const {
  if (fd_ < 0) return false;
  pollfd entry{fd_, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && Signalled(entry);
}

bool CEvent::TryConsume() {
  if (manualReset_) return IsSet();
  if (fd_ < 0) return false;
  // Of several threads reading at once, only one finds the counter non-zero.
  uint64_t count = 0;
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool CEvent::Wait(uint32_t timeoutMs) { return WaitForEvents({this}, timeoutMs) == 0; }

int WaitForEvents(std::span<CEvent* const> events, uint32_t timeoutMs) {
  if (events.empty() || events.size() > kMaxWaitEvents) return kWaitFailed;
  pollfd fds[kMaxWaitEvents];
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] == nullptr || !events[i]->IsValid()) return kWaitFailed;
    fds[i] = {events[i]->Fd(), POLLIN, 0};
  }
  const CDeadline deadline(timeoutMs);
  for (;;) {
    const int ready = PollUntil(fds, events.size(), deadline);
    if (ready < 0) return kWaitFailed;
    if (ready == 0) return kWaitTimeout;
    for (size_t i = 0; i < events.size(); ++i) {
      if (fds[i].revents & POLLNVAL) return kWaitFailed;
      if (Signalled(fds[i]) && Take(*events[i])) return static_cast<int>(i);
    }
    // Every signalled event was an auto-reset one that another wait took.
    if (deadline.Passed()) return kWaitTimeout;
  }
}

FdWait WaitReadable(int fd, uint32_t timeoutMs, CEvent* stopEvent) {
  return WaitForDescriptor(fd, POLLIN, timeoutMs, stopEvent);
}

FdWait WaitWritable(int fd, uint32_t timeoutMs, CEvent* stopEvent) {
  return WaitForDescriptor(fd, POLLOUT, timeoutMs, stopEvent);
}

}  // namespace platform
