#pragma once
// Error codes of the layer beneath, in one numbering:
//  - 1..4095: errno values;
//  - 0x8009xxxx: the key-store and crypto codes the crypto service branches on
//    (the numbers are the long-established Windows ones, kept so that code and
//    log lines read the same);
//  - 0x800Bxxxx (and TRUST_E_CERT_SIGNATURE): certificate trust errors, the
//    same long-established numbers, made from OpenSSL's verifier results by
//    TrustErrorOfVerifyError; their texts belong to the caller;
//  - anything else: an OpenSSL error code from its error queue.
// All functions are thread-safe.

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t NTE_BAD_UID = 0x80090001u;
constexpr uint32_t NTE_BAD_KEY = 0x80090003u;
constexpr uint32_t NTE_BAD_DATA = 0x80090005u;
constexpr uint32_t NTE_BAD_ALGID = 0x80090008u;
constexpr uint32_t NTE_BAD_KEY_STATE = 0x8009000Bu;
constexpr uint32_t NTE_NO_KEY = 0x8009000Du;
constexpr uint32_t NTE_BAD_KEYSET = 0x80090016u;
constexpr uint32_t NTE_EXISTS = 0x8009000Fu;
constexpr uint32_t NTE_FAIL = 0x80090020u;

constexpr uint32_t TRUST_E_CERT_SIGNATURE = 0x80096004u;
constexpr uint32_t CERT_E_EXPIRED = 0x800B0101u;
constexpr uint32_t CERT_E_ROLE = 0x800B0103u;
constexpr uint32_t CERT_E_PATHLENCONST = 0x800B0104u;
constexpr uint32_t CERT_E_CRITICAL = 0x800B0105u;
constexpr uint32_t CERT_E_MALFORMED = 0x800B0108u;
constexpr uint32_t CERT_E_UNTRUSTEDROOT = 0x800B0109u;
constexpr uint32_t CERT_E_CHAINING = 0x800B010Au;
constexpr uint32_t TRUST_E_FAIL = 0x800B010Bu;
constexpr uint32_t CERT_E_REVOKED = 0x800B010Cu;
constexpr uint32_t CERT_E_REVOCATION_FAILURE = 0x800B010Eu;
constexpr uint32_t CERT_E_CN_NO_MATCH = 0x800B010Fu;
constexpr uint32_t CERT_E_WRONG_USAGE = 0x800B0110u;

// The text of an error code, or "" when there is none.
std::string SystemErrorText(uint32_t code);

// errno of the system call that just failed, as a code of this numbering;
// never 0 (EIO when errno holds no error number), so a call that failed is
// always seen as failed.
uint32_t LastSystemError();

// Takes the oldest error from OpenSSL's thread-local queue and clears the rest;
// returns 0 when the queue is empty.
uint32_t TakeOpenSslError();

// The trust error of one of OpenSSL's certificate verification results
// (X509_V_ERR_*); 0 for X509_V_OK, TRUST_E_FAIL for a result without a
// closer match.
uint32_t TrustErrorOfVerifyError(int verifyError);

}  // namespace platform
