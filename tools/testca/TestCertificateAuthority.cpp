#include "testca/TestCertificateAuthority.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdint>
#include <utility>

#include "platform/TlsHandles.h"

namespace testca {

namespace {

using platform::BioPtr;
using platform::EvpPkeyPtr;
using platform::X509ExtensionPtr;
using platform::X509Ptr;

constexpr long kSecondsPerDay = 24L * 60 * 60;

EvpPkeyPtr NewKey() { return EvpPkeyPtr(EVP_EC_gen("P-256")); }

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string CertificateText(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return "";
  return BioText(bio.get());
}

std::string KeyText(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return "";
  return BioText(bio.get());
}

X509Ptr ReadCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

EvpPkeyPtr ReadKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate for key, with the given name and validity, not yet signed
// and without extensions.
X509Ptr NewCertificate(const std::string& commonName, EVP_PKEY* key, int validFromDays, int validToDays) {
  X509Ptr certificate(X509_new());
  uint64_t serial = 0;
  if (!certificate || RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const bool ok =
      X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial >> 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validFromDays * kSecondsPerDay) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validToDays * kSecondsPerDay) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                 -1, -1, 0) == 1 &&
      X509_set_pubkey(certificate.get(), key) == 1;
  return ok ? std::move(certificate) : nullptr;
}

std::string AlternativeNames(const CCertificateRequest& request) {
  std::string names;
  for (const std::string& dns : request.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : request.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  return names;
}

}  // namespace

CTestCertificateAuthority::CTestCertificateAuthority(std::string commonName) : commonName_(std::move(commonName)) {
  EvpPkeyPtr key = NewKey();
  if (!key) return;
  X509Ptr certificate = NewCertificate(commonName_, key.get(), -1, 365);
  if (!certificate) return;
  X509* self = certificate.get();
  const bool ok = X509_set_issuer_name(self, X509_get_subject_name(self)) == 1 &&
                  AddExtension(self, self, NID_basic_constraints, "critical,CA:TRUE") &&
                  AddExtension(self, self, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  AddExtension(self, self, NID_subject_key_identifier, "hash") &&
                  X509_sign(self, key.get(), EVP_sha256()) > 0;
  if (!ok) return;
  privateKeyPem_ = KeyText(key.get());
  if (!privateKeyPem_.empty()) certificatePem_ = CertificateText(self);
}

bool CTestCertificateAuthority::Issue(const CCertificateRequest& request, CIssuedCertificate& out) const {
  out = CIssuedCertificate();
  EvpPkeyPtr key = NewKey();
  X509Ptr caCertificate = ReadCertificate(certificatePem_);
  EvpPkeyPtr caKey = ReadKey(privateKeyPem_);
  if (!key || !caCertificate || !caKey) return false;
  X509Ptr certificate = NewCertificate(request.commonName, key.get(), request.validFromDays, request.validToDays);
  if (!certificate) return false;
  X509* subject = certificate.get();
  X509* issuer = request.selfSigned ? subject : caCertificate.get();
  EVP_PKEY* signingKey = request.selfSigned ? key.get() : caKey.get();
  const std::string names = AlternativeNames(request);
  const bool ok = X509_set_issuer_name(subject, X509_get_subject_name(issuer)) == 1 &&
                  AddExtension(subject, issuer, NID_basic_constraints, "critical,CA:FALSE") &&
                  AddExtension(subject, issuer, NID_key_usage, "critical,digitalSignature") &&
                  AddExtension(subject, issuer, NID_ext_key_usage,
                               request.serverAuthentication ? "serverAuth" : "clientAuth") &&
                  AddExtension(subject, issuer, NID_subject_key_identifier, "hash") &&
                  AddExtension(subject, issuer, NID_authority_key_identifier, "keyid:always") &&
                  (names.empty() || AddExtension(subject, issuer, NID_subject_alt_name, names)) &&
                  X509_sign(subject, signingKey, EVP_sha256()) > 0;
  if (!ok) return false;
  out.certificatePem = CertificateText(subject);
  out.privateKeyPem = KeyText(key.get());
  if (out.certificatePem.empty() || out.privateKeyPem.empty()) {
    out = CIssuedCertificate();
    return false;
  }
  return true;
}

bool CTestCertificateAuthority::Make(TestCertificate kind, CIssuedCertificate& out) const {
  CCertificateRequest request;
  switch (kind) {
    case TestCertificate::kServer:
      break;
    case TestCertificate::kSelfSigned:
      request.selfSigned = true;
      break;
    case TestCertificate::kExpired:
      request.validFromDays = -30;
      request.validToDays = -1;
      break;
    case TestCertificate::kWrongName:
      request.commonName = "wrong-host.test";
      request.dnsNames = {"wrong-host.test"};
      request.ipAddresses.clear();
      break;
    case TestCertificate::kWrongUsage:
      request.serverAuthentication = false;
      break;
  }
  return Issue(request, out);
}

}  // namespace testca
