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
  // As many connections wait to be accepted as there are lanes to serve: Linux
  // drops a handshake that finds the listen queue full, and a lane that comes
  // back with the others after a restart would wait for it instead of being
  // refused at once.
  const int listened = ListenWithBacklog(port, kMaxLanes);
  if (listened != kListenOk) return listened;
  return StartAcceptThread();
}

std::unique_ptr<lanes::CSocketConnection> CLaneListener::CreateConnection() {
  return std::make_unique<CLaneSession>(services_, sessionSettings_);
}
