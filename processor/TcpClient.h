#pragma once
// CTcpClient: the program's outgoing TCP connection, one IPv4 stream socket
// to one server, opened by host name with a connect time-out, read with a
// millisecond time-out and written with sends that put out every byte. It is
// the base of the TLS clients (the gateway connection, the provisioning
// client); it knows nothing of TLS or of any message format.
//
// Every wait ends early when the host interface stops: the name look-up, the
// connect, each Receive and each Send also watch HostStopEvent (the process-
// wide manual-reset event the owner passes in). A look-up or connect that
// ends so fails with 3006; a Receive returns 0 at once; a Send that waits
// for room fails.
//
// Errors: the object keeps the last failure as a code and a text (9999 and
// "" until something fails); success never clears them. Codes: 3003 send
// failed, 3005 socket creation failed, 3006 connect refused, timed out or
// stopped, or a Windows Sockets number (resolver failures 11001-11004).
// Nothing here logs; the derived classes and their callers do.
//
// Threads: an object belongs to the thread that uses it (each request worker,
// the start-up test, the parameter download build their own); no lock. The
// stop event must outlive the object.
// Lifecycle: constructed -> connected -> Close -> may connect again. Every
// failed connect leaves no socket open.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Event.h"
#include "platform/Socket.h"

class CTcpClient {
 public:
  static constexpr int kSendFailed = 3003;
  static constexpr int kSocketCreationFailed = 3005;
  static constexpr int kConnectFailed = 3006;
  static constexpr int kNoFailure = 9999;

  explicit CTcpClient(platform::CEvent& hostStopEvent);
  virtual ~CTcpClient();
  CTcpClient(const CTcpClient&) = delete;
  CTcpClient& operator=(const CTcpClient&) = delete;

  // Resolves the name (ResolveHostName, within the resolver's own time-out)
  // and connects to its first IPv4 address within timeoutMs (ConnectAddress).
  bool ConnectToServerByHostName(const std::string& host, int port, uint32_t timeoutMs);
  // The name's IPv4 address (getaddrinfo through the shared address cache; a
  // dotted address is taken as it is), waiting no longer than timeoutMs nor
  // the resolver's own time-out. False with the resolver's number and
  // "DNS Lookup of '<host>' Failed with Error <n>." when the name does not
  // resolve (11002 when the look-up ran out of time), or with 3006 when
  // HostStopEvent ended it.
  bool ResolveHostName(const std::string& host, uint32_t timeoutMs, uint32_t& address);
  // Connects to address:port (both in host byte order) within timeoutMs: a
  // non-blocking connect judged by SO_ERROR; the connected socket stays
  // non-blocking (every receive and send here waits with poll) and sends
  // without delay (TCP_NODELAY). Closes a socket that was open before.
  bool ConnectAddress(uint32_t address, int port, uint32_t timeoutMs);

  // Shuts the connection down both ways and closes it. Always true; nothing
  // happens when no socket is open.
  bool Close();

  // Waits up to timeoutMs for bytes and returns what one receive brings (at
  // most `size`): bytes already waiting are returned at once (also with a
  // time-out of 0). 0 when nothing came in time, the peer closed or reset
  // the connection, no socket is open, or HostStopEvent is set; -1 on any
  // other receive failure. Sets no error.
  int Receive(void* buffer, size_t size, uint32_t timeoutMs);

  // Sends all `length` bytes within timeoutMs in all (kInfinite: no limit):
  // whenever the socket's buffer is full (the server has stopped reading) it
  // waits for room with the time that is left, and no longer than until
  // HostStopEvent is set. Returns length, 0 for a length of 0 (nothing is
  // sent), or -1 with 3003 "Socket Error Sending 3003"; the socket's number
  // (LastSocketError) is then WSAETIMEDOUT when the time ran out, WSAEINTR
  // when the stop event ended the wait. Part of the bytes may have gone out.
  int Send(const void* data, size_t length, uint32_t timeoutMs);

  int GetLastErrorCode() const { return lastErrorCode_; }
  std::string GetLastErrorText() const { return lastErrorText_; }

 protected:
  void SetLastError(int code, std::string text);
  void SetLastErrorText(std::string text) { lastErrorText_ = std::move(text); }
  // The Windows Sockets number of the socket's last failure (0: none).
  int LastSocketError() const { return lastSocketError_; }
  platform::CEvent& HostStopEvent() { return hostStopEvent_; }
  // The connect itself: platform::Connect ending on HostStopEvent, the
  // socket left non-blocking and without delay. A seam: a test stands in a
  // network slower than the machine's here.
  virtual platform::ConnectResult ConnectSocket(const platform::CSocketAddress& to, uint32_t timeoutMs,
                                                platform::CSocket& socket);

 private:
  platform::CEvent& hostStopEvent_;
  platform::CSocket socket_;
  int lastSocketError_ = 0;
  int lastErrorCode_ = kNoFailure;
  std::string lastErrorText_;
};
