#include "core/CryptoService.h"

#include <cstring>
#include <vector>

#include "core/CryptoSecrets.h"
#include "core/LogWriter.h"
#include "core/PeerKeyCache.h"
#include "core/ProtocolConstants.h"
#include "platform/KeyContainer.h"
#include "platform/SystemError.h"

CCryptoService TheCryptoService;

using platform::CExchangeKeyPair;
using platform::CKeyContainer;
using platform::CMd5Hash;
using platform::CSecretBytes;
using platform::CSessionKey;

// Everything Start acquires. Built by Start alone, then published and never
// changed, so any number of threads read it at once.
struct CCryptoService::CKeySet {
  std::unique_ptr<CKeyContainer> ProviderContext;
  std::shared_ptr<const CExchangeKeyPair> ExchangeKey;
  CSessionKey ClientKeyA;
  CSessionKey ProvisioningKey;
  CSessionKey ClientKeyB;
  std::string ServerPublicKeyText;
};

namespace {

constexpr uint32_t kSessionKeyBits = 128;
constexpr size_t kKeyTextBufferBytes = 100;

std::string ErrorText(uint32_t code) { return platform::SystemErrorText(code); }

void LogStartError(CLogWriter* log, uint32_t code, bool second) {
  if (second) {
    LogOperatorLine(log, "Error %x  %s Attempting to Start 128 bit Crypto2", code, ErrorText(code).c_str());
  } else {
    LogOperatorLine(log, "Error %x  %s Attempting to Start 128 bit Crypto", code, ErrorText(code).c_str());
  }
}

// Hashes a key text: the selected characters (at most kKeyTextBufferBytes),
// each raised by 2 at an even position and by 1 at an odd one, a byte that
// comes to 0 made 1.
uint32_t HashKeyText(CMd5Hash& hash, const CMaskedText& masked) {
  CSecretBytes text = SelectSecret(masked);
  if (text.size() > kKeyTextBufferBytes) text.Resize(kKeyTextBufferBytes);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t value = static_cast<uint8_t>(text[i] + (i % 2 == 0 ? 2 : 1));
    text[i] = value == 0 ? 1 : value;
  }
  return hash.HashData(text.data(), text.size());
}

// The session key of a key text.
uint32_t DeriveSessionKey(const CMaskedText& masked, CSessionKey& key) {
  std::unique_ptr<CMd5Hash> hash;
  uint32_t code = CMd5Hash::Create(hash);
  if (code == 0) code = HashKeyText(*hash, masked);
  if (code == 0) code = hash->DeriveRc4Key(kSessionKeyBits, key);
  return code;
}

bool DeriveClientKeyB(CLogWriter* log, CSessionKey& clientKeyB) {
  const uint32_t code = DeriveSessionKey(ClientKeyBText(), clientKeyB);
  if (code != 0) LogStartError(log, code, false);
  return code == 0;
}

