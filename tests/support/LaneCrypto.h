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
// WrapKey builds SIMPLEBLOBs with any header fields, for tests of bad blobs.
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

namespace testsupport {

class LaneCrypto {
 public:
  static constexpr uint32_t kCalgRc4 = 0x6801;
  static constexpr uint32_t kCalgRsaKeyx = 0xA400;
  static constexpr uint8_t kSimpleBlob = 1;
  static constexpr uint8_t kPublicKeyBlob = 6;

  LaneCrypto() { NewMessageKey(); }
  ~LaneCrypto() { EVP_PKEY_free(hostKey_); }
  LaneCrypto(const LaneCrypto&) = delete;
  LaneCrypto& operator=(const LaneCrypto&) = delete;

  // False when the text is not DC1 + hex of a well-formed PUBLICKEYBLOB + DC2.
  bool LoadPublicKeyText(const std::string& text) {
    EVP_PKEY_free(hostKey_);
    hostKey_ = nullptr;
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
    BIGNUM* n = BN_bin2bn(modulusBigEndian.data(), static_cast<int>(modulusBigEndian.size()), nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, Le32(&blob[16]));
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(Library(), "RSA", nullptr);
    bool ok = params != nullptr && context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
              EVP_PKEY_fromdata(context, &hostKey_, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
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
    std::vector<uint8_t> blob;
    if (hostKey_ == nullptr) return blob;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(Library(), hostKey_, nullptr);
    std::vector<uint8_t> wrapped(static_cast<size_t>(EVP_PKEY_get_size(hostKey_)));
    size_t wrappedLength = wrapped.size();
    bool ok = context != nullptr && EVP_PKEY_encrypt_init(context) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_encrypt(context, wrapped.data(), &wrappedLength, keyBytes.data(), keyBytes.size()) == 1;
    EVP_PKEY_CTX_free(context);
    ERR_clear_error();
    if (!ok) return blob;
    wrapped.resize(wrappedLength);
    std::reverse(wrapped.begin(), wrapped.end());
    blob = {type, version, 0, 0};
    PutLe32(blob, keyAlg);
    PutLe32(blob, exchangeAlg);
    blob.insert(blob.end(), wrapped.begin(), wrapped.end());
    return blob;
  }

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
  static OSSL_LIB_CTX* Library() {
    static OSSL_LIB_CTX* library = [] {
      OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
      OSSL_PROVIDER_load(made, "default");
      OSSL_PROVIDER_load(made, "legacy");
      return made;
    }();
    return library;
  }

  static void Rc4(const std::vector<uint8_t>& key, std::vector<uint8_t>& data) {
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(Library(), "RC4", nullptr);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int produced = 0;
    EVP_CipherInit_ex2(context, rc4, nullptr, nullptr, 1, nullptr);
    EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size()));
    EVP_CipherInit_ex2(context, nullptr, key.data(), nullptr, 1, nullptr);
    if (!data.empty()) EVP_CipherUpdate(context, data.data(), &produced, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(rc4);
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

  EVP_PKEY* hostKey_ = nullptr;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> blob_;
};

}  // namespace testsupport
