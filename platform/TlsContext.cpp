#include "platform/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <utility>

#include "platform/TlsContextCore.h"

namespace platform {

namespace tlsdetail {

void CSessionStore::Keep(const std::string& endpoint, std::shared_ptr<const CKeptSession> kept) {
  std::shared_ptr<const CKeptSession> replaced;  // released after the lock
  std::shared_ptr<const CKeptSession> evicted;
  {
    CLock lock(mutex_);
    auto found = kept_.find(endpoint);
    if (found == kept_.end() && kept_.size() >= kMaxEndpoints) {
      evicted = std::move(kept_.begin()->second);
      kept_.erase(kept_.begin());
    }
    std::shared_ptr<const CKeptSession>& slot = kept_[endpoint];
    replaced = std::move(slot);
    slot = std::move(kept);
  }
}

std::shared_ptr<const CKeptSession> CSessionStore::Find(const std::string& endpoint) const {
  CLock lock(mutex_);
  auto found = kept_.find(endpoint);
  return found == kept_.end() ? nullptr : found->second;
}

size_t CSessionStore::Count() const {
  CLock lock(mutex_);
  return kept_.size();
}

bool CStreamSizesCache::Find(uint32_t suite, CTlsStreamSizes& sizes) const {
  CLock lock(mutex_);
  auto found = sizes_.find(suite);
  if (found == sizes_.end()) return false;
  sizes = found->second;
  return true;
}

void CStreamSizesCache::Keep(uint32_t suite, const CTlsStreamSizes& sizes) {
  CLock lock(mutex_);
  sizes_[suite] = sizes;
}

uint32_t TakeOpenSslErrors(const char* what, std::string& text) {
  text = what;
  text += ":";
  uint32_t last = 0;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    text += last == 0 ? " " : "; ";
    text += line;
    last = static_cast<uint32_t>(code);
  }
  if (last == 0) text += " no detail from OpenSSL";
  return last;
}

bool ReadCertificates(const std::string& pem, std::vector<X509Ptr>& certificates) {
  certificates.clear();
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  for (;;) {
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    certificates.push_back(std::move(certificate));
  }
  if (certificates.empty()) return false;
  ERR_clear_error();  // the end of the text reads as "no start line"
  return true;
}

}  // namespace tlsdetail

namespace {

// Both sides: TLS 1.2 only, no renegotiation (a client that accepts one
// clears the option).
SslCtxPtr NewTls12Context(const SSL_METHOD* method) {
  SslCtxPtr ctx(SSL_CTX_new(method));
  if (!ctx) return ctx;
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    return nullptr;
  }
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

// OpenSSL 3.0 works out a certificate's extensions (key identifiers, usage,
// constraints) the first time a check needs them, and keeps them in the
// certificate. Two connections that check a shared certificate for the first
// time at once may both work them out, one freeing what the other is reading.
// So every certificate a context shares is worked out here, while the context
// is still being loaded on one thread; afterwards connections only read it.
void WorkOutExtensions(X509* certificate) { X509_check_purpose(certificate, -1, 0); }

void WorkOutStoreExtensions(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (certificate != nullptr) WorkOutExtensions(certificate);
  }
}

bool AddTrust(SSL_CTX* ctx, const CTlsClientOptions& options) {
  if (options.trustedCaFile.empty() && options.trustedCaPem.empty()) {
    return SSL_CTX_set_default_verify_paths(ctx) == 1;
  }
  if (!options.trustedCaFile.empty() && SSL_CTX_load_verify_file(ctx, options.trustedCaFile.c_str()) != 1) {
    return false;
  }
  if (!options.trustedCaPem.empty()) {
    std::vector<X509Ptr> certificates;
    if (!tlsdetail::ReadCertificates(options.trustedCaPem, certificates)) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const X509Ptr& certificate : certificates) {
      if (X509_STORE_add_cert(store, certificate.get()) != 1) return false;
    }
  }
  return true;
}

bool LoadTrust(SSL_CTX* ctx, const CTlsClientOptions& options) {
  if (!AddTrust(ctx, options)) return false;
  WorkOutStoreExtensions(SSL_CTX_get_cert_store(ctx));
  return true;
}

int RefusePassphrase(char*, int, int, void*) { return 0; }