// Steps 1 to 3 of Start: the container, its exchange pair, the public key
// text. False after the log lines of a failure.
bool AcquireExchangeKey(CLogWriter* log, platform::IFileSystem& files, const std::string& folder,
                        const std::string& name, std::unique_ptr<CKeyContainer>& ProviderContext,
                        std::shared_ptr<const CExchangeKeyPair>& ExchangeKey, std::string& ServerPublicKeyText) {

  // 1. The container: open it, or create it, or delete and create it again.
  LogLine(log, "Trying ::CtAcCt('A')");
  uint32_t code = CKeyContainer::Acquire(folder, name, 0, ProviderContext, files);
  if (code == 0) {
    LogLine(log, "Success on Trying ::CtAcCt('A')");
  } else {
    LogLine(log, "Failed ('A') with [0x%x] %s", code, ErrorText(code).c_str());
    if (code == platform::NTE_BAD_KEYSET || code == platform::NTE_BAD_KEY_STATE) {
      const bool wasMissing = code == platform::NTE_BAD_KEYSET;
      LogLine(log, "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler");
      LogLine(log, "Trying ::CryptAcquireContext('B')");
      code = CKeyContainer::Acquire(folder, name, platform::CRYPT_NEWKEYSET, ProviderContext, files);
      if (code == platform::NTE_EXISTS && wasMissing) {
        // Another start made the container since 'A' found none: it is
        // opened, never deleted as a damaged one would be.
        LogLine(log, "Failed ('B') with [0x%x] %s", code, ErrorText(code).c_str());
        LogLine(log, "Trying ::CtAcCt('A') again: another start made the keyset");
        code = CKeyContainer::Acquire(folder, name, 0, ProviderContext, files);
        if (code == 0) {
          LogLine(log, "Success on Trying ::CtAcCt('A')");
        } else {
          LogLine(log, "Failed ('A') with [0x%x] %s", code, ErrorText(code).c_str());
        }
      } else if (code == 0) {
        LogLine(log, "Success on Trying ::CryptAcquireContext('B')");
      } else {
        LogLine(log, "Failed ('B') with [0x%x] %s", code, ErrorText(code).c_str());
        LogLine(log, "Trying ::CryptAcquireContext('C')");
        std::unique_ptr<CKeyContainer> deleted;
        code = CKeyContainer::Acquire(folder, name, platform::CRYPT_DELETEKEYSET, deleted, files);
        if (code != 0) {
          LogLine(log, "Failed ('C') with [0x%x] %s", code, ErrorText(code).c_str());
          LogStartError(log, code, false);
          LogLine(log, "Unable to Delete Keyset...");
          return false;
        }
        LogLine(log, "Success on Trying ::CryptAcquireContext('C')");
        LogLine(log, "Deleted Keyset ...");
        LogLine(log, "Trying ::CryptAcquireContext('D')");
        code = CKeyContainer::Acquire(folder, name, platform::CRYPT_NEWKEYSET, ProviderContext, files);
        if (code != 0) {
          LogLine(log, "Failed ('D') with [0x%x] %s", code, ErrorText(code).c_str());
          LogStartError(log, code, true);
          return false;
        }
        LogLine(log, "Success on Trying ::CryptAcquireContext('D')");
      }
    } else {
      // Without a context the steps below fail and Start ends with false.
      LogLine(log, "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE");
    }
  }

  // 2. The exchange pair: the stored one, or a new one.
  LogLine(log, "Trying ::CtGtUKy('GA')");
  code = ProviderContext ? ProviderContext->GetExchangeKey(ExchangeKey) : platform::NTE_BAD_UID;
  if (code == 0) {
    LogLine(log, "Success on Trying CtGtUKy('GA')");
  } else {
    LogLine(log, "Failed ('GA') with [0x%x] %s", code, ErrorText(code).c_str());
    if (code == platform::NTE_NO_KEY) {
      LogLine(log, "Failure is NTE_NO_KEY");
      LogLine(log, "Trying ::CryptGenKey('GB')");
      code = ProviderContext->GenerateExchangeKey(ExchangeKey);
      if (code != 0) {
        LogLine(log, "Failed ('GB') with [0x%x] %s", code, ErrorText(code).c_str());
        LogStartError(log, code, false);
        return false;
      }
      LogLine(log, "Success on Trying CryptGenKey('GB')");
    } else {
      LogLine(log, "Not Handled When Failure is not NTE_NO_KEY");
    }
  }

  // 3. The public key text of the greeting.
  std::vector<uint8_t> blob;
  code = ExchangeKey ? ExchangeKey->ExportPublicKeyBlob(blob) : platform::NTE_BAD_KEY;
  if (code != 0) {
    LogStartError(log, code, false);
    return false;
  }
  ServerPublicKeyText =
      ControlChar::kDC1 + BytesToHex(static_cast<uint32_t>(blob.size()), blob.data()) + ControlChar::kDC2;
  return true;
}

}  // namespace

CCryptoService::CCryptoService(platform::IFileSystem& files) : files_(files) {}
CCryptoService::~CCryptoService() = default;

