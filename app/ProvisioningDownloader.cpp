#include "app/ProvisioningDownloader.h"

#include <utility>

#include "core/LogMask.h"
#include "core/LogWriter.h"

namespace {

std::string ServersText(const CProvisioningSettings& settings) {
  const std::string primary = settings.primaryServer + ":" + std::to_string(settings.primaryPort);
  const std::string secondary = settings.secondaryServer + ":" + std::to_string(settings.secondaryPort);
  return primary == secondary ? primary : primary + ", else " + secondary;
}

}  // namespace

std::string LoggableDownloadError(const std::string& text) {
  if (!text.starts_with(CProvisioningClient::kParseFailurePrefix)) return PeerTextForLog(text);
  return PeerTextForLog(text.substr(0, text.find(CProvisioningClient::kQuoteSeparator)));
}

CProvisioningDownloader::CProvisioningDownloader(const CSspiProvider& provider,
                                                 platform::CEvent& hostStopEvent,
                                                 CCryptoService& crypto,
                                                 CParameterStore& parameters,
                                                 CProvisioningSettings settings, CLogWriter* log)
    : servers_(ServersText(settings)),
      log_(log),
      client_(provider, hostStopEvent, crypto, parameters, std::move(settings)) {}

bool CProvisioningDownloader::Download() {
  LogLine(log_, "Parameter download from %s started.", servers_.c_str());
  client_.DownloadOk.Value = false;
  const bool stored = client_.DownloadParameters();
  client_.DownloadOk.Value = stored;
  if (stored) {
    LogLine(log_, "Parameter download succeeded: new parameters stored.");
  } else {
    const std::string error = LoggableDownloadError(client_.GetLastErrorText());
    LogLine(log_, "Parameter download failed: %s", error.c_str());
  }
  return stored;
}

void CProvisioningDownloader::Disconnect() { client_.Disconnect(); }

std::string CProvisioningDownloader::LastErrorText() const { return client_.GetLastErrorText(); }
