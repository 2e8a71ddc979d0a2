#include "platform/TlsEngine.h"

#include <arpa/inet.h>
#include <openssl/err.h>

#include <algorithm>
#include <climits>

#include "platform/SystemError.h"
#include "platform/TlsContextCore.h"

namespace platform {

namespace {

bool IsIpLiteral(const std::string& host) {
  in6_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

bool IsNameMismatch(int verifyError) {
  return verifyError == X509_V_ERR_HOSTNAME_MISMATCH || verifyError == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

struct COpenSslBufferFree {
  void operator()(unsigned char* buffer) const { OPENSSL_free(buffer); }
};

std::string Utf8Text(const ASN1_STRING* value) {
  unsigned char* raw = nullptr;
  const int length = ASN1_STRING_to_UTF8(&raw, value);
  std::unique_ptr<unsigned char, COpenSslBufferFree> owned(raw);
  if (length < 0 || !owned) return "";
  return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(length));
}

std::string NameEntryText(const X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  return Utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

// The first common name, organisational unit, organisation or e-mail address
// of the name; else the first DNS name among the alternative names.
std::string SimpleDisplayName(const X509_NAME* name, const GENERAL_NAMES* alternatives) {
  if (name != nullptr) {
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
      std::string text = NameEntryText(name, nid);
      if (!text.empty()) return text;
    }
  }
  for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives, i);
    if (entry->type == GEN_DNS) return Utf8Text(entry->d.dNSName);
  }
  return "";
}

GeneralNamesPtr AlternativeNames(X509* certificate, int nid) {
  return GeneralNamesPtr(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, nid, nullptr, nullptr)));
}

// The display names of a server certificate's subject and issuer.
void PeerNames(X509* certificate, std::string& subject, std::string& issuer) {
  GeneralNamesPtr subjectNames = AlternativeNames(certificate, NID_subject_alt_name);
  GeneralNamesPtr issuerNames = AlternativeNames(certificate, NID_issuer_alt_name);
  subject = SimpleDisplayName(X509_get_subject_name(certificate), subjectNames.get());
  issuer = SimpleDisplayName(X509_get_issuer_name(certificate), issuerNames.get());
}

}  // namespace

// ---- CTlsPeerCheck -----------------------------------------------------------

bool CTlsPeerCheck::OnlyHostNameMismatch() const {
  return verified && !errors.empty() && std::all_of(errors.begin(), errors.end(), IsNameMismatch);
}

int CTlsPeerCheck::DecisiveError() const {
  for (int error : errors) {
    if (!IsNameMismatch(error)) return error;
  }
  return errors.empty() ? X509_V_OK : errors.front();
}

uint32_t CTlsPeerCheck::TrustErrorCode() const { return TrustErrorOfVerifyError(DecisiveError()); }

std::string CTlsPeerCheck::DecisiveErrorText() const {
  const int error = DecisiveError();
  return error == X509_V_OK ? std::string() : std::string(X509_verify_cert_error_string(error));
}

// ---- callbacks ---------------------------------------------------------------

