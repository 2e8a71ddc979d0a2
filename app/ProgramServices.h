#pragma once
// The process-wide services start-up takes and exit gives back, over the
// program's shared objects (services/ProgramObjects.h): the crypto service
// and the TLS credential. The objects are made at the first StartCrypto,
// once start-up holds the one-copy lock, so a refused copy never touches
// the running copy's reversal journal.
//
// Threads: the user-interface thread, at start-up and exit.
// Lifetime: the object outlives the application object, so the program
// objects go only after every view and service thread has.

#include <memory>

#include "app/HostApp.h"
#include "services/ProgramObjects.h"

class CProgramServices : public IProgramServices {
 public:
  explicit CProgramServices(CProgramSettings settings = {});
  ~CProgramServices() override;

  bool StartCrypto() override;
  void StopCrypto() override;
  bool LoadTls() override;
  void UnloadTls() override;

  // REQUIRES: StartCrypto was called.
  CProgramObjects& Objects() { return *objects_; }

 private:
  const CProgramSettings settings_;
  std::unique_ptr<CProgramObjects> objects_;
};
