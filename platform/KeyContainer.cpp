#include "platform/KeyContainer.h"

#include <pwd.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/CryptoLibrary.h"
#include "platform/Mutex.h"
#include "platform/OpenSslHandles.h"
#include "platform/SystemError.h"

namespace platform {

namespace {

void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// ---- the container file ----------------------------------------------------

// The file: this line, then the pair as an unencrypted PKCS#8 PEM block, or
// nothing for a container without a pair.
constexpr char kContainerMagic[] = "KEY CONTAINER 1\n";
constexpr size_t kContainerMagicLength = sizeof kContainerMagic - 1;
constexpr size_t kMaxContainerBytes = 64 * 1024;
constexpr uint32_t kContainerMode = 0600;
constexpr uint32_t kKeyFolderMode = 0700;

int NoPassphrase(char*, int, int, void*) { return 0; }

// Reads the whole file; an errno value on failure, NTE_BAD_KEYSET when it
// does not exist, NTE_BAD_KEY_STATE when it is too long to be a container.
uint32_t ReadContainerFile(IFileSystem& files, const std::string& path, CSecretBytes& content) {
  std::string text;
  const CFileResult read = ReadSmallFile(files, path, kMaxContainerBytes, text);
  content = CSecretBytes::TakeFrom(text);
  if (read.NotFound()) return NTE_BAD_KEYSET;
  if (read.Code == EFBIG) return NTE_BAD_KEY_STATE;
  return read.Code;
}

// Makes the key folder (and those above it) with mode 0700, and takes the
// group's and others' rights from an existing one of ours.
uint32_t MakeKeyFolder(IFileSystem& files, const std::string& folder) {
  const CFileResult made = EnsureFolder(files, folder, kKeyFolderMode);
  if (made.Code == EEXIST) {
    // Something that is not a folder has the name: say what opening it as one
    // finds (a file: ENOTDIR; a link to nothing: ENOENT).
    CFileDescriptor opened;
    const uint32_t code = files.Open(folder, OpenHow::kFolder, 0, opened);
    return code != 0 ? code : EEXIST;
  }
  if (!made.Ok()) return made.Code;
  CFileInfo info;
  if (files.PathStatus(folder, info) == 0 && info.Kind == FileKind::kFolder && info.OwnedByUs &&
      (info.Mode & 0077) != 0) {
    files.SetMode(folder, kKeyFolderMode);
  }
  return 0;
}

// Writes the container file with `pair` by `write` (WriteAtomically, or
// CreateExclusively for a container that has no file yet).
uint32_t WriteContainer(IFileSystem& files, const std::string& path, const EVP_PKEY& pair,
                        CFileResult (*write)(IFileSystem&, const std::string&, std::string_view, uint32_t)) {
  BioPtr bio(BIO_new(BIO_s_mem()));  // a memory BIO clears its buffer when freed
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), &pair, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSslFailure();
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0) return OpenSslFailure();
  CSecretBytes content(kContainerMagicLength + static_cast<size_t>(size));
  std::memcpy(content.data(), kContainerMagic, kContainerMagicLength);
  std::memcpy(content.data() + kContainerMagicLength, data, static_cast<size_t>(size));
  return write(files, path, content.View(), kContainerMode).Code;
}

// The pair in a container's text; null, with NTE_BAD_KEY_STATE, when the text
// holds none that OpenSSL reads as an RSA pair whose halves belong together.
// An empty container (the magic line alone) gives null and 0.
uint32_t ParseContainer(const CSecretBytes& content, EvpPkeyPtr& pair) {
  pair.reset();
  if (content.View().substr(0, kContainerMagicLength) != kContainerMagic) return NTE_BAD_KEY_STATE;
  if (content.size() == kContainerMagicLength) return 0;
  BioPtr bio(BIO_new_mem_buf(content.data() + kContainerMagicLength,
                             static_cast<int>(content.size() - kContainerMagicLength)));
  if (bio) {
    pair.reset(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, NoPassphrase, nullptr, CryptoLibrary().context.get(),
                                          nullptr));
  }
  // The key check catches a pair whose numbers were damaged but still parse
  // (a changed modulus, say): such a pair would unwrap no lane's key.
  EvpPkeyCtxPtr check(pair ? EVP_PKEY_CTX_new_from_pkey(CryptoLibrary().context.get(), pair.get(), nullptr)
                           : nullptr);
  if (!pair || !EVP_PKEY_is_a(pair.get(), "RSA") || !check || EVP_PKEY_pairwise_check(check.get()) != 1) {
    pair.reset();
    TakeOpenSslError();
    return NTE_BAD_KEY_STATE;
  }
  return 0;
}

}  // namespace