namespace tlsdetail {

// OpenSSL hands over one reference to the session; returning 1 keeps it.
// The check of the certificate is kept with it, worked out once here.
int KeepNewClientSession(SSL* ssl, SSL_SESSION* session) {
  auto* engine = static_cast<CTlsEngine*>(SSL_get_app_data(ssl));
  if (engine == nullptr || !engine->core_ || engine->endpoint_.empty()) return 0;
  auto kept = std::make_shared<CKeptSession>();
  kept->session.reset(session, COpenSslFree<&SSL_SESSION_free>());
  kept->verifyErrors = engine->verifyErrors_;
  if (X509* certificate = SSL_SESSION_get0_peer(session)) PeerNames(certificate, kept->subjectName, kept->issuerName);
  engine->core_->sessions.Keep(engine->endpoint_, std::move(kept));
  return 1;
}

// Records every verifier error and lets the handshake go on: the caller
// decides on the certificate once the handshake is done.
int RecordVerifyResult(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* engine = ssl ? static_cast<CTlsEngine*>(SSL_get_app_data(ssl)) : nullptr;
  if (engine == nullptr) return 0;
  const int error = X509_STORE_CTX_get_error(store);
  std::vector<int>& errors = engine->verifyErrors_;
  if (std::find(errors.begin(), errors.end(), error) == errors.end()) errors.push_back(error);
  return 1;
}

// Decides on a server's HelloRequest after the handshake, before OpenSSL
// acts on it: performed when the connection has the secure kind of
// renegotiation and the context accepts it; otherwise OpenSSL is told to
// refuse it, which it does with a warning alert.
void WatchHelloRequest(int writing, int, int contentType, const void* buf, size_t length, SSL* ssl, void*) {
  if (writing != 0 || contentType != SSL3_RT_HANDSHAKE || length == 0) return;
  if (static_cast<const uint8_t*>(buf)[0] != SSL3_MT_HELLO_REQUEST) return;
  auto* engine = static_cast<CTlsEngine*>(SSL_get_app_data(ssl));
  if (engine == nullptr || !engine->established_ || engine->renegotiating_) return;
  const bool accepted = (SSL_get_options(ssl) & SSL_OP_NO_RENEGOTIATION) == 0 &&
                        SSL_get_secure_renegotiation_support(ssl) == 1;
  if (accepted) {
    engine->renegotiating_ = true;
  } else {
    SSL_set_options(ssl, SSL_OP_NO_RENEGOTIATION);
    engine->renegotiationRefused_ = true;
  }
}

}  // namespace tlsdetail

// ---- CTlsEngine --------------------------------------------------------------

CTlsEngine::CTlsEngine() = default;
CTlsEngine::~CTlsEngine() = default;

void CTlsEngine::Reset() {
  ssl_.reset();
  core_.reset();
  endpoint_.clear();
  verifyErrors_.clear();
  offered_.reset();
  established_ = false;
  failed_ = false;
  renegotiating_ = false;
  renegotiationRefused_ = false;
  peerCertificate_.reset();
  peerCheck_ = CTlsPeerCheck();
}

bool CTlsEngine::StartWith(const std::shared_ptr<tlsdetail::ContextCore>& core) {
  Reset();
  if (!core) {
    lastErrorCode_ = 0;
    lastErrorText_ = "TLS context not loaded";
    return false;
  }
  ERR_clear_error();
  SslPtr ssl(SSL_new(core->ctx.get()));
  BioPtr input(BIO_new(BIO_s_mem()));
  BioPtr output(BIO_new(BIO_s_mem()));
  if (!ssl || !input || !output) {
    FailWithOpenSslError("TLS connection");
    return false;
  }
  SSL_set_bio(ssl.get(), input.release(), output.release());
  SSL_set_app_data(ssl.get(), this);
  core_ = core;
  ssl_ = std::move(ssl);
  return true;
}

bool CTlsEngine::StartClient(const CTlsClientContext& context, const std::string& host, int port) {
  if (!StartWith(context.core_)) return false;
  SSL* ssl = ssl_.get();
  SSL_set_connect_state(ssl);
  endpoint_ = host + ":" + std::to_string(port);
  // The verify mode, its callback, the host-name flags and the watch for a
  // HelloRequest are the context's (TlsContext.cpp); the names are this
  // connection's.
  const bool ipLiteral = IsIpLiteral(host);
  bool ok = host.empty() || ipLiteral || SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  if (core_->verifyPeer && ok && !host.empty()) {
    ok = ipLiteral ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                   : SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!ok) {
    FailWithOpenSslError("TLS host name");
    ssl_.reset();
    return false;
  }
  std::shared_ptr<const tlsdetail::CKeptSession> kept = core_->sessions.Find(endpoint_);
  if (kept) {
    if (SSL_set_session(ssl, kept->session.get()) == 1) {
      offered_ = std::move(kept);
    } else {
      ERR_clear_error();  // a full handshake instead
    }
  }
  return true;
}

