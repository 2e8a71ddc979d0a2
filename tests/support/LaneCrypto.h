#pragma once
// The lane's side of the message encryption, for tests and test peers. It
// plays a lane with OpenSSL directly and shares no code with the host:
//  - LoadPublicKeyText reads the host's key from the greeting (DC1, the
//    upper-case hex of a PUBLICKEYBLOB, DC2);
//  - the message key is a random 128-bit RC4 key (or one the test sets);
//  - KeyBlob / KeyBlobHex give it wrapped for the host as a SIMPLEBLOB
//    (made once per key; the PKCS#1 padding is random);
//  - EncryptToHex encrypts a request into upper-case hex, DecryptHex decrypts
//    a response; RC4 starts afresh for every message.
// WrapKey builds SIMPLEBLOBs with any header fields, and WrapBlock around a
// padded block of the test's own making, for tests of bad blobs.
//
// Threads: one object per thread. Test-only.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/OpenSslHandles.h"

namespace testsupport {

class LaneCrypto {
 public:
  static constexpr uint32_t kCalgRc4 = 0x6801;
  static constexpr uint32_t kCalgRsaKeyx = 0xA400;
  static constexpr uint8_t kSimpleBlob = 1;
  static constexpr uint8_t kPublicKeyBlob = 6;

  LaneCrypto() { NewMessageKey(); }
  LaneCrypto(const LaneCrypto&) = delete;
  LaneCrypto& operator=(const LaneCrypto&) = delete;

  // False when the text is not DC1 + hex of a well-formed PUBLICKEYBLOB + DC2.
  bool LoadPublicKeyText(const std::string& text) {
    hostKey_.reset();
    blob_.clear();
    if (text.size() < 2 || text.front() != '\x11' || text.back() != '\x12') return false;
    std::vector<uint8_t> blob;
    if (!FromHex(text.substr(1, text.size() - 2), blob) || blob.size() < 20) return false;
    if (blob[0] != kPublicKeyBlob || blob[1] != 2 || Le32(&blob[4]) != kCalgRsaKeyx ||
        Le32(&blob[8]) != 0x31415352u) {
      return false;
    }
    uint32_t bits = Le32(&blob[12]);
    if (bits % 8 != 0 || blob.size() != 20 + bits / 8) return false;
    std::vector<uint8_t> modulusBigEndian(blob.begin() + 20, blob.end());
    std::reverse(modulusBigEndian.begin(), modulusBigEndian.end());
    platform::BignumPtr n(BN_bin2bn(modulusBigEndian.data(), static_cast<int>(modulusBigEndian.size()), nullptr));
    platform::BignumPtr e(BN_new());
    BN_set_word(e.get(), Le32(&blob[16]));
    platform::OsslParamBldPtr build(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    platform::OsslParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(Library(), "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    bool ok = params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
              EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) == 1;
    hostKey_.reset(made);
    ERR_clear_error();
    if (!ok) return false;
    blob_ = WrapKey(key_);
    return !blob_.empty();
  }

  // A fresh random 16-byte message key.
  void NewMessageKey() {
    std::vector<uint8_t> key(16);
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    SetMessageKey(key);
  }
  void SetMessageKey(const std::vector<uint8_t>& key) {
    key_ = key;
    blob_ = hostKey_ ? WrapKey(key_) : std::vector<uint8_t>();
  }
  const std::vector<uint8_t>& MessageKey() const { return key_; }

  // The message key wrapped for the host; empty before LoadPublicKeyText.
  const std::vector<uint8_t>& KeyBlob() const { return blob_; }
  std::string KeyBlobHex() const { return ToHex(blob_); }

  std::string EncryptToHex(const std::string& plain) const {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    Rc4(key_, bytes);
    return ToHex(bytes);
  }
  // False for an odd-length or non-hex text.
  bool DecryptHex(const std::string& hex, std::string& plain) const {
    std::vector<uint8_t> bytes;
    if (!FromHex(hex, bytes)) return false;
    Rc4(key_, bytes);
    plain.assign(bytes.begin(), bytes.end());
    return true;
  }

  // A SIMPLEBLOB of keyBytes under the loaded host key, with the given header
  // fields; empty before LoadPublicKeyText or when RSA refuses the key bytes.
  std::vector<uint8_t> WrapKey(const std::vector<uint8_t>& keyBytes, uint32_t keyAlg = kCalgRc4,
                               uint32_t exchangeAlg = kCalgRsaKeyx, uint8_t type = kSimpleBlob,
                               uint8_t version = 2) const {
    std::vector<uint8_t> wrapped = Encrypt(keyBytes, RSA_PKCS1_PADDING);
    if (wrapped.empty()) return wrapped;
    std::vector<uint8_t> blob = {type, version, 0, 0};
    PutLe32(blob, keyAlg);
    PutLe32(blob, exchangeAlg);
    blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());
    return blob;
  }

