#pragma once
// CLaneListener: the host's lane server. It listens on TCP port 9000 of every
// local IPv4 address, serves up to 200 logged-in lanes at once with a
// CLaneSession each, and hands a connection beyond that to the session's
// RefuseBusy (greeted, logged in, then refused with 2006), however many of
// them come from one address. Connections that never log in cannot keep
// lanes out: at most 200 wait for their login, and once they do the places
// are shared fairly between addresses - a new connection takes the place of
// a silent (or stalled) one of the address holding the most, and one whose
// address holds as many as any other is closed at once; a lane whose address
// lanes have logged in from goes last among equal shares
// (lanes/SocketServer.h, lanes/WaitingConnections.h).
//
// Use: construct with the program's objects, Start, let the lanes work;
// StopAcceptThread, GoingOffline := 1 and GetConnectionCount for the service
// stop; destruction sets GoingOffline, stops the accept thread and waits,
// without limit, until every session has ended and been released.
//
// Threads: the owner (one thread, never a connection thread) constructs,
// starts, stops and destroys it; the sessions run on their own threads.

#include "lanes/LaneSession.h"
#include "lanes/SocketServer.h"

class CLaneListener : public lanes::CSocketServer {
 public:
  static constexpr int kLanePort = 9000;
  static constexpr int kMaxLanes = 200;
  // Descriptors the host holds with every lane busy: about four a lane (its
  // socket, its session's wake event, its request's gateway connection, the
  // files its answer is written to) and a few dozen besides.
  static constexpr int kDescriptorsAtFullLoad = 4 * kMaxLanes + 64;

  // The services must outlive the listener.
  CLaneListener(const CLaneServices& services, CLaneSessionSettings sessionSettings = {},
                const lanes::CSocketServerSettings& serverSettings = {});
  ~CLaneListener() override;

  // Listens on `port` (tests pass 0 for a free one, see ListeningPort) and
  // starts the accept thread: 0, or the failing step's code (Listen's 2 to 4,
  // then StartAcceptThread's 1).
  int Start(int port = kLanePort);

 protected:
  std::unique_ptr<lanes::CSocketConnection> CreateConnection() override;

 private:
  const CLaneServices services_;
  const CLaneSessionSettings sessionSettings_;
};
