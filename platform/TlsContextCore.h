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
#include "platform/TlsEngine.h"
#include "platform/TlsHandles.h"

namespace platform::tlsdetail {

// A client session kept for its endpoint, with what its full handshake found
// of the server certificate: the verifier's errors and the certificate's
// display names, which a resumed connection reports as they were (the
// certificate is the same). Never changed once kept.
struct CKeptSession {
  std::shared_ptr<SSL_SESSION> session;
  std::vector<int> verifyErrors;
  std::string subjectName;
  std::string issuerName;
};

// The client sessions kept per endpoint. Thread-safe; one lock, held only to
// put a kept session in or hand one out.
class CSessionStore {
 public:
  static constexpr size_t kMaxEndpoints = 64;

  void Keep(const std::string& endpoint, std::shared_ptr<const CKeptSession> kept) EXCLUDES(mutex_);
  // Null when nothing is kept for the endpoint.
  std::shared_ptr<const CKeptSession> Find(const std::string& endpoint) const EXCLUDES(mutex_);
  size_t Count() const EXCLUDES(mutex_);

 private:
  mutable CMutex mutex_;
  std::map<std::string, std::shared_ptr<const CKeptSession>> kept_ GUARDED_BY(mutex_);
};

// What the stream sizes of a cipher suite are, worked out once per suite
// (the cipher's block and tag lengths come from OpenSSL's name tables, which
// take a global lock). Thread-safe.
class CStreamSizesCache {
 public:
  // False when nothing is known of the suite yet.
  bool Find(uint32_t suite, CTlsStreamSizes& sizes) const EXCLUDES(mutex_);
  void Keep(uint32_t suite, const CTlsStreamSizes& sizes) EXCLUDES(mutex_);

 private:
  mutable CMutex mutex_;
  std::map<uint32_t, CTlsStreamSizes> sizes_ GUARDED_BY(mutex_);
};

struct ContextCore {
  SslCtxPtr ctx;
  bool server = false;
  bool verifyPeer = false;
  CSessionStore sessions;
  CStreamSizesCache streamSizes;
};

// Empties OpenSSL's error queue of this thread. Returns the last error's code
// (the outermost: for a TLS failure the TLS reason rather than the cipher
// failure beneath it), 0 when there is none; text := "what: " and the texts
// of every error, oldest first, for a log line.
uint32_t TakeOpenSslErrors(const char* what, std::string& text);

// The certificates of a PEM text in order; false when it holds none.
bool ReadCertificates(const std::string& pem, std::vector<X509Ptr>& certificates);

// The callbacks of a client context (defined with the engine): the new
// session kept, the verifier's results recorded, a server's HelloRequest
// decided on.
int KeepNewClientSession(SSL* ssl, SSL_SESSION* session);
int RecordVerifyResult(int ok, X509_STORE_CTX* store);
void WatchHelloRequest(int writing, int version, int contentType, const void* buf, size_t length, SSL* ssl,
                       void* arg);

}  // namespace platform::tlsdetail
