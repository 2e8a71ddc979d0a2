#pragma once
// The process-wide services start-up takes and exit gives back, over the real
// crypto service and TLS credential.
//
// Threads: the user-interface thread, at start-up and exit.

#include "app/HostApp.h"

class CCryptoService;
class CSspiProvider;

class CProgramServices : public IProgramServices {
 public:
  // Both must outlive the object.
  CProgramServices(CCryptoService& crypto, CSspiProvider& tls) : crypto_(crypto), tls_(tls) {}

  bool StartCrypto() override;
  void StopCrypto() override;
  bool LoadTls() override;
  void UnloadTls() override;

 private:
  CCryptoService& crypto_;
  CSspiProvider& tls_;
};
