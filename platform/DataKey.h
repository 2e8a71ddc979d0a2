#pragma once
// Sealing of card fields kept at rest (the account number, the expiry) under
// a data key: AES-256-GCM through OpenSSL in the crypto library's own
// context. The key lives in a small file of the key folder, beside the key
// container (platform/KeyContainer.h), never in the working folder.
//
// A sealed blob is binary: a random 12-byte nonce, the ciphertext (as long as
// the plain text), and the 16-byte GCM tag. The caller hex-encodes it for its
// file. `associated` is authenticated but not stored: the caller passes what
// the blob belongs to (an entry's id), so a blob moved to another entry does
// not open. The nonce is drawn afresh for every Seal; random 96-bit nonces
// stay safe for far more seals than one key file will see (billions).
//
// Results: uint32_t codes, 0 on success, in the numbering of
// platform/SystemError.h:
//   NTE_BAD_KEY    the key is empty (a default CDataKey, or one made from a
//                  buffer of the wrong size);
//   NTE_BAD_DATA   Open: the blob is shorter than nonce + tag, or does not
//                  authenticate (another key, a changed byte, other
//                  associated data); Seal/Open: a text over 2 GiB;
//   NTE_BAD_ALGID  the library offers no AES-256-GCM;
//   other          an OpenSSL error code (the random generator, a context).
//
// Threads: a CDataKey is a value; its const methods are thread-safe (each
// call uses a cipher context of its own), so one key may serve many threads.
// The key bytes are cleansed when the object lets go of them and are never
// logged. LoadOrCreateDataKey and CreateDataKey may be called from any
// thread and process at any time; makers that find no key file at the same
// moment all end up with the one key file made (see LoadOrCreateDataKey).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"
#include "platform/SecretBytes.h"

namespace platform {

class CDataKey {
 public:
  static constexpr size_t kKeyBytes = 32;
  static constexpr size_t kNonceBytes = 12;
  static constexpr size_t kTagBytes = 16;

  // No key: Seal and Open fail with NTE_BAD_KEY.
  CDataKey() = default;
  // The key `bytes` when it holds exactly kKeyBytes, otherwise an empty key.
  explicit CDataKey(const CSecretBytes& bytes);

  bool Empty() const { return key_.empty(); }

  // `sealed` = nonce || ciphertext || tag: plain.size() + 28 bytes. On
  // failure `sealed` is empty.
  uint32_t Seal(std::string_view plain, std::string_view associated, std::string& sealed) const;
  // The plain text of a blob made by Seal under this key with the same
  // `associated`. On any failure `plain` is empty and no byte of an
  // unauthenticated text is left in it.
  uint32_t Open(std::string_view sealed, std::string_view associated, std::string& plain) const;

 private:
  CSecretBytes key_;
};

// The key file <folder>/<name>: "DataKey 1\n", the 32 key bytes as 64 hex
// digits, "\n" (75 bytes), mode 0600, in a folder of mode 0700, read and
// written through `files`.
//
// LoadOrCreateDataKey: first removes temporaries a write cut short left
// beside the file ("<name>.XXXXXX", those of a maker that ended), then
//  - the file is there and well-formed: `key` is its key, `created` false, 0;
//  - there is no file: makes the missing folders with mode 0700 (one that
//    exists keeps its mode; the key container takes the group's and others'
//    rights from the key folder when it makes its own file), makes the file
//    with a new random key, whole, only where no file is yet
//    (CreateExclusively), `key` is that key, `created` true, 0; when another
//    maker made it meanwhile, that file is read as above;
//  - NTE_BAD_KEY_STATE: the file is there but is not a key file (another
//    header, another length, a character that is not a hex digit). It is left
//    exactly as it is; the caller keeps what was sealed under the old key
//    aside, then calls CreateDataKey to replace it.
//  - an errno value: the file cannot be read (EACCES, ELOOP for a symbolic
//    link, EISDIR, EINVAL for a FIFO or device, EIO...), and is left alone;
//    or the folder or the new file could not be made (ENOSPC, EIO...), and
//    no file and no temporary is left behind;
//  - another code of the list above: no random key could be made.
// On every failure `key` is empty and `created` false.
uint32_t LoadOrCreateDataKey(IFileSystem& files, const std::string& folder, const std::string& name,
                             CDataKey& key, bool& created);

// Reads the key file <folder>/<name> without making or changing anything: 0
// and `key`; ENOENT when there is none; NTE_BAD_KEY_STATE when it is not a
// key file (as above); another errno value when it cannot be read. For a
// caller that must know, before a key is made, whether one was there.
uint32_t LoadDataKey(IFileSystem& files, const std::string& folder, const std::string& name, CDataKey& key);

// Makes the missing folders (0700) and writes a new random key to <folder>/<name>,
// replacing whatever file has the name (a damaged key file). 0, an errno value
// (the old file is then untouched and no temporary is left), or a code of the
// list above. `key` is the new key, or empty on failure.
uint32_t CreateDataKey(IFileSystem& files, const std::string& folder, const std::string& name, CDataKey& key);

}  // namespace platform
