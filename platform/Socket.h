#pragma once
// TCP over IPv4: one socket handle type and the few calls the lane server,
// the processor link and the provisioning client make on it.
//
// CSocket owns one descriptor and closes it when it dies (a plain close; a
// lane's socket is closed with CloseGracefully instead, so the last reply is
// not destroyed by a reset). Every descriptor is made close-on-exec, every
// send carries MSG_NOSIGNAL and SIGPIPE is ignored once the first socket is
// made, so a send to a peer that is gone is a failed send, never the end of
// the process. Sends loop until every byte is out, each waiting for room in
// the socket's buffer within a bound. Waits use poll and may end on a stop
// event (platform/Event.h).
//
// Results: a call that fails keeps the failure in LastError() as a Windows
// Sockets number (platform/SocketError.h); success does not clear it. An
// interrupted call (EINTR) is repeated and never reported.
//
// Threads: a CSocket is used by one thread at a time, except that Fd() may be
// read by any thread while the owner keeps the socket open. The free
// functions are thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Event.h"

namespace platform {

// An IPv4 address and a port, both in host byte order.
struct CSocketAddress {
  uint32_t address = 0;  // 0x7F000001 is 127.0.0.1
  uint16_t port = 0;

  // The address in dotted form ("127.0.0.1").
  std::string AddressText() const;
};

constexpr uint32_t kAnyAddress = 0x00000000u;       // every local address (listening)
constexpr uint32_t kLoopbackAddress = 0x7F000001u;  // 127.0.0.1

// How making a listening socket ended.
enum class ListenStep {
  kListening,     // bound and listening
  kSocketFailed,  // no socket could be made
  kBindFailed,    // the address or port cannot be bound (WSAEADDRINUSE: in use)
  kListenFailed,  // listen was refused
};

// How one Accept ended.
enum class AcceptResult {
  kAccepted,      // `accepted` holds the new connection (blocking, close-on-exec)
  kStopped,       // the stop event was signalled
  kRetry,         // a passing failure (the connection was aborted before it was
                  // taken, a spurious wake-up): accept again at once
  kRetryLater,    // out of descriptors or memory: accept again after a pause
  kFailed,        // the listening socket is unusable (closed, not listening)
};

// How a Connect ended.
enum class ConnectResult {
  kConnected,  // `out` holds the connected socket, in the mode CConnectOptions asked for
  kNoSocket,   // no socket could be made
  kFailed,     // the connection was refused or failed (WSAECONNREFUSED, WSAENETUNREACH, ...)
  kTimedOut,   // not connected within the time-out (WSAETIMEDOUT)
  kStopped,    // the stop event was signalled first
};

struct CConnectOptions;

class CSocket {
 public:
  // The most bytes CloseGracefully reads and throws away before it closes.
  static constexpr size_t kMaxDrainBytes = 64 * 1024;

  CSocket() = default;
  // Takes ownership of an open descriptor (or of none, for -1).
  explicit CSocket(int fd) : fd_(fd) {}
  ~CSocket() { Close(); }
  CSocket(CSocket&& other) noexcept;
  CSocket& operator=(CSocket&& other) noexcept;
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor, -1 when none is open. Still owned by this object.
  int Fd() const { return fd_; }
  // The Windows Sockets number of the last failure; 0 when none failed yet.
  int LastError() const { return lastError_; }

  // Sends all `length` bytes, as many sends as that takes, within timeoutMs
  // in all (kInfinite: no limit): whenever the socket's buffer is full it
  // waits for room with the time that is left, or until `stop` (may be null)
  // is signalled; room that is there is used even when `stop` is set.
  // Returns `length`, or -1 with WSAETIMEDOUT when the time ran out,
  // WSAEINTR when `stop` ended the wait, or the failure of a send; some
  // bytes may then have been sent. A length of 0 returns 0 without a call.
  int SendAll(const void* data, size_t length, uint32_t timeoutMs, CEvent* stop);
  // The same within the send time-out of SetSendTimeout (none set: no limit).
  int SendAll(const void* data, size_t length);

  // One receive of up to `size` bytes: the count (> 0), 0 when the peer has
  // finished sending, -1 on a failure (the receive time-out of
  // SetReceiveTimeout counts as WSAETIMEDOUT).
  int Receive(void* buffer, size_t size);
  // The same without waiting: -1 with WSAEWOULDBLOCK when nothing is there.
  int ReceiveNow(void* buffer, size_t size);

  // Waits up to timeoutMs (kInfinite: no limit) until the socket can be read
  // (data, the peer's end, or an error the next Receive reports) or written,
  // or until `stop` (may be null) is signalled. kError when no socket is open.
  FdWait WaitReadable(uint32_t timeoutMs, CEvent* stop = nullptr) const;
  FdWait WaitWritable(uint32_t timeoutMs, CEvent* stop = nullptr) const;

