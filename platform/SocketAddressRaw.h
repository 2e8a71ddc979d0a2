#pragma once
// The system's IPv4 socket address beside ours: for the socket layer's own
// sources (Socket.cpp, BoundConnect.cpp), which hand addresses to the system
// calls. Nothing above platform/ includes it.
//
// Both functions are pure and thread-safe.

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/Socket.h"

namespace platform {

inline sockaddr_in ToSockaddr(const CSocketAddress& address) {
  sockaddr_in raw{};
  raw.sin_family = AF_INET;
  raw.sin_port = htons(address.port);
  raw.sin_addr.s_addr = htonl(address.address);
  return raw;
}

inline CSocketAddress FromSockaddr(const sockaddr_in& raw) {
  return CSocketAddress{ntohl(raw.sin_addr.s_addr), ntohs(raw.sin_port)};
}

}  // namespace platform
