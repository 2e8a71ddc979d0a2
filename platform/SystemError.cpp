#include "platform/SystemError.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

struct CodeText {
  uint32_t code;
  const char* text;
};

constexpr CodeText kCryptoTexts[] = {
    {NTE_BAD_UID, "Bad UID."},
    {NTE_BAD_KEY, "Bad Key."},
    {NTE_BAD_DATA, "Bad Data."},
    {NTE_BAD_ALGID, "Invalid algorithm specified."},
    {NTE_BAD_KEY_STATE, "Key not valid for use in specified state."},
    {NTE_NO_KEY, "Key does not exist."},
    {NTE_EXISTS, "Object already exists."},
    {NTE_BAD_KEYSET, "Keyset does not exist"},
    {NTE_FAIL, "An internal error occurred."},
};

}  // namespace

uint32_t LastSystemError() { return errno > 0 && errno < 4096 ? static_cast<uint32_t>(errno) : EIO; }

std::string SystemErrorText(uint32_t code) {
  if (code == 0) return "";
  if (code < 4096) {
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
  }
  for (const CodeText& entry : kCryptoTexts) {
    if (entry.code == code) return entry.text;
  }
  if ((code & 0xFFFF0000u) == 0x80090000u || (code & 0xFFFF0000u) == 0x800B0000u) return "";
  const char* reason = ERR_reason_error_string(code);
  return reason ? std::string(reason) : std::string();
}

uint32_t TakeOpenSslError() {
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  return static_cast<uint32_t>(first);
}

uint32_t TrustErrorOfVerifyError(int verifyError) {
  switch (verifyError) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_E_CHAINING;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CERT_E_CN_NO_MATCH;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    case X509_V_ERR_INVALID_CA:
      return CERT_E_ROLE;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_E_PATHLENCONST;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_E_CRITICAL;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_E_REVOKED;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return CERT_E_REVOCATION_FAILURE;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return TRUST_E_CERT_SIGNATURE;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_E_MALFORMED;
    default:
      return TRUST_E_FAIL;
  }
}

}  // namespace platform
