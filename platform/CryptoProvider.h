#pragma once
// The symmetric half of the cryptographic provider beneath the crypto
// service, over OpenSSL 3 libcrypto: RC4 session keys (CSessionKey), MD5
// hashing with the RC4 key derived from a digest (CMd5Hash), DES and two-key
// triple-DES blocks, random bytes. The RSA key-exchange pair and its key
// container are in platform/KeyContainer.h.
//
// Results: every operation that can fail returns a uint32_t error code, 0 on
// success, in the numbering of platform/SystemError.h (NTE_* codes where the
// caller branches on the kind of failure, OpenSSL's codes otherwise).
//
// Threads: the free functions are thread-safe, and so are the const methods
// of CSessionKey (each call uses a cipher context of its own), so one key may
// serve many threads at once. A CMd5Hash is used by one thread at a time.
// Key material lives in CSecretBytes buffers and is never logged.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/SecretBytes.h"

namespace platform {

// RC4 message keys a lane may send, and the derived session keys: 40 to 128 bits.
constexpr size_t kMinRc4KeyBytes = 5;
constexpr size_t kMaxRc4KeyBytes = 16;

// A symmetric RC4 key; a value (copies are independent and cleanse
// themselves). Every Transform starts the key stream afresh, so the same key
// applied twice to the same bytes gives them back.
class CSessionKey {
 public:
  // No key: Transform fails with NTE_BAD_KEY.
  CSessionKey() = default;
  // The first min(length, kMaxRc4KeyBytes) bytes at key.
  CSessionKey(const uint8_t* key, size_t length);

  bool Empty() const { return key_.empty(); }
  // Transforms length bytes of data in place (data may be null when length
  // is 0). NTE_BAD_KEY for a key shorter than kMinRc4KeyBytes.
  uint32_t Transform(uint8_t* data, size_t length) const;

  bool operator==(const CSessionKey& other) const = default;

 private:
  CSecretBytes key_;
};

// An MD5 hash in progress; DeriveRc4Key finishes it.
class CMd5Hash {
 public:
  static uint32_t Create(std::unique_ptr<CMd5Hash>& hash);
  ~CMd5Hash();
  CMd5Hash(const CMd5Hash&) = delete;
  CMd5Hash& operator=(const CMd5Hash&) = delete;

  uint32_t HashData(const uint8_t* data, size_t length);
  // An RC4 key of keyBits (40 to 128, a multiple of 8) made of the first
  // keyBits / 8 bytes of the digest. The hash accepts no more data after it.
  uint32_t DeriveRc4Key(uint32_t keyBits, CSessionKey& key);

 private:
  CMd5Hash();
  struct State;
  std::unique_ptr<State> state_;
};

// Fills the buffer with random bytes from OpenSSL's generator.
uint32_t GenRandom(uint8_t* buffer, size_t length);

// One 8-byte block in place under DES (key 8 bytes).
uint32_t DesEncryptBlock(uint8_t block[8], const uint8_t key[8]);
// One 8-byte block in place under two-key triple DES (EDE; key 16 bytes,
// left half first).
uint32_t TdesEncryptBlock(uint8_t block[8], const uint8_t key[16]);
uint32_t TdesDecryptBlock(uint8_t block[8], const uint8_t key[16]);
// Two-key triple-DES CBC decryption in place of length bytes (a multiple of
// 8, else NTE_BAD_DATA; 0 does nothing).
uint32_t TdesCbcDecrypt(uint8_t* data, size_t length, const uint8_t key[16], const uint8_t iv[8]);

}  // namespace platform
