#pragma once
// CPeerKeyCache: the message key a lane sent last, with the wrapped blob it
// came in. A lane wraps one RC4 key for its connection and sends that same
// blob with every request, so CCryptoService::DecryptWithPeerKey, given a
// cache, unwraps with the exchange pair (an RSA private-key operation) only
// when the blob differs from the one remembered. A remembered key counts only
// under the key set that unwrapped it: after a Stop and Start of the service
// the blob is unwrapped afresh (and fails there when the pair changed).
// Only a blob that unwrapped is remembered; a blob that fails is tried again
// each time, as without a cache.
//
// Threads: owned and used by one thread (a lane session's); no lock.
// The key and the blob are cleansed when replaced, at Clear and when the
// cache dies.

#include <memory>

#include "platform/CryptoProvider.h"
#include "platform/SecretBytes.h"

class CPeerKeyCache {
 public:
  // Forgets the remembered key.
  void Clear() {
    keySet_.reset();
    blob_.Clear();
    key_ = platform::CSessionKey();
  }

 private:
  friend class CCryptoService;
  std::weak_ptr<const void> keySet_;  // the service's key set that unwrapped key_
  platform::CSecretBytes blob_;       // the wrapped key as the lane sent it
  platform::CSessionKey key_;
};
