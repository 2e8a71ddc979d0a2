#pragma once
// The setup dialog's downloader in the program: one provisioning client
// (processor/provisioning/ProvisioningClient.h) for one press of "Load New Parameters".
// Download is the download thread's procedure: the client's download-ok flag
// cleared, the whole download, the flag set to its outcome.
//
// Threads: as IParameterDownloader. The client's own Disconnect and
// destructor also wait for a download still running, so even a wrong order
// would block rather than close the connection under it.
// Everything the client is given must outlive this object.

#include <memory>
#include <string>

#include "app/ParameterDownloader.h"
#include "processor/provisioning/ProvisioningClient.h"

class CProvisioningDownloader : public IParameterDownloader {
 public:
  CProvisioningDownloader(const CSspiProvider& provider, platform::CEvent& hostStopEvent,
                          CCryptoService& crypto, CParameterStore& parameters,
                          CProvisioningSettings settings = {});

  bool Download() override;
  void Disconnect() override;
  std::string LastErrorText() const override;

  const CProvisioningClient& Client() const { return client_; }

 private:
  CProvisioningClient client_;
};
