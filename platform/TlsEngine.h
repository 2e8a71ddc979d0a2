#pragma once
// One TLS connection without a transport: OpenSSL over two memory buffers.
// The caller's socket class stays the only reader and writer of the socket:
// it Feeds the bytes it received and sends the bytes each call hands back in
// toSend. Every call that takes toSend appends to it; the caller sends all of
// it (when not empty) before it reads again, failures included (a failed
// handshake or decryption leaves the alert that tells the peer why).
//
// Client, as a TCP client drives it:
//   engine.StartClient(context, host, port);
//   engine.Handshake(out) -> kContinue; send out             (the ClientHello)
//   loop: receive; Feed; Handshake(out); send out; until kDone or kFailed
//   after kDone: HasPendingInput() says that bytes which came behind the
//     server's last handshake message wait; Decrypt them before reading.
//   PeerCheck(): the certificate check, for the caller's decision.
//   Encrypt(message, out); send out                          (one record)
//   loop: Decrypt(text, out): kIncomplete -> receive, Feed, Decrypt again;
//         kComplete -> every whole record decrypted, nothing waiting.
//   Shutdown(out); send out                                  (close_notify)
//
// Results map onto a TCP client's: Decrypt kComplete / kClosed /
// kRenegotiationRefused / kRenegotiationFailed / kFailed; a read that ends
// with nothing while HasPendingInput() is true is a connection lost inside a
// record, else a time-out. Encrypt kTooLarge is a message above
// kTlsMaxRecordPlaintext.
//
// Renegotiation: when the server asks a client for a new handshake after the
// first (a HelloRequest), Decrypt performs it if the connection has the
// secure kind (RFC 5746) and the context accepts it: it answers kRenegotiating
// with the client's handshake messages in toSend, and the caller goes on as
// for kIncomplete (send, receive, Feed, Decrypt) until Decrypt answers
// anything else; the text that comes before, during and after it is
// appended as usual. A renegotiation that fails, or in which a verifying
// client sees another server certificate than the first handshake's, ends
// with kRenegotiationFailed; one that is not the secure kind (or that the
// context does not accept) is refused with a warning alert:
// kRenegotiationRefused. A server engine asks for one with
// RequestRenegotiation (the simulators).
//
// Errors: a kFailed result (and a false from Start, Feed or Shutdown) leaves
// LastErrorCode (OpenSSL's code of the TLS-level reason, in the numbering of
// platform/SystemError.h, or 0 when OpenSSL gave none) and LastErrorText
// (every OpenSSL error text of the failure, for a log line of its own).
// Success does not clear them.
//
// Sessions: OpenSSL keeps a session resumable only when its connection ended
// with Shutdown; a connection dropped without one (Reset, destruction) or
// ended by a fatal alert makes the next connection to the endpoint a full
// handshake.
//
// Threads: an engine belongs to one connection and is used by one thread at
// a time; it has no lock. Any number of engines may run at once on different
// threads from one shared context.
//
// Lifetime: an engine may be started again after Reset, or by a new Start
// (which resets first). It keeps its context's shared parts alive itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TlsContext.h"
#include "platform/TlsHandles.h"

namespace platform {

namespace tlsdetail {
struct CKeptSession;
int KeepNewClientSession(SSL* ssl, SSL_SESSION* session);
int RecordVerifyResult(int ok, X509_STORE_CTX* store);
void WatchHelloRequest(int writing, int version, int contentType, const void* buf, size_t length, SSL* ssl,
                       void* arg);
}

// The most plaintext one TLS record carries; Encrypt refuses more.
constexpr size_t kTlsMaxRecordPlaintext = 16384;

enum class TlsHandshakeResult {
  kContinue,  // more input from the peer is needed (send toSend first)
  kDone,      // the handshake is complete (send toSend)
  kFailed,    // the handshake failed (send toSend: the alert)
};

enum class TlsEncryptResult {
  kOk,        // toSend holds the record (nothing for an empty message)
  kTooLarge,  // the message is longer than kTlsMaxRecordPlaintext; nothing produced
  kFailed,    // not established, or encryption failed
};

enum class TlsDecryptResult {
  kComplete,             // every whole record decrypted; no part of one waits
  kIncomplete,           // part of a record waits: Feed more bytes, then Decrypt again
  kClosed,               // the peer sent close_notify (text before it is appended)
  kRenegotiating,        // a renegotiation is under way: send toSend, Feed more, Decrypt again
  kRenegotiationRefused, // the server asked to renegotiate; refused with an alert in toSend
  kRenegotiationFailed,  // the renegotiation failed (toSend: the alert, if any)
  kFailed,               // a record did not decrypt, or a fatal alert came
};

// The stream sizes of an established connection: a record of n plaintext
// bytes (n <= maximumMessage) takes at most header + n + trailer bytes.
struct CTlsStreamSizes {
  size_t header = 0;
  size_t trailer = 0;
  size_t maximumMessage = kTlsMaxRecordPlaintext;
  size_t blockSize = 0;  // the cipher's block size; 1 for a stream or AEAD cipher
};

// The server certificate check of a client connection (gateway policy).
// The handshake completes whatever the verifier found; the caller decides.
struct CTlsPeerCheck {
  // The context verifies certificates and the handshake completed.
  bool verified = false;
  // OpenSSL's verifier results (X509_V_ERR_*) in the order found, each once;
  // empty when the chain is trusted and valid and the host name matches.
  std::vector<int> errors;
  // The simple display names of the server certificate's subject and issuer:
  // the first common name, else organisational unit, organisation or e-mail
  // address of the name, else the first DNS name of the alternative names.
  std::string subjectName;
  std::string issuerName;

