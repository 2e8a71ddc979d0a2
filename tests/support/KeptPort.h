#pragma once
// A TCP port kept for a server that a test stops and starts again on it. A
// port a server is given by binding port 0 is an ephemeral one: once that
// server is down, the next bind to port 0 or connect of any program on the
// machine may be given it (clients of other tests that bind a source address
// do so all the time), and the server's next start then fails with the port
// in use. The keeper is a socket bound to the port with SO_REUSEADDR that
// never listens: while it is open the system gives the port to no other
// socket, a listener that sets SO_REUSEADDR too (as platform::Listen does)
// binds beside it, and a connection to the port while no server listens is
// refused.
//
// Threads: one owner thread. Test-only, header-only.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/Socket.h"

namespace testsupport {

class CKeptPort {
 public:
  // Keeps a free port on `address` (host byte order), the address its server
  // listens on: platform::kAnyAddress keeps it from every address, another
  // keeps it from that one address and from every-address binds.
  explicit CKeptPort(uint32_t address) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_addr.s_addr = htonl(address);
    if (!socket_.IsOpen() || ::setsockopt(socket_.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket_.Fd(), reinterpret_cast<const sockaddr*>(&raw), sizeof raw) != 0) {
      socket_.Close();
    }
  }

  // The port kept; 0 when none could be.
  uint16_t Port() const { return socket_.IsOpen() ? socket_.LocalAddress().port : 0; }

 private:
  platform::CSocket socket_;
};

}  // namespace testsupport
