#include "lanesim/LaneCrypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>

#include "core/CryptoSecrets.h"
#include "core/HexText.h"

namespace lanesim {
namespace {

constexpr uint32_t kRsaPublicMagic = 0x31415352u;  // "RSA1"
constexpr size_t kPublicBlobHeaderBytes = 20;

// A library context of the lane's own with the default and legacy providers
// (RC4 lives in the legacy one), and the algorithms fetched once. Never
// freed: lanes may use it until the process exits.
struct CLaneLibrary {
  platform::OsslLibCtxPtr context{OSSL_LIB_CTX_new()};
  platform::OsslProviderPtr defaultProvider{OSSL_PROVIDER_load(context.get(), "default")};
  platform::OsslProviderPtr legacyProvider{OSSL_PROVIDER_load(context.get(), "legacy")};
  platform::EvpCipherPtr rc4{EVP_CIPHER_fetch(context.get(), "RC4", nullptr)};
  platform::EvpMdPtr md5{EVP_MD_fetch(context.get(), "MD5", nullptr)};
};

const CLaneLibrary& Library() {
  static const CLaneLibrary* library = new CLaneLibrary();
  return *library;
}

bool Rc4(const uint8_t* key, size_t keyLength, std::vector<uint8_t>& data) {
  const CLaneLibrary& library = Library();
  platform::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  int produced = 0;
  const bool ok = library.rc4 && context &&
                  EVP_CipherInit_ex2(context.get(), library.rc4.get(), nullptr, nullptr, 1, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(keyLength)) == 1 &&
                  EVP_CipherInit_ex2(context.get(), nullptr, key, nullptr, 1, nullptr) == 1 &&
                  (data.empty() || EVP_CipherUpdate(context.get(), data.data(), &produced, data.data(),
                                                    static_cast<int>(data.size())) == 1);
  ERR_clear_error();
  return ok;
}

// The 128-bit RC4 key a lane holds for a login key text: the MD5 digest of
// the text's first 100 bytes with 2 added to each byte at an even place and 1
// at an odd one (a byte that comes to 0 counts as 1).
platform::CSecretBytes DeriveLoginKey(const CMaskedText& masked) {
  constexpr size_t kKeyTextBytes = 100;
  platform::CSecretBytes text = SelectSecret(masked);
  text.Resize(std::min(text.size(), kKeyTextBytes));
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t raised = static_cast<uint8_t>(text[i] + (i % 2 == 0 ? 2 : 1));
    text[i] = raised == 0 ? 1 : raised;
  }
  platform::CSecretBytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  const CLaneLibrary& library = Library();
  if (!library.md5 || EVP_Digest(text.data(), text.size(), digest.data(), &length, library.md5.get(), nullptr) != 1) {
    ERR_clear_error();
    return platform::CSecretBytes();
  }
  digest.Resize(length);
  return digest;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The value of each byte as a hex digit, -1 for a byte that is none.
constexpr std::array<int8_t, 256> kDigitValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) values['A' + i] = values['a' + i] = static_cast<int8_t>(10 + i);
  return values;
}();

int Digit(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

}  // namespace

bool CLaneCrypto::LoadPublicKeyText(const std::string& text) {
  hostKey_.reset();
  blob_.clear();
  if (text.size() < 2 || text.front() != '\x11' || text.back() != '\x12') return false;
  std::vector<uint8_t> blob;
  if (!FromHex(text.substr(1, text.size() - 2), blob) || blob.size() < kPublicBlobHeaderBytes) return false;
  if (blob[0] != kPublicKeyBlob || blob[1] != 2 || Le32(&blob[4]) != kCalgRsaKeyx || Le32(&blob[8]) != kRsaPublicMagic) {
    return false;
  }
  const uint32_t bits = Le32(&blob[12]);
  if (bits == 0 || bits % 8 != 0 || blob.size() != kPublicBlobHeaderBytes + bits / 8) return false;
  std::vector<uint8_t> modulusBigEndian(blob.begin() + kPublicBlobHeaderBytes, blob.end());
  std::reverse(modulusBigEndian.begin(), modulusBigEndian.end());
  platform::BignumPtr n(BN_bin2bn(modulusBigEndian.data(), static_cast<int>(modulusBigEndian.size()), nullptr));
  platform::BignumPtr e(BN_new());
  platform::OsslParamBldPtr build(OSSL_PARAM_BLD_new());
  bool ok = n && e && build && BN_set_word(e.get(), Le32(&blob[16])) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1;
  platform::OsslParamPtr params(ok ? OSSL_PARAM_BLD_to_param(build.get()) : nullptr);
  platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(Library().context.get(), "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  ok = params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
       EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) == 1;
  hostKey_.reset(made);
  ERR_clear_error();
  if (!ok) {
    hostKey_.reset();
    return false;
  }
  blob_ = WrapKey(key_);
  if (blob_.empty()) hostKey_.reset();
  return hostKey_ != nullptr;
}

