#pragma once
// CHeadlessHost: the host's services without the window, as one object: the
// program-wide objects, the timeout-reversal worker, the host interface with
// its request workers, the dial backup link and the lane listener, started
// and stopped in the order the windowed program uses. The headless_host program runs one; the
// whole-road tests and benchmarks start one in their own process.
//
// The process works in its working folder: the merchant parameters
// ("MerchantParams.dat"), the daily log ("VEMORAL_LOGS") and the reversal
// journal live there. REQUIRES: the current directory is that folder (the
// program changes into it; tests work in a temporary one).
//
// Start, in order: loads the merchant parameters and refuses defaults that
// were never set; starts the crypto service (the key container) and the TLS
// credential; empties InFlightRequests and resets the host selector
// (parameter 7); starts the reversal worker, the host interface (with its
// gateway test unless parameter 8 says not to), the dial backup link on the
// COM port of parameter 13 when the transport method (parameter 12) is 1 or
// 2, and the lane listener. Stop, in order: no new lanes, the reversal
// worker, the host interface (it waits for busy workers), the dial backup
// link, then the lanes are told the host goes off line and the listener
// waits for every session to end. The crypto service and the
// credential are released when the object is destroyed, after every worker
// and session thread has been joined.
//
// Threads: one owner thread; Start and Stop may be called again after a Stop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lanes/LaneListener.h"
#include "lanes/LaneSession.h"
#include "lanes/SessionCrypto.h"
#include "platform/SerialDevice.h"
#include "processor/DialBackupLink.h"
#include "processor/GatewayEndpoints.h"
#include "processor/HostInterface.h"
#include "processor/ProgramObjects.h"
#include "processor/RequestWorker.h"
#include "processor/ReverseWorker.h"

struct CHeadlessHostOptions {
  int lanePort = CLaneListener::kLanePort;  // 0: a free port (LanePort tells which)
  // The gateway's primary and secondary endpoints (default: production).
  std::optional<std::pair<CHostEndpoint, CHostEndpoint>> gateways;
  // The trusted CAs of the gateway connections: a PEM file or PEM text;
  // neither: the system store.
  std::string trustedCaFile;
  std::string trustedCaPem;
  // Resume each gateway endpoint's TLS session (false: a full handshake for
  // every request, for comparison).
  bool resumeGatewaySessions = true;
  std::string workingFolder = ".";
  std::string keyFolder;  // "": the user's key store
  // Waits and time-outs; tests shorten them.
  CRequestWorkerSettings worker;
  CHostInterfaceSettings hostInterface;
  CLaneSessionSettings session;
  uint32_t reversalPassMs = CReverseWorker::kPassMs;
  CDialBackupTimes dial;
  // The modem's lines; null: the serial device's own (tests simulate them).
  platform::ISerialLines* serialLines = nullptr;
};

class CHeadlessHost {
 public:
  static constexpr const char* kConfigurationNotSetText = "Configuration not Set! - Use Setup | Merchant Parameters";

  explicit CHeadlessHost(CHeadlessHostOptions options);
  ~CHeadlessHost();
  CHeadlessHost(const CHeadlessHost&) = delete;
  CHeadlessHost& operator=(const CHeadlessHost&) = delete;

  // True when every service runs; false with LastError, everything started
  // stopped again.
  bool Start();
  // Harmless when nothing runs.
  void Stop();

  std::string LastError() const { return lastError_; }
  // The port the lanes connect to while the host runs.
  int LanePort() const { return listener_ ? listener_->ListeningPort() : 0; }
  CProgramObjects& Objects() { return objects_; }
  CHostInterface& HostInterface() { return *hostInterface_; }

 private:
  bool Fail(std::string text);
  bool ConfigurationIsSet();

  const CHeadlessHostOptions options_;
  CProgramObjects objects_;
  CSessionCryptoService sessionCrypto_;
  std::unique_ptr<CReverseWorker> reverseWorker_;
  std::unique_ptr<CDialBackupLink> dialBackup_;
  std::unique_ptr<CHostInterface> hostInterface_;
  std::unique_ptr<CLaneListener> listener_;
  bool cryptoStarted_ = false;
  std::string lastError_;
};
