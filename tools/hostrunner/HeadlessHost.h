#pragma once
// CHeadlessHost: the host's services without the window, as one object: the
// program-wide objects, the timeout-reversal worker, the host interface with
// its request workers, the dial backup link and the lane listener, started
// and stopped in the order the windowed program uses. The headless_host
// program runs one; the whole-road tests and benchmarks start one in their own process.
//
// The process works in its working folder: the merchant parameters
// ("MerchantParams.dat"), the daily log ("VEMORAL_LOGS") and the reversal
// journal live there. REQUIRES: the current directory is that folder (the
// program changes into it; tests work in a temporary one).
//
// Start, in order: loads the merchant parameters and refuses them as the
// configuration check does (services/ConfigurationCheck.h), with texts that
// say how to set them here (kNotSetText, kUnreadableText: there is no Setup
// menu); starts the crypto service (the key container) and the TLS
// credential; then the services in their order (services/HostServiceSet.h).
// When the host interface's start-up test fails (the gateway does not
// answer), the host does what a merchant answering Yes to the window's
// "Retry?" does: it tries again after retryPauseMs, for as long as it takes,
// writing one line a failed try to the log and to standard error (the
// test's error, the try's number and the pause). Any other failure is final:
// it stops what was started. Stop is the services' stop. The crypto service
// and the credential are released when the object is destroyed, after every
// worker and session thread has been joined.
//
// CancelStart ends a Start under way as soon as it can, a pause before the
// next try at once (the services' start is cancelled: services/
// HostServiceSet.h); that Start then fails with
// CHostServiceSet::kStartCancelledText, everything it started stopped again.
//
// Threads: one owner thread; Start and Stop may be called again after a Stop.
// CancelStart may be called from any thread at any time (the program's
// signal watcher, while Start runs on a thread of its own).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "processor/GatewayEndpoints.h"
#include "services/HostServiceSet.h"
#include "services/ProgramObjects.h"

struct CHeadlessHostOptions : CHostServiceSetOptions {
  static constexpr uint32_t kRetryPauseMs = 30000;

  // The pause before the gateway's start-up test is tried again.
  uint32_t retryPauseMs = kRetryPauseMs;
  // The gateway's primary and secondary endpoints (default: production).
  std::optional<std::pair<CHostEndpoint, CHostEndpoint>> gateways;
  // The trusted CAs of the gateway connections: a PEM file or PEM text;
  // neither: the system store.
  std::string trustedCaFile;
  std::string trustedCaPem;
  // Resume each gateway endpoint's TLS session (false: a full handshake for
  // every request, for comparison).
  bool resumeGatewaySessions = true;
  std::string keyFolder;  // "": the user's key store
  // How the reversal ledger writes (the sync before each send) and retries.
  CReversalLedgerSettings ledger;
};

class CHeadlessHost : private IServiceProgress {
 public:
  // What the configuration check's texts (services/ConfigurationCheck.h)
  // say here: the window's first words, then how to set the parameters
  // without its Setup menu.
  static constexpr const char* kNotSetText =
      "Configuration not Set! - Set the merchant parameters in the working folder with tools/merchant_parameters "
      "NUMBER=VALUE..., or download them there with the windowed program's Setup > Load New Parameters.";
  static constexpr const char* kUnreadableText =
      "Problem reading Configuration File - Set the merchant parameters in the working folder with "
      "tools/merchant_parameters NUMBER=VALUE..., or download them there with the windowed program's Setup > Load "
      "New Parameters.";

  explicit CHeadlessHost(CHeadlessHostOptions options);
  ~CHeadlessHost() override;
  CHeadlessHost(const CHeadlessHost&) = delete;
  CHeadlessHost& operator=(const CHeadlessHost&) = delete;

  // True when every service runs; false with LastError, everything started
  // stopped again. A lane listener that did not start adds its start's code
  // and the listen's system error to the step's text.
  bool Start();
  // Harmless when nothing runs.
  void Stop();
  // Thread-safe; see above. A cancel made while no start runs holds for the
  // next one; Stop forgets it.
  void CancelStart() { services_->CancelStart(); }

  std::string LastError() const { return lastError_; }
  // The port the lanes connect to while the host runs.
  int LanePort() const { return services_->LanePort(); }
  CProgramObjects& Objects() { return objects_; }
  CHostInterface& HostInterface() { return services_->HostInterface(); }

 private:
  bool Fail(std::string text);

  // The services' progress: no one to ask; the start-up test is tried
  // again (above), any other failure is final.
  void Step(std::string_view) override {}
  bool RetryHostInterface(const std::string& lastError) override;
  void StartFailed(ServiceStep step, const std::string& text, int code) override;
  void AcceptThreadOverran() override {}

  const CHeadlessHostOptions options_;
  CProgramObjects objects_;
  std::unique_ptr<CHostServiceSet> services_;
  bool cryptoStarted_ = false;
  int failedTries_ = 0;  // of the start-up test, in the Start under way
  std::string lastError_;
};
