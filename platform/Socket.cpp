#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/Clock.h"
#include "platform/SocketError.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A send to a peer that is gone must fail, not end the process: every send
// carries MSG_NOSIGNAL, and SIGPIPE is ignored for whatever else writes to a
// socket or pipe.
void IgnoreBrokenPipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

sockaddr_in ToSockaddr(const CSocketAddress& address) {
  sockaddr_in raw{};
  raw.sin_family = AF_INET;
  raw.sin_port = htons(address.port);
  raw.sin_addr.s_addr = htonl(address.address);
  return raw;
}

CSocketAddress FromSockaddr(const sockaddr_in& raw) {
  return CSocketAddress{ntohl(raw.sin_addr.s_addr), ntohs(raw.sin_port)};
}

bool SetTimeoutOption(int fd, int option, uint32_t timeoutMs) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// Whether a connection is still there after a peek failed with this error.
bool ConnectedAfterPeekFailure(int socketError) {
  switch (socketError) {
    case WSAEBADF:
    case WSAEFAULT:
    case WSAEINVAL:
    case WSAENOTSOCK:
    case WSAEMSGSIZE:
    case WSAEOPNOTSUPP:
    case WSAENETDOWN:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:  // also EPIPE
    case WSAEISCONN:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
      return false;
    default:
      return true;
  }
}

// Failures of accept that pass: the connection in question failed before it
// was taken (Linux hands its pending network error to accept), or a wake-up
// found nothing.
bool AcceptMayRetry(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
    case EPERM:  // a firewall rule refused the connection
      return true;
    default:
      return false;
  }
}

bool AcceptOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

std::string CSocketAddress::AddressText() const {
  in_addr raw{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &raw, text, sizeof text) ? std::string(text) : std::string();
}

CSocket::CSocket(CSocket&& other) noexcept
    : fd_(other.fd_), lastError_(other.lastError_), sendTimeoutMs_(other.sendTimeoutMs_) {
  other.fd_ = -1;
}

CSocket& CSocket::operator=(CSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    lastError_ = other.lastError_;
    sendTimeoutMs_ = other.sendTimeoutMs_;
    other.fd_ = -1;
  }
  return *this;
}

int CSocket::Fail(int error) {
  lastError_ = SocketErrorOfErrno(error);
  return -1;
}

bool CSocket::Failed(int error) {
  Fail(error);
  return false;
}

int CSocket::SendAll(const void* data, size_t length, uint32_t timeoutMs, CEvent* stop) {
  if (length == 0) return 0;
  if (fd_ < 0) return Fail(EBADF);
  const bool bounded = timeoutMs != kInfinite;
  const auto end = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  const char* next = static_cast<const char*>(data);
  size_t left = length;
  while (left > 0) {
    // Never blocks in the call, whatever the socket's mode: the wait below
    // is the only one, and it has the bound and the stop event.
    const ssize_t sent = ::send(fd_, next, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      next += sent;
      left -= static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Fail(errno);
    uint32_t waitMs = kInfinite;
    if (bounded) {
      waitMs = MsUntil(end);
      if (waitMs == 0) return Fail(ETIMEDOUT);
    }
    switch (WaitWritable(waitMs, stop)) {
      case FdWait::kReady:
        break;
      case FdWait::kTimeout:
        return Fail(ETIMEDOUT);
      case FdWait::kStopped:
        return Fail(EINTR);
      case FdWait::kError:
        return Fail(EBADF);
    }
  }
  return static_cast<int>(length);
}

int CSocket::SendAll(const void* data, size_t length) { return SendAll(data, length, sendTimeoutMs_, nullptr); }

int CSocket::Receive(void* buffer, size_t size) {
  if (fd_ < 0) return Fail(EBADF);
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    // On a blocking socket EAGAIN means the receive time-out passed.
    return Fail(errno == EAGAIN ? ETIMEDOUT : errno);
  }
}

int CSocket::ReceiveNow(void* buffer, size_t size) {
  if (fd_ < 0) return Fail(EBADF);
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    return Fail(errno);
  }
}

FdWait CSocket::WaitReadable(uint32_t timeoutMs, CEvent* stop) const {
  return platform::WaitReadable(fd_, timeoutMs, stop);
}

FdWait CSocket::WaitWritable(uint32_t timeoutMs, CEvent* stop) const {
  return platform::WaitWritable(fd_, timeoutMs, stop);
}

size_t CSocket::PendingBytes() const {
  int count = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<size_t>(count);
}

bool CSocket::IsAlive() {
  if (fd_ < 0) return false;
  for (;;) {
    char byte = 0;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return true;
    if (got == 0) return false;  // the peer's end, and nothing left before it
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;  // connected, nothing to read yet
    Fail(errno);
    return ConnectedAfterPeekFailure(lastError_);
  }
}

bool CSocket::SetReceiveTimeout(uint32_t timeoutMs) {
  if (fd_ < 0) return Failed(EBADF);
  return SetTimeoutOption(fd_, SO_RCVTIMEO, timeoutMs) || Failed(errno);
}

bool CSocket::SetSendTimeout(uint32_t timeoutMs) {
  if (fd_ < 0) return Failed(EBADF);
  if (!SetTimeoutOption(fd_, SO_SNDTIMEO, timeoutMs)) return Failed(errno);
  sendTimeoutMs_ = timeoutMs == 0 ? kInfinite : timeoutMs;
  return true;
}

bool CSocket::SetNoDelay(bool noDelay) {
  if (fd_ < 0) return Failed(EBADF);
  const int value = noDelay ? 1 : 0;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 || Failed(errno);
}

bool CSocket::SetNonBlocking(bool nonBlocking) {
  if (fd_ < 0) return Failed(EBADF);
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return Failed(errno);
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) != 0) return Failed(errno);
  return true;
}

