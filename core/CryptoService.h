#pragma once
// The process's one crypto service, TheCryptoService, and the hex routines
// the whole system uses.
//
// Start opens (or re-creates) the program's key container, gets or makes its
// RSA key-exchange pair, keeps the public half as the text of the lane
// greeting, and derives three 128-bit RC4 session keys from MD5 hashes of key
// texts built at run time: ClientKeyA and ClientKeyB for the lane login and
// ProvisioningKey for the provisioning exchange. Afterwards it serves random
// bytes, in-place RC4 under those keys, the decryption and encryption of lane
// messages under the key blob each message carries, and card-data decryption
// (CardDataDecryption.cpp).
//
// Threads: every method may be called from any thread; one lock serialises
// them all, and each holds it for its whole call. Start and the peer-key
// operations write log lines while holding it (the log writer never calls
// back). Call Start once before the lanes connect and Stop at exit; Stop may
// run twice. Before Start every operation but PublicKeyText fails.
//
// Results: false means the operation failed. Start logs why; the peer-key
// operations log only a failed decryption or encryption (an import failure or
// a bad hex text is silent, the caller turns it into its own result code);
// the rest log nothing. Session keys never change after Start; a failed call
// leaves the service usable. Key material never reaches a log or a file other
// than the key container, and is cleansed after use.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/CryptoProvider.h"

class CCryptoService {
 public:
  CCryptoService();
  virtual ~CCryptoService();
  CCryptoService(const CCryptoService&) = delete;
  CCryptoService& operator=(const CCryptoService&) = delete;

  // Acquires the container, the exchange pair, the public key text and the
  // three session keys. False on any failure, after log lines that say which
  // step failed; what was acquired stays held until Stop.
  bool Start();
  // Releases every key and the container (the pair stays stored in it).
  // Always true; a second call does nothing.
  bool Stop();

  // Fills buffer[0 .. length) with random bytes.
  bool GenRandom(uint32_t length, uint8_t* buffer);

  // RC4 in place under ClientKeyA, ClientKeyB or ProvisioningKey as one
  // complete message: *dataLength bytes in, as many out. The key stream starts
  // afresh at every call, so a second call gives the bytes back. False when
  // the key is not there or *dataLength exceeds bufferSize.
  bool ClientCipherA(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize);
  bool ClientCipherB(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize);
  bool ProvisioningCipher(uint8_t* data, uint32_t* dataLength, uint32_t bufferSize);

  // Imports the lane's message key (a SIMPLEBLOB wrapped for the exchange
  // pair; only RC4 keys are accepted), decodes hexText and decrypts it. The
  // plain text is the decrypted bytes up to the first NUL. False, silently,
  // for a blob that does not import or an empty or odd-length hex text; false
  // with a log line when the decryption fails. plainText is left alone on false.
  bool DecryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, const std::string& hexText,
                          std::string& plainText);
  // Imports the message key as above and encrypts plainText; hexText gets the
  // upper-case hex of the result ("" for an empty text). Note the order: the
  // output comes before the input.
  bool EncryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, std::string& hexText,
                          const std::string& plainText);

  // DC1, the upper-case hex of the exchange pair's PUBLICKEYBLOB, DC2; "" before Start.
  std::string PublicKeyText();

  // Decrypts a card reader's DUKPT-encrypted block (two-key triple-DES CBC
  // under the data key of the KSN). True: plainText holds exactly
  // blockHex.size() / 2 bytes, padding and NULs included; resultCode is left
  // alone. False: resultCode is 100255 (a KSN that is not 20 characters or
  // whose counter is 0) or 100254 (a block text over 200 characters or of odd
  // length), and plainText is left alone. Logs nothing.
  bool DecryptCardData(const std::string& blockHex, const std::string& ksnHex, std::string& plainText,
                       int& resultCode);

  // Test seams. The key folder holding the container (default: the current
  // user's, platform::DefaultKeyStoreFolder); takes effect at the next Start.
  void SetKeyFolder(const std::string& folder);
  // Replaces the built-in base derivation key for DecryptCardData; null
  // restores the built-in one.
  void SetBaseDerivationKey(const uint8_t* bdk16);

 private:
  bool DeriveClientKeyB();  // REQUIRES: lock_ held (only Start calls it)
  bool Cipher(const platform::CSessionKey* key, uint8_t* data, uint32_t* dataLength, uint32_t bufferSize);
  bool ImportPeerKey(const uint8_t* keyBlob, uint32_t blobLength, std::unique_ptr<platform::CSessionKey>& key);
  void LogStartError(uint32_t code, bool second);

  std::mutex lock_;
  // Guarded by lock_:
  std::string keyFolder_;
  std::optional<std::array<uint8_t, 16>> injectedBdk_;
  std::unique_ptr<platform::CKeyContainer> ProviderContext;
  std::shared_ptr<const platform::CExchangeKeyPair> ExchangeKey;
  std::unique_ptr<platform::CSessionKey> ClientKeyA;
  std::unique_ptr<platform::CSessionKey> ProvisioningKey;
  std::unique_ptr<platform::CSessionKey> ClientKeyB;
  std::unique_ptr<platform::CMd5Hash> ClientKeyAHash;
  std::unique_ptr<platform::CMd5Hash> ProvisioningKeyHash;
  std::unique_ptr<platform::CMd5Hash> ClientKeyBHash;
  std::string ServerPublicKeyText;
};

extern CCryptoService TheCryptoService;

// Two upper-case hex digits per byte, high nibble first; "" for a count of 0.
std::string BytesToHex(uint32_t count, const uint8_t* bytes);

// Decodes the hex text (up to its first NUL) into bytes, which must hold at
// least half as many bytes as the text has characters. False, count 0 and
// nothing written for an odd number of characters; otherwise every pair goes
// through CHexConverter::HexPairToByte (so any character other than '0'-'9'
// and 'A'-'F', lower case included, counts 0) and count = characters / 2.
bool TranslateHexStringToByteArray(int& count, uint8_t* bytes, const std::string& hexText);

// Stateless; create one on the stack where hex is decoded.
class CHexConverter {
 public:
  virtual ~CHexConverter() = default;
  // high * 16 + low, where '0'-'9' count 0-9, 'A'-'F' count 10-15 and every
  // other character counts 0.
  uint8_t HexPairToByte(char high, char low) const;
};

// The characters of text whose mask byte is not 1, in order. A character
// without a mask byte is dropped.
std::string MaskSelect(std::string_view text, std::span<const uint8_t> mask);
