#pragma once
// The cryptographic provider beneath the crypto service, over OpenSSL 3
// libcrypto: a named key container on disk holding one RSA key-exchange pair,
// the pair's public half in the long-established PUBLICKEYBLOB layout, the
// import of lane message keys sent as SIMPLEBLOBs, MD5 hashing, RC4 keys
// derived from an MD5 hash, DES and two-key triple-DES blocks, random bytes.
// RC4 and single DES come from OpenSSL's legacy provider, loaded into a
// library context of our own so that the TLS code keeps the default one.
//
// Results: every operation that can fail returns a uint32_t error code, 0 on
// success, in the numbering of platform/SystemError.h (NTE_* codes where the
// caller branches on the kind of failure, errno values for file errors,
// OpenSSL's codes otherwise). SystemErrorText gives its text.
//
// Threads: the free functions are thread-safe. An object of the classes below
// may be used by one thread at a time (the crypto service serialises them).
// Key material is cleansed when its object dies and never logged or written
// anywhere but the container file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Flags of CKeyContainer::Acquire (0 opens an existing container).
constexpr uint32_t CRYPT_NEWKEYSET = 0x00000008u;
constexpr uint32_t CRYPT_DELETEKEYSET = 0x00000010u;

// Algorithm ids and blob types as they appear in key blobs.
constexpr uint32_t CALG_RC4 = 0x00006801u;
constexpr uint32_t CALG_RSA_KEYX = 0x0000A400u;
constexpr uint8_t SIMPLEBLOB = 0x01;
constexpr uint8_t PUBLICKEYBLOB = 0x06;
constexpr uint8_t CUR_BLOB_VERSION = 0x02;
constexpr uint32_t kRsa1Magic = 0x31415352u;  // "RSA1"
// The exchange pair's length: the lanes expect a 148-byte public key blob.
constexpr uint32_t kExchangeKeyBits = 1024;
// RC4 message keys a lane may send: 40 to 128 bits.
constexpr size_t kMinRc4KeyBytes = 5;
constexpr size_t kMaxRc4KeyBytes = 16;

// The current user's key folder (created 0700 when a container is created).
std::string DefaultKeyStoreFolder();

// A symmetric RC4 key. Every Transform starts the key stream afresh, so the
// same key applied twice to the same bytes gives them back.
class CSessionKey {
 public:
  CSessionKey(const uint8_t* key, size_t length);
  ~CSessionKey();
  CSessionKey(const CSessionKey&) = delete;
  CSessionKey& operator=(const CSessionKey&) = delete;

  // Transforms length bytes of data in place (data may be null when length is 0).
  uint32_t Transform(uint8_t* data, size_t length) const;

 private:
  uint8_t key_[kMaxRc4KeyBytes];
  size_t length_;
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
  uint32_t DeriveRc4Key(uint32_t keyBits, std::unique_ptr<CSessionKey>& key);

 private:
  CMd5Hash() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// The RSA key-exchange pair of a container.
class CExchangeKeyPair {
 public:
  ~CExchangeKeyPair();
  CExchangeKeyPair(const CExchangeKeyPair&) = delete;
  CExchangeKeyPair& operator=(const CExchangeKeyPair&) = delete;

  // The public half as a PUBLICKEYBLOB: an 8-byte header (type 6, version 2,
  // two reserved zero bytes, CALG_RSA_KEYX), "RSA1", the bit length and the
  // public exponent (little-endian 32-bit each), then the modulus least
  // significant byte first. 148 bytes for a 1,024-bit key.
  uint32_t ExportPublicKeyBlob(std::vector<uint8_t>& blob) const;

  // Unwraps a SIMPLEBLOB made for this pair: header (type 1, version 2,
  // reserved zero, CALG_RC4), CALG_RSA_KEYX, then the RSA PKCS#1 v1.5
  // ciphertext of the key bytes, least significant byte first. Every field
  // and the length are checked before the private key is used; a blob of any
  // other kind, a bad padding or a key length out of range gives NTE_BAD_DATA
  // (wrong layout), NTE_BAD_ALGID (not an RC4 key) or NTE_BAD_KEY.
  // Const, yet it keeps its RSA context from one call to the next: never call
  // it from two threads at once, even on a shared pair.
  uint32_t ImportSimpleBlob(const uint8_t* blob, size_t length, std::unique_ptr<CSessionKey>& key) const;

 private:
  friend class CKeyContainer;
  struct State;
  explicit CExchangeKeyPair(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A named key container: the file <folder>/<name>, mode 0600, in a folder
// of mode 0700. It holds at most one exchange pair. The file is replaced
// atomically (written beside it, then renamed), so a crash leaves either the
// old or the new container.
class CKeyContainer {
 public:
  // flags 0: open an existing container. NTE_BAD_KEYSET when it does not
  // exist, NTE_BAD_KEY_STATE when its file cannot be parsed, an errno value
  // when it cannot be read (the file is then left alone).
  // CRYPT_NEWKEYSET: create an empty container; NTE_EXISTS when one is there.
  // CRYPT_DELETEKEYSET: delete the container; on success `container` stays
  // empty; NTE_BAD_KEYSET when there was none.
  static uint32_t Acquire(const std::string& folder, const std::string& name, uint32_t flags,
                          std::unique_ptr<CKeyContainer>& container);
  ~CKeyContainer();
  CKeyContainer(const CKeyContainer&) = delete;
  CKeyContainer& operator=(const CKeyContainer&) = delete;

  // The stored exchange pair; NTE_NO_KEY when the container holds none. The
  // pair is shared: it stays valid after the container is released.
  uint32_t GetExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key) const;

  // Generates a new pair of kExchangeKeyBits, stores it in the container file
  // (replacing any earlier one) and returns it. On a file error the container
  // is unchanged.
  uint32_t GenerateExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key);


 private:
  CKeyContainer(std::string folder, std::string path);
  std::string folder_;
  std::string path_;
  std::shared_ptr<const CExchangeKeyPair> exchangeKey_;
};

// Overwrites length bytes with zeros in a way the compiler keeps.
void Cleanse(void* data, size_t length);

// Fills the buffer with random bytes from OpenSSL's generator.
uint32_t GenRandom(uint8_t* buffer, size_t length);

// One 8-byte block in place under DES (key 8 bytes).
uint32_t DesEncryptBlock(uint8_t block[8], const uint8_t key[8]);
// One 8-byte block in place under two-key triple DES (EDE; key 16 bytes,
// left half first).
uint32_t TdesEncryptBlock(uint8_t block[8], const uint8_t key[16]);
uint32_t TdesDecryptBlock(uint8_t block[8], const uint8_t key[16]);
// Two-key triple-DES CBC decryption in place of length bytes (a multiple of 8).
uint32_t TdesCbcDecrypt(uint8_t* data, size_t length, const uint8_t key[16], const uint8_t iv[8]);

}  // namespace platform
