#pragma once
// A generic TCP server: it listens on one IPv4 port, runs one accept thread,
// and runs every accepted connection on a thread of its own with a modest
// stack. A concrete server derives from it and makes its connections
// (CreateConnection); each connection thread runs the connection's Run, or
// RefuseBusy when the server already serves its maximum, then hands the
// connection back (ReleaseConnection), ends the connection with a half-close
// and a short drain, and closes the socket.
//
// Capacity: the connection count covers a connection from the moment it is
// accepted until its socket is closed (released first). Of them, the ones
// whose connection called MarkLoggedIn successfully are logged in; at most
// the maximum are. The others wait for their login: at most the maximum of
// them, shared fairly between addresses once they are full, as
// lanes/WaitingConnections.h decides:
//  - a new connection that finds the places full takes the place of one that
//    may go (silent, or slow past its grace) of the address that holds the
//    most; that one is evicted (marked, and woken through its wake event; it
//    ends at once), so connections that never log in cannot keep a lane that
//    logs in out, whichever addresses they come from;
//  - when none gives way to it, it is closed at once, without a thread or a
//    word, and the server logs it once a spell;
//  - the connection runs RefuseBusy when the maximum are logged in already
//    (a lane is greeted and refused, as it expects), else Run, whose
//    MarkLoggedIn is refused should the places fill up meanwhile.
// A logged-in connection is never evicted, nor one within answerGraceMs of
// the start of its answer to the greeting (MarkAnswered). A connection whose
// wake event could not be made is closed before Run, with a log line. The
// lines about the flood go through the log's budget for lines peers make the
// host write at will (LogPeerLine): a refused address's under its own, the
// server's lines about new connections under one of their own.
//
// Accept failures: a failure that passes (the connection was aborted before
// it was taken; out of descriptors, buffers or memory) is logged once and
// accept is tried again, after RetryPauseMs when resources ran out. The accept
// thread ends only when it is stopped or on a failure of the listening socket
// itself, which it logs. Accepted sockets send without delay (TCP_NODELAY):
// every reply is one whole frame, and a reply that follows a short interim
// one must not wait for the peer's delayed acknowledgement.
//
// Threads: the owner (one thread) calls the listen, start, stop, wait and
// maximum methods and destroys the server. GetConnectionCount and
// GoingOffline may be read from any thread. CreateConnection and
// ReleaseConnection are called on the connection threads, concurrently for
// different connections.
//
// Lifetime: the server is never freed while one of its threads can touch it.
// StopServing ends everything in order: GoingOffline := 1, stop the accept
// thread (waiting for it without limit if it overruns its time-out), wait
// until every connection has ended, join every thread. The destructor calls
// it; a derived class whose CreateConnection or ReleaseConnection uses its own
// members must call StopServing in its own destructor, before those members go.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lanes/SocketConnection.h"
#include "lanes/WaitingConnections.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Worker.h"

class CLogWriter;

namespace lanes {

struct CSocketServerSettings {
  static constexpr uint32_t kDefaultAcceptStopTimeoutMs = 5000;
  static constexpr uint32_t kDefaultSocketTimeoutMs = 30000;
  static constexpr uint32_t kDefaultCloseDrainMs = 250;
  static constexpr uint32_t kDefaultRetryPauseMs = 100;
  static constexpr size_t kDefaultConnectionStackBytes = 256 * 1024;

  // The local address Listen binds (host byte order); every local address
  // unless a test asks for 127.0.0.1.
  uint32_t listenAddress = platform::kAnyAddress;
  // How long StopAcceptThread waits for the accept thread.
  uint32_t acceptStopTimeoutMs = kDefaultAcceptStopTimeoutMs;
  // The receive and send time-out of every accepted socket.
  uint32_t socketTimeoutMs = kDefaultSocketTimeoutMs;
  // How long the close of a connection reads what the peer still sends.
  uint32_t closeDrainMs = kDefaultCloseDrainMs;
  // The pause before accept is tried again when resources ran out.
  uint32_t retryPauseMs = kDefaultRetryPauseMs;
  // The stack of each connection thread (its buffers belong on the heap).
  size_t connectionStackBytes = kDefaultConnectionStackBytes;
  // How long a connection that has begun its answer to the greeting keeps its
  // place against any other; after it, it counts as silent.
  uint32_t answerGraceMs = static_cast<uint32_t>(CWaitingConnections::kDefaultAnswerGrace.count());
  // How many addresses with login history (the most recent) are remembered.
  size_t rememberedAddresses = CWaitingConnections::kDefaultRememberedAddresses;
  // The clock of the answer grace; null: steady_clock. Tests move it on.
  std::function<CWaitingConnections::Clock::time_point()> now;
};

class CSocketServer : private IConnectionOwner {
 public:
  static constexpr int kDefaultMaxConnections = 20;
  static constexpr int kMostConnections = 32000;
  static constexpr int kDefaultBacklog = 5;