bool CSocket::ShutdownBoth() {
  if (fd_ < 0) return Failed(EBADF);
  return ::shutdown(fd_, SHUT_RDWR) == 0 || Failed(errno);
}

bool CSocket::ShutdownSend() {
  if (fd_ < 0) return Failed(EBADF);
  return ::shutdown(fd_, SHUT_WR) == 0 || Failed(errno);
}

void CSocket::CloseGracefully(uint32_t drainMs) {
  if (fd_ < 0) return;
  if (ShutdownSend()) {
    const auto end = Clock::now() + std::chrono::milliseconds(drainMs);
    size_t drained = 0;
    char scrap[4096];
    while (drained < kMaxDrainBytes) {
      const uint32_t left = MsUntil(end);
      if (left == 0 || WaitReadable(left) != FdWait::kReady) break;
      const int got = ReceiveNow(scrap, sizeof scrap);
      if (got > 0) {
        drained += static_cast<size_t>(got);
      } else if (got == 0 || lastError_ != WSAEWOULDBLOCK) {
        break;  // the peer's end, or the connection is gone
      }
    }
  }
  Close();
}

void CSocket::Close() {
  if (fd_ < 0) return;
  // Linux releases the descriptor even when close reports EINTR.
  ::close(fd_);
  fd_ = -1;
  sendTimeoutMs_ = kInfinite;
}

CSocketAddress CSocket::PeerAddress() const {
  sockaddr_in raw{};
  socklen_t length = sizeof raw;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&raw), &length) != 0 || raw.sin_family != AF_INET) {
    return {};
  }
  return FromSockaddr(raw);
}

CSocketAddress CSocket::LocalAddress() const {
  sockaddr_in raw{};
  socklen_t length = sizeof raw;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&raw), &length) != 0 || raw.sin_family != AF_INET) {
    return {};
  }
  return FromSockaddr(raw);
}

ListenStep Listen(const CSocketAddress& at, int backlog, CSocket& listener) {
  IgnoreBrokenPipe();
  listener.Close();
  listener.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener.fd_ < 0) {
    listener.Fail(errno);
    return ListenStep::kSocketFailed;
  }
  const int on = 1;
  const sockaddr_in raw = ToSockaddr(at);
  if (::setsockopt(listener.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&raw), sizeof raw) != 0) {
    listener.Fail(errno);
    listener.Close();
    return ListenStep::kBindFailed;
  }
  if (::listen(listener.fd_, backlog) != 0) {
    listener.Fail(errno);
    listener.Close();
    return ListenStep::kListenFailed;
  }
  return ListenStep::kListening;
}

AcceptResult Accept(CSocket& listener, CEvent* stop, CSocket& accepted, CSocketAddress& peer) {
  switch (listener.WaitReadable(kInfinite, stop)) {
    case FdWait::kStopped:
      return AcceptResult::kStopped;
    case FdWait::kReady:
      break;
    case FdWait::kTimeout:
      return AcceptResult::kRetry;
    case FdWait::kError:
      listener.Fail(listener.IsOpen() ? EINVAL : EBADF);
      return AcceptResult::kFailed;
  }
  sockaddr_in raw{};
  socklen_t length = sizeof raw;
  const int fd = ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&raw), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    listener.Fail(error);
    if (error == EINTR || AcceptMayRetry(error)) return AcceptResult::kRetry;
    if (AcceptOutOfResources(error)) return AcceptResult::kRetryLater;
    return AcceptResult::kFailed;
  }
  accepted = CSocket(fd);
  peer = FromSockaddr(raw);
  return AcceptResult::kAccepted;
}

ConnectResult Connect(const CSocketAddress& to, uint32_t timeoutMs, CEvent* stop, CSocket& out,
                      const CConnectOptions& options) {
  IgnoreBrokenPipe();
  out.Close();
  out.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (out.fd_ < 0) {
    out.Fail(errno);
    return ConnectResult::kNoSocket;
  }
  if (options.noDelay && !out.SetNoDelay(true)) {
    out.Close();
    return ConnectResult::kNoSocket;
  }
  if (options.from) {
    const sockaddr_in local = ToSockaddr(*options.from);
    if (::bind(out.fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      out.Fail(errno);
      out.Close();
      return ConnectResult::kFailed;
    }
  }
  const sockaddr_in raw = ToSockaddr(to);
  if (::connect(out.fd_, reinterpret_cast<const sockaddr*>(&raw), sizeof raw) != 0) {
    // A connect interrupted by a signal goes on in the background, as one
    // that is in progress does.
    if (errno != EINPROGRESS && errno != EINTR) {
      out.Fail(errno);
      out.Close();
      return ConnectResult::kFailed;
    }
    switch (out.WaitWritable(timeoutMs, stop)) {
      case FdWait::kReady:
        break;
      case FdWait::kStopped:
        out.lastError_ = 0;
        out.Close();
        return ConnectResult::kStopped;
      case FdWait::kTimeout:
        out.Fail(ETIMEDOUT);
        out.Close();
        return ConnectResult::kTimedOut;
      case FdWait::kError:
        out.Fail(EINVAL);
        out.Close();
        return ConnectResult::kFailed;
    }
    // Writable is not connected: SO_ERROR tells how the connect ended.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(out.fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      out.Fail(error);
      out.Close();
      return error == ETIMEDOUT ? ConnectResult::kTimedOut : ConnectResult::kFailed;
    }
  }
  if (options.blocking && !out.SetNonBlocking(false)) {
    out.Close();
    return ConnectResult::kFailed;
  }
  return ConnectResult::kConnected;
}

}  // namespace platform
