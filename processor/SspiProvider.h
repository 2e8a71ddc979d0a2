#pragma once
// CSspiProvider: the process's one outbound TLS credential. Load prepares the
// TLS library and builds the one client context (TLS 1.2 only, SNI, no client
// certificate, sessions resumed per endpoint, the server's certificate
// checked against the trusted CAs and its host name and the result left to
// the connection); every TLS connection of the run (each gateway request, the
// host interface's start-up test, the provisioning client) is started from
// it, and none makes a context of its own.
//
// Lifecycle: empty (constructed) -> Load -> credential acquired -> Unload ->
// empty again. The program objects build the one instance; the application
// loads it at start-up before any service thread exists and unloads it at
// exit after they have all ended. A connection still open at Unload keeps
// what it needs alive (the engine holds its share of the context), so it
// fails nothing; a connection started after Unload fails to start.
//
// Threads: Load and Unload belong to the owner's thread and run while no
// connection is being started. Between them any number of threads read
// Credential at once; nothing changes the provider meanwhile.
//
// Errors: Load answers false; LastErrorText then holds OpenSSL's account of
// the failure for a log line (the provider logs nothing itself).

#include <memory>
#include <string>

#include "core/BoolFlag.h"
#include "platform/TlsContext.h"

class CSspiProvider {
 public:
  // Trusted CAs: by default the system store; tests and the headless runner
  // name their own (a file or PEM text) through `trust`. verifyPeer is always
  // on: the check's outcome is recorded on every connection and each client
  // decides (the gateway by its certificate rules, the provisioning client
  // not at all).
  explicit CSspiProvider(platform::CTlsClientOptions trust = {});
  virtual ~CSspiProvider();
  CSspiProvider(const CSspiProvider&) = delete;
  CSspiProvider& operator=(const CSspiProvider&) = delete;

  // LoadSecurityLibrary, then AcquireOutboundCredential. False when either
  // fails; after a failed credential step Unload has already run.
  bool Load();
  // Releases the credential when it is held. Always true; harmless any
  // number of times and without Load.
  bool Unload();

  // Prepares OpenSSL's TLS library. False when it cannot be initialised.
  bool LoadSecurityLibrary();
  // Builds the client context from the trust settings (replacing one held).
  // False when OpenSSL refuses them (for example a trusted-CA file that does
  // not load); a credential held before stays.
  bool AcquireOutboundCredential();

  bool IsAcquired() const { return acquired_.Value; }

  // The credential to start connections from. Before Load and after Unload it
  // is a context that is not loaded, from which every start fails.
  const platform::CTlsClientContext& Credential() const;

  std::string LastErrorText() const { return lastErrorText_; }

 private:
  const platform::CTlsClientOptions trust_;
  CBoolFlag acquired_;
  std::unique_ptr<platform::CTlsClientContext> credential_;
  const platform::CTlsClientContext notLoaded_;
  std::string lastErrorText_;
};
