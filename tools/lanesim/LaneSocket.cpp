#include "lanesim/LaneSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanesim {

bool CLaneSocket::Connect(const std::string& host, uint16_t port) {
  Close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const std::string dotted = host == "localhost" ? "127.0.0.1" : host;
  if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool CLaneSocket::SendAll(std::string_view bytes) {
  if (fd_ < 0) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

CLaneSocket::ReadResult CLaneSocket::Read(std::string& out, uint32_t timeoutMs, platform::CEvent* stop) {
  if (fd_ < 0) return ReadResult::kError;
  switch (platform::WaitReadable(fd_, timeoutMs, stop)) {
    case platform::FdWait::kReady: break;
    case platform::FdWait::kTimeout: return ReadResult::kTimeout;
    case platform::FdWait::kStopped: return ReadResult::kStopped;
    case platform::FdWait::kError: return ReadResult::kError;
  }
  char buffer[4096];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  // A reset (n < 0 after the wait said readable) ends the stream as a close does.
  if (n <= 0) return ReadResult::kClosed;
  out.append(buffer, static_cast<size_t>(n));
  return ReadResult::kData;
}

void CLaneSocket::ShutdownWrite() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void CLaneSocket::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace lanesim
