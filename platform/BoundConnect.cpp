#include "platform/BoundConnect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/SocketAddressRaw.h"
#include "platform/SocketError.h"

namespace platform {

namespace {

ConnectResult Failed(CSocket& out, int& error, int errnoValue, ConnectResult result) {
  error = SocketErrorOfErrno(errnoValue);
  out.Close();
  return result;
}

}  // namespace

ConnectResult ConnectFrom(const CSocketAddress& from, const CSocketAddress& to, uint32_t timeoutMs, CEvent* stop,
                          CSocket& out, int& error) {
  error = 0;
  out = CSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!out.IsOpen()) return Failed(out, error, errno, ConnectResult::kNoSocket);
  const sockaddr_in local = ToSockaddr(from);
  if (::bind(out.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Failed(out, error, errno, ConnectResult::kFailed);
  }
  const sockaddr_in remote = ToSockaddr(to);
  if (::connect(out.Fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return Failed(out, error, errno, ConnectResult::kFailed);
    switch (out.WaitWritable(timeoutMs, stop)) {
      case FdWait::kReady:
        break;
      case FdWait::kStopped:
        out.Close();
        return ConnectResult::kStopped;
      case FdWait::kTimeout:
        return Failed(out, error, ETIMEDOUT, ConnectResult::kTimedOut);
      case FdWait::kError:
        return Failed(out, error, EINVAL, ConnectResult::kFailed);
    }
    // Writable is not connected: SO_ERROR tells how the connect ended.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(out.Fd(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
    if (pending != 0) {
      return Failed(out, error, pending, pending == ETIMEDOUT ? ConnectResult::kTimedOut : ConnectResult::kFailed);
    }
  }
  if (!out.SetNonBlocking(false)) {
    error = out.LastError();
    out.Close();
    return ConnectResult::kFailed;
  }
  return ConnectResult::kConnected;
}

}  // namespace platform
