#pragma once
// A processor gateway a test (or a person, through tools/gateway_simulator)
// can start on 127.0.0.1: a TLS 1.2 server with a certificate of the test CA
// (or a faulty one) that reads BinaryMsgReq envelopes and answers each with
// a processor reply, and that misbehaves on demand.
//
// What it answers, for each envelope in arrival order, is the first of:
//   1. the next scripted action (Script), whatever the envelope holds;
//   2. an error reply (StatusCode 5, no Payload) to an envelope that is not
//      a well-formed BinaryMsgReq around a processor request;
//   3. the responder (SetResponder), when one is set;
//   4. the action set for the request's amount (SetAmountAction);
//   5. the default action (approve, unless SetDefaultAction changed it).
// Every envelope received is recorded, in arrival order, before it is
// answered, so a test can see each request and each reversal byte for byte.
//
// Connections: each accepted connection is served on a thread of its own by
// the TLS test server (tools/tlsserver): handshake, envelopes one after the
// other, close; after the client's close_notify the simulator answers with
// its own and closes. Envelopes that came ahead of the close_notify, even in
// the same read, are recorded and answered (or recorded only, as their
// actions say) before it. Stop ends the accept thread and every connection
// thread (waits end on the stop event) and joins them all.
//
// Threads: Start, Stop and the destructor belong to the owner. The setters,
// Script, the records and the waits may be called from any thread at any
// time; one lock guards the behaviour and the records, held only to copy in
// or out.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gatewaysim/GatewayFraming.h"
#include "gatewaysim/ProcessorReplies.h"
#include "platform/Mutex.h"
#include "testca/TestCertificateAuthority.h"
#include "tlsserver/TlsTestServer.h"

namespace gatewaysim {

// What the simulator does with one envelope.
struct CGatewayAction {
  enum class Kind {
    kReply,        // answer (after delayMs)
    kStall,        // never answer; keep the connection until the client ends it
    kClose,        // send close_notify and close without answering
    kDrop,         // close the TCP connection without answering or close_notify
    kStopReading,  // never answer and read nothing more: the client's sends fill
                   // the socket's buffers and then wait; held until Stop (or the
                   // idle time-out)
    kStream,       // answer with records without end: a reply whose prefix
                   // declares the most it can, then filler, until the client
                   // goes away or Stop
  };
  // When the server asks the client for a renegotiation (kReply only).
  enum class Renegotiation {
    kNone,
    kBeforeReply,  // before the reply's first record; the reply follows it
    kAmidReply,    // behind the reply's first record (recordSize makes more)
    kDamaged,      // before the reply, and the server's answer to the client's
                   // new ClientHello arrives damaged: the client's renegotiation
                   // fails, and the connection ends without a reply
  };
  Kind kind = Kind::kReply;

  // The processor reply inside the gateway reply.
  CReplyChoice reply;
  int statusCode = 0;
  std::string statusMsg = "Success";
  bool withPayload = true;
  // When not empty, sent instead of the built reply, exactly as it is.
  std::string rawReply;
  // When set, the length prefix declares this instead of the true length.
  std::optional<size_t> declaredLength;
  // Bytes sent right behind the reply (in its last record).
  std::string trailing;
  // 0: the reply in as few records as the record limit allows; n: records
  // of at most n plaintext bytes. All records go out in one send.
  size_t recordSize = 0;
  // Waited (ended early by Stop) before the reply goes out.
  uint32_t delayMs = 0;
  // The last byte of the encrypted reply is flipped, so it fails to decrypt.
  bool corruptRecord = false;
  // When set, only this many bytes of the encrypted reply go out (the rest
  // of a record is lost) and the TCP connection is closed.
  std::optional<size_t> sendOnlyBytes;
  // When not 0, the encrypted reply goes out one byte at a time, trickleMs
  // apart (ended early by Stop, or when the client has gone).
  uint32_t trickleMs = 0;
  Renegotiation renegotiation = Renegotiation::kNone;

  static CGatewayAction Approve() { return {}; }
  static CGatewayAction Decline(std::string text = "");
  static CGatewayAction PartialApproval(std::string approvedAmount);
  static CGatewayAction Stall() { return Of(Kind::kStall); }
  static CGatewayAction CloseAfterReceive() { return Of(Kind::kClose); }
  static CGatewayAction DropAfterReceive() { return Of(Kind::kDrop); }
  static CGatewayAction StopReading() { return Of(Kind::kStopReading); }
  static CGatewayAction StreamWithoutEnd() { return Of(Kind::kStream); }
  static CGatewayAction Trickle(uint32_t ms);
  static CGatewayAction Renegotiate(Renegotiation when);
  static CGatewayAction Of(Kind kind);
};

// One connection as the simulator saw it.
struct CConnectionRecord {
  bool handshakeDone = false;
  bool resumed = false;
  std::string serverName;  // the SNI the client sent
  std::string protocol;    // "TLSv1.2"
  size_t envelopes = 0;
  bool closeNotifyReceived = false;
  size_t renegotiations = 0;  // asked for and completed
  // Bytes the client sent after its close_notify (a second close_notify, data).
  size_t bytesAfterCloseNotify = 0;
  bool ended = false;  // the connection thread has finished with it
};

using GatewayResponder = std::function<CGatewayAction(const CReceivedEnvelope&, const CProcessorRequestView&)>;

class CGatewaySimulator {
 public:
  // How long a connection waits for the client's next bytes before it gives
  // up on it (a client that never speaks, or never closes).
  static constexpr uint32_t kDefaultIdleTimeoutMs = 120000;