  bool Trusted() const { return verified && errors.empty(); }
  // The chain is trusted and valid and the only fault is the host name.
  bool OnlyHostNameMismatch() const;
  // The error that decides: the first one other than a host-name or
  // IP-address mismatch, else the mismatch; X509_V_OK when there is none.
  int DecisiveError() const;
  // DecisiveError in the trust numbering of platform/SystemError.h.
  uint32_t TrustErrorCode() const;
  // OpenSSL's text of DecisiveError ("" when there is none).
  std::string DecisiveErrorText() const;
};

class CTlsEngine {
 public:
  CTlsEngine();
  ~CTlsEngine();
  CTlsEngine(const CTlsEngine&) = delete;
  CTlsEngine& operator=(const CTlsEngine&) = delete;

  // A client connection to host:port (the port names the endpoint whose kept
  // session is offered). False when the context is not loaded or OpenSSL
  // cannot make the connection object.
  bool StartClient(const CTlsClientContext& context, const std::string& host, int port);
  // A server connection.
  bool StartServer(const CTlsServerContext& context);
  // Drops the connection without a close_notify; the engine is as constructed.
  void Reset();

  // Bytes received from the peer. False only when memory runs out.
  bool Feed(const uint8_t* data, size_t length);
  bool Feed(std::string_view bytes);

  // One step of the handshake with what has been fed so far.
  TlsHandshakeResult Handshake(std::string& toSend);
  bool IsEstablished() const { return established_; }

  // Input waits that has not been decrypted: whole records (Decrypt them
  // before reading) or part of one (kIncomplete until the rest is fed).
  bool HasPendingInput() const;

  // One message as one record. REQUIRES: IsEstablished() and not
  // IsRenegotiating() (OpenSSL sends nothing in the middle of a handshake).
  TlsEncryptResult Encrypt(const uint8_t* data, size_t length, std::string& toSend);
  TlsEncryptResult Encrypt(std::string_view message, std::string& toSend);

  // Decrypts what has been fed and appends the text to plain.
  TlsDecryptResult Decrypt(std::string& plain, std::string& toSend);

  // Server side: asks the client for a new handshake (a HelloRequest in
  // toSend); Decrypt then performs it with what the client answers,
  // answering kRenegotiating until it is done. False when not an
  // established server connection, or one already renegotiating.
  bool RequestRenegotiation(std::string& toSend);
  // A renegotiation has been asked for (server) or accepted (client) and is
  // not complete.
  bool IsRenegotiating() const { return renegotiating_; }

  // The close_notify. False (nothing to send) when the connection was never
  // established or has failed.
  bool Shutdown(std::string& toSend);

  // After the handshake: false before it is done.
  bool GetStreamSizes(CTlsStreamSizes& sizes) const;
  const CTlsPeerCheck& PeerCheck() const { return peerCheck_; }
  bool SessionReused() const;
  std::string ProtocolVersion() const;  // "TLSv1.2"; "" before the handshake
  std::string CipherName() const;       // OpenSSL's name of the suite; "" before
  // Server side: the host name the client sent (SNI); "" when it sent none.
  std::string ServerName() const;

  uint32_t LastErrorCode() const { return lastErrorCode_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

 private:
  friend int tlsdetail::KeepNewClientSession(SSL* ssl, SSL_SESSION* session);
  friend int tlsdetail::RecordVerifyResult(int ok, X509_STORE_CTX* store);
  friend void tlsdetail::WatchHelloRequest(int writing, int version, int contentType, const void* buf,
                                           size_t length, SSL* ssl, void* arg);

  bool StartWith(const std::shared_ptr<tlsdetail::ContextCore>& core);
  void TakeOutput(std::string& toSend);
  void FailWithOpenSslError(const char* what);
  void FinishPeerCheck();
  // After a read that wants more input during a renegotiation: starts the
  // client's new handshake if OpenSSL has only noted the request, and tells
  // whether the renegotiation goes on (kRenegotiating), is done (kComplete:
  // decrypt on) or failed.
  TlsDecryptResult StepRenegotiation(std::string& toSend);

  std::shared_ptr<tlsdetail::ContextCore> core_;
  SslPtr ssl_;
  std::string endpoint_;               // "host:port" of a client connection
  std::vector<int> verifyErrors_;      // recorded during a full handshake
  // The kept session offered for resumption, with its full handshake's check.
  std::shared_ptr<const tlsdetail::CKeptSession> offered_;
  bool established_ = false;
  bool failed_ = false;
  bool renegotiating_ = false;
  bool renegotiationRefused_ = false;
  // The server certificate of the first handshake (a verifying client), which
  // a renegotiation must not change.
  X509Ptr peerCertificate_;
  CTlsPeerCheck peerCheck_;
  uint32_t lastErrorCode_ = 0;
  std::string lastErrorText_;
};

}  // namespace platform