void CLaneCrypto::NewMessageKey() {
  std::vector<uint8_t> key;
  if (!RandomBytes(kMessageKeyBytes, key)) key.assign(kMessageKeyBytes, 0x5A);  // a lane must send some key
  SetMessageKey(key);
}

void CLaneCrypto::SetMessageKey(const std::vector<uint8_t>& key) {
  key_ = key;
  blob_ = hostKey_ ? WrapKey(key_) : std::vector<uint8_t>();
}

std::string CLaneCrypto::EncryptToHex(const std::string& plain) const {
  std::vector<uint8_t> bytes(plain.begin(), plain.end());
  if (!Rc4(key_.data(), key_.size(), bytes)) return std::string();
  return ToHex(bytes);
}

bool CLaneCrypto::DecryptHexWith(const std::vector<uint8_t>& key, const std::string& hex, std::string& plain) {
  std::vector<uint8_t> bytes;
  if (!FromHex(hex, bytes) || !Rc4(key.data(), key.size(), bytes)) return false;
  plain.assign(bytes.begin(), bytes.end());
  return true;
}

std::vector<uint8_t> CLaneCrypto::WrapKey(const std::vector<uint8_t>& keyBytes, uint32_t keyAlg,
                                          uint32_t exchangeAlg, uint8_t type, uint8_t version) const {
  return Blob(Encrypt(keyBytes, RSA_PKCS1_PADDING), keyAlg, exchangeAlg, type, version);
}

std::vector<uint8_t> CLaneCrypto::WrapBlock(const std::vector<uint8_t>& block) const {
  return Blob(Encrypt(block, RSA_NO_PADDING), kCalgRc4, kCalgRsaKeyx, kSimpleBlob, 2);
}

// BLOBHEADER (type, version, reserved, key algorithm), the exchange
// algorithm, then the RSA block least significant byte first.
std::vector<uint8_t> CLaneCrypto::Blob(const std::vector<uint8_t>& wrapped, uint32_t keyAlg, uint32_t exchangeAlg,
                                       uint8_t type, uint8_t version) const {
  if (wrapped.empty()) return wrapped;
  std::vector<uint8_t> blob = {type, version, 0, 0};
  PutLe32(blob, keyAlg);
  PutLe32(blob, exchangeAlg);
  blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());
  return blob;
}

size_t CLaneCrypto::ModulusBytes() const {
  return hostKey_ ? static_cast<size_t>(EVP_PKEY_get_size(hostKey_.get())) : 0;
}

std::vector<uint8_t> CLaneCrypto::Encrypt(const std::vector<uint8_t>& bytes, int padding) const {
  if (!hostKey_) return {};
  platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(Library().context.get(), hostKey_.get(), nullptr));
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

bool CLaneCrypto::LoginTransform(LoginKey key, std::vector<uint8_t>& data) {
  static const platform::CSecretBytes* const keyA = new platform::CSecretBytes(DeriveLoginKey(ClientKeyAText()));
  static const platform::CSecretBytes* const keyB = new platform::CSecretBytes(DeriveLoginKey(ClientKeyBText()));
  const platform::CSecretBytes& chosen = key == LoginKey::kB ? *keyB : *keyA;
  return !chosen.empty() && Rc4(chosen.data(), chosen.size(), data);
}

bool CLaneCrypto::KeyTextTransform(const CMaskedText& keyText, std::vector<uint8_t>& data) {
  const platform::CSecretBytes key = DeriveLoginKey(keyText);
  return !key.empty() && Rc4(key.data(), key.size(), data);
}

bool CLaneCrypto::RandomBytes(size_t count, std::vector<uint8_t>& out) {
  out.assign(count, 0);
  const bool ok = count == 0 || RAND_bytes_ex(Library().context.get(), out.data(), count, 0) == 1;
  ERR_clear_error();
  return ok;
}

std::string CLaneCrypto::ToHex(const std::vector<uint8_t>& bytes) {
  return BytesToHex(static_cast<uint32_t>(bytes.size()), bytes.data());
}

bool CLaneCrypto::FromHex(const std::string& hex, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (hex.size() % 2 != 0) return false;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = Digit(hex[i]);
    const int low = Digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace lanesim
