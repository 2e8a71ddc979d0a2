#pragma once
// The asymmetric half of the cryptographic provider: a named key container
// on disk holding one RSA key-exchange pair, the pair's public half in the
// long-established PUBLICKEYBLOB layout, and the import of lane message keys
// sent as SIMPLEBLOBs.
//
// Results: error codes as in platform/CryptoProvider.h; errno values for file
// errors.
//
// Threads: CExchangeKeyPair is immutable once made and all its methods are
// thread-safe: any number of threads may import blobs with one pair at once
// (each import borrows an RSA context of its own; see ImportSimpleBlob). A
// CKeyContainer is used by one thread at a time (the crypto service's Start).
// Key material is cleansed when its object dies and never logged or written
// anywhere but the container file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CryptoProvider.h"
#include "platform/File.h"

namespace platform {

// Flags of CKeyContainer::Acquire (0 opens an existing container).
constexpr uint32_t CRYPT_NEWKEYSET = 0x00000008u;
constexpr uint32_t CRYPT_DELETEKEYSET = 0x00000010u;

// Algorithm ids and blob types as they appear in key blobs.
constexpr uint32_t CALG_RC4 = 0x00006801u;
constexpr uint32_t CALG_RSA_KEYX = 0x0000A400u;
constexpr uint8_t SIMPLEBLOB = 0x01;
constexpr uint8_t PUBLICKEYBLOB = 0x06;
constexpr uint8_t CUR_BLOB_VERSION = 0x02;
constexpr uint32_t kRsa1Magic = 0x31415352u;  // "RSA1"
// The exchange pair's length: the lanes expect a 148-byte public key blob.
constexpr uint32_t kExchangeKeyBits = 1024;

// The current user's key folder (created 0700 when a container is created).
std::string DefaultKeyStoreFolder();

// The RSA key-exchange pair of a container.
class CExchangeKeyPair {
 public:
  ~CExchangeKeyPair();
  CExchangeKeyPair(const CExchangeKeyPair&) = delete;
  CExchangeKeyPair& operator=(const CExchangeKeyPair&) = delete;

  // The public half as a PUBLICKEYBLOB: an 8-byte header (type 6, version 2,
  // two reserved zero bytes, CALG_RSA_KEYX), "RSA1", the bit length and the
  // public exponent (little-endian 32-bit each), then the modulus least
  // significant byte first. 148 bytes for a 1,024-bit key.
  uint32_t ExportPublicKeyBlob(std::vector<uint8_t>& blob) const;

  // Unwraps a SIMPLEBLOB made for this pair: header (type 1, version 2,
  // reserved zero, CALG_RC4), CALG_RSA_KEYX, then the RSA PKCS#1 v1.5
  // ciphertext of the key bytes, least significant byte first. Every field
  // and the length are checked before the private key is used; a blob of any
  // other kind, a bad padding or a key length out of range gives NTE_BAD_DATA
  // (wrong layout or padding), NTE_BAD_ALGID (not an RC4 key) or NTE_BAD_KEY,
  // and leaves `key` empty. A bad padding is always refused: the decryption
  // never substitutes a made-up message for it, whatever the library's
  // default. Thread-safe; each call borrows one of the pair's RSA contexts,
  // made as needed (each over a copy of the pair of its own) and kept for the
  // next call, so no lock is held, and none shared, while the private key
  // works.
  uint32_t ImportSimpleBlob(const uint8_t* blob, size_t length, CSessionKey& key) const;

 private:
  friend class CKeyContainer;
  struct State;
  explicit CExchangeKeyPair(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A named key container: the file <folder>/<name>, mode 0600, in a folder
// of mode 0700, read and written through platform/File. It holds at most one
// exchange pair. The file is replaced atomically (written beside it, then
// renamed), so a crash leaves either the old or the new container, and
// perhaps the temporary copy it was writing: Acquire removes such leftovers
// (only those of a writer that ended, so that starts at the same moment are
// safe). A new container's file is made with its pair and only where no
// file is: of two starts that make one at the same moment, the second uses
// the first one's pair (GenerateExchangeKey).
class CKeyContainer {
 public:
  // Every flag but CRYPT_DELETEKEYSET first removes the container's leftover
  // temporary files ("<name>.XXXXXX").
  // flags 0: open an existing container. NTE_BAD_KEYSET when it does not
  // exist; NTE_BAD_KEY_STATE when its file cannot be parsed or its pair
  // fails OpenSSL's key-pair check (a damaged key); an errno value when it
  // cannot be read (the file is then left alone).
  // CRYPT_NEWKEYSET: create an empty container (its folder made; its file
  // waits for its pair); NTE_EXISTS when one is there.
  // CRYPT_DELETEKEYSET: delete the container; on success `container` stays
  // empty; NTE_BAD_KEYSET when there was none.
  // `files` must outlive the container.
  static uint32_t Acquire(const std::string& folder, const std::string& name, uint32_t flags,
                          std::unique_ptr<CKeyContainer>& container, IFileSystem& files = DefaultFileSystem());
  ~CKeyContainer();
  CKeyContainer(const CKeyContainer&) = delete;
  CKeyContainer& operator=(const CKeyContainer&) = delete;

  // The stored exchange pair; NTE_NO_KEY when the container holds none. The
  // pair is shared: it stays valid after the container is released.
  uint32_t GetExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key) const;

  // Generates a new pair of kExchangeKeyBits, stores it in the container file
  // (replacing any earlier one) and returns it. A container made by
  // CRYPT_NEWKEYSET whose file another start made meanwhile takes that
  // file's pair instead (and its own pair is dropped), or replaces the file
  // when it holds none. On a file error the container is unchanged.
  uint32_t GenerateExchangeKey(std::shared_ptr<const CExchangeKeyPair>& key);

 private:
  CKeyContainer(IFileSystem& files, std::string path);
  IFileSystem& files_;
  std::string path_;
  bool hasFile_ = false;  // false: made by CRYPT_NEWKEYSET, its file not written yet
  std::shared_ptr<const CExchangeKeyPair> exchangeKey_;
};

}  // namespace platform
