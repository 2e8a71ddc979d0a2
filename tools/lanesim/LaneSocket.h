#pragma once
// The lane's TCP connection to a host, over the platform socket layer, with
// TCP_NODELAY set so that every write the lane makes leaves as a segment of
// its own (a message split at a byte reaches the host split there).
//
// Results: false / kError for any failure, with the reason in LastError().
//
// Threads: one owner thread; the stop event may be set from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/Socket.h"

namespace lanesim {

class CLaneSocket {
 public:
  // Connects to a host name or dotted IPv4 address, waiting up to timeoutMs
  // or until `stop` (may be null) is set, from the local address `from`
  // (dotted IPv4; "": whichever the system picks). Any earlier connection is
  // closed first.
  bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, platform::CEvent* stop,
               const std::string& from = "");
  bool IsOpen() const { return socket_.IsOpen(); }

  // Every byte, or false.
  bool SendAll(std::string_view bytes);

  enum class ReadResult { kData, kClosed, kTimeout, kStopped, kError };
  // Waits up to timeoutMs for bytes and appends what one read gives to `out`.
  // kClosed when the host closed its side or reset the connection.
  ReadResult Read(std::string& out, uint32_t timeoutMs, platform::CEvent* stop);

  // Whether the host has closed the connection (or reset it) and nothing it
  // sent waits unread; nothing is consumed.
  bool HostGone() { return !socket_.IsAlive(); }

  // Closes the lane's sending side; the host reads the end of the stream.
  void ShutdownWrite() { socket_.ShutdownSend(); }
  // Closes at once.
  void Close() { socket_.Close(); }

  const std::string& LastError() const { return lastError_; }

 private:
  bool Fail(const std::string& what, int socketError);

  platform::CSocket socket_;
  std::string lastError_;
};

}  // namespace lanesim
