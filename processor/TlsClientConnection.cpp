#include "processor/TlsClientConnection.h"

#include <algorithm>

#include "core/TextRoutines.h"
#include "platform/Clock.h"

CTlsClientConnection::CTlsClientConnection(const CSspiProvider& provider, platform::CEvent& hostStopEvent,
                                           uint32_t handshakeReadTimeoutMs, uint32_t openDeadlineMs)
    : CTcpClient(hostStopEvent),
      provider_(provider),
      handshakeReadTimeoutMs_(handshakeReadTimeoutMs),
      openDeadlineMs_(openDeadlineMs) {}

CTlsClientConnection::~CTlsClientConnection() { CloseSession(); }

CTlsClientConnection::OpenStep CTlsClientConnection::OpenSession(const std::string& host, int port,
                                                                 uint32_t timeoutMs) {
  CloseSession();
  sendFailed_ = false;
  // One deadline for the name look-up and the handshake: a server that sends
  // its handshake a byte at a time, each within the read time-out, cannot
  // hold the opening longer. The connect is outside it, with the time-out
  // its caller gives (the gateway's is merchant parameter 16): what the
  // deadline had left when the connect began is the handshake's after it.
  openDeadline_ = Now() + std::chrono::milliseconds(openDeadlineMs_);
  uint32_t address = 0;
  if (!ResolveHostName(host, platform::MsUntil(openDeadline_, Now()), address)) {
    openDeadline_ = Clock::time_point::max();
    return OpenStep::kConnectFailed;
  }
  const Clock::duration left = std::max(openDeadline_ - Now(), Clock::duration::zero());
  if (!ConnectAddress(address, port, timeoutMs)) {
    openDeadline_ = Clock::time_point::max();
    return OpenStep::kConnectFailed;
  }
  openDeadline_ = Now() + left;
  host_ = host;
  port_ = port;
  const bool handshakeDone = StartHandshake();
  openDeadline_ = Clock::time_point::max();
  if (!handshakeDone) {
    CloseSession();
    return OpenStep::kHandshakeFailed;
  }
  if (!SetContextSizes()) {
    Shutdown();
    CloseSession();
    return OpenStep::kStreamSizesFailed;
  }
  established_ = true;
  return OpenStep::kOpen;
}

bool CTlsClientConnection::SendTokens(const std::string& toSend, uint32_t timeoutMs) {
  if (toSend.empty()) return true;
  if (sendFailed_) return false;
  const int sent = Send(toSend.data(), toSend.size(), timeoutMs);
  sendFailed_ = sent == -1 || sent == 0;
  return !sendFailed_;
}

bool CTlsClientConnection::StartHandshake() {
  std::string toSend;
  if (!engine_.StartClient(provider_.Credential(), host_, port_) ||
      engine_.Handshake(toSend) != platform::TlsHandshakeResult::kContinue) {
    Report(TlsClientEvent::kStartFailed, SspiStatus::kInternalError);
    engine_.Reset();
    return false;
  }
  if (!SendTokens(toSend, HandshakeStepMs())) {
    Report(TlsClientEvent::kFirstSendFailed, static_cast<uint32_t>(LastSocketError()));
    engine_.Reset();
    return false;
  }
  contextValid_ = true;
  if (whileServerAnswers_) {
    const std::function<void()> work = std::move(whileServerAnswers_);
    whileServerAnswers_ = nullptr;
    work();
  }
  return HandshakeLoop(true);
}

uint8_t* CTlsClientConnection::ReadBuffer() {
  if (!readBuffer_) readBuffer_.reset(new uint8_t[kReadBufferSize]);
  return readBuffer_.get();
}

