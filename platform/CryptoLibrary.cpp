#include "platform/CryptoLibrary.h"

#include <cstdint>

#include "platform/SystemError.h"

namespace platform {

const CCryptoLibrary& CryptoLibrary() {
  static const CCryptoLibrary* const library = [] {
    auto* made = new CCryptoLibrary;
    made->context.reset(OSSL_LIB_CTX_new());
    if (made->context) {
      OSSL_LIB_CTX* context = made->context.get();
      made->defaultProvider.reset(OSSL_PROVIDER_load(context, "default"));
      made->legacyProvider.reset(OSSL_PROVIDER_load(context, "legacy"));
      made->rc4.reset(EVP_CIPHER_fetch(context, "RC4", nullptr));
      made->desEcb.reset(EVP_CIPHER_fetch(context, "DES-ECB", nullptr));
      made->tdesEcb.reset(EVP_CIPHER_fetch(context, "DES-EDE-ECB", nullptr));
      made->tdesCbc.reset(EVP_CIPHER_fetch(context, "DES-EDE-CBC", nullptr));
      made->md5.reset(EVP_MD_fetch(context, "MD5", nullptr));
    }
    TakeOpenSslError();
    return made;
  }();
  return *library;
}

uint32_t OpenSslFailure() {
  const uint32_t code = TakeOpenSslError();
  return code != 0 ? code : NTE_FAIL;
}

uint32_t CipherInPlace(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, size_t keyLength,
                       const uint8_t* iv, uint8_t* data, size_t length) {
  if (cipher == nullptr) return NTE_BAD_ALGID;
  if (length > static_cast<size_t>(INT32_MAX)) return NTE_BAD_DATA;
  EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());  // freeing it clears the expanded key
  if (!context) return OpenSslFailure();
  const int enc = encrypt ? 1 : 0;
  int produced = 0;
  int finalBytes = 0;
  const bool ok =
      EVP_CipherInit_ex2(context.get(), cipher, nullptr, nullptr, enc, nullptr) == 1 &&
      (keyLength == 0 || EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(keyLength)) == 1) &&
      EVP_CipherInit_ex2(context.get(), nullptr, key, iv, enc, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
      (length == 0 || EVP_CipherUpdate(context.get(), data, &produced, data, static_cast<int>(length)) == 1) &&
      EVP_CipherFinal_ex(context.get(), data + produced, &finalBytes) == 1;
  if (!ok) return OpenSslFailure();
  return static_cast<size_t>(produced + finalBytes) == length ? 0 : NTE_BAD_DATA;
}

}  // namespace platform
