#pragma once
// A TCP connection from a chosen local address: a simulated lane (or a
// hostile peer in the tests) plays a machine of its own by connecting from
// one of the loopback addresses (all of 127.0.0.0/8 is loopback on Linux),
// as the lanes of a store each come from their own address.
//
// Threads: thread-safe; the socket it gives belongs to the caller.

#include <cstdint>

#include "platform/Event.h"
#include "platform/Socket.h"

namespace platform {

// platform::Connect with CConnectOptions::from set: the new socket is bound
// to `from` (port 0: any free port) before it connects, and left blocking. On any result but kConnected `out` is
// closed and `error` holds the Windows Sockets number of the failure (0 for
// kStopped; WSAEADDRNOTAVAIL when `from` is no local address).
ConnectResult ConnectFrom(const CSocketAddress& from, const CSocketAddress& to, uint32_t timeoutMs, CEvent* stop,
                          CSocket& out, int& error);

}  // namespace platform
