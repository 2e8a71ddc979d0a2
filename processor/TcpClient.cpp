#include "processor/TcpClient.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/TextRoutines.h"
#include "platform/AddressCache.h"
#include "platform/Clock.h"
#include "platform/SocketError.h"

namespace {

// A peer that reset or abandoned the connection is gone, as one that closed it.
bool PeerIsGone(int socketError) {
  return socketError == platform::WSAECONNRESET || socketError == platform::WSAECONNABORTED ||
         socketError == platform::WSAENETRESET || socketError == platform::WSAENOTCONN ||
         socketError == platform::WSAESHUTDOWN;
}

}  // namespace

CTcpClient::CTcpClient(platform::CEvent& hostStopEvent) : hostStopEvent_(hostStopEvent) {}

CTcpClient::~CTcpClient() { Close(); }

void CTcpClient::SetLastError(int code, std::string text) {
  lastErrorCode_ = code;
  lastErrorText_ = std::move(text);
}

bool CTcpClient::ConnectToServerByHostName(const std::string& host, int port, uint32_t timeoutMs) {
  uint32_t address = 0;
  return ResolveHostName(host, platform::kDefaultResolveTimeoutMs, address) && ConnectAddress(address, port, timeoutMs);
}

bool CTcpClient::ResolveHostName(const std::string& host, uint32_t timeoutMs, uint32_t& address) {
  int error = 0;
  // A connection is made for every request: the name's address is looked up
  // once in a while, not for each one.
  const uint32_t lookUpMs = std::min(platform::kDefaultResolveTimeoutMs, timeoutMs);
  switch (platform::SharedAddressCache().Resolve(host, &hostStopEvent_, address, error, lookUpMs)) {
    case platform::ResolveResult::kResolved:
      return true;
    case platform::ResolveResult::kStopped:
      SetLastError(kConnectFailed, FormatText("Socket Error Trying to Connect Error %d", kConnectFailed));
      return false;
    case platform::ResolveResult::kFailed:
      break;
  }
  SetLastError(error, FormatText("DNS Lookup of '%s' Failed with Error %d.", host.c_str(), error));
  return false;
}

platform::ConnectResult CTcpClient::ConnectSocket(const platform::CSocketAddress& to, uint32_t timeoutMs,
                                                  platform::CSocket& socket) {
  // The socket stays non-blocking: every receive waits for it first, every
  // send is SendAll. The request follows the last handshake message at once;
  // it must not wait for that message's acknowledgement (no delay).
  return platform::Connect(to, timeoutMs, &hostStopEvent_, socket, platform::CConnectOptions{false, true});
}

bool CTcpClient::ConnectAddress(uint32_t address, int port, uint32_t timeoutMs) {
  Close();
  platform::CSocketAddress to;
  to.address = address;
  to.port = static_cast<uint16_t>(port);
  const platform::ConnectResult result = ConnectSocket(to, timeoutMs, socket_);
  lastSocketError_ = socket_.LastError();
  switch (result) {
    case platform::ConnectResult::kConnected:
      return true;
    case platform::ConnectResult::kNoSocket:
      SetLastError(kSocketCreationFailed, "Socket Creation Failed");
      return false;
    case platform::ConnectResult::kFailed:
    case platform::ConnectResult::kTimedOut:
    case platform::ConnectResult::kStopped:
      break;
  }
  SetLastError(kConnectFailed, FormatText("Socket Error Trying to Connect Error %d", kConnectFailed));
  return false;
}

bool CTcpClient::Close() {
  if (socket_.IsOpen()) {
    socket_.ShutdownBoth();
    socket_.Close();
  }
  return true;
}

int CTcpClient::Receive(void* buffer, size_t size, uint32_t timeoutMs) {
  if (!socket_.IsOpen() || size == 0) return 0;
  // What is there is taken at once; otherwise a wait, then another look
  // (until the time-out, should the wait end with nothing there after all).
  const bool bounded = timeoutMs != platform::kInfinite;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  for (;;) {
    const int received = socket_.ReceiveNow(buffer, size);
    if (received >= 0) return received;
    lastSocketError_ = socket_.LastError();
    if (lastSocketError_ != platform::WSAEWOULDBLOCK) return PeerIsGone(lastSocketError_) ? 0 : -1;
    uint32_t waitMs = platform::kInfinite;
    if (bounded) {
      waitMs = platform::MsUntil(end);
      if (waitMs == 0) return 0;
    }
    if (socket_.WaitReadable(waitMs, &hostStopEvent_) != platform::FdWait::kReady) return 0;
  }
}

int CTcpClient::Send(const void* data, size_t length, uint32_t timeoutMs) {
  if (length == 0) return 0;
  if (socket_.SendAll(data, length, timeoutMs, &hostStopEvent_) == static_cast<int>(length)) {
    return static_cast<int>(length);
  }
  lastSocketError_ = socket_.LastError();
  SetLastError(kSendFailed, FormatText("Socket Error Sending %d", kSendFailed));
  return -1;
}
