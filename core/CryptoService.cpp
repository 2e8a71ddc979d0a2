#include "core/CryptoService.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/CryptoSecrets.h"
#include "core/LogWriter.h"
#include "platform/SystemError.h"

CCryptoService TheCryptoService;

namespace {

using platform::CExchangeKeyPair;
using platform::CKeyContainer;
using platform::CMd5Hash;
using platform::CSessionKey;

constexpr uint32_t kSessionKeyBits = 128;
constexpr size_t kKeyTextBufferBytes = 100;

std::string ErrorText(uint32_t code) { return platform::SystemErrorText(code); }

// Builds a key text into buffer (kKeyTextBufferBytes, zeroed first): the
// selected characters, each raised by 2 at an even position and by 1 at an
// odd one, a byte that comes to 0 made 1. Returns the number of bytes to hash.
size_t BuildKeyText(const CMaskedText& masked, uint8_t* buffer) {
  std::memset(buffer, 0, kKeyTextBufferBytes);
  std::string selected = MaskSelect(masked.text, masked.mask);
  size_t length = std::min(selected.size(), kKeyTextBufferBytes);
  for (size_t i = 0; i < length; ++i) {
    uint8_t value = static_cast<uint8_t>(static_cast<uint8_t>(selected[i]) + (i % 2 == 0 ? 2 : 1));
    buffer[i] = value == 0 ? 1 : value;
  }
  platform::Cleanse(selected.data(), selected.size());
  return length;
}

uint32_t HashKeyText(CMd5Hash& hash, const CMaskedText& masked) {
  uint8_t buffer[kKeyTextBufferBytes];
  size_t length = BuildKeyText(masked, buffer);
  uint32_t code = hash.HashData(buffer, length);
  platform::Cleanse(buffer, sizeof buffer);
  return code;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

// ---- hex routines ------------------------------------------------------------

uint8_t CHexConverter::HexPairToByte(char high, char low) const {
  return static_cast<uint8_t>(HexValue(high) * 16 + HexValue(low));
}

std::string BytesToHex(uint32_t count, const uint8_t* bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  if (count == 0 || bytes == nullptr) return text;
  text.resize(static_cast<size_t>(count) * 2);
  for (uint32_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool TranslateHexStringToByteArray(int& count, uint8_t* bytes, const std::string& hexText) {
  count = 0;
  size_t length = hexText.find('\0');
  if (length == std::string::npos) length = hexText.size();
  if (length % 2 != 0) return false;
  if (length / 2 > static_cast<size_t>(INT32_MAX)) return false;
  CHexConverter converter;
  for (size_t i = 0; i < length / 2; ++i) {
    bytes[i] = converter.HexPairToByte(hexText[2 * i], hexText[2 * i + 1]);
  }
  count = static_cast<int>(length / 2);
  return true;
}

std::string MaskSelect(std::string_view text, std::span<const uint8_t> mask) {
  std::string selected;
  selected.reserve(text.size());
  for (size_t i = 0; i < text.size() && i < mask.size(); ++i) {
    if (mask[i] != 1) selected += text[i];
  }
  return selected;
}

// ---- CCryptoService ----------------------------------------------------------

CCryptoService::CCryptoService() = default;
CCryptoService::~CCryptoService() = default;

void CCryptoService::LogStartError(uint32_t code, bool second) {
  if (second) {
    LogLine(GetLogWriter(), "Error %x  %s Attempting to Start 128 bit Crypto2", code, ErrorText(code).c_str());
  } else {
    LogLine(GetLogWriter(), "Error %x  %s Attempting to Start 128 bit Crypto", code, ErrorText(code).c_str());
  }
}

bool CCryptoService::Start() {
  std::lock_guard<std::mutex> hold(lock_);
  CLogWriter* log = GetLogWriter();
  const std::string folder = keyFolder_.empty() ? platform::DefaultKeyStoreFolder() : keyFolder_;
  const std::string name = KeyContainerName();

  // 1. The container: open it, or create it, or delete and create it again.
  LogLine(log, "Trying ::CtAcCt('A')");
  uint32_t code = CKeyContainer::Acquire(folder, name, 0, ProviderContext);
  if (code == 0) {
    LogLine(log, "Success on Trying ::CtAcCt('A')");
  } else {
    LogLine(log, "Failed ('A') with [0x%x] %s", code, ErrorText(code).c_str());
    if (code == platform::NTE_BAD_KEYSET || code == platform::NTE_BAD_KEY_STATE) {
      LogLine(log, "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler");
      LogLine(log, "Trying ::CryptAcquireContext('B')");
      code = CKeyContainer::Acquire(folder, name, platform::CRYPT_NEWKEYSET, ProviderContext);
      if (code == 0) {
        LogLine(log, "Success on Trying ::CryptAcquireContext('B')");
      } else {
        LogLine(log, "Failed ('B') with [0x%x] %s", code, ErrorText(code).c_str());
        LogLine(log, "Trying ::CryptAcquireContext('C')");
        std::unique_ptr<CKeyContainer> deleted;
        code = CKeyContainer::Acquire(folder, name, platform::CRYPT_DELETEKEYSET, deleted);
        if (code != 0) {
          LogLine(log, "Failed ('C') with [0x%x] %s", code, ErrorText(code).c_str());
          LogStartError(code, false);
          LogLine(log, "Unable to Delete Keyset...");
          return false;
        }
        LogLine(log, "Success on Trying ::CryptAcquireContext('C')");
        LogLine(log, "Deleted Keyset ...");
        LogLine(log, "Trying ::CryptAcquireContext('D')");
        code = CKeyContainer::Acquire(folder, name, platform::CRYPT_NEWKEYSET, ProviderContext);
        if (code != 0) {
          LogLine(log, "Failed ('D') with [0x%x] %s", code, ErrorText(code).c_str());
          LogStartError(code, true);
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
        LogStartError(code, false);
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
    LogStartError(code, false);
    return false;
  }
  std::string keyText(1, '\x11');
  keyText += BytesToHex(static_cast<uint32_t>(blob.size()), blob.data());
  keyText += '\x12';
  ServerPublicKeyText = std::move(keyText);

  // 4. ClientKeyA and ProvisioningKey from their key texts.
  if ((code = CMd5Hash::Create(ClientKeyAHash)) != 0 || (code = CMd5Hash::Create(ProvisioningKeyHash)) != 0 ||
      (code = HashKeyText(*ClientKeyAHash, ClientKeyAText())) != 0 ||
      (code = HashKeyText(*ProvisioningKeyHash, ProvisioningKeyText())) != 0 ||
      (code = ClientKeyAHash->DeriveRc4Key(kSessionKeyBits, ClientKeyA)) != 0 ||
      (code = ProvisioningKeyHash->DeriveRc4Key(kSessionKeyBits, ProvisioningKey)) != 0) {
    LogStartError(code, false);
    return false;
  }
  ClientKeyAHash.reset();
  ProvisioningKeyHash.reset();
  return DeriveClientKeyB();
}

bool CCryptoService::DeriveClientKeyB() {
  uint32_t code = 0;
  if ((code = CMd5Hash::Create(ClientKeyBHash)) != 0 ||
      (code = HashKeyText(*ClientKeyBHash, ClientKeyBText())) != 0 ||
      (code = ClientKeyBHash->DeriveRc4Key(kSessionKeyBits, ClientKeyB)) != 0) {
    LogStartError(code, false);
    return false;
  }
  ClientKeyBHash.reset();
  return true;
}

bool CCryptoService::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  ClientKeyA.reset();
  ProvisioningKey.reset();
  ClientKeyAHash.reset();
  ProvisioningKeyHash.reset();
  ExchangeKey.reset();
  ClientKeyB.reset();
  ClientKeyBHash.reset();
  ProviderContext.reset();
  return true;
}

bool CCryptoService::GenRandom(uint32_t length, uint8_t* buffer) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!ProviderContext) return false;
  return platform::GenRandom(buffer, length) == 0;
}

bool CCryptoService::Cipher(const CSessionKey* key, uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  if (key == nullptr || dataLength == nullptr || *dataLength > bufferSize) return false;
  if (*dataLength > 0 && data == nullptr) return false;
  return key->Transform(data, *dataLength) == 0;
}

bool CCryptoService::ClientCipherA(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  std::lock_guard<std::mutex> hold(lock_);
  return Cipher(ClientKeyA.get(), data, dataLength, bufferSize);
}

bool CCryptoService::ClientCipherB(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  std::lock_guard<std::mutex> hold(lock_);
  return Cipher(ClientKeyB.get(), data, dataLength, bufferSize);
}

bool CCryptoService::ProvisioningCipher(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize) {
  std::lock_guard<std::mutex> hold(lock_);
  return Cipher(ProvisioningKey.get(), data, dataLength, bufferSize);
}

bool CCryptoService::ImportPeerKey(const uint8_t* keyBlob, uint32_t blobLength,
                                   std::unique_ptr<CSessionKey>& key) {
  if (!ProviderContext || !ExchangeKey) return false;
  return ExchangeKey->ImportSimpleBlob(keyBlob, blobLength, key) == 0;
}

bool CCryptoService::DecryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, const std::string& hexText,
                                        std::string& plainText) {
  std::lock_guard<std::mutex> hold(lock_);
  std::unique_ptr<CSessionKey> key;
  if (!ImportPeerKey(keyBlob, blobLength, key)) return false;
  if (hexText.empty() || hexText.size() % 2 != 0) return false;

  const size_t count = hexText.size() / 2;
  std::vector<uint8_t> buffer(count);
  CHexConverter converter;
  for (size_t i = 0; i < count; ++i) buffer[i] = converter.HexPairToByte(hexText[2 * i], hexText[2 * i + 1]);
  uint32_t code = key->Transform(buffer.data(), count);
  if (code != 0) {
    platform::Cleanse(buffer.data(), buffer.size());
    LogLine(GetLogWriter(), "Error %x during CryptDecrypt!", code);
    return false;
  }
  const char* plain = reinterpret_cast<const char*>(buffer.data());
  plainText.assign(plain, strnlen(plain, count));  // up to the first NUL
  platform::Cleanse(buffer.data(), buffer.size());
  return true;
}

bool CCryptoService::EncryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, std::string& hexText,
                                        const std::string& plainText) {
  std::lock_guard<std::mutex> hold(lock_);
  std::unique_ptr<CSessionKey> key;
  if (!ImportPeerKey(keyBlob, blobLength, key)) return false;
  if (plainText.size() > UINT32_MAX) return false;

  std::vector<uint8_t> buffer(plainText.begin(), plainText.end());
  uint32_t code = key->Transform(buffer.data(), buffer.size());
  if (code != 0) {
    platform::Cleanse(buffer.data(), buffer.size());
    LogLine(GetLogWriter(), "Error %x during CryptEncrypt!", code);
    return false;
  }
  hexText = BytesToHex(static_cast<uint32_t>(buffer.size()), buffer.data());
  return true;
}

std::string CCryptoService::PublicKeyText() {
  // Written only by Start, before any lane connects; the lock costs nothing
  // here and keeps a late reader safe.
  std::lock_guard<std::mutex> hold(lock_);
  return ServerPublicKeyText;
}

void CCryptoService::SetKeyFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  keyFolder_ = folder;
}

void CCryptoService::SetBaseDerivationKey(const uint8_t* bdk16) {
  std::lock_guard<std::mutex> hold(lock_);
  if (bdk16 == nullptr) {
    if (injectedBdk_) platform::Cleanse(injectedBdk_->data(), injectedBdk_->size());
    injectedBdk_.reset();
    return;
  }
  std::array<uint8_t, 16> bdk{};
  std::memcpy(bdk.data(), bdk16, bdk.size());
  injectedBdk_ = bdk;
  platform::Cleanse(bdk.data(), bdk.size());
}
