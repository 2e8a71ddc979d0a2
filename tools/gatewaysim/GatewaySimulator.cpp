#include "gatewaysim/GatewaySimulator.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/Clock.h"
#include "platform/TlsEngine.h"

namespace gatewaysim {

namespace {

constexpr int kListenBacklog = 256;
constexpr uint32_t kAcceptRetryPauseMs = 100;
constexpr int kMalformedStatusCode = 5;
constexpr const char* kMalformedStatusMsg = "INVALID REQUEST";

std::chrono::steady_clock::time_point DeadlineAfter(uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

// ---- CGatewayAction -----------------------------------------------------------

CGatewayAction CGatewayAction::Decline(std::string text) {
  CGatewayAction action;
  action.reply.outcome = ReplyOutcome::kDecline;
  action.reply.text = std::move(text);
  return action;
}

CGatewayAction CGatewayAction::PartialApproval(std::string approvedAmount) {
  CGatewayAction action;
  action.reply.outcome = ReplyOutcome::kPartialApproval;
  action.reply.approvedAmount = std::move(approvedAmount);
  return action;
}

CGatewayAction CGatewayAction::Of(Kind kind) {
  CGatewayAction action;
  action.kind = kind;
  return action;
}

// ---- one connection -----------------------------------------------------------

class CGatewaySimulator::CConnection {
 public:
  CConnection(CGatewaySimulator& owner, platform::CSocket socket, size_t index)
      : owner_(owner), socket_(std::move(socket)), index_(index) {}

  void Run() {
    // A client that stops reading cannot hold a send (and so Stop) for ever.
    socket_.SetSendTimeout(owner_.idleTimeoutMs_);
    if (!engine_.StartServer(owner_.context_) || !Handshake()) return;
    for (;;) {
      std::string bytes;
      switch (NextEnvelope(bytes)) {
        case Next::kEnded:
          return;
        case Next::kCloseNotify:
          AnswerCloseNotify();
          return;
        case Next::kEnvelope:
          break;
      }
      const CReceivedEnvelope envelope = ReadEnvelope(std::move(bytes));
      owner_.UpdateConnection(index_, [](CConnectionRecord& record) { ++record.envelopes; });
      owner_.Record(envelope);
      const CGatewayAction action = owner_.Decide(envelope);
      switch (action.kind) {
        case CGatewayAction::Kind::kStall:
          Stall();
          return;
        case CGatewayAction::Kind::kClose: {
          std::string toSend;
          engine_.Shutdown(toSend);
          SendAll(toSend);
          socket_.Close();
          return;
        }
        case CGatewayAction::Kind::kDrop:
          socket_.Close();
          return;
        case CGatewayAction::Kind::kReply:
          if (action.delayMs > 0 && owner_.stop_.Wait(action.delayMs)) return;
          if (!Answer(action, envelope)) return;
          break;
      }
    }
  }

 private:
  enum class Next { kEnvelope, kCloseNotify, kEnded };

  // Waits for the client's next bytes and feeds them to the engine. False
  // when the connection ended, the wait ran out or the simulator stops.
  bool ReadMore() {
    if (socket_.WaitReadable(owner_.idleTimeoutMs_, &owner_.stop_) != platform::FdWait::kReady) return false;
    char buffer[16384];
    const int received = socket_.Receive(buffer, sizeof buffer);
    if (received <= 0) return false;
    if (closeNotifyReceived_) {
      owner_.UpdateConnection(index_, [received](CConnectionRecord& record) {
        record.bytesAfterCloseNotify += static_cast<size_t>(received);
      });
    }
    return engine_.Feed(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(received));
  }

  bool SendAll(const std::string& bytes) {
    return bytes.empty() || socket_.SendAll(bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
  }

  bool Handshake() {
    for (;;) {
      if (!ReadMore()) return false;
      std::string toSend;
      const platform::TlsHandshakeResult step = engine_.Handshake(toSend);
      if (!SendAll(toSend)) return false;
      if (step == platform::TlsHandshakeResult::kFailed) return false;
      if (step == platform::TlsHandshakeResult::kDone) break;
    }
    const bool resumed = engine_.SessionReused();
    const std::string serverName = engine_.ServerName();
    const std::string protocol = engine_.ProtocolVersion();
    owner_.UpdateConnection(index_, [&](CConnectionRecord& record) {
      record.handshakeDone = true;
      record.resumed = resumed;
      record.serverName = serverName;
      record.protocol = protocol;
    });
    return true;
  }

  // The next whole envelope: its declared bytes (at least the two length
  // bytes); what came behind them stays for the next one.
  Next NextEnvelope(std::string& bytes) {
    for (;;) {
      std::string toSend;
      const platform::TlsDecryptResult result = engine_.Decrypt(plain_, toSend);
      if (!SendAll(toSend)) return Next::kEnded;
      if (result == platform::TlsDecryptResult::kClosed) {
        closeNotifyReceived_ = true;
        owner_.UpdateConnection(index_, [](CConnectionRecord& record) { record.closeNotifyReceived = true; });
        return Next::kCloseNotify;
      }
      if (result == platform::TlsDecryptResult::kFailed) return Next::kEnded;
      if (plain_.size() >= 2) {
        const size_t length = std::max<size_t>(DeclaredLength(plain_), 2);
        if (plain_.size() >= length) {
          bytes = plain_.substr(0, length);
          plain_.erase(0, length);
          return Next::kEnvelope;
        }
      }
      if (!ReadMore()) return Next::kEnded;
    }
  }

  // False when the connection is to end (sent only in part, or failed).
  bool Answer(const CGatewayAction& action, const CReceivedEnvelope& envelope) {
    std::string reply = action.rawReply;
    if (reply.empty()) {
      CProcessorRequestView request;
      ReadProcessorRequest(envelope.payload, request);
      const std::string payload = BuildProcessorReply(request, action.reply, platform::SystemClock().Now());
      reply = BuildGatewayReply(action.statusCode, action.statusMsg, envelope.clientRef, payload, action.withPayload);
      if (action.declaredLength) SetLengthPrefix(reply, *action.declaredLength);
    }
    reply += action.trailing;
    const size_t recordSize = action.recordSize == 0 ? platform::kTlsMaxRecordPlaintext
                                                     : std::min(action.recordSize, platform::kTlsMaxRecordPlaintext);
    std::string toSend;
    for (size_t at = 0; at < reply.size(); at += recordSize) {
      const size_t length = std::min(recordSize, reply.size() - at);
      if (engine_.Encrypt(reinterpret_cast<const uint8_t*>(reply.data() + at), length, toSend) !=
          platform::TlsEncryptResult::kOk) {
        return false;
      }
    }
    if (action.corruptRecord && !toSend.empty()) toSend.back() = static_cast<char>(toSend.back() ^ 0x01);
    if (action.sendOnlyBytes) {
      SendAll(toSend.substr(0, *action.sendOnlyBytes));
      socket_.Close();
      return false;
    }
    return SendAll(toSend);
  }

  // The client's close_notify: answered with ours, then whatever the client
  // still sends is counted until it closes.
  void AnswerCloseNotify() {
    std::string toSend;
    engine_.Shutdown(toSend);
    SendAll(toSend);
    while (ReadMore()) {
    }
  }

  // Never answers: reads (and drops) until the client ends the connection.
  void Stall() {
    std::string ignored;
    for (;;) {
      std::string toSend;
      const platform::TlsDecryptResult result = engine_.Decrypt(ignored, toSend);
      ignored.clear();
      if (!SendAll(toSend) || result == platform::TlsDecryptResult::kFailed) return;
      if (result == platform::TlsDecryptResult::kClosed) {
        closeNotifyReceived_ = true;
        owner_.UpdateConnection(index_, [](CConnectionRecord& record) { record.closeNotifyReceived = true; });
        AnswerCloseNotify();
        return;
      }
      if (!ReadMore()) return;
    }
  }

  CGatewaySimulator& owner_;
  platform::CSocket socket_;
  const size_t index_;
  platform::CTlsEngine engine_;
  std::string plain_;
  bool closeNotifyReceived_ = false;
};

// ---- the simulator ------------------------------------------------------------

CGatewaySimulator::CGatewaySimulator(const testca::CTestCertificateAuthority& authority,
                                     testca::TestCertificate certificate, uint32_t idleTimeoutMs)
    : idleTimeoutMs_(idleTimeoutMs), acceptor_([this](platform::CWorkerContext& c) { AcceptLoop(c); }) {
  if (!authority.Make(certificate, identity_)) identity_ = testca::CIssuedCertificate();
}

CGatewaySimulator::CGatewaySimulator(testca::CIssuedCertificate identity, uint32_t idleTimeoutMs)
    : idleTimeoutMs_(idleTimeoutMs),
      identity_(std::move(identity)),
      acceptor_([this](platform::CWorkerContext& c) { AcceptLoop(c); }) {}

CGatewaySimulator::~CGatewaySimulator() { Stop(); }

bool CGatewaySimulator::Start(uint16_t port) {
  if (acceptor_.IsRunning()) return true;
  if (!context_.IsLoaded() && !context_.Load({identity_.certificatePem, identity_.privateKeyPem})) {
    lastErrorText_ = "certificate: " + context_.LastErrorText();
    return false;
  }
  if (platform::Listen({platform::kLoopbackAddress, port}, kListenBacklog, listener_) !=
      platform::ListenStep::kListening) {
    lastErrorText_ = "listen on port " + std::to_string(port) + ": error " + std::to_string(listener_.LastError());
    return false;
  }
  port_ = listener_.LocalAddress().port;
  stop_.Reset();
  if (!acceptor_.Start()) {
    lastErrorText_ = "the accept thread did not start";
    listener_.Close();
    return false;
  }
  return true;
}

void CGatewaySimulator::Stop() {
  stop_.Set();
  acceptor_.Stop();
  for (CServed& served : served_) served.thread.join();
  served_.clear();
  listener_.Close();
}

void CGatewaySimulator::AcceptLoop(platform::CWorkerContext& context) {
  context.ReportStarted();
  for (;;) {
    platform::CSocket accepted;
    platform::CSocketAddress peer;
    const platform::AcceptResult result = platform::Accept(listener_, &context.StopEvent(), accepted, peer);
    if (result == platform::AcceptResult::kStopped || result == platform::AcceptResult::kFailed) break;
    if (result == platform::AcceptResult::kRetryLater) {
      if (context.StopEvent().Wait(kAcceptRetryPauseMs)) break;
      continue;
    }
    if (result != platform::AcceptResult::kAccepted) continue;
    ReapFinished();
    const size_t index = AddConnection();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, socket = std::move(accepted), index, done]() mutable {
      Serve(std::move(socket), index);
      done->store(true);
    });
    served_.push_back({std::move(thread), std::move(done)});
  }
}

void CGatewaySimulator::Serve(platform::CSocket socket, size_t index) {
  {
    CConnection connection(*this, std::move(socket), index);
    connection.Run();
  }  // the socket is closed here, before the connection counts as ended
  UpdateConnection(index, [](CConnectionRecord& record) { record.ended = true; });
  platform::CLock lock(lock_);
  ++endedCount_;
  changed_.NotifyAll();
}

void CGatewaySimulator::ReapFinished() {
  for (auto it = served_.begin(); it != served_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = served_.erase(it);
    } else {
      ++it;
    }
  }
}

CGatewayAction CGatewaySimulator::Decide(const CReceivedEnvelope& envelope) {
  GatewayResponder responder;
  CGatewayAction action;
  CProcessorRequestView request;
  const bool readable = envelope.wellFormed && ReadProcessorRequest(envelope.payload, request);
  {
    platform::CLock lock(lock_);
    if (!script_.empty()) {
      action = script_.front();
      script_.pop_front();
      return action;
    }
    if (!readable) {
      action.statusCode = kMalformedStatusCode;
      action.statusMsg = kMalformedStatusMsg;
      action.withPayload = false;
      return action;
    }
    responder = responder_;
    const auto found = amountActions_.find(request.amount);
    action = found != amountActions_.end() ? found->second : defaultAction_;
  }
  return responder ? responder(envelope, request) : action;
}

size_t CGatewaySimulator::AddConnection() {
  platform::CLock lock(lock_);
  connections_.emplace_back();
  if (connections_.size() > kMaxKeptRecords) connections_.pop_front();
  return connectionCount_++;
}

void CGatewaySimulator::UpdateConnection(size_t index, const std::function<void(CConnectionRecord&)>& change) {
  platform::CLock lock(lock_);
  const size_t firstKept = connectionCount_ - connections_.size();
  if (index >= firstKept) change(connections_[index - firstKept]);
}

void CGatewaySimulator::Record(const CReceivedEnvelope& envelope) {
  platform::CLock lock(lock_);
  envelopes_.push_back(envelope);
  if (envelopes_.size() > kMaxKeptRecords) envelopes_.pop_front();
  ++envelopeCount_;
  changed_.NotifyAll();
}

void CGatewaySimulator::SetDefaultAction(CGatewayAction action) {
  platform::CLock lock(lock_);
  defaultAction_ = std::move(action);
}

void CGatewaySimulator::SetAmountAction(const std::string& amount, CGatewayAction action) {
  platform::CLock lock(lock_);
  amountActions_[amount] = std::move(action);
}

void CGatewaySimulator::SetResponder(GatewayResponder responder) {
  platform::CLock lock(lock_);
  responder_ = std::move(responder);
}

void CGatewaySimulator::Script(std::vector<CGatewayAction> actions) {
  platform::CLock lock(lock_);
  for (CGatewayAction& action : actions) script_.push_back(std::move(action));
}

std::vector<CReceivedEnvelope> CGatewaySimulator::Envelopes() const {
  platform::CLock lock(lock_);
  return {envelopes_.begin(), envelopes_.end()};
}

std::vector<CConnectionRecord> CGatewaySimulator::Connections() const {
  platform::CLock lock(lock_);
  return {connections_.begin(), connections_.end()};
}

size_t CGatewaySimulator::EnvelopeCount() const {
  platform::CLock lock(lock_);
  return envelopeCount_;
}

size_t CGatewaySimulator::ConnectionCount() const {
  platform::CLock lock(lock_);
  return connectionCount_;
}

bool CGatewaySimulator::WaitForEnvelopes(size_t count, uint32_t timeoutMs) const {
  const auto deadline = DeadlineAfter(timeoutMs);
  platform::CLock lock(lock_);
  while (envelopeCount_ < count) {
    if (!changed_.WaitUntil(lock_, deadline)) return envelopeCount_ >= count;
  }
  return true;
}

bool CGatewaySimulator::WaitForEndedConnections(size_t count, uint32_t timeoutMs) const {
  const auto deadline = DeadlineAfter(timeoutMs);
  platform::CLock lock(lock_);
  while (endedCount_ < count) {
    if (!changed_.WaitUntil(lock_, deadline)) return endedCount_ >= count;
  }
  return true;
}

}  // namespace gatewaysim
