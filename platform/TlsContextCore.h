#pragma once
// Internal to the TLS engine and its contexts (TlsContext.cpp, TlsEngine.cpp):
// what a context shares with the engines started from it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/TlsHandles.h"

namespace platform::tlsdetail {

// The client sessions kept per endpoint, each with the verifier errors of the
// full handshake that made it. Thread-safe; one lock, held only to copy in or out.
class CSessionStore {
 public:
  static constexpr size_t kMaxEndpoints = 64;

  void Keep(const std::string& endpoint, std::shared_ptr<SSL_SESSION> session, std::vector<int> verifyErrors)
      EXCLUDES(mutex_);
  // False when nothing is kept for the endpoint.
  bool Find(const std::string& endpoint, std::shared_ptr<SSL_SESSION>& session, std::vector<int>& verifyErrors) const
      EXCLUDES(mutex_);
  size_t Count() const EXCLUDES(mutex_);

 private:
  struct Kept {
    std::shared_ptr<SSL_SESSION> session;
    std::vector<int> verifyErrors;
  };
  mutable CMutex mutex_;
  std::map<std::string, Kept> kept_ GUARDED_BY(mutex_);
};

struct ContextCore {
  SslCtxPtr ctx;
  bool server = false;
  bool verifyPeer = false;
  CSessionStore sessions;
};

// Empties OpenSSL's error queue of this thread. Returns the last error's code
// (the outermost: for a TLS failure the TLS reason rather than the cipher
// failure beneath it), 0 when there is none; text := "what: " and the texts
// of every error, oldest first, for a log line.
uint32_t TakeOpenSslErrors(const char* what, std::string& text);

// The certificates of a PEM text in order; false when it holds none.
bool ReadCertificates(const std::string& pem, std::vector<X509Ptr>& certificates);

// The new-session callback of a client context (defined with the engine).
int KeepNewClientSession(SSL* ssl, SSL_SESSION* session);

}  // namespace platform::tlsdetail