bool CTlsEngine::StartServer(const CTlsServerContext& context) {
  if (!StartWith(context.core_)) return false;
  SSL_set_accept_state(ssl_.get());
  return true;
}

bool CTlsEngine::Feed(const uint8_t* data, size_t length) {
  if (!ssl_) {
    lastErrorCode_ = 0;
    lastErrorText_ = "TLS connection not started";
    return false;
  }
  BIO* input = SSL_get_rbio(ssl_.get());
  while (length > 0) {
    const int chunk = static_cast<int>(std::min<size_t>(length, INT_MAX));
    ERR_clear_error();
    const int written = BIO_write(input, data, chunk);
    if (written <= 0) {
      FailWithOpenSslError("TLS input");
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool CTlsEngine::Feed(std::string_view bytes) {
  return Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void CTlsEngine::TakeOutput(std::string& toSend) {
  BIO* output = SSL_get_wbio(ssl_.get());
  const size_t pending = BIO_ctrl_pending(output);
  if (pending == 0) return;
  const size_t before = toSend.size();
  toSend.resize(before + pending);
  const int read = BIO_read(output, toSend.data() + before, static_cast<int>(std::min<size_t>(pending, INT_MAX)));
  toSend.resize(before + static_cast<size_t>(std::max(read, 0)));
}

void CTlsEngine::FailWithOpenSslError(const char* what) {
  lastErrorCode_ = tlsdetail::TakeOpenSslErrors(what, lastErrorText_);
}

TlsHandshakeResult CTlsEngine::Handshake(std::string& toSend) {
  if (!ssl_ || failed_) {
    if (!ssl_) lastErrorText_ = "TLS connection not started";
    return TlsHandshakeResult::kFailed;
  }
  if (established_) return TlsHandshakeResult::kDone;
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_.get());
  const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
  TakeOutput(toSend);
  if (result == 1) {
    established_ = true;
    FinishPeerCheck();
    return TlsHandshakeResult::kDone;
  }
  if (error == SSL_ERROR_WANT_READ) return TlsHandshakeResult::kContinue;
  failed_ = true;
  FailWithOpenSslError("TLS handshake");
  return TlsHandshakeResult::kFailed;
}

void CTlsEngine::FinishPeerCheck() {
  peerCheck_ = CTlsPeerCheck();
  if (core_->server) return;
  X509* certificate = SSL_get0_peer_certificate(ssl_.get());
  // A resumed session carries the check of the full handshake that made it.
  const bool resumed = SessionReused() && offered_;
  if (resumed) {
    peerCheck_.subjectName = offered_->subjectName;
    peerCheck_.issuerName = offered_->issuerName;
  } else if (certificate != nullptr) {
    PeerNames(certificate, peerCheck_.subjectName, peerCheck_.issuerName);
  }
  if (!core_->verifyPeer) return;
  if (certificate != nullptr && X509_up_ref(certificate) == 1) peerCertificate_.reset(certificate);
  peerCheck_.verified = true;
  peerCheck_.errors = resumed ? offered_->verifyErrors : verifyErrors_;
  if (certificate == nullptr && peerCheck_.errors.empty()) peerCheck_.errors.push_back(X509_V_ERR_UNSPECIFIED);
}

bool CTlsEngine::HasPendingInput() const {
  if (!ssl_) return false;
  // Bytes not yet taken from the input buffer, bytes taken but not processed,
  // or a record whose header was read while its body is still incomplete
  // (which neither of the first two shows).
  return BIO_ctrl_pending(SSL_get_rbio(ssl_.get())) > 0 || SSL_has_pending(ssl_.get()) == 1 ||
         std::string_view(SSL_rstate_string(ssl_.get())) == "RB";
}

TlsEncryptResult CTlsEngine::Encrypt(const uint8_t* data, size_t length, std::string& toSend) {
  if (length > kTlsMaxRecordPlaintext) {
    lastErrorCode_ = 0;
    lastErrorText_ = "message of " + std::to_string(length) + " bytes is larger than one TLS record";
    return TlsEncryptResult::kTooLarge;
  }
  if (!ssl_ || !established_ || failed_) {
    lastErrorCode_ = 0;
    lastErrorText_ = "TLS connection not established";
    return TlsEncryptResult::kFailed;
  }
  if (length == 0) return TlsEncryptResult::kOk;
  ERR_clear_error();
  // The memory buffer never refuses, and a message of at most one record's
  // plaintext goes out as exactly one record.
  const int written = SSL_write(ssl_.get(), data, static_cast<int>(length));
  TakeOutput(toSend);
  if (written == static_cast<int>(length)) return TlsEncryptResult::kOk;
  FailWithOpenSslError("TLS encrypt");
  return TlsEncryptResult::kFailed;
}

TlsEncryptResult CTlsEngine::Encrypt(std::string_view message, std::string& toSend) {
  return Encrypt(reinterpret_cast<const uint8_t*>(message.data()), message.size(), toSend);
}

TlsDecryptResult CTlsEngine::Decrypt(std::string& plain, std::string& toSend) {
  if (!ssl_ || !established_ || failed_) {
    lastErrorCode_ = 0;
    lastErrorText_ = "TLS connection not established";
    return TlsDecryptResult::kFailed;
  }
  char buffer[kTlsMaxRecordPlaintext];
  for (;;) {
    ERR_clear_error();
    const int read = SSL_read(ssl_.get(), buffer, sizeof buffer);
    if (read > 0) {
      plain.append(buffer, static_cast<size_t>(read));
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), read);
    TakeOutput(toSend);
    switch (error) {
      case SSL_ERROR_WANT_READ:
        if (renegotiationRefused_) {
          renegotiationRefused_ = false;
          lastErrorCode_ = 0;
          lastErrorText_ = "TLS renegotiation: refused, as the connection lacks secure renegotiation or the "
                           "context accepts none";
          return TlsDecryptResult::kRenegotiationRefused;
        }
        if (renegotiating_) {
          const TlsDecryptResult step = StepRenegotiation(toSend);
          if (step != TlsDecryptResult::kComplete) return step;
          continue;  // done: what was fed behind the last handshake message is read now
        }
        return HasPendingInput() ? TlsDecryptResult::kIncomplete : TlsDecryptResult::kComplete;
      case SSL_ERROR_ZERO_RETURN:
        return TlsDecryptResult::kClosed;
      default:
        failed_ = true;
        if (renegotiating_) {
          renegotiating_ = false;
          FailWithOpenSslError("TLS renegotiation");
          return TlsDecryptResult::kRenegotiationFailed;
        }
        FailWithOpenSslError("TLS decrypt");
        return TlsDecryptResult::kFailed;
    }
  }
}

TlsDecryptResult CTlsEngine::StepRenegotiation(std::string& toSend) {
  SSL* ssl = ssl_.get();
  if (SSL_renegotiate_pending(ssl) == 1 && SSL_in_init(ssl) == 0 && !core_->server) {
    // OpenSSL has taken the request and starts the new handshake at the next
    // call: make it now, so the ClientHello goes out with this answer.
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
    TakeOutput(toSend);
    if (result != 1 && error != SSL_ERROR_WANT_READ) {
      failed_ = true;
      renegotiating_ = false;
      FailWithOpenSslError("TLS renegotiation");
      return TlsDecryptResult::kRenegotiationFailed;
    }
  }
  if (SSL_renegotiate_pending(ssl) == 1 || SSL_in_init(ssl) == 1) return TlsDecryptResult::kRenegotiating;
  renegotiating_ = false;
  if (peerCertificate_) {
    // The check of the first handshake stands for the connection: the
    // server may not swap its certificate for one nobody looked at.
    X509* now = SSL_get0_peer_certificate(ssl);
    if (now == nullptr || X509_cmp(now, peerCertificate_.get()) != 0) {
      failed_ = true;
      lastErrorCode_ = 0;
      lastErrorText_ = "TLS renegotiation: the server presented another certificate";
      return TlsDecryptResult::kRenegotiationFailed;
    }
  }
  return TlsDecryptResult::kComplete;
}

bool CTlsEngine::RequestRenegotiation(std::string& toSend) {
  if (!ssl_ || !established_ || failed_ || !core_->server || renegotiating_) return false;
  SSL* ssl = ssl_.get();
  ERR_clear_error();
  SSL_clear_options(ssl, SSL_OP_NO_RENEGOTIATION);
  if (SSL_renegotiate(ssl) != 1) {
    FailWithOpenSslError("TLS renegotiation request");
    return false;
  }
  const int result = SSL_do_handshake(ssl);
  const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
  TakeOutput(toSend);
  if (result != 1 && error != SSL_ERROR_WANT_READ) {
    FailWithOpenSslError("TLS renegotiation request");
    return false;
  }
  renegotiating_ = true;
  return true;
}

bool CTlsEngine::Shutdown(std::string& toSend) {
  if (!ssl_ || !established_ || failed_) return false;
  if ((SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) != 0) return false;
  ERR_clear_error();
  const int result = SSL_shutdown(ssl_.get());
  TakeOutput(toSend);
  if (result < 0) {
    FailWithOpenSslError("TLS shutdown");
    return false;
  }
  return true;
}

bool CTlsEngine::GetStreamSizes(CTlsStreamSizes& sizes) const {
  if (!established_) return false;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_.get());
  if (cipher == nullptr) return false;
  // Worked out once per suite for the context.
  const uint32_t suite = SSL_CIPHER_get_id(cipher);
  if (core_->streamSizes.Find(suite, sizes)) return true;
  const EVP_CIPHER* evp = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(cipher));
  if (evp == nullptr) return false;
  sizes = CTlsStreamSizes();
  sizes.header = SSL3_RT_HEADER_LENGTH;
  if (SSL_CIPHER_is_aead(cipher) == 1) {
    const int mode = EVP_CIPHER_get_mode(evp);
    const bool explicitNonce = mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CCM_MODE;
    const bool shortTag = std::string_view(SSL_CIPHER_get_name(cipher)).find("CCM8") != std::string_view::npos;
    sizes.header += explicitNonce ? EVP_GCM_TLS_EXPLICIT_IV_LEN : 0;
    sizes.trailer = shortTag ? EVP_CCM8_TLS_TAG_LEN : EVP_GCM_TLS_TAG_LEN;
    sizes.blockSize = 1;
  } else {
    const int block = EVP_CIPHER_get_block_size(evp);
    const EVP_MD* digest = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(cipher));
    const size_t mac = digest ? static_cast<size_t>(EVP_MD_get_size(digest)) : 0;
    const size_t padding = block > 1 ? static_cast<size_t>(block) : 0;  // explicit IV, and at most a block of padding
    sizes.header += padding;
    sizes.trailer = mac + padding;
    sizes.blockSize = static_cast<size_t>(std::max(block, 1));
  }
  core_->streamSizes.Keep(suite, sizes);
  return true;
}

bool CTlsEngine::SessionReused() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

std::string CTlsEngine::ProtocolVersion() const { return established_ ? SSL_get_version(ssl_.get()) : ""; }

std::string CTlsEngine::CipherName() const {
  const SSL_CIPHER* cipher = established_ ? SSL_get_current_cipher(ssl_.get()) : nullptr;
  return cipher ? SSL_CIPHER_get_name(cipher) : "";
}

std::string CTlsEngine::ServerName() const {
  const char* name = ssl_ ? SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
  return name ? name : "";
}

}  // namespace platform
