#pragma once
// One accepted TCP connection of a CSocketServer (lanes/SocketServer.h), as a
// concrete server's connection type sees it: the socket and the peer's
// address, with send, receive and liveness calls on it.
//
// A concrete connection derives from CSocketConnection and gives the whole
// life of a connection in one of two operations: Run for a connection within
// the server's capacity, RefuseBusy for one beyond it. The server calls
// exactly one of them on the connection's own thread, after it has attached
// the socket, the peer address and the server; when it returns the server
// releases the connection, then ends the connection with a half-close and a
// short drain and closes the socket. The connection never closes its socket.
//
// Login: a connection counts as not logged in until MarkLoggedIn takes one of
// the server's places for it. When the most connections wait for their login,
// the server closes one of them for each new one (lanes/SocketServer.h): it
// marks the connection evicted and sets its wake event. A connection that has
// not logged in waits with WakeEvent() (Receive's `wake`), looks at Evicted()
// after every wait, and ends at once when it is true. It calls MarkAnswered
// when its peer begins to answer, after which the server's grace keeps it
// for a while against any other.
//
// Wake event: every connection has one auto-reset event, made with it. The
// server refuses (closes and logs) a connection whose event could not be
// made (the process is out of descriptors), so Run and RefuseBusy always
// find it valid. After the login the connection may use it for wake-ups of
// its own.
//
// Threads: every method belongs to the connection's own thread.
// Results: sends and receives report -1 on a failure; LastError() then holds
// its Windows Sockets number (platform/SocketError.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/Socket.h"

namespace lanes {

// What a connection asks of the server that runs it (CSocketServer is the
// one such server): whether it is going off line, and, for the connection it
// numbered `id`, that its peer has begun to answer, a logged-in place and
// whether it was evicted. Any connection's thread may call them.
class IConnectionOwner {
 public:
  virtual bool IsGoingOffline() const = 0;
  virtual bool ConnectionAnswered(uint64_t id) = 0;
  virtual bool ConnectionLoggedIn(uint64_t id) = 0;
  virtual bool ConnectionEvicted(uint64_t id) const = 0;

 protected:
  ~IConnectionOwner() = default;
};

class CSocketConnection {
 public:
  CSocketConnection() = default;
  virtual ~CSocketConnection() = default;
  CSocketConnection(const CSocketConnection&) = delete;
  CSocketConnection& operator=(const CSocketConnection&) = delete;

  // The life of a connection within capacity.
  virtual void Run() = 0;
  // The life of a connection beyond the server's maximum: typically a
  // refusal the peer can read, then return.
  virtual void RefuseBusy() = 0;

  // Sends every byte (however many sends that takes): the length, or -1 when
  // it could not all be sent (a failure, or the server's socket time-out
  // passed before the last byte was out, however slowly the peer reads).
  int Send(const void* data, size_t length);
  int SendText(std::string_view text) { return Send(text.data(), text.size()); }

  // Waits up to waitMs for the socket to become readable, then receives once
  // up to `size` bytes. A wait of 0 receives at once (blocking up to the
  // server's socket time-out). Returns the count (> 0); 0 when nothing came
  // within the wait, when `wake` (may be null) was signalled first (an
  // auto-reset one is reset), or when the peer has finished sending (IsAlive
  // tells these apart); -1 on a failure.
  int Receive(char* buffer, size_t size, uint32_t waitMs, platform::CEvent* wake = nullptr);

  // Whether the peer is still connected, without consuming data. Right
  // after a Receive whose wait ran out, the socket was just seen with
  // nothing to read and no end or error, so the first look then takes no
  // call of its own (an idle lane costs one wake-up a second, no more).
  bool IsAlive();

  // The peer's IPv4 address in dotted form.
  std::string PeerAddressText() const { return peer_.AddressText(); }
  const platform::CSocketAddress& PeerAddress() const { return peer_; }
  // The socket's descriptor number (it names a connection in log lines);
  // -1 before the server attached the socket.
  int SocketHandle() const { return socket_ ? socket_->Fd() : -1; }
  // The Windows Sockets number of the last failed send or receive; 0 when
  // none failed.
  int LastError() const { return socket_ ? socket_->LastError() : 0; }

  // Whether the owning server is going off line: a running connection polls
  // this (at least once a second) and ends soon after it turns true.
  bool GoingOffline() const;

  // The connection's wake event (auto-reset; shared, so a wake-up set just
  // after the connection ended is harmless). Valid whenever Run or
  // RefuseBusy runs.
  const std::shared_ptr<platform::CEvent>& WakeEvent() const { return wake_; }

  // Tells the server that the peer has begun its answer to the greeting: true
  // when the server knows it; for its grace (CSocketServerSettings) the
  // server then keeps this connection against any other, and after it gives
  // its place only to an address that holds fewer. False when the server has
  // already closed it to make room (Evicted), or before the server attached
  // it.
  bool MarkAnswered();

  // Takes one of the server's places for logged-in connections: true from
  // then on the server never closes this connection to make room. False when
  // every place is taken or the server has already closed this connection
  // to make room (Evicted): the connection then refuses the peer and ends.
  // False, too, before the server attached the connection.
  bool MarkLoggedIn();

  // True once the server has closed this connection, not logged in, to make
  // room for a new one; it then ends at once.
  bool Evicted() const;

 private:
  friend class CSocketServer;
  // Called by the server on the connection's thread before Run or RefuseBusy.
  // The socket stays the server's; it outlives the connection.
  void Attach(platform::CSocket& socket, const platform::CSocketAddress& peer, IConnectionOwner& server, uint64_t id);

  platform::CSocket* socket_ = nullptr;
  platform::CSocketAddress peer_;
  IConnectionOwner* server_ = nullptr;
  uint64_t id_ = 0;  // the server's number for this connection
  bool quietAfterWait_ = false;  // the last Receive's wait ran out; no look since
  const std::shared_ptr<platform::CEvent> wake_ = std::make_shared<platform::CEvent>(false, false);
};

}  // namespace lanes
