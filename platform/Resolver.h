#pragma once
// Host name to IPv4 address, with a wait that a stop event can end.
//
// A dotted address ("127.0.0.1") is read at once. Any other name goes to the
// system resolver (getaddrinfo, /etc/hosts and DNS as nsswitch says) on the
// C library's own lookup thread, while the caller waits for its answer, the
// stop event or the time-out, whichever comes first. A caller that stops
// waiting leaves the lookup to finish on its own; it then frees what it
// holds, so nothing of the caller is touched afterwards.
//
// Thread-safe.

#include <cstdint>
#include <string>

#include "platform/Event.h"

namespace platform {

// Bounds the wait for a name server that never answers (the resolver's own
// retries end well before this).
constexpr uint32_t kDefaultResolveTimeoutMs = 60000;

enum class ResolveResult {
  kResolved,  // `address` holds the first IPv4 address of the name
  kFailed,    // `error` holds the reason: WSAHOST_NOT_FOUND, WSATRY_AGAIN
              // (also when the time-out passed), WSANO_RECOVERY, WSANO_DATA,
              // WSAENOBUFS, or a socket error number
  kStopped,   // the stop event was signalled first (or was already set)
};

// Looks up `host`. `address` is in host byte order (0x7F000001 for
// 127.0.0.1). `stop` may be null.
ResolveResult ResolveIpv4(const std::string& host, CEvent* stop, uint32_t& address, int& error,
                          uint32_t timeoutMs = kDefaultResolveTimeoutMs);

}  // namespace platform