bool CTlsClientConnection::HandshakeLoop(bool doInitialRead) {
  uint8_t* const buffer = ReadBuffer();
  bool doRead = doInitialRead;
  for (;;) {
    if (doRead) {
      // Once the opening's deadline has passed nothing more is read.
      const uint32_t waitMs = HandshakeStepMs();
      const int received = waitMs == 0 ? 0 : Receive(buffer, kReadBufferSize, waitMs);
      if (received < 0) {
        Report(TlsClientEvent::kHandshakeReceiveFailed, static_cast<uint32_t>(LastSocketError()));
        return false;
      }
      if (received == 0) {
        Report(TlsClientEvent::kHandshakeServerGone, 0);
        return false;
      }
      engine_.Feed(buffer, static_cast<size_t>(received));
    }
    doRead = true;
    std::string toSend;
    const platform::TlsHandshakeResult step = engine_.Handshake(toSend);
    // A failed handshake still sends its alert, so the server learns why.
    if (!SendTokens(toSend, HandshakeStepMs())) {
      Report(TlsClientEvent::kHandshakeSendFailed, static_cast<uint32_t>(LastSocketError()));
      return false;
    }
    switch (step) {
      case platform::TlsHandshakeResult::kDone:
        return true;
      case platform::TlsHandshakeResult::kFailed:
        Report(TlsClientEvent::kHandshakeFailed, SspiStatus::kIllegalMessage);
        return false;
      case platform::TlsHandshakeResult::kContinue:
        break;
    }
  }
}

uint32_t CTlsClientConnection::HandshakeStepMs() const {
  return std::min(handshakeReadTimeoutMs_, platform::MsUntil(openDeadline_, Now()));
}

bool CTlsClientConnection::SetContextSizes() {
  if (!engine_.GetStreamSizes(streamSizes_)) {
    Report(TlsClientEvent::kStreamSizesFailed, SspiStatus::kInternalError);
    return false;
  }
  return true;
}

bool CTlsClientConnection::EncryptRecord(const uint8_t* data, size_t length, uint32_t sendTimeoutMs) {
  // Sending is the same for both clients, texts and codes included.
  if (length > streamSizes_.maximumMessage) {
    SetLastError(kMessageTooLarge, "Message too large to Send!.");
    Report(TlsClientEvent::kMessageTooLarge, 0);
    return false;
  }
  std::string toSend;
  if (engine_.Encrypt(data, length, toSend) != platform::TlsEncryptResult::kOk) {
    SetLastError(kEncryptionFailed, FormatText("Error 0x%x Encrypting Message.", SspiStatus::kEncryptFailure));
    Report(TlsClientEvent::kEncryptFailed, SspiStatus::kEncryptFailure);
    return false;
  }
  if (!SendTokens(toSend, sendTimeoutMs)) {
    SetLastError(kSendFailed, FormatText("Socket Error %d sending to Host", LastSocketError()));
    Report(TlsClientEvent::kSendFailed, static_cast<uint32_t>(LastSocketError()));
    return false;
  }
  return true;
}

int CTlsClientConnection::ReceiveAndDecrypt(size_t& count, std::string& text, uint32_t timeoutMs,
                                            size_t stopAfter) {
  return ReceiveWithin(count, text, timeoutMs, Clock::time_point::max(), stopAfter);
}

int CTlsClientConnection::ReceiveAndDecryptUntil(size_t& count, std::string& text, Clock::time_point deadline,
                                                 size_t stopAfter) {
  return ReceiveWithin(count, text, platform::kInfinite, deadline, stopAfter);
}

int CTlsClientConnection::RenegotiationFailed() {
  Report(TlsClientEvent::kRenegotiationFailed, 0);
  return ReceiveResult::kRenegotiation;
}

