#include "lanesim/LaneSocket.h"

#include "platform/BoundConnect.h"
#include "platform/Resolver.h"
#include "platform/SocketError.h"

namespace lanesim {

bool CLaneSocket::Fail(const std::string& what, int socketError) {
  lastError_ = what;
  if (socketError != 0) lastError_ += " (" + std::to_string(socketError) + " " + platform::SocketErrorText(socketError) + ")";
  return false;
}

bool CLaneSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, platform::CEvent* stop,
                          const std::string& from) {
  socket_.Close();
  platform::CSocketAddress to;
  to.port = port;
  int error = 0;
  switch (platform::ResolveIpv4(host, stop, to.address, error, timeoutMs)) {
    case platform::ResolveResult::kResolved: break;
    case platform::ResolveResult::kFailed: return Fail("cannot find " + host, error);
    case platform::ResolveResult::kStopped: return Fail("stopped", 0);
  }
  platform::CSocketAddress local;
  if (!from.empty() && platform::ResolveIpv4(from, stop, local.address, error, timeoutMs) !=
                           platform::ResolveResult::kResolved) {
    return Fail("cannot connect from " + from, error);
  }
  const std::string where = host + ":" + std::to_string(port);
  const platform::ConnectResult connected =
      from.empty() ? platform::Connect(to, timeoutMs, stop, socket_)
                   : platform::ConnectFrom(local, to, timeoutMs, stop, socket_, error);
  if (from.empty()) error = socket_.LastError();
  switch (connected) {
    case platform::ConnectResult::kConnected: break;
    case platform::ConnectResult::kStopped: return Fail("stopped", 0);
    case platform::ConnectResult::kTimedOut: return Fail("no connection to " + where + " in time", error);
    default: return Fail("cannot connect to " + where + (from.empty() ? "" : " from " + from), error);
  }
  if (!socket_.SetNoDelay(true)) return Fail("cannot send without delay", socket_.LastError());
  return true;
}

bool CLaneSocket::SendAll(std::string_view bytes) {
  if (socket_.SendAll(bytes.data(), bytes.size()) != static_cast<int>(bytes.size())) {
    return Fail("cannot send to the host", socket_.LastError());
  }
  return true;
}

CLaneSocket::ReadResult CLaneSocket::Read(std::string& out, uint32_t timeoutMs, platform::CEvent* stop) {
  switch (socket_.WaitReadable(timeoutMs, stop)) {
    case platform::FdWait::kReady: break;
    case platform::FdWait::kTimeout: return ReadResult::kTimeout;
    case platform::FdWait::kStopped: return ReadResult::kStopped;
    case platform::FdWait::kError: Fail("cannot wait for the host", socket_.LastError()); return ReadResult::kError;
  }
  char buffer[4096];
  const int n = socket_.Receive(buffer, sizeof buffer);
  // A reset after the wait said readable ends the stream as a close does.
  if (n <= 0) return ReadResult::kClosed;
  out.append(buffer, static_cast<size_t>(n));
  return ReadResult::kData;
}

}  // namespace lanesim
