#pragma once
// CSchannelClient: the plain TLS client the provisioning service is reached
// with (CProvisioningClient derives from it). It is CTlsClientConnection with
// the plainest policy:
//  - the server's certificate is not checked at all (any certificate, also an
//    expired, self-signed or wrongly named one, is accepted: the provisioning
//    exchange relies on its own challenge, not on the certificate);
//  - what it sends goes out unchanged, one message per TLS record, no length
//    prefix and no terminator;
//  - bytes that came behind the server's last handshake message are
//    decrypted by the first ReceiveAndDecrypt before anything is read;
//  - nothing is logged;
//  - every failure leaves its text in the last error text; of its own steps
//    only EncryptSend (3107 message too large, 3012 encryption failed, 3003
//    send failed) and Shutdown (3106) set the last error code, so after any
//    other failure the code is what an earlier step left (9999 when nothing
//    has set one).
//
// Calling order: construct -> Connect -> any EncryptSend / ReceiveAndDecrypt
// -> Disconnect -> (may Connect again) -> destroy.
//
// Threads: an object is used by one thread at a time and takes no lock. The
// provider's credential is shared with every other TLS connection of the
// program. Every read ends at once while HostStopEvent is set: a handshake
// read then fails with "Server disconnected unexpectedly.", a read of
// ReceiveAndDecrypt as a time-out does (3, or 2 with part of a record waiting).
// The provider and the stop event must outlive the object.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Event.h"
#include "processor/SspiProvider.h"
#include "processor/TlsClientConnection.h"

class CSchannelClient : public CTlsClientConnection {
 public:
  static constexpr uint32_t kDefaultHandshakeReadTimeoutMs = 10000;

  // openDeadlineMs: the longest the name look-up and the handshake of one
  // Connect may take together (its TCP connect has timeoutMs of its own); a
  // server that trickles its handshake fails it with "Server disconnected
  // unexpectedly.".
  CSchannelClient(const CSspiProvider& provider, platform::CEvent& hostStopEvent,
                  uint32_t handshakeReadTimeoutMs = kDefaultHandshakeReadTimeoutMs,
                  uint32_t openDeadlineMs = kDefaultOpenDeadlineMs);
  ~CSchannelClient() override;

  // TCP connection by host name within timeoutMs, then the TLS handshake
  // (SNI with `host`, TLS 1.2) and the stream sizes. True when the session is
  // ready for data; a failure leaves no socket and no session open.
  bool Connect(const std::string& host, int port, uint32_t timeoutMs);
  // Closes the session (close_notify when established) and the socket. Safe
  // at any time and any number of times.
  void Disconnect() { CloseSession(); }

  // Sends the bytes as one TLS record, waiting for room in the socket's
  // buffer no longer than a handshake read waits for bytes (and not past
  // HostStopEvent): 3003 "Socket Error 10060 sending to Host" (10004 when
  // the stop event ended it). Above the largest record (16384 bytes):
  // nothing is sent, 3107 "Message too large to Send!.".
  bool EncryptSend(const uint8_t* data, size_t length);
  bool EncryptSend(const std::string& message) {
    return EncryptSend(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  }

  // Appends what arrives to `text` and returns a ReceiveResult:
  //   0 every complete record decrypted, nothing left over;
  //   2 "Socket Error %d reading data from server", or the reads stopped
  //     while part of a record waited: "Server unexpectedly
  //     disconnected.(ReceiveAndDecrypt)";
  //   3 nothing arrived before a read ended: "Timeout Waiting for Verifiable
  //     Packet from server  (ReceiveAndDecrypt)";
  //   4 close_notify: "Server Signaled End of Session. (ReceiveAndDecrypt)";
  //     data decrypted before it stays appended and counted;
  //   5 a renegotiation the server asked for was refused (not the secure
  //     kind) or failed: "Error occured during Renegotiate attempt
  //     requested by server."; one of the secure kind is performed and the
  //     receive goes on behind it;
  //   6 "Error 0x%x returned by DecryptMessage.".
  // `count` is the number of bytes appended; timeoutMs bounds each read.
  using CTlsClientConnection::ReceiveAndDecrypt;

 protected:
  void Report(TlsClientEvent event, uint32_t number) override;
};
