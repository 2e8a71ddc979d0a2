#pragma once
// The setup dialog's downloader in the program: one provisioning client
// (processor/provisioning/ProvisioningClient.h) for one press of "Load New Parameters".
// Download is the download thread's procedure: the client's download-ok flag
// cleared, the whole download, the flag set to its outcome.
//
// Each attempt leaves two lines in the log: before it, the servers it tries
// ("Parameter download from HOST:PORT started.", with ", else HOST:PORT"
// when the second server differs), and after it the outcome ("Parameter
// download succeeded: new parameters stored." or "Parameter download failed:
// " and the client's error text). The exchange's bytes never reach the log:
// an error text that quotes what the service sent (the challenge, the
// parameter block) is logged without the quote, and the rest, which may hold
// the service's own error text, as any peer's text (LoggableDownloadError).
//
// Threads: as IParameterDownloader. The client's own Disconnect and
// destructor also wait for a download still running, so even a wrong order
// would block rather than close the connection under it.
// Everything the client is given, and the log writer, must outlive this
// object.

#include <memory>
#include <string>

#include "app/ParameterDownloader.h"
#include "processor/provisioning/ProvisioningClient.h"

class CLogWriter;

// `text`, a download's error text, as the log may show it: the quote of the
// service's message after "Unable to Parse N - " is left out, and the rest
// masked, cut and escaped (PeerTextForLog, core/LogMask.h).
std::string LoggableDownloadError(const std::string& text);

class CProvisioningDownloader : public IParameterDownloader {
 public:
  // `log` (may be null: nothing is logged) takes the attempt lines.
  CProvisioningDownloader(const CSspiProvider& provider, platform::CEvent& hostStopEvent,
                          CCryptoService& crypto, CParameterStore& parameters,
                          CProvisioningSettings settings = {}, CLogWriter* log = nullptr);

  bool Download() override;
  void Disconnect() override;
  std::string LastErrorText() const override;

  const CProvisioningClient& Client() const { return client_; }

 private:
  // "HOST:PORT", or "HOST:PORT, else HOST:PORT".
  const std::string servers_;
  CLogWriter* const log_;
  CProvisioningClient client_;
};