  // The bytes waiting to be read; 0 when none, or when the query fails.
  size_t PendingBytes() const;

  // Whether the peer is still connected, without consuming data or changing
  // the socket's mode: true when a byte waits or nothing has happened; false
  // when the peer has finished sending and nothing is left to read, the
  // connection was reset or is not connected, or no socket is open.
  bool IsAlive();

  // SO_RCVTIMEO for the blocking Receive (0: no limit). False when the
  // option cannot be set.
  bool SetReceiveTimeout(uint32_t timeoutMs);
  // The bound of the two-argument SendAll on all of its bytes (0: no limit),
  // and SO_SNDTIMEO. False when the option cannot be set.
  bool SetSendTimeout(uint32_t timeoutMs);
  // O_NONBLOCK on or off. False when the mode cannot be changed.
  bool SetNonBlocking(bool nonBlocking);
  // TCP_NODELAY: each send goes out at once instead of waiting for the
  // acknowledgement of the previous one (which a peer that has nothing to
  // say yet delays by tens of milliseconds). For a client that sends its
  // request right behind its last handshake message. False when the option
  // cannot be set.
  bool SetNoDelay(bool noDelay);

  // shutdown both ways / the sending direction only. False when it failed
  // (for one, when the peer is already gone).
  bool ShutdownBoth();
  bool ShutdownSend();

  // Ends the connection without destroying what was sent: a half-close (the
  // peer reads every byte, then the end), then, for up to drainMs, reads and
  // throws away what the peer still sends (at most kMaxDrainBytes) until it
  // closes its end, then closes. Closing with unread bytes would make the
  // system answer with a reset that can destroy the last reply in the peer's
  // receive queue. Nothing happens when no socket is open.
  void CloseGracefully(uint32_t drainMs);
  // Closes at once (a reset when unread bytes wait) and forgets the send
  // time-out. Nothing when none is open.
  void Close();

  // The peer's and the local address; zero when they cannot be read.
  CSocketAddress PeerAddress() const;
  CSocketAddress LocalAddress() const;

 private:
  // Record the failure `error` (an errno value) and return -1 / false.
  int Fail(int error);
  bool Failed(int error);

  friend ListenStep Listen(const CSocketAddress& at, int backlog, CSocket& listener);
  friend AcceptResult Accept(CSocket& listener, CEvent* stop, CSocket& accepted, CSocketAddress& peer);
  friend ConnectResult Connect(const CSocketAddress& to, uint32_t timeoutMs, CEvent* stop, CSocket& out,
                               const CConnectOptions& options);

  int fd_ = -1;
  int lastError_ = 0;
  uint32_t sendTimeoutMs_ = kInfinite;
};

// Makes a listening TCP socket on `at` (port 0: any free port, which
// LocalAddress() then tells). SO_REUSEADDR is set before the bind, so a
// restarted host binds at once despite connections of its predecessor in
// TIME_WAIT, while a port that a running program listens on stays refused.
// The socket does not block: Accept waits for it. On failure `listener` is
// closed and its LastError() holds the reason.
ListenStep Listen(const CSocketAddress& at, int backlog, CSocket& listener);

// Waits without limit for a connection on `listener`, or until `stop` (may be
// null) is signalled; the stop event wins when both hold. The failure of a
// kRetry, kRetryLater or kFailed is in listener.LastError().
AcceptResult Accept(CSocket& listener, CEvent* stop, CSocket& accepted, CSocketAddress& peer);

// How Connect leaves the connected socket. The options are set on the new
// socket before its connect, so a connection costs no call to change them
// after it.
struct CConnectOptions {
  // Blocking (the default), or left non-blocking for a caller whose every
  // receive waits with WaitReadable first and whose sends are SendAll.
  bool blocking = true;
  // TCP_NODELAY (CSocket::SetNoDelay).
  bool noDelay = false;
  // The local address to connect from (port 0: any free port); none: the
  // system chooses. An address that is not a local one fails the connect
  // with WSAEADDRNOTAVAIL.
  std::optional<CSocketAddress> from = std::nullopt;
};

// Connects a new TCP socket to `to`, waiting up to timeoutMs (kInfinite: no
// limit) or until `stop` (may be null) is signalled. The connect runs
// without blocking and its outcome is read from SO_ERROR once the socket
// becomes writable (at once when it connected within the call). On any
// result but kConnected `out` is closed and its LastError() holds the reason
// (0 for kStopped).
ConnectResult Connect(const CSocketAddress& to, uint32_t timeoutMs, CEvent* stop, CSocket& out,
                      const CConnectOptions& options = {});

}  // namespace platform
