#pragma once
// The process's one crypto service, TheCryptoService.
//
// Start opens (or re-creates) the program's key container, gets or makes its
// RSA key-exchange pair (starts that make it at the same moment, programs
// sharing the user's key store, all take the pair stored first), keeps the
// public half as the text of the lane
// greeting, and derives three 128-bit RC4 session keys from MD5 hashes of key
// texts built at run time: ClientKeyA and ClientKeyB for the lane login and
// ProvisioningKey for the provisioning exchange. Afterwards it serves random
// bytes, in-place RC4 under those keys, the decryption and encryption of lane
// messages under the key blob each message carries, and card-data decryption
// (CardDataDecryption.cpp).
//
// Threads: every method may be called from any thread, and the operations
// run in parallel. Start builds every key into one key set that nothing
// changes afterwards and publishes it; each operation takes the set that is
// published when it begins (a pointer copy under the service's lock, the only
// thing that lock covers besides the two test seams) and works on it without
// any lock. Stop withdraws the set: an operation that began before it
// finishes with the keys it took, which are cleansed when the last such
// operation returns; an operation that begins after it fails. Start and Stop
// are called by the application shell from one thread, Start before the lanes
// and the provisioning client run and Stop after them, never both at once.
// No lock is held while Start logs. Before Start every operation but
// PublicKeyText, DecryptCardData and EncryptWithMessageKey fails.
//
// The log: Start is handed the log writer (null: nothing is logged); its
// lines and, until the next Start, those of failed operations go there. It
// must outlive every call that may log.
//
// Results: false means the operation failed. Start logs why; the peer-key
// operations log only a failed decryption or encryption (an import failure or
// a bad hex text is silent, the caller turns it into its own result code);
// the rest log nothing. Session keys never change after Start; a failed call
// leaves the service usable. Key material never reaches a log or a file other
// than the key container, and lives only in buffers that cleanse themselves.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/HexText.h"
#include "platform/CryptoProvider.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "platform/SecretBytes.h"

class CLogWriter;
class CPeerKeyCache;

class CCryptoService {
 public:
  // `files` holds the key container (tests hand in one that fails); it must
  // outlive the service.
  explicit CCryptoService(platform::IFileSystem& files = platform::DefaultFileSystem());
  virtual ~CCryptoService();
  CCryptoService(const CCryptoService&) = delete;
  CCryptoService& operator=(const CCryptoService&) = delete;

  // Acquires the container, the exchange pair, the public key text and the
  // three session keys. False on any failure, after log lines that say which
  // step failed; what was acquired stays in use until Stop.
  bool Start(CLogWriter* log);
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
  // The same, and on true messageKey gets the key the blob carried, so that
  // the answer to the message is encrypted under it (EncryptWithMessageKey)
  // without a second RSA operation. messageKey is left alone on false.
  bool DecryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, const std::string& hexText,
                          std::string& plainText, platform::CSessionKey& messageKey);
  // The same, unwrapping the blob only when it is not the one `lastKey`
  // remembers (PeerKeyCache.h), and remembering it there when it unwraps.
  // The results are those of the call above.
  bool DecryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, const std::string& hexText,
                          std::string& plainText, platform::CSessionKey& messageKey, CPeerKeyCache& lastKey);
  // Imports the message key as above and encrypts plainText; hexText gets the
  // upper-case hex of the result ("" for an empty text). Note the order: the
  // output comes before the input.
  bool EncryptWithPeerKey(const uint8_t* keyBlob, uint32_t blobLength, std::string& hexText,
                          const std::string& plainText);
  // Encrypts plainText under a key from DecryptWithPeerKey: the same bytes as
  // EncryptWithPeerKey with the blob that key came in. False, silently, for
  // an empty key; with a log line when the encryption fails.
  bool EncryptWithMessageKey(const platform::CSessionKey& messageKey, std::string& hexText,
                             const std::string& plainText);

  // DC1, the upper-case hex of the exchange pair's PUBLICKEYBLOB, DC2; "" before Start.
  std::string PublicKeyText();

  // Decrypts a card reader's DUKPT-encrypted block (two-key triple-DES CBC
  // under the data key of the KSN). True: plainText holds exactly
  // blockHex.size() / 2 bytes, padding and NULs included; resultCode is left
  // alone. False: resultCode is 100255 (a KSN that is not 20 characters or
  // whose counter is 0) or 100254 (a block text over 200 characters or of odd
  // length), and plainText is left alone. Logs nothing. Needs no Start: the
  // base derivation key is built for each call.
  bool DecryptCardData(const std::string& blockHex, const std::string& ksnHex, std::string& plainText,
                       int& resultCode);

  // Test seams. The key folder holding the container (default: the current
  // user's, platform::DefaultKeyStoreFolder); takes effect at the next Start.
  void SetKeyFolder(const std::string& folder);
  // The key folder the next Start uses (other keys of the host live there too).
  std::string KeyFolder() EXCLUDES(lock_);
  // Replaces the built-in base derivation key for DecryptCardData; null
  // restores the built-in one.
  void SetBaseDerivationKey(const uint8_t* bdk16);

 private:
  struct CKeySet;
  // The published key set; null before Start and after Stop.
  std::shared_ptr<const CKeySet> Keys() EXCLUDES(lock_);
  // The injected base derivation key; null for the built-in one.
  std::shared_ptr<const platform::CSecretBytes> InjectedBdk() EXCLUDES(lock_);
  // Unwraps the blob with the pair of `keys`; through `lastKey` when given.
  static bool ImportPeerKey(const std::shared_ptr<const CKeySet>& keys, const uint8_t* keyBlob, uint32_t blobLength,
                            CPeerKeyCache* lastKey, platform::CSessionKey& key);
  static bool DecryptUnder(CLogWriter* log, platform::CSessionKey key, const std::string& hexText,
                           std::string& plainText, platform::CSessionKey& messageKey);
  static bool Cipher(const platform::CSessionKey* key, uint8_t* data, uint32_t* dataLength, uint32_t bufferSize);

  platform::IFileSystem& files_;
  std::atomic<CLogWriter*> log_{nullptr};  // the last Start's
  // Held only to copy a value or a pointer in or out.
  platform::CMutex lock_;
  std::string keyFolder_ GUARDED_BY(lock_);
  std::shared_ptr<const platform::CSecretBytes> injectedBdk_ GUARDED_BY(lock_);
  std::shared_ptr<const CKeySet> keys_ GUARDED_BY(lock_);
};

extern CCryptoService TheCryptoService;