// Accepts the host name a client sends. Without an accepting callback
// OpenSSL does not keep the name in the session, and a resumed connection
// then reports none.
int AcceptServerName(SSL*, int*, void*) { return SSL_TLSEXT_ERR_OK; }

bool LoadServerIdentity(SSL_CTX* ctx, const CTlsServerOptions& options) {
  std::vector<X509Ptr> certificates;
  if (!tlsdetail::ReadCertificates(options.certificatePem, certificates)) return false;
  for (const X509Ptr& certificate : certificates) WorkOutExtensions(certificate.get());
  if (SSL_CTX_use_certificate(ctx, certificates.front().get()) != 1) return false;
  for (size_t i = 1; i < certificates.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, certificates[i].get()) != 1) return false;
  }
  BioPtr bio(BIO_new_mem_buf(options.privateKeyPem.data(), static_cast<int>(options.privateKeyPem.size())));
  if (!bio) return false;
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &RefusePassphrase, nullptr));
  if (!key) return false;
  return SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
}

void TakeError(const char* what, uint32_t& code, std::string& text) { code = tlsdetail::TakeOpenSslErrors(what, text); }

}  // namespace

bool LoadTlsLibrary(std::string& errorText) {
  ERR_clear_error();
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1) return true;
  tlsdetail::TakeOpenSslErrors("TLS library", errorText);
  return false;
}

CTlsClientContext::CTlsClientContext() = default;
CTlsClientContext::~CTlsClientContext() = default;

bool CTlsClientContext::Load(const CTlsClientOptions& options) {
  ERR_clear_error();
  auto core = std::make_shared<tlsdetail::ContextCore>();
  core->ctx = NewTls12Context(TLS_client_method());
  if (!core->ctx) {
    TakeError("TLS client context", lastErrorCode_, lastErrorText_);
    return false;
  }
  core->verifyPeer = options.verifyPeer;
  // The engine still refuses the insecure kind, connection by connection.
  if (options.acceptRenegotiation) SSL_CTX_clear_options(core->ctx.get(), SSL_OP_NO_RENEGOTIATION);
  if (options.verifyPeer && !LoadTrust(core->ctx.get(), options)) {
    TakeError("trusted certificates", lastErrorCode_, lastErrorText_);
    return false;
  }
  // What every connection of the context shares is set here once: the
  // verifier's results recorded for the caller (or no check at all), no
  // partial wildcards in the host-name match, the watch for a HelloRequest.
  if (options.verifyPeer) {
    SSL_CTX_set_verify(core->ctx.get(), SSL_VERIFY_PEER, &tlsdetail::RecordVerifyResult);
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(core->ctx.get()), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  } else {
    SSL_CTX_set_verify(core->ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  SSL_CTX_set_msg_callback(core->ctx.get(), &tlsdetail::WatchHelloRequest);
  if (options.resumeSessions) {
    // The engines offer the kept sessions themselves, one per endpoint.
    SSL_CTX_set_session_cache_mode(core->ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(core->ctx.get(), &tlsdetail::KeepNewClientSession);
  } else {
    SSL_CTX_set_session_cache_mode(core->ctx.get(), SSL_SESS_CACHE_OFF);
  }
  core_ = std::move(core);
  return true;
}

bool CTlsClientContext::VerifiesPeer() const { return core_ && core_->verifyPeer; }

size_t CTlsClientContext::KeptSessionCount() const { return core_ ? core_->sessions.Count() : 0; }

CTlsServerContext::CTlsServerContext() = default;
CTlsServerContext::~CTlsServerContext() = default;

bool CTlsServerContext::Load(const CTlsServerOptions& options) {
  ERR_clear_error();
  auto core = std::make_shared<tlsdetail::ContextCore>();
  core->server = true;
  core->ctx = NewTls12Context(TLS_server_method());
  if (!core->ctx) {
    TakeError("TLS server context", lastErrorCode_, lastErrorText_);
    return false;
  }
  if (!LoadServerIdentity(core->ctx.get(), options)) {
    TakeError("server certificate and key", lastErrorCode_, lastErrorText_);
    return false;
  }
  SSL_CTX_set_tlsext_servername_callback(core->ctx.get(), &AcceptServerName);
  core_ = std::move(core);
  return true;
}

}  // namespace platform