std::shared_ptr<const CCryptoService::CKeySet> CCryptoService::Keys() {
  platform::CLock hold(lock_);
  return keys_;
}

std::shared_ptr<const CSecretBytes> CCryptoService::InjectedBdk() {
  platform::CLock hold(lock_);
  return injectedBdk_;
}

bool CCryptoService::Start(CLogWriter* log) {
  log_.store(log);
  const std::string folder = KeyFolder();

  // Built here, then published whether or not every step succeeds: what was
  // acquired stays in use until Stop, as a failed start leaves it.
  auto keys = std::make_shared<CKeySet>();
  bool ok = AcquireExchangeKey(log, files_, folder, KeyContainerName(), keys->ProviderContext, keys->ExchangeKey,
                               keys->ServerPublicKeyText);
  if (ok) {
    // 4. ClientKeyA and ProvisioningKey from their key texts, then ClientKeyB.
    uint32_t code = DeriveSessionKey(ClientKeyAText(), keys->ClientKeyA);
    if (code == 0) code = DeriveSessionKey(ProvisioningKeyText(), keys->ProvisioningKey);
    if (code != 0) LogStartError(log, code, false);
    ok = code == 0 && DeriveClientKeyB(log, keys->ClientKeyB);
  }
  std::shared_ptr<const CKeySet> previous;  // released after the lock
  {
    platform::CLock hold(lock_);
    previous = std::move(keys_);
    keys_ = std::move(keys);
  }
  return ok;
}

bool CCryptoService::Stop() {
  std::shared_ptr<const CKeySet> withdrawn;  // released after the lock
  {
    platform::CLock hold(lock_);
    withdrawn = std::move(keys_);
  }
  return true;
}

bool CCryptoService::GenRandom(uint32_t length, uint8_t* buffer) {
  const std::shared_ptr<const CKeySet> keys = Keys();
  if (!keys || !keys->ProviderContext) return false;
  return platform::GenRandom(buffer, length) == 0;
}

bool CCryptoService::Cipher(const CSessionKey* key, uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  if (key == nullptr || key->Empty() || dataLength == nullptr || *dataLength > bufferSize) return false;
  if (*dataLength > 0 && data == nullptr) return false;
  return key->Transform(data, *dataLength) == 0;
}

bool CCryptoService::ClientCipherA(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  const std::shared_ptr<const CKeySet> keys = Keys();
  return Cipher(keys ? &keys->ClientKeyA : nullptr, data, dataLength, bufferSize);
}

bool CCryptoService::ClientCipherB(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  const std::shared_ptr<const CKeySet> keys = Keys();
  return Cipher(keys ? &keys->ClientKeyB : nullptr, data, dataLength, bufferSize);
}

bool CCryptoService::ProvisioningCipher(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  const std::shared_ptr<const CKeySet> keys = Keys();
  return Cipher(keys ? &keys->ProvisioningKey : nullptr, data, dataLength, bufferSize);
}

bool CCryptoService::DecryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, const std::string& hexText,
                                        std::string& plainText) {
  CSessionKey unused;
  return DecryptWithPeerKey(keyBlob, blobLength, hexText, plainText, unused);
}

bool CCryptoService::DecryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, const std::string& hexText,
                                        std::string& plainText, CSessionKey& messageKey) {
  const std::shared_ptr<const CKeySet> keys = Keys();
  CSessionKey key;
  if (!ImportPeerKey(keys, keyBlob, blobLength, nullptr, key)) return false;
  return DecryptUnder(log_.load(), std::move(key), hexText, plainText, messageKey);
}

bool CCryptoService::DecryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, const std::string& hexText,
                                        std::string& plainText, CSessionKey& messageKey, CPeerKeyCache& lastKey) {
  const std::shared_ptr<const CKeySet> keys = Keys();
  CSessionKey key;
  if (!ImportPeerKey(keys, keyBlob, blobLength, &lastKey, key)) return false;
  return DecryptUnder(log_.load(), std::move(key), hexText, plainText, messageKey);
}

