#include "platform/CryptoProvider.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "platform/CryptoLibrary.h"
#include "platform/SystemError.h"

namespace platform {

// ---- CSessionKey -------------------------------------------------------------

CSessionKey::CSessionKey(const uint8_t* key, size_t length) : key_(key, std::min(length, kMaxRc4KeyBytes)) {}

uint32_t CSessionKey::Transform(uint8_t* data, size_t length) const {
  if (key_.size() < kMinRc4KeyBytes) return NTE_BAD_KEY;
  if (data == nullptr && length != 0) return NTE_BAD_DATA;
  return CipherInPlace(CryptoLibrary().rc4.get(), true, key_.data(), key_.size(), nullptr, data, length);
}

// ---- CMd5Hash ----------------------------------------------------------------

struct CMd5Hash::State {
  EvpMdCtxPtr context;
  bool finished = false;
};

CMd5Hash::CMd5Hash() : state_(std::make_unique<State>()) {}
CMd5Hash::~CMd5Hash() = default;

uint32_t CMd5Hash::Create(std::unique_ptr<CMd5Hash>& hash) {
  hash.reset();
  const EVP_MD* md5 = CryptoLibrary().md5.get();
  if (md5 == nullptr) return NTE_BAD_ALGID;
  std::unique_ptr<CMd5Hash> made(new CMd5Hash);
  made->state_->context.reset(EVP_MD_CTX_new());
  if (!made->state_->context || EVP_DigestInit_ex2(made->state_->context.get(), md5, nullptr) != 1) {
    return OpenSslFailure();
  }
  hash = std::move(made);
  return 0;
}

uint32_t CMd5Hash::HashData(const uint8_t* data, size_t length) {
  if (state_->finished) return NTE_BAD_DATA;
  if (length == 0) return 0;
  return EVP_DigestUpdate(state_->context.get(), data, length) == 1 ? 0 : OpenSslFailure();
}

uint32_t CMd5Hash::DeriveRc4Key(uint32_t keyBits, CSessionKey& key) {
  key = CSessionKey();
  if (keyBits % 8 != 0 || keyBits / 8 < kMinRc4KeyBytes || keyBits / 8 > kMaxRc4KeyBytes) return NTE_BAD_KEY;
  if (state_->finished) return NTE_BAD_DATA;
  if (!CryptoLibrary().rc4) return NTE_BAD_ALGID;
  CSecretBytes digest(EVP_MAX_MD_SIZE);
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &digestLength) != 1) return OpenSslFailure();
  state_->finished = true;
  key = CSessionKey(digest.data(), keyBits / 8);
  return 0;
}

// ---- free functions -------------------------------------------------------------

uint32_t GenRandom(uint8_t* buffer, size_t length) {
  if (length == 0) return 0;
  if (buffer == nullptr) return NTE_BAD_DATA;
  return RAND_bytes_ex(CryptoLibrary().context.get(), buffer, length, 0) == 1 ? 0 : OpenSslFailure();
}

uint32_t DesEncryptBlock(uint8_t block[8], const uint8_t key[8]) {
  return CipherInPlace(CryptoLibrary().desEcb.get(), true, key, 0, nullptr, block, 8);
}

uint32_t TdesEncryptBlock(uint8_t block[8], const uint8_t key[16]) {
  return CipherInPlace(CryptoLibrary().tdesEcb.get(), true, key, 0, nullptr, block, 8);
}

uint32_t TdesDecryptBlock(uint8_t block[8], const uint8_t key[16]) {
  return CipherInPlace(CryptoLibrary().tdesEcb.get(), false, key, 0, nullptr, block, 8);
}

uint32_t TdesCbcDecrypt(uint8_t* data, size_t length, const uint8_t key[16], const uint8_t iv[8]) {
  if (length % 8 != 0) return NTE_BAD_DATA;
  if (length == 0) return 0;
  return CipherInPlace(CryptoLibrary().tdesCbc.get(), false, key, 0, iv, data, length);
}

}  // namespace platform
