#include "platform/DataKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "platform/CryptoLibrary.h"
#include "platform/CryptoProvider.h"
#include "platform/OpenSslHandles.h"
#include "platform/SystemError.h"

namespace platform {

namespace {

constexpr size_t kOverheadBytes = CDataKey::kNonceBytes + CDataKey::kTagBytes;
// The cipher calls take int lengths.
constexpr size_t kMaxTextBytes = static_cast<size_t>(INT32_MAX) - kOverheadBytes;

// The key file: this line, the key as hex digits, a line end.
constexpr char kKeyFileHeader[] = "DataKey 1\n";
constexpr size_t kKeyFileHeaderLength = sizeof kKeyFileHeader - 1;
constexpr size_t kKeyHexDigits = 2 * CDataKey::kKeyBytes;
constexpr size_t kKeyFileBytes = kKeyFileHeaderLength + kKeyHexDigits + 1;
// Reads enough to tell a longer file from a key file, never a big one whole.
constexpr size_t kMaxKeyFileBytes = 4096;
constexpr uint32_t kKeyFileMode = 0600;
constexpr uint32_t kKeyFolderMode = 0700;

// AES-256-GCM from the crypto library's context, fetched once and never
// freed (as the library itself); null when the library lacks it.
const EVP_CIPHER* Aes256Gcm() {
  static const EVP_CIPHER* const cipher = [] {
    EVP_CIPHER* fetched = EVP_CIPHER_fetch(CryptoLibrary().context.get(), "AES-256-GCM", nullptr);
    TakeOpenSslError();
    return fetched;
  }();
  return cipher;
}

const uint8_t* BytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Feeds the associated data to a context set up for either direction.
bool AddAssociated(EVP_CIPHER_CTX* context, std::string_view associated) {
  if (associated.empty()) return true;
  int taken = 0;
  return EVP_CipherUpdate(context, nullptr, &taken, BytesOf(associated), static_cast<int>(associated.size())) == 1;
}

std::string KeyFilePath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// The key of a key file's bytes; NTE_BAD_KEY_STATE when they are not one.
uint32_t ParseKeyFile(const CSecretBytes& content, CDataKey& key) {
  const std::string_view text = content.View();
  if (text.size() != kKeyFileBytes || text.substr(0, kKeyFileHeaderLength) != kKeyFileHeader ||
      text.back() != '\n') {
    return NTE_BAD_KEY_STATE;
  }
  CSecretBytes digits(kKeyHexDigits + 1);  // ends with the NUL the decoder stops at
  std::memcpy(digits.data(), text.data() + kKeyFileHeaderLength, kKeyHexDigits);
  CSecretBytes bytes(CDataKey::kKeyBytes);
  size_t decoded = 0;
  // A separator of '\0' means none: any character that is not a hex digit
  // (a NUL among them shortens the text) fails the decoding or its length.
  if (OPENSSL_hexstr2buf_ex(bytes.data(), bytes.size(), &decoded, reinterpret_cast<const char*>(digits.data()),
                            '\0') != 1 ||
      decoded != CDataKey::kKeyBytes) {
    TakeOpenSslError();
    return NTE_BAD_KEY_STATE;
  }
  key = CDataKey(bytes);
  return 0;
}

}  // namespace

// ---- CDataKey ----------------------------------------------------------------

CDataKey::CDataKey(const CSecretBytes& bytes) : key_(bytes.size() == kKeyBytes ? bytes : CSecretBytes()) {}

uint32_t CDataKey::Seal(std::string_view plain, std::string_view associated, std::string& sealed) const {
  sealed.clear();
  if (Empty()) return NTE_BAD_KEY;
  if (plain.size() > kMaxTextBytes || associated.size() > kMaxTextBytes) return NTE_BAD_DATA;
  const EVP_CIPHER* cipher = Aes256Gcm();
  if (cipher == nullptr) return NTE_BAD_ALGID;

  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  uint8_t* const nonce = reinterpret_cast<uint8_t*>(out.data());
  uint8_t* const text = nonce + kNonceBytes;
  uint8_t* const tag = text + plain.size();
  if (const uint32_t code = GenRandom(nonce, kNonceBytes); code != 0) return code;

  EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());  // freeing it clears the expanded key
  int produced = 0;
  int finalBytes = 0;
  // The default GCM nonce length is the 12 bytes we draw.
  const bool ok = context && EVP_EncryptInit_ex2(context.get(), cipher, key_.data(), nonce, nullptr) == 1 &&
                  AddAssociated(context.get(), associated) &&
                  (plain.empty() ||
                   EVP_EncryptUpdate(context.get(), text, &produced, BytesOf(plain), static_cast<int>(plain.size())) ==
                       1) &&
                  EVP_EncryptFinal_ex(context.get(), text + produced, &finalBytes) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
  if (!ok) return OpenSslFailure();
  if (static_cast<size_t>(produced + finalBytes) != plain.size()) return NTE_FAIL;
  sealed = std::move(out);
  return 0;
}