  // BindAndListen results.
  static constexpr int kListenOk = 0;
  static constexpr int kListenNoSocket = 2;
  static constexpr int kListenBindFailed = 3;  // for one, the port is in use
  static constexpr int kListenFailed = 4;

  // `log` (null: no log lines) must outlive the server.
  explicit CSocketServer(CLogWriter* log, const CSocketServerSettings& settings = {});
  virtual ~CSocketServer();
  CSocketServer(const CSocketServer&) = delete;
  CSocketServer& operator=(const CSocketServer&) = delete;

  // BindAndListen on the settings' listen address with the default backlog.
  int Listen(int port);
  int ListenWithBacklog(int port, int backlog);
  // Makes the listening socket: kListenOk, or kListenNoSocket, kListenBindFailed
  // (also for a port outside 0..65535) or kListenFailed with the reason in
  // LastListenError(). Port 0 takes a free port (ListeningPort tells which).
  // A listening socket made before is closed first. REQUIRES: the accept
  // thread is not running (otherwise kListenFailed and nothing changes).
  int BindAndListen(int port, int backlog, uint32_t address);
  // The port listened on; -1 until a listen succeeded.
  int ListeningPort() const { return listeningPort_; }
  // The Windows Sockets number of the last failed BindAndListen step.
  int LastListenError() const { return listener_.LastError(); }

  // 0 when the accept thread was started; 1 when it already runs, nothing is
  // listening, or no thread could be made. May be called again after the
  // accept thread ended (stopped, or after a failure of the listening socket).
  int StartAcceptThread();
  // Stops the accept thread and waits up to the settings' time-out for it:
  // 0 when it ended (or was not running); 1 when it did not end in time. It
  // is never killed: the server then still waits for it in StopServing.
  int StopAcceptThread();

  // Connections accepted and not yet closed; read without a lock.
  int GetConnectionCount() const { return connectionCount_.load(); }
  // Connections that have logged in (MarkLoggedIn) and not yet ended.
  int GetLoggedInCount() const EXCLUDES(mutex_);
  // n when 1 <= n <= kMostConnections (stored); otherwise -1, nothing changes.
  int SetMaxConnections(int n);
  int GetMaxConnections() const { return maxConnections_.load(); }

  // Waits up to timeoutMs (platform::kInfinite: no limit) until the
  // connection count is 0: true when it is. When the accept thread is not
  // running, the threads of ended connections are joined too.
  bool WaitForConnections(uint32_t timeoutMs);

  // Waits up to timeoutMs until a connection is open: true when one is.
  bool WaitForAnyConnection(uint32_t timeoutMs);

  // Waits up to timeoutMs until at least `count` connections have begun
  // their answer to the greeting (MarkAnswered) and have neither logged in
  // nor ended: true when they have.
  bool WaitForAnswering(int count, uint32_t timeoutMs) EXCLUDES(mutex_);

  // GoingOffline := 1, StopAcceptThread (then waits for the accept thread
  // without limit), waits until every connection has ended and joins every
  // thread. Idempotent.
  void StopServing();

  // 0 at construction; set to 1 once the host goes off line (StopServing,
  // the owner's stop of services) and never cleared. Connections poll it.
  std::atomic<int> GoingOffline{0};

 protected:
  // Makes the connection object for one accepted socket, on the connection's
  // thread. Null (or an exception) refuses the connection: its socket is
  // closed and nothing else happens.
  virtual std::unique_ptr<CSocketConnection> CreateConnection() = 0;
  // Takes back a connection after its Run or RefuseBusy returned, on the same
  // thread, before the socket is closed. The default destroys it.
  virtual void ReleaseConnection(std::unique_ptr<CSocketConnection> connection);
  // Called on the accept thread for every accepted connection before its
  // thread is made; false closes it at once. The default accepts all.
  virtual bool OnConnectionAccepted(const platform::CSocketAddress& peer);

