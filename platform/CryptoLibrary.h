#pragma once
// Inside platform/ only (the crypto provider and the key container): OpenSSL
// libcrypto in a library context of our own with the default and legacy
// providers (RC4 and single DES live in the legacy one), so that the TLS code
// keeps the default context; and the algorithms fetched once from it.
//
// Threads: CryptoLibrary() is thread-safe; what it returns is read-only and
// lives until the process exits (it is never destroyed, so no key or context
// freed by another static's destructor can outlive it). A fetched algorithm
// is null when the library lacks it; its users then fail with NTE_BAD_ALGID.

#include <cstddef>
#include <cstdint>

#include "platform/OpenSslHandles.h"

namespace platform {

struct CCryptoLibrary {
  OsslLibCtxPtr context;
  OsslProviderPtr defaultProvider;
  OsslProviderPtr legacyProvider;
  EvpCipherPtr rc4;
  EvpCipherPtr desEcb;
  EvpCipherPtr tdesEcb;
  EvpCipherPtr tdesCbc;
  EvpMdPtr md5;
};

const CCryptoLibrary& CryptoLibrary();

// The error of a failed OpenSSL call (from its queue, which is emptied),
// never 0.
uint32_t OpenSslFailure();

// One pass of a block or stream cipher over data, in place, without padding.
// keyLength 0 takes the cipher's own key length; iv may be null.
uint32_t CipherInPlace(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, size_t keyLength,
                       const uint8_t* iv, uint8_t* data, size_t length);

}  // namespace platform
