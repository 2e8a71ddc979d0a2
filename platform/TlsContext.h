#pragma once
// The shared TLS settings that every connection of one kind is made from:
// the client context is the one outbound credential of the process (one for
// the processor gateway, one for the provisioning service), the server
// context is what the simulators in tools/ answer with. A CTlsEngine
// (TlsEngine.h) is started from one of them per connection.
//
// Both contexts: TLS 1.2 as floor and ceiling, OpenSSL's default cipher list
// and security level. Renegotiation: a client performs one the server asks
// for when the connection has the secure kind (RFC 5746; OpenSSL 3 connects
// only to servers that offer it) and refuses it otherwise (TlsEngine.h); a
// server refuses one its client asks for, and asks for one only when its
// owner says so (the simulators).
//
// Client context:
//  - SNI: every engine sends its host name (not for an IP address literal,
//    which the extension may not carry);
//  - no client certificate is ever offered;
//  - sessions: each new session is kept per endpoint ("host:port"), and the
//    next engine started for that endpoint offers it, so a connection per
//    request resumes instead of making a full handshake every time. The kept
//    session carries the certificate check of its full handshake, so a
//    resumed connection reports the same check (TlsEngine.h);
//  - peer check, by CTlsClientOptions::verifyPeer:
//      true  (gateway): OpenSSL's verifier against the trusted CAs plus the
//            host-name check. A failure does not stop the handshake: every
//            verifier error is recorded and the caller decides after it
//            (CTlsEngine::PeerCheck), so it can close with close_notify;
//      false (provisioning): no check of any kind.
//
// Lifetime and threads: Load once before the context is shared (REQUIRES: no
// engine started yet); after a successful Load every method is thread-safe
// and any number of threads may start engines from it at once. Engines keep
// what they need alive, so a context may be destroyed before its engines.
// Load may be called again only on a context no engine was started from.
//
// Errors: Load returns false and keeps the code (OpenSSL's, in the numbering
// of platform/SystemError.h) and OpenSSL's error text for a log line.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

namespace tlsdetail {
struct ContextCore;
}

// Initialises OpenSSL's TLS library and its error texts (once per process;
// later calls only answer). False, with OpenSSL's text, when it cannot be.
bool LoadTlsLibrary(std::string& errorText);

struct CTlsClientOptions {
  // Check the server's certificate (gateway) or accept any (provisioning).
  bool verifyPeer = true;
  // Trusted CAs when verifying: a PEM file, PEM text, or (both empty) the
  // system store (Debian's /etc/ssl/certs through OpenSSL's default paths).
  std::string trustedCaFile;
  std::string trustedCaPem;
  // Keep each endpoint's session and resume it (the normal case); false
  // makes every connection a full handshake (a benchmark's comparison).
  bool resumeSessions = true;
  // Perform a renegotiation the server asks for when it is the secure kind
  // (the normal case); false refuses every one, as the insecure kind always
  // is (the tests of the refusal, which OpenSSL 3 peers cannot otherwise
  // bring about).
  bool acceptRenegotiation = true;
};

struct CTlsServerOptions {
  // PEM text: the server's certificate first, then any chain certificates.
  std::string certificatePem;
  // PEM text of the certificate's private key (not encrypted).
  std::string privateKeyPem;
};

class CTlsClientContext {
 public:
  CTlsClientContext();
  ~CTlsClientContext();
  CTlsClientContext(const CTlsClientContext&) = delete;
  CTlsClientContext& operator=(const CTlsClientContext&) = delete;

  bool Load(const CTlsClientOptions& options);
  bool IsLoaded() const { return core_ != nullptr; }
  bool VerifiesPeer() const;

  // The number of endpoints with a kept session.
  size_t KeptSessionCount() const;

  uint32_t LastErrorCode() const { return lastErrorCode_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

 private:
  friend class CTlsEngine;
  std::shared_ptr<tlsdetail::ContextCore> core_;
  uint32_t lastErrorCode_ = 0;
  std::string lastErrorText_;
};

class CTlsServerContext {
 public:
  CTlsServerContext();
  ~CTlsServerContext();
  CTlsServerContext(const CTlsServerContext&) = delete;
  CTlsServerContext& operator=(const CTlsServerContext&) = delete;

  // False when the certificate or key does not load or they do not match.
  bool Load(const CTlsServerOptions& options);
  bool IsLoaded() const { return core_ != nullptr; }

  uint32_t LastErrorCode() const { return lastErrorCode_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

 private:
  friend class CTlsEngine;
  std::shared_ptr<tlsdetail::ContextCore> core_;
  uint32_t lastErrorCode_ = 0;
  std::string lastErrorText_;
};

}  // namespace platform