// ---- CExchangeKeyPair ------------------------------------------------------

struct CExchangeKeyPair::State {
  explicit State(EvpPkeyPtr made) : pair(std::move(made)) {}

  // An RSA decryption context for one import: an idle one, or a new one.
  // Null when OpenSSL cannot make one (its error is then in the queue).
  EvpPkeyCtxPtr BorrowDecryption() const;
  void GiveBack(EvpPkeyCtxPtr context) const;

  // Read only. Each context below works on a copy of its own: the RSA
  // blinding values belong to one key object, and threads sharing one would
  // take turns under its lock for every private operation.
  const EvpPkeyPtr pair;
  // At most this many contexts are kept idle; more are made while more
  // threads import at once, and freed afterwards.
  static constexpr size_t kMaxIdle = 64;
  mutable CMutex idleLock;
  mutable std::vector<EvpPkeyCtxPtr> idle GUARDED_BY(idleLock);
};

EvpPkeyCtxPtr CExchangeKeyPair::State::BorrowDecryption() const {
  {
    CLock hold(idleLock);
    if (!idle.empty()) {
      EvpPkeyCtxPtr context = std::move(idle.back());
      idle.pop_back();
      return context;
    }
  }
  // PKCS#1 v1.5 with explicit rejection. From OpenSSL 3.2 on the library
  // answers a bad padding with a made-up message unless told otherwise; a
  // release that does not know the parameter ignores it (and rejects anyway).
  unsigned int implicitRejection = 0;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
                               OSSL_PARAM_construct_end()};
  // The context holds its own reference to the copy.
  const EvpPkeyPtr copy(EVP_PKEY_dup(pair.get()));
  if (!copy) return nullptr;
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(CryptoLibrary().context.get(), copy.get(), nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_params(context.get(), params) != 1) {
    return nullptr;
  }
  return context;
}

void CExchangeKeyPair::State::GiveBack(EvpPkeyCtxPtr context) const {
  EvpPkeyCtxPtr surplus;  // freed after the lock is released
  CLock hold(idleLock);
  if (idle.size() < kMaxIdle) {
    idle.push_back(std::move(context));
  } else {
    surplus = std::move(context);
  }
}

CExchangeKeyPair::CExchangeKeyPair(std::unique_ptr<State> state) : state_(std::move(state)) {}
CExchangeKeyPair::~CExchangeKeyPair() = default;

uint32_t CExchangeKeyPair::ExportPublicKeyBlob(std::vector<uint8_t>& blob) const {
  blob.clear();
  BIGNUM* modulusOut = nullptr;
  BIGNUM* exponentOut = nullptr;
  const bool got = EVP_PKEY_get_bn_param(state_->pair.get(), OSSL_PKEY_PARAM_RSA_N, &modulusOut) == 1 &&
                   EVP_PKEY_get_bn_param(state_->pair.get(), OSSL_PKEY_PARAM_RSA_E, &exponentOut) == 1;
  BignumPtr modulus(modulusOut);
  BignumPtr exponent(exponentOut);
  if (!got) return OpenSslFailure();
  if (BN_num_bits(exponent.get()) > 32) return NTE_BAD_KEY;
  const int bits = BN_num_bits(modulus.get());
  const size_t modulusBytes = static_cast<size_t>((bits + 7) / 8);
  blob.assign(20 + modulusBytes, 0);
  blob[0] = PUBLICKEYBLOB;
  blob[1] = CUR_BLOB_VERSION;
  PutLe32(&blob[4], CALG_RSA_KEYX);
  PutLe32(&blob[8], kRsa1Magic);
  PutLe32(&blob[12], static_cast<uint32_t>(bits));
  PutLe32(&blob[16], static_cast<uint32_t>(BN_get_word(exponent.get())));
  if (BN_bn2lebinpad(modulus.get(), &blob[20], static_cast<int>(modulusBytes)) < 0) {
    blob.clear();
    return OpenSslFailure();
  }
  return 0;
}

