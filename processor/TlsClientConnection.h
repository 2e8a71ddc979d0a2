#pragma once
// CTlsClientConnection: the TLS client both of the program's TLS connections
// are made of: the gateway connection (CGatewayTlsConnection) and the
// provisioning service's client (CSchannelClient). It drives one TLS engine
// (platform/TlsEngine.h) over the TCP client it derives from: the handshake
// loop, the stream sizes, one record per send, the decryption of whatever
// arrives (bytes that came behind the server's last handshake message are
// decrypted first, before anything is read), close_notify and close.
//
// What differs between the two clients is their policy, and stays with them:
// the code and text each failure leaves (and whether it is logged), through
// Report; the framing of what they send; the server certificate check (the
// engine records the verifier's findings, the client decides); what they do
// with received text.
//
// Renegotiation: a new handshake the server asks for in the middle of a
// receive is performed there when it is the secure kind (platform/
// TlsEngine.h), and the receive goes on with the text behind it. One that is
// refused or fails ends the receive with kRenegotiation, after the handshake
// event that says how (a read or send failure, the server gone, the
// handshake failed), as a failure of the first handshake would.
//
// Opening has one deadline (openDeadlineMs) for the name look-up and the
// handshake: every read and send of the handshake ends by it, however slowly
// the server sends its handshake. A handshake still unfinished then fails as
// a read that ended without bytes (kHandshakeServerGone); nothing more is
// read once it has passed. The connect between them is not counted: it has
// the time-out OpenSession is given, and the deadline is moved on by the
// time it took. So one opening takes at most openDeadlineMs plus that
// time-out.
//
// Sends wait for room in the socket's buffer (a server that has stopped
// reading fills it) within a bound, and end at once when HostStopEvent is
// set (TcpClient.h): the first handshake's within handshakeReadTimeoutMs
// and the opening's deadline, the close_notify's within
// handshakeReadTimeoutMs, a record within the bound its caller gives, what
// a receive answers (an alert, a renegotiation's messages) within the time
// that receive may still read. After a send that failed part of a record may
// be out: nothing more is sent on the connection, close_notify included.
//
// Errors: every failure goes through Report with its event and number (a
// Windows Sockets number, or a representative status number), which sets
// the client's last error code and text. The failures both clients report
// alike are set here before Report is told (it may still log them): 3107
// "Message too large to Send!.", 3012 "Error 0x%x Encrypting Message.", 3003
// "Socket Error %d sending to Host", "Error 0x%x returned by
// DecryptMessage." (no code), and Shutdown's 3106. Nothing here logs.
//
// Threads: an object belongs to one thread at a time and has no lock. Many
// run at once on different threads, sharing the provider's credential. The
// provider and the stop event must outlive the object.
// Lifecycle: closed -> OpenSession -> established -> CloseSession -> closed;
// a failed OpenSession leaves the object closed. May be opened again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/Event.h"
#include "platform/TlsEngine.h"
#include "processor/SspiProvider.h"
#include "processor/TcpClient.h"

// Representative status numbers for the texts that carry one.
namespace SspiStatus {
inline constexpr uint32_t kInternalError = 0x80090304u;   // SEC_E_INTERNAL_ERROR
inline constexpr uint32_t kIllegalMessage = 0x80090326u;  // SEC_E_ILLEGAL_MESSAGE
inline constexpr uint32_t kEncryptFailure = 0x80090329u;  // SEC_E_ENCRYPT_FAILURE
inline constexpr uint32_t kDecryptFailure = 0x80090330u;  // SEC_E_DECRYPT_FAILURE
}  // namespace SspiStatus

// ReceiveAndDecrypt's results.
namespace ReceiveResult {
inline constexpr int kOk = 0;             // every whole record decrypted
inline constexpr int kSocketError = 2;    // receive failed, or the connection was lost inside a record
inline constexpr int kTimeout = 3;        // nothing came in time, or the host interface stops
inline constexpr int kEndOfSession = 4;   // the server sent close_notify
inline constexpr int kRenegotiation = 5;  // a renegotiation the server asked for was refused or failed
inline constexpr int kDecryptFailed = 6;  // a record did not decrypt, or a fatal alert came
}  // namespace ReceiveResult

// What Report is told about; `number` is given where the comment names it.
enum class TlsClientEvent {
  kStartFailed,             // the engine could not start or write its first message (status)
  kFirstSendFailed,         // the first handshake message was not sent (socket error)
  kHandshakeReceiveFailed,  // a handshake read failed (socket error)
  kHandshakeServerGone,     // a handshake read ended without bytes
  kHandshakeSendFailed,     // a handshake message was not sent (socket error)
  kHandshakeFailed,         // the handshake failed (status)
  kStreamSizesFailed,       // no stream sizes after the handshake (status)
  kMessageTooLarge,         // a message longer than the largest record
  kEncryptFailed,           // encryption failed (status)
  kSendFailed,              // a record was not sent (socket error)
  kReceiveFailed,           // a read failed (socket error)
  kLostInsideRecord,        // the reads ended while part of a record waited
  kReceiveTimeout,          // the reads ended with nothing waiting, or the receive's time was spent
  kEndOfSession,            // the server sent close_notify
  kRenegotiationFailed,     // a renegotiation the server asked for was refused or failed
                            // (reported after the handshake event that says how)
  kDecryptFailed,           // a record did not decrypt (status)
  kIncompleteRecord,        // not a failure: part of a record came, more is read
};

