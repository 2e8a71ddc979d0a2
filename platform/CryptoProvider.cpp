#include "platform/CryptoProvider.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/SystemError.h"

namespace platform {

namespace {

// Our own library context with the default and legacy providers, and the
// algorithms fetched once. Lives until process exit.
struct CryptoLibrary {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* rc4 = nullptr;
  EVP_CIPHER* desEcb = nullptr;
  EVP_CIPHER* tdesEcb = nullptr;
  EVP_CIPHER* tdesCbc = nullptr;
  EVP_MD* md5 = nullptr;
};

const CryptoLibrary& Library() {
  static const CryptoLibrary* library = [] {
    auto* made = new CryptoLibrary;
    made->context = OSSL_LIB_CTX_new();
    if (made->context) {
      OSSL_PROVIDER_load(made->context, "default");
      OSSL_PROVIDER_load(made->context, "legacy");
      made->rc4 = EVP_CIPHER_fetch(made->context, "RC4", nullptr);
      made->desEcb = EVP_CIPHER_fetch(made->context, "DES-ECB", nullptr);
      made->tdesEcb = EVP_CIPHER_fetch(made->context, "DES-EDE-ECB", nullptr);
      made->tdesCbc = EVP_CIPHER_fetch(made->context, "DES-EDE-CBC", nullptr);
      made->md5 = EVP_MD_fetch(made->context, "MD5", nullptr);
    }
    TakeOpenSslError();
    return made;
  }();
  return *library;
}

// The error of a failed OpenSSL call, never 0.
uint32_t OpenSslFailure() {
  uint32_t code = TakeOpenSslError();
  return code != 0 ? code : NTE_FAIL;
}

uint32_t Errno() { return errno != 0 ? static_cast<uint32_t>(errno) : NTE_FAIL; }

void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// One pass of a block or stream cipher over data, in place, without padding.
uint32_t CipherInPlace(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, size_t keyLength,
                       const uint8_t* iv, uint8_t* data, size_t length) {
  if (cipher == nullptr) return NTE_BAD_ALGID;
  if (length > static_cast<size_t>(INT32_MAX)) return NTE_BAD_DATA;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return OpenSslFailure();
  int enc = encrypt ? 1 : 0;
  int produced = 0;
  int finalBytes = 0;
  bool ok = EVP_CipherInit_ex2(context, cipher, nullptr, nullptr, enc, nullptr) == 1 &&
            (keyLength == 0 || EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(keyLength)) == 1) &&
            EVP_CipherInit_ex2(context, nullptr, key, iv, enc, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
            (length == 0 ||
             EVP_CipherUpdate(context, data, &produced, data, static_cast<int>(length)) == 1) &&
            EVP_CipherFinal_ex(context, data + produced, &finalBytes) == 1;
  uint32_t code = ok ? 0 : OpenSslFailure();
  if (ok && static_cast<size_t>(produced + finalBytes) != length) code = NTE_BAD_DATA;
  EVP_CIPHER_CTX_free(context);  // also clears the expanded key
  return code;
}

// ---- the container file ----------------------------------------------------

// The file: this line, then the pair as an unencrypted PKCS#8 PEM block, or
// nothing for a container without a pair.
constexpr char kContainerMagic[] = "KEY CONTAINER 1\n";
constexpr size_t kMaxContainerBytes = 64 * 1024;

int NoPassphrase(char*, int, int, void*) { return 0; }

// Reads the whole file; errno-style code on failure, NTE_BAD_KEYSET when it
// does not exist.
uint32_t ReadContainerFile(const std::string& path, std::string& content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? NTE_BAD_KEYSET : Errno();
  struct stat info {};
  uint32_t code = 0;
  if (fstat(fd, &info) != 0) {
    code = Errno();
  } else if (S_ISDIR(info.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    code = EINVAL;
  } else if (static_cast<size_t>(info.st_size) > kMaxContainerBytes) {
    code = NTE_BAD_KEY_STATE;
  }
  content.clear();
  char buffer[4096];
  while (code == 0) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      code = Errno();
    } else if (got == 0) {
      break;
    } else if (content.size() + static_cast<size_t>(got) > kMaxContainerBytes) {
      code = NTE_BAD_KEY_STATE;
    } else {
      content.append(buffer, static_cast<size_t>(got));
    }
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  close(fd);
  return code;
}

// Creates every missing folder of the path with mode 0700.
uint32_t MakeKeyFolder(const std::string& folder) {
  if (folder.empty()) return ENOENT;
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Errno();
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return Errno();
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if ((info.st_mode & 0077) != 0 && info.st_uid == geteuid()) chmod(folder.c_str(), 0700);
  return 0;
}

// Writes content to path through a temporary file in the same folder and a
// rename, with mode 0600.
uint32_t WriteFileAtomically(const std::string& folder, const std::string& path, const std::string& content) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return Errno();
  uint32_t code = 0;
  if (fchmod(fd, 0600) != 0) code = Errno();
  size_t written = 0;
  while (code == 0 && written < content.size()) {
    ssize_t put = write(fd, content.data() + written, content.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      code = Errno();
    } else {
      written += static_cast<size_t>(put);
    }
  }
  if (code == 0 && fsync(fd) != 0) code = Errno();
  if (close(fd) != 0 && code == 0) code = Errno();
  if (code == 0 && rename(temporary.c_str(), path.c_str()) != 0) code = Errno();
  if (code != 0) {
    unlink(temporary.c_str());
    return code;
  }
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return 0;
}

uint32_t WriteContainer(const std::string& folder, const std::string& path, EVP_PKEY* pair) {
  std::string content = kContainerMagic;
  if (pair != nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return OpenSslFailure();
    if (PEM_write_bio_PrivateKey(bio, pair, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      BIO_free(bio);
      return OpenSslFailure();
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    if (size > 0) content.append(data, static_cast<size_t>(size));
    BIO_free(bio);  // a memory BIO clears its buffer when freed
  }
  uint32_t code = WriteFileAtomically(folder, path, content);
  OPENSSL_cleanse(content.data(), content.size());
  return code;
}

}  // namespace

// ---- CExchangeKeyPair ------------------------------------------------------

struct CExchangeKeyPair::State {
  EVP_PKEY* pair = nullptr;
  // The RSA decryption context, made on first use and kept: a fresh one per
  // call costs as much as a third of the unwrap.
  mutable EVP_PKEY_CTX* decrypt = nullptr;
  ~State() {
    EVP_PKEY_CTX_free(decrypt);
    EVP_PKEY_free(pair);
  }
};

CExchangeKeyPair::CExchangeKeyPair(std::unique_ptr<State> state) : state_(std::move(state)) {}
CExchangeKeyPair::~CExchangeKeyPair() = default;

uint32_t CExchangeKeyPair::ExportPublicKeyBlob(std::vector<uint8_t>& blob) const {
  blob.clear();
  BIGNUM* modulus = nullptr;
  BIGNUM* exponent = nullptr;
  uint32_t code = 0;
  if (EVP_PKEY_get_bn_param(state_->pair, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1 ||
      EVP_PKEY_get_bn_param(state_->pair, OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) {
    code = OpenSslFailure();
  } else if (BN_num_bits(exponent) > 32) {
    code = NTE_BAD_KEY;
  } else {
    int bits = BN_num_bits(modulus);
    size_t modulusBytes = static_cast<size_t>((bits + 7) / 8);
    blob.assign(20 + modulusBytes, 0);
    blob[0] = PUBLICKEYBLOB;
    blob[1] = CUR_BLOB_VERSION;
    PutLe32(&blob[4], CALG_RSA_KEYX);
    PutLe32(&blob[8], kRsa1Magic);
    PutLe32(&blob[12], static_cast<uint32_t>(bits));
    PutLe32(&blob[16], static_cast<uint32_t>(BN_get_word(exponent)));
    if (BN_bn2lebinpad(modulus, &blob[20], static_cast<int>(modulusBytes)) < 0) {
      blob.clear();
      code = OpenSslFailure();
    }
  }
  BN_free(modulus);
  BN_free(exponent);
  return code;
}

uint32_t CExchangeKeyPair::ImportSimpleBlob(const uint8_t* blob, size_t length,
                                            std::unique_ptr<CSessionKey>& key) const {
  key.reset();
  int sizeBytes = EVP_PKEY_get_size(state_->pair);
  if (sizeBytes <= 0) return NTE_BAD_KEY;
  size_t modulusBytes = static_cast<size_t>(sizeBytes);
  if (blob == nullptr || length != 12 + modulusBytes) return NTE_BAD_DATA;
  if (blob[0] != SIMPLEBLOB || blob[1] != CUR_BLOB_VERSION || blob[2] != 0 || blob[3] != 0) return NTE_BAD_DATA;
  if (GetLe32(blob + 4) != CALG_RC4 || GetLe32(blob + 8) != CALG_RSA_KEYX) return NTE_BAD_ALGID;

  if (state_->decrypt == nullptr) {
    EVP_PKEY_CTX* made = EVP_PKEY_CTX_new_from_pkey(Library().context, state_->pair, nullptr);
    if (made == nullptr || EVP_PKEY_decrypt_init(made) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(made, RSA_PKCS1_PADDING) != 1) {
      EVP_PKEY_CTX_free(made);
      return OpenSslFailure();
    }
    state_->decrypt = made;
  }
  std::vector<uint8_t> wrapped(blob + 12, blob + length);
  std::reverse(wrapped.begin(), wrapped.end());
  std::vector<uint8_t> plain(modulusBytes);
  size_t plainLength = plain.size();
  uint32_t code = 0;
  if (EVP_PKEY_decrypt(state_->decrypt, plain.data(), &plainLength, wrapped.data(), wrapped.size()) != 1) {
    TakeOpenSslError();
    code = NTE_BAD_DATA;
  } else if (plainLength < kMinRc4KeyBytes || plainLength > kMaxRc4KeyBytes) {
    code = NTE_BAD_KEY;
  } else {
    key = std::make_unique<CSessionKey>(plain.data(), plainLength);
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return code;
}

// ---- CKeyContainer ---------------------------------------------------------

CKeyContainer::CKeyContainer(std::string folder, std::string path)
    : folder_(std::move(folder)), path_(std::move(path)) {}
CKeyContainer::~CKeyContainer() = default;

uint32_t CKeyContainer::Acquire(const std::string& folder, const std::string& name, uint32_t flags,
                                std::unique_ptr<CKeyContainer>& container) {
  container.reset();
  if (name.empty() || name.find('/') != std::string::npos) return NTE_BAD_KEYSET;
  std::string path = folder + "/" + name;
  errno = 0;

  if (flags == CRYPT_DELETEKEYSET) {
    if (unlink(path.c_str()) != 0) return errno == ENOENT ? NTE_BAD_KEYSET : Errno();
    return 0;
  }
  if (flags == CRYPT_NEWKEYSET) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) return NTE_EXISTS;
    if (errno != ENOENT) return Errno();
    uint32_t code = MakeKeyFolder(folder);
    if (code == 0) code = WriteContainer(folder, path, nullptr);
    if (code != 0) return code;
    container.reset(new CKeyContainer(folder, path));
    return 0;
  }
  if (flags != 0) return NTE_BAD_KEYSET;

  std::string content;
  uint32_t code = ReadContainerFile(path, content);
  if (code != 0) return code;
  std::unique_ptr<CKeyContainer> opened(new CKeyContainer(folder, path));
  const size_t magicLength = sizeof kContainerMagic - 1;
  if (content.compare(0, magicLength, kContainerMagic) != 0) {
    code = NTE_BAD_KEY_STATE;
  } else if (content.size() > magicLength) {
    BIO* bio = BIO_new_mem_buf(content.data() + magicLength, static_cast<int>(content.size() - magicLength));
    EVP_PKEY* pair = bio ? PEM_read_bio_PrivateKey_ex(bio, nullptr, NoPassphrase, nullptr,
                                                      Library().context, nullptr)
                         : nullptr;
    BIO_free(bio);
    if (pair == nullptr || !EVP_PKEY_is_a(pair, "RSA")) {
      EVP_PKEY_free(pair);
      TakeOpenSslError();
      code = NTE_BAD_KEY_STATE;
    } else {
      auto state = std::make_unique<CExchangeKeyPair::State>();
      state->pair = pair;
      opened->exchangeKey_.reset(new CExchangeKeyPair(std::move(state)));
    }
  }
  OPENSSL_cleanse(content.data(), content.size());
  if (code == 0) container = std::move(opened);
  return code;
}

uint32_t CKeyContainer::GetExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key) const {
  key = exchangeKey_;
  return key ? 0 : NTE_NO_KEY;
}

uint32_t CKeyContainer::GenerateExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key) {
  key.reset();
  EVP_PKEY_CTX* generator = EVP_PKEY_CTX_new_from_name(Library().context, "RSA", nullptr);
  EVP_PKEY* pair = nullptr;
  if (generator == nullptr || EVP_PKEY_keygen_init(generator) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(generator, static_cast<int>(kExchangeKeyBits)) != 1 ||
      EVP_PKEY_generate(generator, &pair) != 1) {
    EVP_PKEY_CTX_free(generator);
    EVP_PKEY_free(pair);
    return OpenSslFailure();
  }
  EVP_PKEY_CTX_free(generator);
  uint32_t code = WriteContainer(folder_, path_, pair);
  if (code != 0) {
    EVP_PKEY_free(pair);
    return code;
  }
  auto state = std::make_unique<CExchangeKeyPair::State>();
  state->pair = pair;
  exchangeKey_.reset(new CExchangeKeyPair(std::move(state)));
  key = exchangeKey_;
  return 0;
}

// ---- CSessionKey and CMd5Hash -----------------------------------------------

CSessionKey::CSessionKey(const uint8_t* key, size_t length) : key_{}, length_(length) {
  if (length_ > kMaxRc4KeyBytes) length_ = kMaxRc4KeyBytes;
  if (length_ > 0) std::memcpy(key_, key, length_);
}

CSessionKey::~CSessionKey() { OPENSSL_cleanse(key_, sizeof key_); }

uint32_t CSessionKey::Transform(uint8_t* data, size_t length) const {
  if (length_ < kMinRc4KeyBytes) return NTE_BAD_KEY;
  return CipherInPlace(Library().rc4, true, key_, length_, nullptr, data, length);
}

struct CMd5Hash::State {
  EVP_MD_CTX* context = nullptr;
  bool finished = false;
  ~State() { EVP_MD_CTX_free(context); }
};

CMd5Hash::~CMd5Hash() = default;

uint32_t CMd5Hash::Create(std::unique_ptr<CMd5Hash>& hash) {
  hash.reset();
  const EVP_MD* md5 = Library().md5;
  if (md5 == nullptr) return NTE_BAD_ALGID;
  std::unique_ptr<CMd5Hash> made(new CMd5Hash);
  made->state_ = std::make_unique<State>();
  made->state_->context = EVP_MD_CTX_new();
  if (made->state_->context == nullptr || EVP_DigestInit_ex2(made->state_->context, md5, nullptr) != 1) {
    return OpenSslFailure();
  }
  hash = std::move(made);
  return 0;
}

uint32_t CMd5Hash::HashData(const uint8_t* data, size_t length) {
  if (state_->finished) return NTE_BAD_DATA;
  if (length == 0) return 0;
  return EVP_DigestUpdate(state_->context, data, length) == 1 ? 0 : OpenSslFailure();
}

uint32_t CMd5Hash::DeriveRc4Key(uint32_t keyBits, std::unique_ptr<CSessionKey>& key) {
  key.reset();
  if (keyBits % 8 != 0 || keyBits / 8 < kMinRc4KeyBytes || keyBits / 8 > kMaxRc4KeyBytes) return NTE_BAD_KEY;
  if (state_->finished) return NTE_BAD_DATA;
  if (Library().rc4 == nullptr) return NTE_BAD_ALGID;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &digestLength) != 1) return OpenSslFailure();
  state_->finished = true;
  key = std::make_unique<CSessionKey>(digest, keyBits / 8);
  OPENSSL_cleanse(digest, sizeof digest);
  return 0;
}