int CTlsClientConnection::ReceiveWithin(size_t& count, std::string& text, uint32_t readTimeoutMs,
                                        Clock::time_point deadline, size_t stopAfter) {
  count = 0;
  // How long the next read, or a send that answers what came, may wait:
  // the read time-out, and no longer than until the deadline (0 once it
  // has passed: a send then puts out what fits at once).
  auto stepMs = [&]() -> uint32_t {
    if (deadline == Clock::time_point::max()) return readTimeoutMs;
    return std::min(readTimeoutMs, platform::MsUntil(deadline));
  };
  // Bytes that came behind the handshake or behind the last record are
  // decrypted before anything is read.
  bool read = !engine_.HasPendingInput();
  for (;;) {
    if (read) {
      const uint32_t waitMs = stepMs();
      // Once the deadline has passed nothing more is read, however much
      // the server keeps sending.
      bool timeSpent = waitMs == 0 && deadline != Clock::time_point::max();
      int received = 0;
      if (!timeSpent) {
        received = Receive(ReadBuffer(), kReadBufferSize, waitMs);
        if (received < 0) {
          const uint32_t error = static_cast<uint32_t>(LastSocketError());
          if (engine_.IsRenegotiating()) {
            Report(TlsClientEvent::kHandshakeReceiveFailed, error);
            return RenegotiationFailed();
          }
          Report(TlsClientEvent::kReceiveFailed, error);
          return ReceiveResult::kSocketError;
        }
        timeSpent = received == 0 && Clock::now() >= deadline;
      }
      if (received == 0) {
        if (engine_.IsRenegotiating()) {
          Report(TlsClientEvent::kHandshakeServerGone, 0);
          return RenegotiationFailed();
        }
        if (engine_.HasPendingInput() && !timeSpent) {
          Report(TlsClientEvent::kLostInsideRecord, 0);
          return ReceiveResult::kSocketError;
        }
        Report(TlsClientEvent::kReceiveTimeout, 0);
        return ReceiveResult::kTimeout;
      }
      engine_.Feed(ReadBuffer(), static_cast<size_t>(received));
    }
    const size_t before = text.size();
    std::string toSend;
    const platform::TlsDecryptResult result = engine_.Decrypt(text, toSend);
    count += text.size() - before;
    // An alert (the result below reports the failure), or the messages of
    // a renegotiation.
    const bool sent = SendTokens(toSend, stepMs());
    switch (result) {
      case platform::TlsDecryptResult::kComplete:
        return ReceiveResult::kOk;
      case platform::TlsDecryptResult::kIncomplete:
        if (text.size() >= stopAfter) return ReceiveResult::kOk;
        Report(TlsClientEvent::kIncompleteRecord, 0);
        read = true;
        break;
      case platform::TlsDecryptResult::kRenegotiating:
        if (!sent) {
          Report(TlsClientEvent::kHandshakeSendFailed, static_cast<uint32_t>(LastSocketError()));
          return RenegotiationFailed();
        }
        read = true;
        break;
      case platform::TlsDecryptResult::kClosed:
        Report(TlsClientEvent::kEndOfSession, 0);
        return ReceiveResult::kEndOfSession;
      case platform::TlsDecryptResult::kRenegotiationRefused:
      case platform::TlsDecryptResult::kRenegotiationFailed:
        Report(TlsClientEvent::kHandshakeFailed, SspiStatus::kIllegalMessage);
        return RenegotiationFailed();
      case platform::TlsDecryptResult::kFailed:
        SetLastErrorText(FormatText("Error 0x%x returned by DecryptMessage.", SspiStatus::kDecryptFailure));
        Report(TlsClientEvent::kDecryptFailed, SspiStatus::kDecryptFailure);
        return ReceiveResult::kDecryptFailed;
    }
  }
}

bool CTlsClientConnection::Shutdown() {
  std::string toSend;
  if (!engine_.Shutdown(toSend)) {
    SetLastError(kShutdownFailed, GetLastErrorText());
    return false;
  }
  return SendTokens(toSend, handshakeReadTimeoutMs_);
}

bool CTlsClientConnection::CloseSession() {
  if (established_) {
    // After a failed send the stream may end inside a record: a
    // close_notify behind it would be garbage to the server.
    if (!sendFailed_) Shutdown();
    established_ = false;
  }
  if (contextValid_) {
    engine_.Reset();
    contextValid_ = false;
  }
  return CTcpClient::Close();
}