class CTlsClientConnection : public CTcpClient {
 public:
  static constexpr int kEncryptionFailed = 3012;
  static constexpr int kShutdownFailed = 3106;
  static constexpr int kMessageTooLarge = 3107;
  // The size of the buffer each handshake or receive read fills.
  static constexpr size_t kReadBufferSize = 5 + 16384 + 2048;
  // The longest the name look-up and the handshake of one OpenSession may
  // take together (its connect not counted).
  static constexpr uint32_t kDefaultOpenDeadlineMs = 15000;

  ~CTlsClientConnection() override;

  // Work of the caller's own for the moment its first handshake message is
  // out and the server is answering it: run once, on this thread, by the
  // first OpenSession that gets that far, before it reads the answer (the
  // request worker makes its ledger entry durable there). It must not use
  // this connection.
  void WhileServerAnswers(std::function<void()> work) { whileServerAnswers_ = std::move(work); }

  bool IsEstablished() const { return established_; }
  const std::string& Host() const { return host_; }
  bool SessionResumed() const { return engine_.SessionReused(); }

 protected:
  // handshakeReadTimeoutMs bounds each read of the handshake, and each send
  // outside an exchange (the handshake's, close_notify); openDeadlineMs the
  // whole of each OpenSession.
  CTlsClientConnection(const CSspiProvider& provider, platform::CEvent& hostStopEvent,
                       uint32_t handshakeReadTimeoutMs, uint32_t openDeadlineMs);

  using Clock = std::chrono::steady_clock;

  enum class OpenStep { kOpen, kConnectFailed, kHandshakeFailed, kStreamSizesFailed };
  // Closes what was open, then: the name look-up, the TCP connect (within
  // timeoutMs), the handshake and the stream sizes; the look-up and the
  // handshake within openDeadlineMs together. On success the session is
  // established. Any failure leaves the object closed (after a failed size
  // query the close_notify is sent first); the step says which failed.
  OpenStep OpenSession(const std::string& host, int port, uint32_t timeoutMs);

  // The first handshake message, then HandshakeLoop(true).
  bool StartHandshake();
  // Reads and answers handshake messages until the handshake is done.
  // Bytes that came behind the server's last message stay in the engine
  // for the first ReceiveAndDecrypt.
  bool HandshakeLoop(bool doInitialRead);
  bool SetContextSizes();

  // One message as one TLS record, sent with one socket send that waits for
  // room up to sendTimeoutMs. False, with nothing sent, for a message longer
  // than the largest record.
  bool EncryptRecord(const uint8_t* data, size_t length, uint32_t sendTimeoutMs);

  // Decrypts what waits, reading (each read up to timeoutMs) while part of a
  // record waits or a renegotiation is under way, and appends the text to
  // `text`; `count` is how many bytes were appended. Returns a
  // ReceiveResult; a close_notify after data keeps that data appended and
  // counted. Once `text` holds stopAfter bytes or more, the call ends with
  // kOk rather than read on: what is still waiting stays for the next call
  // (a server that never stops sending cannot grow the text without bound).
  int ReceiveAndDecrypt(size_t& count, std::string& text, uint32_t timeoutMs, size_t stopAfter = SIZE_MAX);
  // The same with one deadline for every read instead of a time-out for
  // each: a server that trickles its bytes cannot hold the call past it.
  // Once it has passed nothing more is read and the call ends as a time-out
  // (kTimeout, with part of a record waiting or not; during a renegotiation
  // as its failure).
  int ReceiveAndDecryptUntil(size_t& count, std::string& text, Clock::time_point deadline, size_t stopAfter);

  // close_notify. False with 3106 when it cannot be made, or as Send.
  bool Shutdown();
  // close_notify when established, the session dropped, the socket closed.
  // Safe at any time, any number of times; always true.
  bool CloseSession();

  // The clock the opening's deadline runs on (steady_clock). A seam: a test
  // moves it on to stand in a connect slower than the machine's.
  virtual Clock::time_point Now() const { return Clock::now(); }

  const platform::CTlsEngine& Engine() const { return engine_; }
  const platform::CTlsStreamSizes& StreamSizes() const { return streamSizes_; }
  int Port() const { return port_; }
  uint32_t HandshakeReadTimeoutMs() const { return handshakeReadTimeoutMs_; }

  // Sets the client's code and text for the event (and logs, when its
  // policy says so); for the failures set here already, only logs.
  virtual void Report(TlsClientEvent event, uint32_t number) = 0;

 private:
  // Sends what the engine produced within timeoutMs; -1 or 0 from Send is a
  // failure, after which nothing more is sent (false at once).
  bool SendTokens(const std::string& toSend, uint32_t timeoutMs);
  // ReceiveAndDecrypt and ReceiveAndDecryptUntil: each read waits up to
  // readTimeoutMs and not past the deadline.
  int ReceiveWithin(size_t& count, std::string& text, uint32_t readTimeoutMs, Clock::time_point deadline,
                    size_t stopAfter);
  // Reports kRenegotiationFailed and returns its result.
  int RenegotiationFailed();
  // How long the next handshake read or send may wait: the read time-out,
  // and no longer than the opening's deadline (0 once it has passed).
  uint32_t HandshakeStepMs() const;
  // The buffer every read fills (kReadBufferSize bytes), made at the first.
  uint8_t* ReadBuffer();

  const CSspiProvider& provider_;
  const uint32_t handshakeReadTimeoutMs_;
  const uint32_t openDeadlineMs_;
  // The end of the OpenSession under way; max() outside one.
  Clock::time_point openDeadline_ = Clock::time_point::max();
  std::function<void()> whileServerAnswers_;
  std::unique_ptr<uint8_t[]> readBuffer_;
  std::string host_;
  int port_ = 0;
  bool established_ = false;
  bool contextValid_ = false;
  bool sendFailed_ = false;
  platform::CTlsEngine engine_;
  platform::CTlsStreamSizes streamSizes_;
};
