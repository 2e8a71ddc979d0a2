#pragma once
// One simulated lane on a TCP connection to a host: it reads the greeting,
// logs in with key A or B (and the client/server password when one is set),
// sends requests encrypted under its message key and abort notices, and reads
// the host's replies, decrypting those that come encrypted. It can write
// slowly or in pieces split at chosen bytes, and disconnect in the middle of
// a request.
//
// Results: a false return or an outcome other than kVerified leaves the
// reason in LastError(). A reply the lane cannot read (a frame that is not
// FS flag "00" STX, a cipher text no key of the lane opens, a body that is
// no reply document) is still returned, with `readable` false.
//
// Threads: one owner thread. The stop event given at construction (may be
// null) ends every wait of the lane when it is set, from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lanesim/LaneCrypto.h"
#include "lanesim/LaneProtocol.h"
#include "lanesim/LaneSocket.h"
#include "platform/Event.h"

namespace lanesim {

// How the lane writes each of its messages.
struct CWritePlan {
  size_t chunkBytes = 0;        // at most this many bytes per write; 0: no limit
  std::vector<size_t> splitAt;  // a new write also starts at each of these offsets
  uint32_t pauseMs = 0;         // pause between two writes of one message
};

// The offsets after 0 at which the writes of a message of `size` bytes begin,
// in order: the plan's split points inside the message and every multiple
// of its chunk size.
std::vector<size_t> WriteBreaks(const CWritePlan& plan, size_t size);

struct CLaneOptions {
  std::string host = "127.0.0.1";
  uint16_t port = kHostPort;
  // The lane's own address (dotted IPv4); "": whichever the system picks.
  std::string from;
  LoginKey key = LoginKey::kA;
  std::string password;             // the client/server password; "" sends none
  bool sendBlock = true;            // false plays a lane too old for the host
  bool freshKeyPerRequest = false;  // a new message key for every request
  std::string header = "T1";        // the envelope header (the trace the host echoes)
  uint32_t connectTimeoutMs = 5000;  // longest wait for the connection
  uint32_t answerDelayMs = 0;        // Login: how long the lane waits after the greeting before it answers
  uint32_t replyTimeoutMs = 35000;   // longest wait for one reply
  CWritePlan write;
};

// One reply of the host.
struct CLaneReply {
  CHostFrame frame;
  std::string document;   // the plain document (decrypted when the frame came encrypted)
  CReplyDocument fields;  // its CmdResponse fields
  bool readable = false;  // the frame, its decryption and the document all read
  // "Queued:..." with code 0: the host took the request and will answer later.
  bool IsInterim() const;
};

enum class LoginOutcome {
  kVerified,  // "Login Verified." with the lane's block correctly transformed
  kAnswered,  // the host answered the login with another reply (its code in the reply)
  kFailed,    // no greeting, no reply, or a reply the lane cannot accept
};

class CLaneClient {
 public:
  explicit CLaneClient(CLaneOptions options, platform::CEvent* stop = nullptr);
  CLaneClient(const CLaneClient&) = delete;
  CLaneClient& operator=(const CLaneClient&) = delete;

  const CLaneOptions& Options() const { return options_; }
  // The header of the messages from now on (the host echoes it as the trace
  // of their replies), and how they are written.
  void SetHeader(std::string header) { options_.header = std::move(header); }
  void SetWritePlan(CWritePlan plan) { options_.write = std::move(plan); }

  bool Connect();
  // Reads the first frame: a greeting, or (when the host is going off line)
  // another reply, returned in `reply` with a false result.
  bool ReadGreeting(CGreeting& greeting, CLaneReply& reply);
  // The login answer to a greeting, as the options say; the challenge
  // transformed under the lane's key, the block fresh random bytes.
  bool SendLoginAnswer(const CGreeting& greeting);
  // Connect, greeting, answer and the host's reply to it, in `reply`.
  LoginOutcome Login(CLaneReply& reply);

  // An encrypted request: the plain text with FS between its fields.
  bool SendRequest(const std::string& plain, char mode = '2');
  // The message SendRequest would send, without sending it.
  std::string RequestMessage(const std::string& plain, char mode = '2');
  bool SendAbort();
  // Any bytes, by the write plan.
  bool SendBytes(const std::string& bytes);

  // The next reply, waiting up to the option's reply time-out.
  bool ReadReply(CLaneReply& reply);
  // The same, waiting up to waitMs (0: only what has come already); false
  // with LastError "no reply in time" when none is complete by then.
  bool ReadReplyWithin(CLaneReply& reply, uint32_t waitMs);
  // The first reply that is not an interim one; every interim reply read on
  // the way is appended to `interims` when given.
  bool ReadFinalReply(CLaneReply& reply, std::vector<CLaneReply>* interims = nullptr);
  // SendRequest and ReadFinalReply, with the time from the first byte sent to
  // the final reply read.
  bool RoundTrip(const std::string& plain, CLaneReply& reply, std::chrono::nanoseconds* elapsed = nullptr);

  // True once the host closed the connection (seen by a read).
  bool HostClosed() const { return hostClosed_; }
  // Reads, and drops, whatever the host still sends until it closes; false
  // when it has not closed within the reply time-out.
  bool WaitForClose();
  // Closes the lane's sending side only (the host sees the end of the stream).
  void ShutdownWrite() { socket_.ShutdownWrite(); }
  // Closes at once, whatever is half-sent.
  void Disconnect() { socket_.Close(); }

  CLaneCrypto& Crypto() { return crypto_; }
  const std::string& LastError() const { return lastError_; }

 private:
  bool Fail(std::string text);
  // Bytes into the collector until a frame is complete, waiting up to
  // waitMs; false on time-out, stop, close or error.
  bool NextFrame(std::string& frame, uint32_t waitMs);
  void Decode(const std::string& frameText, CLaneReply& reply) const;

  CLaneOptions options_;
  platform::CEvent* stop_;
  CLaneSocket socket_;
  CLaneCrypto crypto_;
  CFrameCollector frames_;
  std::vector<uint8_t> loginBlock_;             // the block of the last login answer
  std::vector<std::vector<uint8_t>> usedKeys_;  // every message key a request went under, newest last
  bool hostClosed_ = false;
  std::string lastError_;
};

}  // namespace lanesim
