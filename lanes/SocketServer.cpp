#include "lanes/SocketServer.h"

#include <chrono>
#include <utility>

#include "core/LogWriter.h"
#include "platform/SocketError.h"

namespace lanes {

using platform::AcceptResult;
using platform::CSocket;
using platform::CSocketAddress;

CSocketServer::CSocketServer(CLogWriter* log, const CSocketServerSettings& settings) : log_(log), settings_(settings) {}

CSocketServer::~CSocketServer() { StopServing(); }

int CSocketServer::Listen(int port) { return BindAndListen(port, kDefaultBacklog, settings_.listenAddress); }

int CSocketServer::ListenWithBacklog(int port, int backlog) {
  return BindAndListen(port, backlog, settings_.listenAddress);
}

int CSocketServer::BindAndListen(int port, int backlog, uint32_t address) {
  if (acceptRunning_) return kListenFailed;
  acceptWorker_.Stop(platform::kInfinite);  // joins an accept thread that ended on its own
  listeningPort_ = -1;
  if (port < 0 || port > 65535) {
    listener_.Close();
    return kListenBindFailed;
  }
  switch (platform::Listen({address, static_cast<uint16_t>(port)}, backlog, listener_)) {
    case platform::ListenStep::kListening:
      break;
    case platform::ListenStep::kSocketFailed:
      return kListenNoSocket;
    case platform::ListenStep::kBindFailed:
      return kListenBindFailed;
    case platform::ListenStep::kListenFailed:
      return kListenFailed;
  }
  listeningPort_ = listener_.LocalAddress().port;
  return kListenOk;
}

int CSocketServer::StartAcceptThread() {
  if (acceptRunning_ || !listener_.IsOpen()) return 1;
  acceptWorker_.Stop(platform::kInfinite);  // joins an accept thread that ended on its own
  acceptRunning_ = true;
  if (!acceptWorker_.Start()) {
    acceptRunning_ = false;
    return 1;
  }
  return 0;
}

int CSocketServer::StopAcceptThread() {
  return acceptWorker_.Stop(settings_.acceptStopTimeoutMs) ? 0 : 1;
}

int CSocketServer::SetMaxConnections(int n) {
  if (n < 1 || n > kMostConnections) return -1;
  maxConnections_ = n;
  return n;
}

bool CSocketServer::WaitForConnections(uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool none = true;
  {
    platform::CLock lock(mutex_);
    while (connectionCount_ > 0) {
      if (timeoutMs == platform::kInfinite) {
        connectionChanged_.Wait(mutex_);
      } else if (!connectionChanged_.WaitUntil(mutex_, deadline)) {
        none = connectionCount_ == 0;
        break;
      }
    }
  }
  if (!acceptWorker_.IsRunning()) JoinEndedThreads();
  return none;
}

bool CSocketServer::WaitForAnyConnection(uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  platform::CLock lock(mutex_);
  while (connectionCount_ == 0) {
    if (!connectionChanged_.WaitUntil(mutex_, deadline)) return connectionCount_ > 0;
  }
  return true;
}

void CSocketServer::StopServing() {
  GoingOffline = 1;
  if (StopAcceptThread() != 0) acceptWorker_.Stop(platform::kInfinite);
  WaitForConnections(platform::kInfinite);
  threads_.clear();  // every connection has ended: each join returns at once
}

void CSocketServer::ReleaseConnection(std::unique_ptr<CSocketConnection> connection) { connection.reset(); }

bool CSocketServer::OnConnectionAccepted(const CSocketAddress&) { return true; }

void CSocketServer::AcceptLoop(platform::CWorkerContext& context) {
  context.ReportStarted();
  int loggedError = 0;  // the failure already in the log; 0 after a success
  for (;;) {
    JoinEndedThreads();
    CSocket accepted;
    CSocketAddress peer;
    const AcceptResult result = platform::Accept(listener_, &context.StopEvent(), accepted, peer);
    if (result == AcceptResult::kStopped) break;
    if (result == AcceptResult::kAccepted) {
      loggedError = 0;
      StartConnection(std::move(accepted), peer);
      continue;
    }
    const int error = listener_.LastError();
    if (result == AcceptResult::kFailed) {
      LogLine(log_, "Accept on port %d failed with error %d (%s); no further connections are accepted",
              listeningPort_.load(), error, platform::SocketErrorText(error).c_str());
      break;
    }
    if (error != platform::WSAEWOULDBLOCK && error != loggedError) {
      LogLine(log_, "Accept on port %d failed with error %d (%s); accepting again", listeningPort_.load(),
              error, platform::SocketErrorText(error).c_str());
      loggedError = error;
    }
    if (result == AcceptResult::kRetryLater && context.StopEvent().Wait(settings_.retryPauseMs)) break;
  }
  acceptRunning_ = false;
}

void CSocketServer::StartConnection(CSocket socket, const CSocketAddress& peer) {
  const int count = connectionCount_;
  const int most = maxConnections_;
  if (count >= 2 * most || !OnConnectionAccepted(peer)) {
    if (count >= 2 * most && !refusalLogged_) {
      LogLine(log_, "%d connections on port %d: new connections are closed at once", count,
              listeningPort_.load());
      refusalLogged_ = true;
    }
    socket.ShutdownBoth();
    return;  // the socket closes here
  }
  if (count < most) refusalLogged_ = false;

  auto info = std::make_shared<CStartInfo>();
  info->socket = std::move(socket);
  info->peer = peer;
  info->overCapacity = count >= most;
  info->id = nextId_++;
  {
    platform::CLock lock(mutex_);
    ++connectionCount_;
    connectionChanged_.NotifyAll();
  }
  platform::CThread& thread = threads_[info->id];
  if (thread.Start([this, info] { ConnectionThread(info); }, settings_.connectionStackBytes)) {
    threadFailureLogged_ = false;
  } else {
    if (!threadFailureLogged_) {
      LogLine(log_, "No thread for the connection from %s; it is closed, as are further ones until a thread can be made",
              peer.AddressText().c_str());
      threadFailureLogged_ = true;
    }
    threads_.erase(info->id);
    info->socket.ShutdownBoth();
    info->socket.Close();
    platform::CLock lock(mutex_);
    --connectionCount_;
    connectionChanged_.NotifyAll();
  }
}

void CSocketServer::ConnectionThread(const std::shared_ptr<CStartInfo>& info) {
  std::unique_ptr<CSocketConnection> connection;
  try {
    connection = CreateConnection();
  } catch (...) {
    connection.reset();  // refused like a null connection; the socket is closed below
  }
  if (connection) {
    connection->Attach(info->socket, info->peer, *this);
    info->socket.SetNoDelay(true);
    info->socket.SetReceiveTimeout(settings_.socketTimeoutMs);
    info->socket.SetSendTimeout(settings_.socketTimeoutMs);
    if (info->overCapacity) {
      connection->RefuseBusy();
    } else {
      connection->Run();
    }
    ReleaseConnection(std::move(connection));
  }
  info->socket.CloseGracefully(settings_.closeDrainMs);
  ConnectionEnded(info->id);
}

void CSocketServer::ConnectionEnded(uint64_t id) {
  platform::CLock lock(mutex_);
  endedIds_.push_back(id);
  --connectionCount_;
  connectionChanged_.NotifyAll();
}

void CSocketServer::JoinEndedThreads() {
  std::vector<uint64_t> ended;
  {
    platform::CLock lock(mutex_);
    ended.swap(endedIds_);
  }
  for (uint64_t id : ended) threads_.erase(id);  // joins: the thread has ended or is returning
}

}  // namespace lanes
