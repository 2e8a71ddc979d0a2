#pragma once
// The TLS server the simulators in tools/ are built on (the processor
// gateway's, the provisioning service's): it listens on 127.0.0.1, accepts
// on a thread of its own and serves each accepted connection on a thread of
// its own with the simulator's handler, which talks to the client through a
// CTlsServerSession. Stop ends the accept thread and every connection (their
// waits end on the stop event) and joins every thread.
//
// A session is the connection's socket and TLS engine with the reads and
// sends a simulator's conversation is made of; it belongs to its connection
// thread.
//
// Threads: Start, Stop and the destructor belong to the owner. The handler
// runs on the connection threads, several at once; what it shares with the
// simulator is the simulator's to guard.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/TlsContext.h"
#include "platform/TlsEngine.h"
#include "platform/Worker.h"
#include "testca/TestCertificateAuthority.h"

namespace tlsserver {

class CTlsServerSession {
 public:
  CTlsServerSession(platform::CSocket socket, const platform::CTlsServerContext& context, platform::CEvent& stop,
                    uint32_t idleTimeoutMs);
  CTlsServerSession(const CTlsServerSession&) = delete;
  CTlsServerSession& operator=(const CTlsServerSession&) = delete;

  // Starts the engine and answers the client's handshake. False when it
  // failed, the client went away or the server stops. With lastFlight, the
  // server's last handshake bytes are not sent but handed back there, so the
  // caller can send them in one piece with what follows them. With trickleMs,
  // the handshake bytes it sends go out one at a time, trickleMs apart (a
  // server that never lets the client finish within its own time-outs).
  bool Handshake(std::string* lastFlight = nullptr, uint32_t trickleMs = 0);

  // Waits for the client's next bytes (up to the idle time-out, ended early
  // by Stop) and feeds them to the engine: how many came, 0 when the
  // connection ended, the wait ran out or the server stops.
  size_t ReadMore();

  // Decrypts what has been fed, appending the text to `plain`, and sends any
  // alert the engine made. kComplete / kIncomplete as the engine says.
  platform::TlsDecryptResult Decrypt(std::string& plain);

  // `plain` as records of at most recordSize plaintext bytes (0: as large as
  // a record may be), appended to `toSend`. False when the engine refuses.
  bool EncryptRecords(std::string_view plain, size_t recordSize, std::string& toSend);

  // Asks the client for a renegotiation, its HelloRequest sent behind
  // `ahead` (records made already), and answers the client until the new
  // handshake is done: true then. With damageAnswer the answer to the
  // client's new ClientHello goes out with its last byte flipped, so the
  // client's renegotiation fails, and the result is false; so it is when the
  // client refuses, fails or goes away. Text the client sends meanwhile is
  // appended to `plain`.
  bool Renegotiate(std::string ahead, bool damageAnswer, std::string& plain);

  // Every byte, or false: each wait for room in the socket's buffer (a
  // client that has stopped reading) ends after the idle time-out, or at
  // once when the server stops.
  bool SendAll(std::string_view bytes);

  // close_notify, then the socket closed.
  void CloseWithNotify();
  // Answers the client's close_notify with ours, then reads until the client
  // closes: the number of bytes that still came.
  size_t AnswerCloseNotify();
  // Closes the socket (without close_notify); harmless when closed.
  void Close() { socket_.Close(); }

  // Waits delayMs; true when the server stops meanwhile.
  bool Pause(uint32_t delayMs) { return stop_.Wait(delayMs); }
  // SendAll a byte at a time, trickleMs apart (trickleMs 0: SendAll). False
  // as SendAll, and when the server stops meanwhile.
  bool SendTrickled(std::string_view bytes, uint32_t trickleMs);
  uint32_t IdleTimeoutMs() const { return idleTimeoutMs_; }

  platform::CTlsEngine& Engine() { return engine_; }

 private:
  platform::CSocket socket_;
  const platform::CTlsServerContext& context_;
  platform::CEvent& stop_;
  const uint32_t idleTimeoutMs_;
  platform::CTlsEngine engine_;
};

// Runs one connection; the session's socket is closed when it returns.
using SessionHandler = std::function<void(CTlsServerSession&)>;

class CTlsTestServer {
 public:
  // Presents `identity`; each connection gives up on a client that sends
  // nothing for idleTimeoutMs.
  CTlsTestServer(testca::CIssuedCertificate identity, uint32_t idleTimeoutMs, SessionHandler handler);
  // Presents `certificate` of `authority`.
  CTlsTestServer(const testca::CTestCertificateAuthority& authority, testca::TestCertificate certificate,
                 uint32_t idleTimeoutMs, SessionHandler handler);
  ~CTlsTestServer();
  CTlsTestServer(const CTlsTestServer&) = delete;
  CTlsTestServer& operator=(const CTlsTestServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free port, see Port). False when the
  // certificate does not load or the port cannot be bound; LastErrorText
  // says why. True at once when it runs already.
  bool Start(uint16_t port = 0);
  // Stops accepting, ends every connection and joins every thread. The port
  // stays known, so a client that connects afterwards is refused there.
  void Stop();

  uint16_t Port() const { return port_; }
  std::string LastErrorText() const { return lastErrorText_; }

 private:
  struct CServed {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void AcceptLoop(platform::CWorkerContext& context);
  void ReapFinished();

  const testca::CIssuedCertificate identity_;
  const uint32_t idleTimeoutMs_;
  const SessionHandler handler_;
  platform::CTlsServerContext context_;
  platform::CSocket listener_;
  uint16_t port_ = 0;
  std::string lastErrorText_;
  platform::CEvent stop_{true, false};
  // Only the accept thread touches this while it runs; Stop after joining it.
  std::list<CServed> served_;
  // Last, so it is stopped before the members its body uses go away.
  platform::CWorker acceptor_;
};

}  // namespace tlsserver
