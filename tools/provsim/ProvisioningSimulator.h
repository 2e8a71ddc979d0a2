#pragma once
// A provisioning service a test (or a person, through
// tools/provisioning_simulator) can start on 127.0.0.1: a TLS 1.2 server on
// the shared test server (tools/tlsserver) that speaks the service's
// Content-Length framing, and misbehaves on demand.
//
// One connection, as the service plays it:
//   1. sends its challenge (16 random bytes as upper-case hex, or the text
//      the behaviour names), right behind its last handshake message;
//   2. reads the client's request and checks the client's answer to the
//      challenge with the service's own cipher (RC4 under the provisioning
//      key, made as a key holder makes it: lanesim's KeyTextTransform, none of
//      the host's crypto code);
//   3. sends the parameter block: record "500" with its answer to the
//      client's challenge, and the 25 parameters (the block the behaviour
//      names, or the defaults with the behaviour's values). A wrong answer
//      from the client gets record "510" with "Challenge Response Invalid"
//      instead of the parameters;
//   4. reads what the client still sends (its status: "OK" or its error
//      text) until the client closes; a close_notify is answered.
// Every message the client sends is recorded byte for byte, frame and body,
// before the simulator acts on it.
//
// Faults (CServiceBehaviour::fault): a wrong answer to the client's
// challenge, a server error text, a body shorter than announced (the rest
// never comes), a body larger than the client keeps, a stall before the
// challenge or before the parameters, a close in the middle of the
// parameter message.
//
// Threads: Start, Stop and the destructor belong to the owner. SetBehaviour,
// the records and the waits may be called from any thread at any time; one
// lock guards the behaviour and the records, held only to copy in or out.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "testca/TestCertificateAuthority.h"
#include "tlsserver/TlsTestServer.h"

namespace provsim {

enum class ServiceFault {
  kNone,
  kWrongChallengeAnswer,  // record 500 carries a wrong answer to the client's challenge
  kServerError,           // record 510 carries serverError
  kShortBody,             // the parameter message announces more than it carries; the rest never comes
  kOversizedBody,         // the parameter message carries oversizedBytes of body
  kStallBeforeChallenge,  // no challenge is ever sent
  kStall,                 // no parameter message is ever sent
  kCloseMidMessage,       // half the parameter message, then close_notify and close
};

struct CServiceBehaviour {
  static constexpr size_t kDefaultOversizedBytes = 300 * 1024;

  ServiceFault fault = ServiceFault::kNone;
  // The challenge text; "" for 16 random bytes in upper-case hex.
  std::string challenge;
  // Parameter values in place of the defaults, by number.
  std::map<int, std::string> values;
  // When not empty, the parameter block (without record 500, which is put
  // in front of it) in place of the one built from the defaults and values.
  std::string parameterBlock;
  std::string serverError = "Merchant Not Found";
  size_t oversizedBytes = kDefaultOversizedBytes;
  // When not empty, sent exactly as they are in place of the framed
  // challenge or parameter message.
  std::string rawChallengeMessage;
  std::string rawParameterMessage;
  // Server messages in records of at most this many plaintext bytes (0: as
  // large as a record may be); all records of a message go out in one send.
  size_t recordSize = 0;
  // kShortBody: when not 0, the body's second half goes out one byte at a
  // time, this many milliseconds apart, so a client's time budget runs out
  // while bytes still come.
  uint32_t trickleMs = 0;
  // When not 0, the parameter message's encrypted bytes go out one at a time,
  // this many milliseconds apart, so its records arrive split into pieces
  // and none is whole until its last byte.
  uint32_t splitRecordsMs = 0;
  // When not 0, the server's handshake messages go out a byte at a time,
  // this many milliseconds apart.
  uint32_t handshakeTrickleMs = 0;
};

// One message from the client.
struct CClientMessage {
  std::string frame;  // every byte: headers, empty line, body
  std::string body;
};

// One connection as the simulator saw it.
struct CServiceConnection {
  bool handshakeDone = false;
  std::string serverName;  // the SNI the client sent
  std::string protocol;    // "TLSv1.2"
  std::string challenge;   // the challenge sent ("" when none was)
  std::vector<CClientMessage> messages;
  // The request's fields: "REQ" for the first, then each key before '='.
  std::map<std::string, std::string> request;
  bool requestSeen = false;
  bool clientAnswerRight = false;  // the client's "CR=" answered the challenge
  bool parametersSent = false;     // the whole parameter message went out
  bool closeNotifyReceived = false;
  bool ended = false;
};

class CProvisioningSimulator {
 public:
  static constexpr uint32_t kDefaultIdleTimeoutMs = 120000;
  static constexpr size_t kMaxKeptConnections = 1000;

