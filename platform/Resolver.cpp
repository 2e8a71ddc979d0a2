#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/SocketError.h"

namespace platform {

namespace {

// One lookup, shared by the caller and the resolver's notification until both
// have let go of it; the last one frees it.
struct CLookup {
  std::string name;
  addrinfo hints{};
  gaicb request{};
  CEvent done{true, false};
  std::atomic<int> holders{2};

  ~CLookup() {
    if (request.ar_result) ::freeaddrinfo(request.ar_result);
  }

  void Release() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// Runs on a thread of the C library once the lookup has ended.
void LookupDone(sigval value) {
  auto* lookup = static_cast<CLookup*>(value.sival_ptr);
  lookup->done.Set();
  lookup->Release();
}

uint32_t FirstIpv4(const addrinfo* list, bool& found) {
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr) {
      found = true;
      return ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    }
  }
  found = false;
  return 0;
}

#if defined(__SANITIZE_THREAD__)
#define HOST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOST_THREAD_SANITIZER 1
#endif
#endif

#if defined(HOST_THREAD_SANITIZER)
// ThreadSanitizer cannot follow the lookup threads the C library starts for
// getaddrinfo_a: they are made inside the library, out of reach of the
// sanitizer's interceptors, and crash at their first allocation. A build for
// it (make tsan) looks names up on the calling thread instead, so the stop
// event is seen before the lookup but not during it; its tests look up local
// names only.
ResolveResult ResolveOnCallingThread(const std::string& host, uint32_t& address, int& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int outcome = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  bool found = false;
  if (outcome == 0) address = FirstIpv4(list, found);
  if (list) ::freeaddrinfo(list);
  if (found) return ResolveResult::kResolved;
  error = outcome == 0 ? WSANO_DATA : SocketErrorOfResolver(outcome, errno);
  return ResolveResult::kFailed;
}
#endif

}  // namespace

ResolveResult ResolveIpv4(const std::string& host, CEvent* stop, uint32_t& address, int& error,
                          uint32_t timeoutMs) {
  error = 0;
  if (stop && stop->IsSet()) return ResolveResult::kStopped;
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    address = ntohl(numeric.s_addr);
    return ResolveResult::kResolved;
  }
#if defined(HOST_THREAD_SANITIZER)
  return ResolveOnCallingThread(host, address, error);
#endif

  auto* lookup = new (std::nothrow) CLookup;
  if (!lookup || !lookup->done.IsValid()) {
    delete lookup;
    error = WSAENOBUFS;
    return ResolveResult::kFailed;
  }
  lookup->name = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  sigevent notify{};
  notify.sigev_notify = SIGEV_THREAD;
  notify.sigev_notify_function = &LookupDone;
  notify.sigev_value.sival_ptr = lookup;
  gaicb* list[1] = {&lookup->request};
  const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, &notify);
  if (started != 0) {
    error = SocketErrorOfResolver(started, errno);
    delete lookup;  // no notification comes for a lookup that did not start
    return ResolveResult::kFailed;
  }

  ResolveResult result = ResolveResult::kFailed;
  const int woken = stop ? WaitForEvents({&lookup->done, stop}, timeoutMs) : WaitForEvents({&lookup->done}, timeoutMs);
  if (woken == 0) {
    const int outcome = ::gai_error(&lookup->request);
    bool found = false;
    if (outcome == 0) address = FirstIpv4(lookup->request.ar_result, found);
    if (found) {
      result = ResolveResult::kResolved;
    } else {
      error = outcome == 0 ? WSANO_DATA : SocketErrorOfResolver(outcome, 0);
    }
  } else if (woken == 1) {
    result = ResolveResult::kStopped;
  } else {
    error = woken == kWaitTimeout ? WSATRY_AGAIN : WSANO_RECOVERY;
  }
  lookup->Release();
  return result;
}

}  // namespace platform
