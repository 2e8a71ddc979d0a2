#include "hostrunner/HeadlessHost.h"

#include <utility>

#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "parameters/ParamSettings.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "processor/TransportMethod.h"

namespace {

CProgramSettings ProgramSettingsOf(const CHeadlessHostOptions& options) {
  CProgramSettings settings;
  settings.Trust.trustedCaFile = options.trustedCaFile;
  settings.Trust.trustedCaPem = options.trustedCaPem;
  settings.Trust.resumeSessions = options.resumeGatewaySessions;
  settings.Gateways = options.gateways;
  settings.WorkingFolder = options.workingFolder;
  return settings;
}

}  // namespace

CHeadlessHost::CHeadlessHost(CHeadlessHostOptions options)
    : options_(std::move(options)),
      objects_(ProgramSettingsOf(options_)),
      sessionCrypto_(objects_.CryptoService()),
      reverseWorker_(std::make_unique<CReverseWorker>(objects_.InFlightRequests(), objects_.ReversalQueue(),
                                                      objects_.Log(), options_.reversalPassMs)),
      dialBackup_(std::make_unique<CDialBackupLink>(
          DialBackupServicesOf(objects_),
          CDialBackupSettings{options_.workingFolder, options_.serialLines, options_.dial})),
      hostInterface_(std::make_unique<CHostInterface>(WorkerServicesOf(objects_, dialBackup_.get(), options_.worker),
                                                      &objects_.InFlightWakeups(), options_.hostInterface)) {}

CHeadlessHost::~CHeadlessHost() {
  Stop();
  // Every thread that may still use the credential or the keys is joined
  // before they are released.
  hostInterface_.reset();
  dialBackup_.reset();
  reverseWorker_.reset();
  objects_.SspiProvider().Unload();
  if (cryptoStarted_) objects_.CryptoService().Stop();
}

bool CHeadlessHost::Fail(std::string text) {
  lastError_ = std::move(text);
  LogLine(objects_.Log(), "%s", lastError_.c_str());
  Stop();
  return false;
}

bool CHeadlessHost::ConfigurationIsSet() {
  CParamSettings defaults;
  defaults.BuildDefaults();
  const CParamSettings current = objects_.ParameterStore().GetParameters();
  return !(current.GetParamSet().Equals(defaults.GetParamSet()) && current.GetVersion() == defaults.GetVersion());
}

bool CHeadlessHost::Start() {
  lastError_.clear();
  objects_.ParameterStore().LoadParameters();
  if (!ConfigurationIsSet()) return Fail(kConfigurationNotSetText);
  if (!cryptoStarted_) {
    if (!options_.keyFolder.empty()) objects_.CryptoService().SetKeyFolder(options_.keyFolder);
    if (!objects_.CryptoService().Start()) {
      objects_.CryptoService().Stop();
      return Fail("The crypto service could not be started.");
    }
    cryptoStarted_ = true;
  }
  if (!objects_.SspiProvider().IsAcquired() && !objects_.SspiProvider().Load()) {
    return Fail("The TLS credential could not be acquired: " + objects_.SspiProvider().LastErrorText());
  }

  objects_.InFlightRequests().RemoveAll();
  const CParamSet params = objects_.ParameterStore().GetParameters().GetParamSet();
  objects_.HostSelector().Reset(params.ValueOf(paramnumbers::kUseSecondaryHostFirst) != "Y");

  if (!reverseWorker_->Start()) return Fail("Failed to Server Transaction Reversal Thread!");
  if (!hostInterface_->Start()) return Fail(hostInterface_->LastError());
  if (TransportMethodOf(params) != TransportMethod::kIpOnly &&
      !dialBackup_->Start(LeadingDecimal<int>(params.ValueOf(paramnumbers::kModemComPort)))) {
    return Fail(dialBackup_->LastError());
  }

  CLaneServices lanes{objects_.InFlightRequests(), objects_.InFlightWakeups(), objects_.ReversalQueue(),
                      objects_.ParameterStore(),  sessionCrypto_,             objects_.Log()};
  listener_ = std::make_unique<CLaneListener>(lanes, options_.session);
  const int rc = listener_->Start(options_.lanePort);
  if (rc != 0) {
    listener_.reset();
    LogLine(objects_.Log(), "Failed to initialize TCP/IP Server interface return code: %d.", rc);
    return Fail("Failed to start TCP/IP Server!");
  }
  LogLine(objects_.Log(), "TCP/IP Server initialized successfully.");
  LogLine(objects_.Log(), "Interfaces initialized successfully.");
  return true;
}

void CHeadlessHost::Stop() {
  if (listener_) listener_->StopAcceptThread();
  reverseWorker_->Stop();
  hostInterface_->Stop();
  dialBackup_->Stop();
  if (listener_) {
    // The sessions end on GoingOffline (after a last delivery pass); the
    // listener's destruction waits for every one of them.
    listener_->GoingOffline = 1;
    listener_.reset();
    LogLine(objects_.Log(), "Interfaces Stopped.");
  }
}