  // An RC4 SIMPLEBLOB whose RSA block is `block` exactly as given (as many
  // bytes as the modulus, most significant first), encrypted without any
  // padding of RSA's own: for blocks that break the PKCS#1 v1.5 rules.
  std::vector<uint8_t> WrapBlock(const std::vector<uint8_t>& block) const {
    std::vector<uint8_t> wrapped = Encrypt(block, RSA_NO_PADDING);
    if (wrapped.empty()) return wrapped;
    std::vector<uint8_t> blob = {kSimpleBlob, 2, 0, 0};
    PutLe32(blob, kCalgRc4);
    PutLe32(blob, kCalgRsaKeyx);
    blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());
    return blob;
  }
  // The modulus length of the loaded host key in bytes; 0 before LoadPublicKeyText.
  size_t ModulusBytes() const { return hostKey_ ? static_cast<size_t>(EVP_PKEY_get_size(hostKey_.get())) : 0; }

  static std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 0x0F];
    }
    return hex;
  }
  // Accepts upper- and lower-case digits; false for anything else or an odd length.
  static bool FromHex(const std::string& hex, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int high = Digit(hex[i]);
      int low = Digit(hex[i + 1]);
      if (high < 0 || low < 0) return false;
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
  }

 private:
  // Never freed: lanes of any test may use it until the process exits.
  static OSSL_LIB_CTX* Library() {
    static OSSL_LIB_CTX* library = [] {
      OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
      OSSL_PROVIDER_load(made, "default");
      OSSL_PROVIDER_load(made, "legacy");
      return made;
    }();
    return library;
  }

  // RSA encryption under the host key; empty when RSA refuses the bytes.
  std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& bytes, int padding) const {
    if (!hostKey_) return {};
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(Library(), hostKey_.get(), nullptr));
    std::vector<uint8_t> wrapped(ModulusBytes());
    size_t wrappedLength = wrapped.size();
    const bool ok = context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) == 1 &&
                    EVP_PKEY_encrypt(context.get(), wrapped.data(), &wrappedLength, bytes.data(), bytes.size()) == 1;
    ERR_clear_error();
    if (!ok) return {};
    wrapped.resize(wrappedLength);
    return wrapped;
  }

  static void Rc4(const std::vector<uint8_t>& key, std::vector<uint8_t>& data) {
    platform::EvpCipherPtr rc4(EVP_CIPHER_fetch(Library(), "RC4", nullptr));
    platform::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    int produced = 0;
    EVP_CipherInit_ex2(context.get(), rc4.get(), nullptr, nullptr, 1, nullptr);
    EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(key.size()));
    EVP_CipherInit_ex2(context.get(), nullptr, key.data(), nullptr, 1, nullptr);
    if (!data.empty()) {
      EVP_CipherUpdate(context.get(), data.data(), &produced, data.data(), static_cast<int>(data.size()));
    }
  }

  static int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  static uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }
  static void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  platform::EvpPkeyPtr hostKey_;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> blob_;
};

}  // namespace testsupport
