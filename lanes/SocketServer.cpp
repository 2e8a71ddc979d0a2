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

bool CSocketServer::WaitForAnswering(int count, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  platform::CLock lock(mutex_);
  while (waiting_.AnsweringCount() < count) {
    if (!connectionChanged_.WaitUntil(mutex_, deadline)) return waiting_.AnsweringCount() >= count;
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
  if (!OnConnectionAccepted(peer)) {
    socket.ShutdownBoth();
    return;  // the socket closes here
  }
  const uint64_t id = nextId_++;
  const CAdmission admission = Admit(peer.address, id);
  const CWaitingConnections::CAdmission& waiting = admission.waiting;
  if (admission.count < maxConnections_) {
    floodLogged_ = false;
    noRoomLogged_ = false;
    evictionLogged_ = false;
  }
  switch (waiting.outcome) {
    case CWaitingConnections::Outcome::kAdmitted:
      break;
    case CWaitingConnections::Outcome::kFlooded:
      if (!std::exchange(floodLogged_, true)) {
        LogPeerLine(log_, NewConnectionsKey(), "%d connections on port %d: new connections are closed at once",
                    admission.count, listeningPort_.load());
      }
      socket.ShutdownBoth();
      return;
    case CWaitingConnections::Outcome::kNoRoom:
      if (waiting.share > 0) {
        if (waiting.firstRefusal) {
          LogPeerLine(log_, peer.AddressText(),
                      "%s holds %d of the %d connections that wait for their login, and none gives way to one "
                      "more from it: further ones from it are closed at once",
                      peer.AddressText().c_str(), waiting.share, waiting.waiting);
        }
      } else if (!std::exchange(noRoomLogged_, true)) {
        LogPeerLine(log_, NewConnectionsKey(),
                    "%d connections on port %d wait for their login, and none gives way to a new one: new "
                    "connections are closed at once",
                    waiting.waiting, listeningPort_.load());
      }
      socket.ShutdownBoth();
      return;
  }
  if (waiting.evicted != 0) {
    if (waiting.wakeEvicted) waiting.wakeEvicted->Set();
    if (!std::exchange(evictionLogged_, true)) {
      LogPeerLine(log_, NewConnectionsKey(),
                  "%d connections on port %d wait for their login: a silent one is closed for each new one",
                  waiting.waiting, listeningPort_.load());
    }
  }

  auto info = std::make_shared<CStartInfo>();
  info->socket = std::move(socket);
  info->peer = peer;
  info->overCapacity = admission.overCapacity;
  info->id = id;
  platform::CThread& thread = threads_[info->id];
  if (thread.Start("lane " + std::to_string(id), [this, info] { ConnectionThread(info); },
                   settings_.connectionStackBytes)) {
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
    UnregisterLocked(id);
  }
}

CSocketServer::CAdmission CSocketServer::Admit(uint32_t address, uint64_t id) {
  CAdmission admission;
  const int most = maxConnections_;
  const CWaitingConnections::Clock::time_point now = Now();
  platform::CLock lock(mutex_);
  admission.count = connectionCount_;
  admission.waiting = waiting_.Admit(id, address, most, now);
  if (admission.waiting.outcome != CWaitingConnections::Outcome::kAdmitted) return admission;
  admission.overCapacity = loggedIn_ >= most;
  ++connectionCount_;
  connectionChanged_.NotifyAll();
  return admission;
}

CWaitingConnections::Clock::time_point CSocketServer::Now() const {
  return settings_.now ? settings_.now() : CWaitingConnections::Clock::now();
}

std::string CSocketServer::NewConnectionsKey() const {
  return "new connections on port " + std::to_string(listeningPort_.load());
}

void CSocketServer::RegisterWake(uint64_t id, std::shared_ptr<platform::CEvent> wake) {
  platform::CLock lock(mutex_);
  waiting_.SetWake(id, std::move(wake));
}

bool CSocketServer::ConnectionAnswered(uint64_t id) {
  const CWaitingConnections::Clock::time_point now = Now();
  platform::CLock lock(mutex_);
  if (!waiting_.Answered(id, now)) return false;
  connectionChanged_.NotifyAll();
  return true;
}

bool CSocketServer::ConnectionLoggedIn(uint64_t id) {
  platform::CLock lock(mutex_);
  if (loggedIn_ >= maxConnections_ || !waiting_.LoggedIn(id)) return false;
  ++loggedIn_;
  return true;
}

bool CSocketServer::ConnectionEvicted(uint64_t id) const {
  platform::CLock lock(mutex_);
  return waiting_.Evicted(id);
}

int CSocketServer::GetLoggedInCount() const {
  platform::CLock lock(mutex_);
  return loggedIn_;
}

void CSocketServer::ConnectionThread(const std::shared_ptr<CStartInfo>& info) {
  std::unique_ptr<CSocketConnection> connection;
  try {
    connection = CreateConnection();
  } catch (...) {
    connection.reset();  // refused like a null connection; the socket is closed below
  }
  if (connection) {
    connection->Attach(info->socket, info->peer, *this, info->id);
    if (!connection->WakeEvent()->IsValid()) {
      // Without its event the connection could not wait for its data and a
      // wake-up at once: it is refused rather than left to spin.
      if (!eventFailureLogged_.exchange(true)) {
        LogLine(log_,
                "No wake event for the connection from %s; it is closed, as are further ones until an event can "
                "be made",
                info->peer.AddressText().c_str());
      }
    } else {
      eventFailureLogged_ = false;
      RegisterWake(info->id, connection->WakeEvent());
      info->socket.SetNoDelay(true);
      info->socket.SetReceiveTimeout(settings_.socketTimeoutMs);
      info->socket.SetSendTimeout(settings_.socketTimeoutMs);
      if (info->overCapacity) {
        connection->RefuseBusy();
      } else {
        connection->Run();
      }
    }
    ReleaseConnection(std::move(connection));
  }
  // An evicted peer that never logged in gets no drain: its place is wanted.
  info->socket.CloseGracefully(ConnectionEvicted(info->id) ? 0 : settings_.closeDrainMs);
  ConnectionEnded(info->id);
}

void CSocketServer::ConnectionEnded(uint64_t id) {
  platform::CLock lock(mutex_);
  endedIds_.push_back(id);
  UnregisterLocked(id);
}

void CSocketServer::UnregisterLocked(uint64_t id) {
  if (!waiting_.Ended(id)) --loggedIn_;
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
