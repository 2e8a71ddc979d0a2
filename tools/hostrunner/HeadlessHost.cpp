#include "hostrunner/HeadlessHost.h"

#include <cstdio>
#include <utility>

#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "platform/SocketError.h"
#include "services/ConfigurationCheck.h"

namespace {

CProgramSettings ProgramSettingsOf(const CHeadlessHostOptions& options) {
  CProgramSettings settings;
  settings.Trust.trustedCaFile = options.trustedCaFile;
  settings.Trust.trustedCaPem = options.trustedCaPem;
  settings.Trust.resumeSessions = options.resumeGatewaySessions;
  settings.Gateways = options.gateways;
  settings.WorkingFolder = options.workingFolder;
  settings.KeyFolder = options.keyFolder;
  settings.Ledger = options.ledger;
  return settings;
}

// The headless host's text for a configuration check's.
std::string HeadlessConfigurationText(const std::string& problem) {
  if (problem == kConfigurationNotSetText) return CHeadlessHost::kNotSetText;
  if (problem == kConfigurationUnreadableText) return CHeadlessHost::kUnreadableText;
  return problem;
}

}  // namespace

CHeadlessHost::CHeadlessHost(CHeadlessHostOptions options)
    : options_(std::move(options)),
      objects_(ProgramSettingsOf(options_)),
      services_(std::make_unique<CHostServiceSet>(objects_, options_)) {}

CHeadlessHost::~CHeadlessHost() {
  Stop();
  // Every thread that may still use the credential or the keys is joined
  // before they are released.
  services_.reset();
  objects_.SspiProvider().Unload();
  if (cryptoStarted_) objects_.CryptoService().Stop();
}

bool CHeadlessHost::Fail(std::string text) {
  lastError_ = std::move(text);
  LogOperatorLine(objects_.Log(), "%s", lastError_.c_str());
  Stop();
  return false;
}

void CHeadlessHost::StartFailed(ServiceStep step, const std::string& text, int code) {
  lastError_ = text;
  if (step == ServiceStep::kLaneListener) {
    const std::string line = FormatText("Failed to initialize TCP/IP Server interface return code: %d.", code);
    LogOperatorLine(objects_.Log(), "%s", line.c_str());
    // The program's one line on standard error says why too: the log may be
    // gone with its folder by the time someone reads it.
    lastError_ += " " + line;
    if (const int error = services_->LastListenError(); error != 0) {
      lastError_ +=
          FormatText(" The listen failed with error %d (%s).", error, platform::SocketErrorText(error).c_str());
    }
  }
}

bool CHeadlessHost::RetryHostInterface(const std::string& lastError) {
  ++failedTries_;
  const std::string line = FormatText("%s\r\n   Retry? Try %d failed; the next begins in %.1f s.", lastError.c_str(),
                                      failedTries_, options_.retryPauseMs / 1000.0);
  LogOperatorLine(objects_.Log(), "%s", line.c_str());
  std::fprintf(stderr, "headless_host: %s\n", line.c_str());
  // A cancel ends the pause at once, and the start with it.
  services_->StartCancelEvent().Wait(options_.retryPauseMs);
  return true;
}

bool CHeadlessHost::Start() {
  lastError_.clear();
  failedTries_ = 0;
  objects_.ParameterStore().LoadParameters(objects_.Log());
  if (const std::string problem = ConfigurationProblem(objects_.ParameterStore()); !problem.empty()) {
    return Fail(HeadlessConfigurationText(problem));
  }
  if (!cryptoStarted_) {
    if (!options_.keyFolder.empty()) objects_.CryptoService().SetKeyFolder(options_.keyFolder);
    if (!objects_.CryptoService().Start(objects_.Log())) {
      objects_.CryptoService().Stop();
      return Fail("The crypto service could not be started.");
    }
    cryptoStarted_ = true;
  }
  if (!objects_.SspiProvider().IsAcquired() && !objects_.SspiProvider().Load()) {
    return Fail("The TLS credential could not be acquired: " + objects_.SspiProvider().LastErrorText());
  }
  if (!services_->Start(*this)) return Fail(lastError_);
  LogOperatorLine(objects_.Log(), "Interfaces initialized successfully.");
  return true;
}

void CHeadlessHost::Stop() {
  const bool running = services_->HasListener();
  services_->Stop(*this);
  if (running) LogOperatorLine(objects_.Log(), "Interfaces Stopped.");
}
