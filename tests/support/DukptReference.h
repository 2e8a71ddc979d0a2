#pragma once
// The receiver's side of DUKPT written independently of the host's
// future-key replay (core/CardDataDecryption.h), for tests and fuzz programs
// that check it: the current key walked directly from the initial key over
// the counter's bits, the PIN and data variants, and two-key triple-DES CBC
// encryption through OpenSSL directly. Test-only, header-only; stateless.
//
// Results: an empty key or text when a cipher call fails.

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/CardDataDecryption.h"
#include "platform/CryptoProvider.h"
#include "platform/OpenSslHandles.h"

namespace testsupport {

using DukptBytes = std::vector<uint8_t>;

// Walk the counter's bits from the top, one key generation per bit.
inline DukptBytes ReferenceCurrentKey(const DukptBytes& ipek, const DukptBytes& ksn) {
  DukptBytes key = ipek;
  uint8_t reg[8];
  std::memcpy(reg, ksn.data() + 2, 8);
  reg[5] &= 0xE0;
  reg[6] = 0;
  reg[7] = 0;
  const uint32_t counter = KsnCounter(ksn.data());
  for (uint32_t bit = 0x100000; bit != 0; bit >>= 1) {
    if ((counter & bit) == 0) continue;
    reg[5] |= static_cast<uint8_t>(bit >> 16);
    reg[6] |= static_cast<uint8_t>(bit >> 8);
    reg[7] |= static_cast<uint8_t>(bit);
    DukptBytes next(16);
    uint8_t right[8], left[8];
    DukptBytes variant = key;
    for (int i : {0, 1, 2, 3, 8, 9, 10, 11}) variant[i] ^= 0xC0;
    for (int i = 0; i < 8; ++i) {
      right[i] = reg[i] ^ key[8 + i];
      left[i] = reg[i] ^ variant[8 + i];
    }
    if (platform::DesEncryptBlock(right, key.data()) != 0 || platform::DesEncryptBlock(left, variant.data()) != 0) {
      return {};
    }
    for (int i = 0; i < 8; ++i) {
      next[i] = left[i] ^ variant[8 + i];
      next[8 + i] = right[i] ^ key[8 + i];
    }
    key = next;
  }
  return key;
}

inline DukptBytes ReferencePinKey(const DukptBytes& current) {
  DukptBytes key = current;
  key[7] ^= 0xFF;
  key[15] ^= 0xFF;
  return key;
}

inline DukptBytes ReferenceDataKey(const DukptBytes& current) {
  if (current.size() != 16) return {};
  DukptBytes variant = current;
  variant[5] ^= 0xFF;
  variant[13] ^= 0xFF;
  DukptBytes key = variant;
  if (platform::TdesEncryptBlock(key.data(), variant.data()) != 0 ||
      platform::TdesEncryptBlock(key.data() + 8, variant.data()) != 0) {
    return {};
  }
  return key;
}

// Two-key triple-DES CBC encryption with a zero IV; `plain` holds whole blocks.
inline DukptBytes EncryptTdesCbc(const DukptBytes& key, const DukptBytes& plain) {
  platform::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  const uint8_t iv[8] = {};
  int produced = 0;
  DukptBytes out(plain.size());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_des_ede_cbc(), nullptr, key.data(), iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      (!plain.empty() &&
       EVP_EncryptUpdate(context.get(), out.data(), &produced, plain.data(), static_cast<int>(plain.size())) != 1)) {
    return {};
  }
  return out;
}

}  // namespace testsupport
