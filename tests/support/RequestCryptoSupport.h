#pragma once
// The crypto service started once for a test program, and a lane that builds
// encrypted request envelopes for it. Test-only, header-only.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/CryptoService.h"
#include "lanesim/LaneCrypto.h"
#include "support/TempDir.h"

namespace requesttest {

// Starts TheCryptoService with its key container in a folder of its own, the
// first time it is called; later calls reuse it. The service runs until the
// program ends; the folder, with the private key in it, is removed then.
inline bool StartCryptoServiceOnce() {
  static const testsupport::TempDir keys(false);
  static const bool started = [] {
    TheCryptoService.SetKeyFolder(keys.Path());
    return TheCryptoService.Start(nullptr);  // its start lines go nowhere
  }();
  return started;
}

// A lane with its own RC4 message key, wrapped for the host's public key.
class TestLane {
 public:
  // Starts the crypto service first when no test has yet.
  TestLane() { loaded_ = StartCryptoServiceOnce() && crypto_.LoadPublicKeyText(TheCryptoService.PublicKeyText()); }
  bool Loaded() const { return loaded_; }

  // header, FS, mode, "00", STX, DC1, key blob hex, DC2, encrypted request hex.
  std::string Message(const std::string& plainRequest, char mode = '2', const std::string& header = "T1") const {
    return header + '\x1C' + mode + "00" + '\x02' + KeyBlock() + crypto_.EncryptToHex(plainRequest);
  }
  std::string KeyBlock() const { return '\x11' + crypto_.KeyBlobHex() + '\x12'; }
  std::string KeyBlobHex() const { return crypto_.KeyBlobHex(); }
  std::string EncryptToHex(const std::string& plain) const { return crypto_.EncryptToHex(plain); }
  bool DecryptHex(const std::string& hex, std::string& plain) const { return crypto_.DecryptHex(hex, plain); }

 private:
  lanesim::CLaneCrypto crypto_;
  bool loaded_ = false;
};

}  // namespace requesttest