uint32_t CDataKey::Open(std::string_view sealed, std::string_view associated, std::string& plain) const {
  plain.clear();
  if (Empty()) return NTE_BAD_KEY;
  if (sealed.size() < kOverheadBytes || sealed.size() - kOverheadBytes > kMaxTextBytes ||
      associated.size() > kMaxTextBytes) {
    return NTE_BAD_DATA;
  }
  const EVP_CIPHER* cipher = Aes256Gcm();
  if (cipher == nullptr) return NTE_BAD_ALGID;

  const size_t textBytes = sealed.size() - kOverheadBytes;
  const uint8_t* const nonce = BytesOf(sealed);
  const uint8_t* const text = nonce + kNonceBytes;
  uint8_t tag[kTagBytes];
  std::memcpy(tag, text + textBytes, kTagBytes);
  // The text is decrypted before the tag is checked: it stays in a buffer
  // that cleanses itself until it has proved genuine. One spare byte keeps
  // the buffer real when the text is empty.
  CSecretBytes opened(textBytes + 1);

  EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  int produced = 0;
  const bool ok =
      context && EVP_DecryptInit_ex2(context.get(), cipher, key_.data(), nonce, nullptr) == 1 &&
      AddAssociated(context.get(), associated) &&
      (textBytes == 0 ||
       EVP_DecryptUpdate(context.get(), opened.data(), &produced, text, static_cast<int>(textBytes)) == 1) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag) == 1;
  if (!ok) return OpenSslFailure();
  int finalBytes = 0;
  if (EVP_DecryptFinal_ex(context.get(), opened.data() + produced, &finalBytes) != 1) {
    TakeOpenSslError();  // the tag does not match: nothing to report beyond that
    return NTE_BAD_DATA;
  }
  if (static_cast<size_t>(produced + finalBytes) != textBytes) return NTE_FAIL;
  plain.assign(opened.View().substr(0, textBytes));
  return 0;
}

// ---- the key file -------------------------------------------------------------

namespace {

// A new random key written to <folder>/<name> by `write` (WriteAtomically or
// CreateExclusively), the folders made first: 0 with `key`, or the code.
uint32_t WriteNewKey(IFileSystem& files, const std::string& folder, const std::string& name, CDataKey& key,
                     CFileResult (*write)(IFileSystem&, const std::string&, std::string_view, uint32_t)) {
  key = CDataKey();
  CSecretBytes bytes(CDataKey::kKeyBytes);
  if (const uint32_t code = GenRandom(bytes.data(), bytes.size()); code != 0) return code;
  CSecretBytes content(kKeyFileBytes + 1);  // + the NUL the hex writer ends with
  std::memcpy(content.data(), kKeyFileHeader, kKeyFileHeaderLength);
  size_t digits = 0;
  if (OPENSSL_buf2hexstr_ex(reinterpret_cast<char*>(content.data() + kKeyFileHeaderLength), kKeyHexDigits + 1,
                            &digits, bytes.data(), bytes.size(), '\0') != 1) {
    return OpenSslFailure();
  }
  content[kKeyFileBytes - 1] = '\n';

  const CFileResult folderMade = EnsureFolder(files, folder, kKeyFolderMode);
  if (!folderMade.Ok()) return folderMade.Code;
  const CFileResult written =
      write(files, KeyFilePath(folder, name), content.View().substr(0, kKeyFileBytes), kKeyFileMode);
  if (!written.Ok()) return written.Code;
  key = CDataKey(bytes);
  return 0;
}

// The key file's key: 0, NTE_BAD_KEY_STATE, or why it cannot be read.
uint32_t ReadKeyFile(IFileSystem& files, const std::string& path, CDataKey& key) {
  std::string text;
  const CFileResult read = ReadSmallFile(files, path, kMaxKeyFileBytes, text);
  const CSecretBytes content = CSecretBytes::TakeFrom(text);
  if (read.Code == EFBIG) return NTE_BAD_KEY_STATE;
  if (!read.Ok()) return read.Code;
  return ParseKeyFile(content, key);
}

}  // namespace

uint32_t LoadDataKey(IFileSystem& files, const std::string& folder, const std::string& name, CDataKey& key) {
  key = CDataKey();
  return ReadKeyFile(files, KeyFilePath(folder, name), key);
}

uint32_t CreateDataKey(IFileSystem& files, const std::string& folder, const std::string& name, CDataKey& key) {
  return WriteNewKey(files, folder, name, key, WriteAtomically);
}

uint32_t LoadOrCreateDataKey(IFileSystem& files, const std::string& folder, const std::string& name,
                             CDataKey& key, bool& created) {
  key = CDataKey();
  created = false;
  const std::string path = KeyFilePath(folder, name);
  RemoveLeftoverTemporaries(files, path);
  const uint32_t code = ReadKeyFile(files, path, key);
  if (code != ENOENT) return code;
  // Made only where no file is, so a maker that starts at the same moment
  // never has a key the file does not hold: the one that loses reads the
  // winner's.
  const uint32_t made = WriteNewKey(files, folder, name, key, CreateExclusively);
  created = made == 0;
  return made == EEXIST ? ReadKeyFile(files, path, key) : made;
}

}  // namespace platform