  // Presents `certificate` of `authority` (a service certificate is not
  // checked by the client, so a faulty one must work too).
  explicit CProvisioningSimulator(const testca::CTestCertificateAuthority& authority,
                                  testca::TestCertificate certificate = testca::TestCertificate::kServer,
                                  uint32_t idleTimeoutMs = kDefaultIdleTimeoutMs);
  ~CProvisioningSimulator();
  CProvisioningSimulator(const CProvisioningSimulator&) = delete;
  CProvisioningSimulator& operator=(const CProvisioningSimulator&) = delete;

  // As CTlsTestServer::Start.
  bool Start(uint16_t port = 0);
  void Stop();
  uint16_t Port() const { return server_.Port(); }
  std::string LastErrorText() const { return server_.LastErrorText(); }

  void SetBehaviour(CServiceBehaviour behaviour) EXCLUDES(lock_);
  // Called on the connection's thread, with a copy of its record, when a
  // connection has ended (no lock held).
  void SetOnEnded(std::function<void(const CServiceConnection&)> observer) EXCLUDES(lock_);

  // The connections kept, oldest first; how many there were.
  std::vector<CServiceConnection> Connections() const EXCLUDES(lock_);
  size_t ConnectionCount() const EXCLUDES(lock_);
  // Waits until `count` connections have ended (their threads are done).
  bool WaitForEndedConnections(size_t count, uint32_t timeoutMs) const EXCLUDES(lock_);
  // Waits until clients have sent `count` messages in all.
  bool WaitForMessages(size_t count, uint32_t timeoutMs) const EXCLUDES(lock_);

  // The parameter block of the given values over the defaults (without
  // record 500): 25 records "n=name|type|min|max|value" separated by FS.
  static std::string BuildParameterBlock(const std::map<int, std::string>& values);
  // "Content-Length: n\r\n\r\n" + body.
  static std::string Frame(const std::string& body);
  // The service's answer to a challenge: its bytes through the provisioning
  // cipher, in upper-case hex; "" for a text that is not hex.
  static std::string Answer(const std::string& challengeHex);

 private:
  class CConversation;

  void Serve(tlsserver::CTlsServerSession& session);
  CServiceBehaviour Behaviour() const EXCLUDES(lock_);
  size_t AddConnection() EXCLUDES(lock_);
  void Update(size_t index, const std::function<void(CServiceConnection&)>& change) EXCLUDES(lock_);
  void EndConnection(size_t index) EXCLUDES(lock_);
  void AddMessage(size_t index, const CClientMessage& message) EXCLUDES(lock_);

  mutable platform::CMutex lock_;
  mutable platform::CCondition changed_;
  CServiceBehaviour behaviour_ GUARDED_BY(lock_);
  std::deque<CServiceConnection> connections_ GUARDED_BY(lock_);
  size_t connectionCount_ GUARDED_BY(lock_) = 0;
  size_t endedCount_ GUARDED_BY(lock_) = 0;
  size_t messageCount_ GUARDED_BY(lock_) = 0;
  std::function<void(const CServiceConnection&)> onEnded_ GUARDED_BY(lock_);

  // Last, so it is stopped before the members its handler uses go away.
  tlsserver::CTlsTestServer server_;
};

}  // namespace provsim
