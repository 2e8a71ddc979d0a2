#include "app/ProvisioningDownloader.h"

#include <utility>

CProvisioningDownloader::CProvisioningDownloader(const CSspiProvider& provider,
                                                 platform::CEvent& hostStopEvent,
                                                 CCryptoService& crypto,
                                                 CParameterStore& parameters,
                                                 CProvisioningSettings settings)
    : client_(provider, hostStopEvent, crypto, parameters, std::move(settings)) {}

bool CProvisioningDownloader::Download() {
  client_.DownloadOk.Value = false;
  const bool stored = client_.DownloadParameters();
  client_.DownloadOk.Value = stored;
  return stored;
}

void CProvisioningDownloader::Disconnect() { client_.Disconnect(); }

std::string CProvisioningDownloader::LastErrorText() const { return client_.GetLastErrorText(); }