bool CCryptoService::ImportPeerKey(const std::shared_ptr<const CKeySet>& keys, const uint8_t* keyBlob,
                                   uint32_t blobLength, CPeerKeyCache* lastKey, CSessionKey& key) {
  if (!keys || !keys->ProviderContext || !keys->ExchangeKey) return false;
  if (keyBlob == nullptr) return false;
  if (lastKey != nullptr) {
    // The same key set (owner equality of the weak reference) and the same bytes.
    const std::weak_ptr<const void>& remembered = lastKey->keySet_;
    const bool sameKeys = !remembered.owner_before(keys) && !keys.owner_before(remembered) && !remembered.expired();
    if (sameKeys && !lastKey->key_.Empty() && lastKey->blob_.size() == blobLength &&
        std::memcmp(lastKey->blob_.data(), keyBlob, blobLength) == 0) {
      key = lastKey->key_;
      return true;
    }
  }
  if (keys->ExchangeKey->ImportSimpleBlob(keyBlob, blobLength, key) != 0) return false;
  if (lastKey != nullptr) {
    lastKey->keySet_ = keys;
    lastKey->blob_ = CSecretBytes(keyBlob, blobLength);
    lastKey->key_ = key;
  }
  return true;
}

bool CCryptoService::DecryptUnder(CLogWriter* log, CSessionKey key, const std::string& hexText,
                                  std::string& plainText, CSessionKey& messageKey) {
  if (hexText.empty() || hexText.size() % 2 != 0) return false;

  CSecretBytes buffer(hexText.size() / 2);
  DecodeHexPairs(hexText, buffer.data());
  const uint32_t code = key.Transform(buffer.data(), buffer.size());
  if (code != 0) {
    LogLine(log, "Error %x during CryptDecrypt!", code);
    return false;
  }
  const std::string_view plain = buffer.View();
  plainText.assign(plain.substr(0, plain.find('\0')));  // up to the first NUL
  messageKey = std::move(key);
  return true;
}

bool CCryptoService::EncryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, std::string& hexText,
                                        const std::string& plainText) {
  const std::shared_ptr<const CKeySet> keys = Keys();
  if (!keys || !keys->ProviderContext || !keys->ExchangeKey) return false;
  CSessionKey key;
  if (keys->ExchangeKey->ImportSimpleBlob(keyBlob, blobLength, key) != 0) return false;
  return EncryptWithMessageKey(key, hexText, plainText);
}

bool CCryptoService::EncryptWithMessageKey(const CSessionKey& messageKey, std::string& hexText,
                                           const std::string& plainText) {
  if (messageKey.Empty() || plainText.size() > UINT32_MAX) return false;
  CSecretBytes buffer(plainText);
  const uint32_t code = messageKey.Transform(buffer.data(), buffer.size());
  if (code != 0) {
    LogLine(log_.load(), "Error %x during CryptEncrypt!", code);
    return false;
  }
  hexText = BytesToHex(static_cast<uint32_t>(buffer.size()), buffer.data());
  return true;
}

std::string CCryptoService::PublicKeyText() {
  const std::shared_ptr<const CKeySet> keys = Keys();
  return keys ? keys->ServerPublicKeyText : std::string();
}

void CCryptoService::SetKeyFolder(const std::string& folder) {
  platform::CLock hold(lock_);
  keyFolder_ = folder;
}

std::string CCryptoService::KeyFolder() {
  std::string folder;
  {
    platform::CLock hold(lock_);
    folder = keyFolder_;
  }
  return folder.empty() ? platform::DefaultKeyStoreFolder() : folder;
}

void CCryptoService::SetBaseDerivationKey(const uint8_t* bdk16) {
  std::shared_ptr<const CSecretBytes> bdk;
  if (bdk16 != nullptr) bdk = std::make_shared<const CSecretBytes>(bdk16, 16);
  platform::CLock hold(lock_);
  injectedBdk_.swap(bdk);  // the old key is released after the lock
}