 private:
  // What the accept thread decided for one new connection.
  struct CAdmission {
    CWaitingConnections::CAdmission waiting;
    int count = 0;              // connections before this one
    bool overCapacity = false;  // every logged-in place is taken: RefuseBusy
  };

  // What the accept thread hands to a connection thread.
  struct CStartInfo {
    platform::CSocket socket;
    platform::CSocketAddress peer;
    bool overCapacity = false;
    uint64_t id = 0;
  };

  void AcceptLoop(platform::CWorkerContext& context);
  // Hands one accepted socket to a new connection thread (evicting a
  // connection not logged in when the maximum wait), or closes it at once
  // when no waiting connection gives way to it. Accept thread only.
  void StartConnection(platform::CSocket socket, const platform::CSocketAddress& peer);
  void ConnectionThread(const std::shared_ptr<CStartInfo>& info);
  // Counts (or refuses) a new connection, choosing the one evicted for it.
  CAdmission Admit(uint32_t address, uint64_t id) EXCLUDES(mutex_);
  CWaitingConnections::Clock::time_point Now() const;
  // The key of the server's own lines about new connections in the log's
  // budget for lines peers make it write at will.
  std::string NewConnectionsKey() const;
  // The connection's wake event, for an eviction to set.
  void RegisterWake(uint64_t id, std::shared_ptr<platform::CEvent> wake) EXCLUDES(mutex_);
  // What its connections ask of it (IConnectionOwner).
  bool IsGoingOffline() const override { return GoingOffline.load() != 0; }
  bool ConnectionAnswered(uint64_t id) override EXCLUDES(mutex_);
  bool ConnectionLoggedIn(uint64_t id) override EXCLUDES(mutex_);
  bool ConnectionEvicted(uint64_t id) const override EXCLUDES(mutex_);
  void ConnectionEnded(uint64_t id) EXCLUDES(mutex_);
  // Forgets the connection and lowers the count.
  void UnregisterLocked(uint64_t id) REQUIRES(mutex_);
  // Joins the threads of ended connections. Only the thread that owns
  // threads_: the accept thread while it runs, else the owner.
  void JoinEndedThreads() EXCLUDES(mutex_);

  CLogWriter* const log_;
  const CSocketServerSettings settings_;
  platform::CSocket listener_;
  std::atomic<int> listeningPort_{-1};
  std::atomic<int> maxConnections_{kDefaultMaxConnections};
  // Changed only under mutex_ (so that the waits see every rise and fall);
  // read anywhere.
  std::atomic<int> connectionCount_{0};
  std::atomic<bool> acceptRunning_{false};

  mutable platform::CMutex mutex_;
  // Notified at every change of the count and when a connection begins its answer.
  platform::CCondition connectionChanged_;
  std::vector<uint64_t> endedIds_ GUARDED_BY(mutex_);
  // The connections not logged in, and the addresses lanes logged in from.
  CWaitingConnections waiting_ GUARDED_BY(mutex_){std::chrono::milliseconds(settings_.answerGraceMs),
                                                   settings_.rememberedAddresses};
  int loggedIn_ GUARDED_BY(mutex_) = 0;

  // The connection threads by id. Owned by the accept thread while it runs
  // and by the owner otherwise (the accept thread's start and join hand it
  // over), so it needs no lock.
  std::map<uint64_t, platform::CThread> threads_;
  uint64_t nextId_ = 1;  // accept thread only
  // Each line about new connections once a spell (from the first time it
  // applies until the server holds fewer connections than its maximum
  // again); accept thread only.
  bool floodLogged_ = false;
  bool noRoomLogged_ = false;
  bool evictionLogged_ = false;
  bool threadFailureLogged_ = false;  // accept thread only
  std::atomic<bool> eventFailureLogged_{false};

  // Last, so it is stopped before anything the accept thread uses goes away.
  platform::CWorker acceptWorker_{"accept", [this](platform::CWorkerContext& context) { AcceptLoop(context); }};
};

}  // namespace lanes