  // Presents `certificate` of `authority` (which must outlive Start).
  explicit CGatewaySimulator(const testca::CTestCertificateAuthority& authority,
                             testca::TestCertificate certificate = testca::TestCertificate::kServer,
                             uint32_t idleTimeoutMs = kDefaultIdleTimeoutMs);
  // Presents a certificate made by the caller.
  explicit CGatewaySimulator(testca::CIssuedCertificate identity, uint32_t idleTimeoutMs = kDefaultIdleTimeoutMs);
  ~CGatewaySimulator();
  CGatewaySimulator(const CGatewaySimulator&) = delete;
  CGatewaySimulator& operator=(const CGatewaySimulator&) = delete;

  // The most envelopes and connection records kept (the oldest go first);
  // the counts go on.
  static constexpr size_t kMaxKeptRecords = 100000;

  // Listens on 127.0.0.1:port (0: a free port, see Port). False when the
  // certificate does not load or the port cannot be bound; LastErrorText
  // says why.
  bool Start(uint16_t port = 0);
  // Stops accepting, ends every connection and joins every thread. The port
  // stays known, so a client that connects afterwards is refused there.
  void Stop();

  uint16_t Port() const { return server_.Port(); }
  std::string LastErrorText() const { return server_.LastErrorText(); }

  // Not 0: each connection's handshake messages go out a byte at a time, ms
  // apart (a gateway that holds a client's handshake without ever going
  // quiet for a whole read time-out). 0: at once (the default).
  void SetHandshakeTrickle(uint32_t ms) EXCLUDES(lock_);
  void SetDefaultAction(CGatewayAction action) EXCLUDES(lock_);
  void SetAmountAction(const std::string& amount, CGatewayAction action) EXCLUDES(lock_);
  void SetResponder(GatewayResponder responder) EXCLUDES(lock_);
  // Appends actions for the next envelopes, one each, in arrival order.
  void Script(std::vector<CGatewayAction> actions) EXCLUDES(lock_);

  // The envelopes and connections kept, oldest first, and how many there
  // were in all.
  std::vector<CReceivedEnvelope> Envelopes() const EXCLUDES(lock_);
  std::vector<CConnectionRecord> Connections() const EXCLUDES(lock_);
  size_t EnvelopeCount() const EXCLUDES(lock_);
  size_t ConnectionCount() const EXCLUDES(lock_);
  // Waits until at least `count` envelopes have been received, or the time
  // passes: true when they have.
  bool WaitForEnvelopes(size_t count, uint32_t timeoutMs) const EXCLUDES(lock_);
  // Waits until `count` connections have been accepted in all.
  bool WaitForConnections(size_t count, uint32_t timeoutMs) const EXCLUDES(lock_);
  // Waits until `count` connections have ended (their threads are done).
  bool WaitForEndedConnections(size_t count, uint32_t timeoutMs) const EXCLUDES(lock_);

 private:
  class CConnection;

  void Serve(tlsserver::CTlsServerSession& session);
  CGatewayAction Decide(const CReceivedEnvelope& envelope) EXCLUDES(lock_);
  uint32_t HandshakeTrickleMs() const EXCLUDES(lock_);
  // Waits until the counter (one of the counts below) reaches `count`.
  bool WaitForCount(size_t CGatewaySimulator::*counter, size_t count, uint32_t timeoutMs) const EXCLUDES(lock_);
  size_t AddConnection() EXCLUDES(lock_);
  void UpdateConnection(size_t index, const std::function<void(CConnectionRecord&)>& change) EXCLUDES(lock_);
  void Record(const CReceivedEnvelope& envelope) EXCLUDES(lock_);

  mutable platform::CMutex lock_;
  mutable platform::CCondition changed_;
  uint32_t handshakeTrickleMs_ GUARDED_BY(lock_) = 0;
  CGatewayAction defaultAction_ GUARDED_BY(lock_);
  std::map<std::string, CGatewayAction> amountActions_ GUARDED_BY(lock_);
  GatewayResponder responder_ GUARDED_BY(lock_);
  std::deque<CGatewayAction> script_ GUARDED_BY(lock_);
  std::deque<CReceivedEnvelope> envelopes_ GUARDED_BY(lock_);
  size_t envelopeCount_ GUARDED_BY(lock_) = 0;
  std::deque<CConnectionRecord> connections_ GUARDED_BY(lock_);  // the last kMaxKeptRecords
  size_t connectionCount_ GUARDED_BY(lock_) = 0;
  size_t endedCount_ GUARDED_BY(lock_) = 0;

  // Last, so it is stopped before the members its handler uses go away.
  tlsserver::CTlsTestServer server_;
};

}  // namespace gatewaysim
