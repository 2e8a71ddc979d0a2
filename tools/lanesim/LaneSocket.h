#pragma once
// The lane's TCP connection to a host: a blocking IPv4 client with
// TCP_NODELAY (so every write the lane makes leaves as a segment of its own),
// reads that wait on the socket and a stop event together, and sends that
// loop until every byte is out (MSG_NOSIGNAL: a host that went away never
// kills the lane with SIGPIPE).
//
// Results: false / kError for any failure; the simulator reports what it was
// doing, not the system's reason.
//
// Threads: one owner thread; the stop event may be set from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Event.h"

namespace lanesim {

class CLaneSocket {
 public:
  CLaneSocket() = default;
  ~CLaneSocket() { Close(); }
  CLaneSocket(const CLaneSocket&) = delete;
  CLaneSocket& operator=(const CLaneSocket&) = delete;

  // Connects to a dotted IPv4 address (or "localhost"). False when the
  // address does not read or the host refuses; any earlier connection is
  // closed first.
  bool Connect(const std::string& host, uint16_t port);
  bool IsOpen() const { return fd_ >= 0; }

  // Every byte, or false.
  bool SendAll(std::string_view bytes);

  enum class ReadResult { kData, kClosed, kTimeout, kStopped, kError };
  // Waits up to timeoutMs for bytes and appends what one read gives to `out`.
  // kClosed when the host closed its side (or reset the connection).
  ReadResult Read(std::string& out, uint32_t timeoutMs, platform::CEvent* stop);

  // Closes the lane's sending side; the host reads the end of the stream.
  void ShutdownWrite();
  // Closes at once.
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace lanesim
