#include "lanes/LaneListener.h"

CLaneListener::CLaneListener(const CLaneServices& services, CLaneSessionSettings sessionSettings,
                             const lanes::CSocketServerSettings& serverSettings)
    : lanes::CSocketServer(services.log, serverSettings), services_(services), sessionSettings_(std::move(sessionSettings)) {
  SetMaxConnections(kMaxLanes);
}

CLaneListener::~CLaneListener() {
  // The sessions use this object's members: they end before those go.
  StopServing();
}

int CLaneListener::Start(int port) {
  const int listened = Listen(port);
  if (listened != kListenOk) return listened;
  return StartAcceptThread();
}

std::unique_ptr<lanes::CSocketConnection> CLaneListener::CreateConnection() {
  return std::make_unique<CLaneSession>(services_, sessionSettings_);
}