// ---- free functions -----------------------------------------------------------

std::string DefaultKeyStoreFolder() {
  std::string home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    home.assign(found->pw_dir);
  }
  // Without a home folder, beside the working directory.
  return (home.empty() ? std::string(".") : home) + std::string("/.vemoral/keys");
}

void Cleanse(void* data, size_t length) {
  if (data != nullptr && length != 0) OPENSSL_cleanse(data, length);
}

uint32_t GenRandom(uint8_t* buffer, size_t length) {
  if (length == 0) return 0;
  if (buffer == nullptr) return NTE_BAD_DATA;
  return RAND_bytes_ex(Library().context, buffer, length, 0) == 1 ? 0 : OpenSslFailure();
}

uint32_t DesEncryptBlock(uint8_t block[8], const uint8_t key[8]) {
  return CipherInPlace(Library().desEcb, true, key, 0, nullptr, block, 8);
}

uint32_t TdesEncryptBlock(uint8_t block[8], const uint8_t key[16]) {
  return CipherInPlace(Library().tdesEcb, true, key, 0, nullptr, block, 8);
}

uint32_t TdesDecryptBlock(uint8_t block[8], const uint8_t key[16]) {
  return CipherInPlace(Library().tdesEcb, false, key, 0, nullptr, block, 8);
}

uint32_t TdesCbcDecrypt(uint8_t* data, size_t length, const uint8_t key[16], const uint8_t iv[8]) {
  if (length % 8 != 0) return NTE_BAD_DATA;
  return CipherInPlace(Library().tdesCbc, false, key, 0, iv, data, length);
}

}  // namespace platform