uint32_t CExchangeKeyPair::ImportSimpleBlob(const uint8_t* blob, size_t length, CSessionKey& key) const {
  key = CSessionKey();
  const int sizeBytes = EVP_PKEY_get_size(state_->pair.get());
  if (sizeBytes <= 0) return NTE_BAD_KEY;
  const size_t modulusBytes = static_cast<size_t>(sizeBytes);
  if (blob == nullptr || length != 12 + modulusBytes) return NTE_BAD_DATA;
  if (blob[0] != SIMPLEBLOB || blob[1] != CUR_BLOB_VERSION || blob[2] != 0 || blob[3] != 0) return NTE_BAD_DATA;
  if (GetLe32(blob + 4) != CALG_RC4 || GetLe32(blob + 8) != CALG_RSA_KEYX) return NTE_BAD_ALGID;

  EvpPkeyCtxPtr context = state_->BorrowDecryption();
  if (!context) return OpenSslFailure();
  std::vector<uint8_t> wrapped(blob + 12, blob + length);
  std::reverse(wrapped.begin(), wrapped.end());
  CSecretBytes plain(modulusBytes);
  size_t plainLength = plain.size();
  uint32_t code = 0;
  if (EVP_PKEY_decrypt(context.get(), plain.data(), &plainLength, wrapped.data(), wrapped.size()) != 1) {
    TakeOpenSslError();
    code = NTE_BAD_DATA;
  } else if (plainLength < kMinRc4KeyBytes || plainLength > kMaxRc4KeyBytes) {
    code = NTE_BAD_KEY;
  } else {
    key = CSessionKey(plain.data(), plainLength);
  }
  state_->GiveBack(std::move(context));
  return code;
}

// ---- CKeyContainer ---------------------------------------------------------

CKeyContainer::CKeyContainer(IFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
CKeyContainer::~CKeyContainer() = default;

uint32_t CKeyContainer::Acquire(const std::string& folder, const std::string& name, uint32_t flags,
                                std::unique_ptr<CKeyContainer>& container, IFileSystem& files) {
  container.reset();
  if (name.empty() || name.find('/') != std::string::npos) return NTE_BAD_KEYSET;
  const std::string path = folder + "/" + name;

  if (flags == CRYPT_DELETEKEYSET) {
    const uint32_t code = files.Remove(path);
    return code == ENOENT ? NTE_BAD_KEYSET : code;
  }
  if (flags != 0 && flags != CRYPT_NEWKEYSET) return NTE_BAD_KEYSET;
  // Copies of a pair that a stopped run was writing when it ended.
  RemoveLeftoverTemporaries(files, path);
  if (flags == CRYPT_NEWKEYSET) {
    CFileInfo info;
    uint32_t code = files.PathStatus(path, info);
    if (code == 0) return NTE_EXISTS;
    if (code != ENOENT) return code;
    // Its file is made with its pair (GenerateExchangeKey): an empty one
    // would let a start at the same moment take it for a container without a
    // pair, and make a pair of its own.
    code = MakeKeyFolder(files, folder);
    if (code != 0) return code;
    container.reset(new CKeyContainer(files, path));
    return 0;
  }

  CSecretBytes content;
  uint32_t code = ReadContainerFile(files, path, content);
  if (code != 0) return code;
  EvpPkeyPtr pair;
  code = ParseContainer(content, pair);
  if (code != 0) return code;
  std::unique_ptr<CKeyContainer> opened(new CKeyContainer(files, path));
  opened->hasFile_ = true;
  if (pair) {
    opened->exchangeKey_.reset(new CExchangeKeyPair(std::make_unique<CExchangeKeyPair::State>(std::move(pair))));
  }
  container = std::move(opened);
  return 0;
}

uint32_t CKeyContainer::GetExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key) const {
  key = exchangeKey_;
  return key ? 0 : NTE_NO_KEY;
}

uint32_t CKeyContainer::GenerateExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key) {
  key.reset();
  EvpPkeyCtxPtr generator(EVP_PKEY_CTX_new_from_name(CryptoLibrary().context.get(), "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  const bool ok = generator && EVP_PKEY_keygen_init(generator.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_keygen_bits(generator.get(), static_cast<int>(kExchangeKeyBits)) == 1 &&
                  EVP_PKEY_generate(generator.get(), &made) == 1;
  EvpPkeyPtr pair(made);
  if (!ok) return OpenSslFailure();
  uint32_t code = WriteContainer(files_, path_, *pair, hasFile_ ? WriteAtomically : CreateExclusively);
  if (code == EEXIST) {
    // Another start made the container since this one was made: its pair is
    // the one, unless that container has none (then it is replaced).
    CSecretBytes content;
    EvpPkeyPtr theirs;
    code = ReadContainerFile(files_, path_, content);
    if (code == 0) code = ParseContainer(content, theirs);
    if (code != 0) return code;
    if (theirs) {
      pair = std::move(theirs);
    } else {
      code = WriteContainer(files_, path_, *pair, WriteAtomically);
    }
  }
  if (code != 0) return code;
  hasFile_ = true;
  exchangeKey_.reset(new CExchangeKeyPair(std::make_unique<CExchangeKeyPair::State>(std::move(pair))));
  key = exchangeKey_;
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

}  // namespace platform
