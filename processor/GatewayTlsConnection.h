#pragma once
// CGatewayTlsConnection: one TLS session with the processor's gateway, and
// the one request/reply exchange that runs over it.
//
// The TLS mechanics are CTlsClientConnection's; this class is the gateway's
// policy on them.
//
// Connecting (GatewayTlsConnection.cpp): the endpoint the host selector names
// as current, failing over once to the other; the TCP connect with the time-
// out of merchant parameter 16 in seconds; the TLS 1.2 client handshake (SNI, no client
// certificate, a kept session resumed) on the provider's one credential; the
// stream sizes; and, when merchant parameter 9 is "Y", the server
// certificate: OpenSSL's verifier against the trusted CAs plus the host-name
// match. A certificate whose chain is trusted and valid and whose only fault
// is the host-name match may still pass the gateway's name check (subject and
// issuer names, CGatewayNameCheck); a self-signed, untrusted, expired or
// wrongly used certificate always fails with the "(F)" text and its trust
// error as the code. Close sends close_notify when the session was
// established. Each endpoint's look-up and handshake together end by one
// deadline (openDeadlineMs), the connect between them not counted: a gateway
// that trickles its handshake fails as one that stopped answering it
// ("Server disconnected unexpectedly."), and the other endpoint is tried
// with a deadline of its own. So ConnectWithFailover takes at most twice
// parameter 16 plus twice the deadline, and a request at most that plus one
// reply budget (with parameter 16 at its largest, 99 s: 2 x 99 + 2 x 15 + 35
// = 263 s).
//
// The exchange (GatewayExchange.cpp): BuildRequest wraps the request's
// processor message in the BinaryMsgReq envelope; Exchange sends it as one
// TLS record with its two-byte big-endian length in place of "XX", then
// receives until the reply's own length prefix is satisfied (more bytes than
// it declares: the declared ones are the reply), and reads StatusCode,
// StatusMsg and Payload from it. The reply budget bounds the whole exchange:
// the send waits for room in the socket's buffer within it, the receive ends
// at its end whatever arrives (a server that trickles or never stops
// sending), and neither outlasts HostStopEvent. A renegotiation the gateway
// asks for in the middle is performed when it is the secure kind (else the
// exchange fails with the renegotiation text). Reply().RequestSent tells the
// caller whether the request may have reached the processor.
//
// Calling order: construct -> ConnectWithFailover -> BuildRequest -> Exchange
// -> (on failure) GetLastErrorText -> Close (or the destructor).
//
// Errors: last error code and text as CTcpClient keeps them, plus 3007
// receive failed or connection lost, 3010 no (whole) reply in time, 3012 encryption
// failed, 3102 handshake failed, 3103 handshake I/O failed, 3104 stream sizes
// unavailable, 3106 close_notify failed, 3107 message too large, 3124
// certificate check failed, or a certificate trust error (CERT_E_*, as a
// signed number). The status numbers in handshake, encryption and decryption
// texts are fixed representative values; OpenSSL's own account of such a
// failure goes to a log line of its own.
//
// Threads: an object belongs to one thread (a request worker, the start-up
// test) and has no lock. Many run at once, sharing the provider's credential,
// the host selector, the parameter store and the log. The provider, selector,
// store, stop event and log writer must outlive the object.

#include <cstddef>
#include <cstdint>
#include <string>

#include "parameters/ParameterStore.h"
#include "processor/GatewayEndpoints.h"
#include "processor/GatewayReply.h"
#include "processor/HostSelector.h"
#include "processor/SspiProvider.h"
#include "processor/TlsClientConnection.h"

class CLogWriter;
class CRequest;

// The time-outs and names a gateway connection works with; tests shorten the
// time-outs and hand in the test CA's names.
struct CGatewayConnectionSettings {
  static constexpr uint32_t kDefaultHandshakeReadTimeoutMs = 10000;
  static constexpr int32_t kDefaultReplyBudgetMs = 35000;
  static constexpr uint32_t kDefaultOpenDeadlineMs = CTlsClientConnection::kDefaultOpenDeadlineMs;

  uint32_t handshakeReadTimeoutMs = kDefaultHandshakeReadTimeoutMs;  // each handshake read
  uint32_t openDeadlineMs = kDefaultOpenDeadlineMs;                  // look-up and handshake of one endpoint
  int32_t replyBudgetMs = kDefaultReplyBudgetMs;                     // the whole reply
  CGatewayNameCheck nameCheck = ProductionNameCheck();
};

class CGatewayTlsConnection : public CTlsClientConnection {
 public:
  static constexpr int kReceiveFailed = 3007;
  static constexpr int kReceiveTimeout = 3010;
  static constexpr int kHandshakeFailed = 3102;
  static constexpr int kHandshakeIoFailed = 3103;
  static constexpr int kStreamSizesUnavailable = 3104;
  static constexpr int kCertificateCheckFailed = 3124;
  // The most bytes a reply's length prefix can declare.
  static constexpr size_t kMaxReplyLength = 0xFFFF;

  // `log` takes the step and failure lines (the program's log writer).
  CGatewayTlsConnection(const CSspiProvider& provider, CHostSelector& selector, const CParameterStore& parameters,
                        platform::CEvent& hostStopEvent, CLogWriter* log, CGatewayConnectionSettings settings = {});
  ~CGatewayTlsConnection() override;

  // ---- connecting ----
  // The current endpoint, else (after ReportFailed) the other one. After two
  // failures the text is the second's, or with combineErrors
  // "Primary  - <first>\r\nSecondary - <second>"; the code is the second's.
  bool ConnectWithFailover(bool combineErrors);
  // TCP connect, handshake, stream sizes, certificate check; logs the
  // failing step. A failure leaves the object closed.
  bool ConnectHost(const std::string& host, int port, uint32_t timeoutMs);
  // By merchant parameter 9: anything but "Y" accepts every certificate.
  bool PerformCertVerification();
  bool VerifyServerCertificate();
  static std::string CertErrorText(uint32_t error);
  // close_notify when established, the session dropped, the socket closed.
  // Always true.
  bool Close() { return CloseSession(); }

  // ---- the exchange ----
  // Always true.
  bool BuildRequest(const CRequest& request);
  bool Exchange();
  // The framed message as one record; the send waits for room up to the
  // reply budget.
  bool EncryptSend(const std::string& message);
  // Bytes received (the reply's declared bytes once it is complete), 0 on a
  // time-out or when the server ended the session without sending, -1 on an
  // error. Ends once budgetMs has passed, whatever is still arriving.
  int ReceiveMessage(int32_t budgetMs);
  bool IsMessageComplete() const;

  const CGatewayReply& Reply() const { return reply_; }
  const std::string& Outgoing() const { return outgoing_; }
  // The reply as received: the declared bytes once complete.
  const std::string& Incoming() const { return incoming_; }

 protected:
  // The gateway's codes and texts; engine failures and incomplete records
  // are logged.
  void Report(TlsClientEvent event, uint32_t number) override;

 private:
  void LogOpenSslFailure(const char* step) const;
  uint32_t ConnectTimeoutMs() const;
  uint32_t ReplyBudgetMs() const;
  // REQUIRES: IsMessageComplete(). Cuts the incoming text to the declared
  // bytes and returns their number.
  int TakeCompleteReply();

  CHostSelector& selector_;
  const CParameterStore& parameters_;
  CLogWriter* const log_;
  const CGatewayConnectionSettings settings_;

  CGatewayReply reply_;
  std::string outgoing_;
  std::string incoming_;
};
