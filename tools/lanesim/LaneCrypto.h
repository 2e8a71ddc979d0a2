#pragma once
// The lane's side of the host's encryption. It plays a lane with OpenSSL
// directly and shares no code with the host's crypto service:
//  - LoadPublicKeyText reads the host's key from the greeting (DC1, the
//    upper-case hex of a PUBLICKEYBLOB, DC2);
//  - the message key is a random 128-bit RC4 key (or one the caller sets);
//  - KeyBlob / KeyBlobHex give it wrapped for the host as a SIMPLEBLOB
//    (made once per key; the PKCS#1 padding is random);
//  - EncryptToHex encrypts a request into upper-case hex, DecryptHex decrypts
//    a response; RC4 starts afresh for every message;
//  - LoginTransform is the login's RC4 under lane-login key A or B, the keys
//    every lane holds (derived from the same key texts as the host's).
// WrapKey builds SIMPLEBLOBs with any header fields, and WrapBlock around a
// padded block of the caller's own making, for tests of bad blobs.
//
// Threads: an object belongs to one thread at a time; the static functions
// may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CryptoSecrets.h"
#include "platform/OpenSslHandles.h"

namespace lanesim {

// The two lane-login keys; B is chosen by the selector "M" in the login answer.
enum class LoginKey { kA, kB };

class CLaneCrypto {
 public:
  static constexpr uint32_t kCalgRc4 = 0x6801;
  static constexpr uint32_t kCalgRsaKeyx = 0xA400;
  static constexpr uint8_t kSimpleBlob = 1;
  static constexpr uint8_t kPublicKeyBlob = 6;
  static constexpr size_t kMessageKeyBytes = 16;

  CLaneCrypto() { NewMessageKey(); }
  CLaneCrypto(const CLaneCrypto&) = delete;
  CLaneCrypto& operator=(const CLaneCrypto&) = delete;

  // False when the text is not DC1 + hex of a well-formed PUBLICKEYBLOB + DC2
  // (or RSA refuses the key); the object then holds no host key.
  bool LoadPublicKeyText(const std::string& text);
  bool HasHostKey() const { return hostKey_ != nullptr; }

  // A fresh random 16-byte message key (wrapped at once when a host key is loaded).
  void NewMessageKey();
  void SetMessageKey(const std::vector<uint8_t>& key);
  const std::vector<uint8_t>& MessageKey() const { return key_; }

  // The message key wrapped for the host; empty before LoadPublicKeyText.
  const std::vector<uint8_t>& KeyBlob() const { return blob_; }
  std::string KeyBlobHex() const { return ToHex(blob_); }

  std::string EncryptToHex(const std::string& plain) const;
  // False for an odd-length or non-hex text.
  bool DecryptHex(const std::string& hex, std::string& plain) const { return DecryptHexWith(key_, hex, plain); }
  // The same under a key the caller kept (a lane that changed its key since).
  static bool DecryptHexWith(const std::vector<uint8_t>& key, const std::string& hex, std::string& plain);

  // A SIMPLEBLOB of keyBytes under the loaded host key, with the given header
  // fields; empty before LoadPublicKeyText or when RSA refuses the key bytes.
  std::vector<uint8_t> WrapKey(const std::vector<uint8_t>& keyBytes, uint32_t keyAlg = kCalgRc4,
                               uint32_t exchangeAlg = kCalgRsaKeyx, uint8_t type = kSimpleBlob,
                               uint8_t version = 2) const;
  // An RC4 SIMPLEBLOB whose RSA block is `block` exactly as given (as many
  // bytes as the modulus, most significant first), encrypted without any
  // padding of RSA's own: for blocks that break the PKCS#1 v1.5 rules.
  std::vector<uint8_t> WrapBlock(const std::vector<uint8_t>& block) const;
  // The modulus length of the loaded host key in bytes; 0 before LoadPublicKeyText.
  size_t ModulusBytes() const;

  // RC4 in place under the lane-login key, from the start of its key stream
  // (so applying it twice gives the bytes back). False when the cipher is
  // not available.
  static bool LoginTransform(LoginKey key, std::vector<uint8_t>& data);
  // The same under the key any holder of `keyText` derives from it in that
  // way (the provisioning service holds the provisioning key text so).
  static bool KeyTextTransform(const CMaskedText& keyText, std::vector<uint8_t>& data);

  // `count` random bytes; false when the generator fails.
  static bool RandomBytes(size_t count, std::vector<uint8_t>& out);

  // Upper-case hex, two digits per byte.
  static std::string ToHex(const std::vector<uint8_t>& bytes);
  // Strict, as a lane reads the host's hex: upper- and lower-case digits;
  // false for any other character or an odd length.
  static bool FromHex(const std::string& hex, std::vector<uint8_t>& bytes);

 private:
  // RSA encryption under the host key; empty when RSA refuses the bytes.
  std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& bytes, int padding) const;
  std::vector<uint8_t> Blob(const std::vector<uint8_t>& wrapped, uint32_t keyAlg, uint32_t exchangeAlg,
                            uint8_t type, uint8_t version) const;

  platform::EvpPkeyPtr hostKey_;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> blob_;
};

}  // namespace lanesim
