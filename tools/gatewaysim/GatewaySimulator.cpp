#include "gatewaysim/GatewaySimulator.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/Clock.h"
#include "platform/TlsEngine.h"

namespace gatewaysim {

namespace {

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

CGatewayAction CGatewayAction::Trickle(uint32_t ms) {
  CGatewayAction action;
  action.trickleMs = ms;
  return action;
}

CGatewayAction CGatewayAction::Renegotiate(Renegotiation when) {
  CGatewayAction action;
  action.renegotiation = when;
  return action;
}

// ---- one connection -----------------------------------------------------------

class CGatewaySimulator::CConnection {
 public:
  CConnection(CGatewaySimulator& owner, tlsserver::CTlsServerSession& session, size_t index)
      : owner_(owner), session_(session), index_(index) {}

  void Run() {
    if (!Handshake()) return;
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
        case CGatewayAction::Kind::kClose:
          session_.CloseWithNotify();
          return;
        case CGatewayAction::Kind::kDrop:
          session_.Close();
          return;
        case CGatewayAction::Kind::kStopReading:
          session_.Pause(session_.IdleTimeoutMs());
          return;
        case CGatewayAction::Kind::kStream:
          Stream();
          return;
        case CGatewayAction::Kind::kReply:
          if (action.delayMs > 0 && session_.Pause(action.delayMs)) return;
          if (!Answer(action, envelope)) return;
          break;
      }
    }
  }

 private:
  enum class Next { kEnvelope, kCloseNotify, kEnded };

  bool Handshake() {
    if (!session_.Handshake(nullptr, owner_.HandshakeTrickleMs())) return false;
    platform::CTlsEngine& engine = session_.Engine();
    const bool resumed = engine.SessionReused();
    const std::string serverName = engine.ServerName();
    const std::string protocol = engine.ProtocolVersion();
    owner_.UpdateConnection(index_, [&](CConnectionRecord& record) {
      record.handshakeDone = true;
      record.resumed = resumed;
      record.serverName = serverName;
      record.protocol = protocol;
    });
    return true;
  }

  void NoteCloseNotify() {
    owner_.UpdateConnection(index_, [](CConnectionRecord& record) { record.closeNotifyReceived = true; });
  }

  // The next whole envelope: its declared bytes (at least the two length
  // bytes); what came behind them stays for the next one. Envelopes that came
  // ahead of the client's close_notify (in the same read, even the same
  // decrypt) are all handed out before the close is.
  Next NextEnvelope(std::string& bytes) {
    for (;;) {
      if (TakeEnvelope(bytes)) return Next::kEnvelope;
      if (closeNotified_) return Next::kCloseNotify;
      const platform::TlsDecryptResult result = session_.Decrypt(plain_);
      if (result == platform::TlsDecryptResult::kClosed) {
        NoteCloseNotify();
        closeNotified_ = true;
        continue;
      }
      if (result == platform::TlsDecryptResult::kFailed) return Next::kEnded;
      if (TakeEnvelope(bytes)) return Next::kEnvelope;
      if (session_.ReadMore() == 0) return Next::kEnded;
    }
  }

  // Moves the first whole envelope of what was decrypted into `bytes`.
  bool TakeEnvelope(std::string& bytes) {
    if (plain_.size() < 2) return false;
    const size_t length = std::max<size_t>(DeclaredLength(plain_), 2);
    if (plain_.size() < length) return false;
    bytes = plain_.substr(0, length);
    plain_.erase(0, length);
    return true;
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
    // What goes out ahead of a renegotiation: nothing, or the first record.
    using Renegotiation = CGatewayAction::Renegotiation;
    std::string_view ahead;
    if (action.renegotiation == Renegotiation::kAmidReply) {
      const size_t record = action.recordSize == 0 ? platform::kTlsMaxRecordPlaintext : action.recordSize;
      ahead = std::string_view(reply).substr(0, std::min(record, platform::kTlsMaxRecordPlaintext));
    }
    std::string toSend;
    if (action.renegotiation != Renegotiation::kNone) {
      if (!session_.EncryptRecords(ahead, action.recordSize, toSend) ||
          !session_.Renegotiate(std::move(toSend), action.renegotiation == Renegotiation::kDamaged, plain_)) {
        return false;
      }
      owner_.UpdateConnection(index_, [](CConnectionRecord& record) { ++record.renegotiations; });
      toSend.clear();
    }
    if (!session_.EncryptRecords(std::string_view(reply).substr(ahead.size()), action.recordSize, toSend)) {
      return false;
    }
    if (action.corruptRecord && !toSend.empty()) toSend.back() = static_cast<char>(toSend.back() ^ 0x01);
    if (action.sendOnlyBytes) {
      session_.SendAll(std::string_view(toSend).substr(0, *action.sendOnlyBytes));
      session_.Close();
      return false;
    }
    return session_.SendTrickled(toSend, action.trickleMs);
  }

  // Records without end: a reply whose prefix declares the most it can,
  // then filler, as fast as the client takes them, until it has gone (a
  // send fails) or the server stops. Each send stops a few bytes short of
  // a record's end, so whatever a client has read, part of a record waits.
  void Stream() {
    constexpr size_t kHeldBack = 5;
    std::string head = "XX<StatusCode>0</StatusCode><Payload>";
    SetLengthPrefix(head, 0xFFFF);
    const std::string filler(platform::kTlsMaxRecordPlaintext, 'f');
    std::string pending;
    if (!session_.EncryptRecords(head, 0, pending)) return;
    while (!session_.Pause(0)) {
      if (!session_.EncryptRecords(filler, 0, pending)) return;
      if (!session_.SendAll(std::string_view(pending).substr(0, pending.size() - kHeldBack))) return;
      pending.erase(0, pending.size() - kHeldBack);
    }
  }

  // The client's close_notify: answered with ours, then whatever the client
  // still sends is counted until it closes.
  void AnswerCloseNotify() {
    const size_t after = session_.AnswerCloseNotify();
    owner_.UpdateConnection(index_, [after](CConnectionRecord& record) { record.bytesAfterCloseNotify += after; });
  }

  // Never answers: reads (and drops) until the client ends the connection.
  void Stall() {
    if (closeNotified_) {
      AnswerCloseNotify();
      return;
    }
    std::string ignored;
    for (;;) {
      const platform::TlsDecryptResult result = session_.Decrypt(ignored);
      ignored.clear();
      if (result == platform::TlsDecryptResult::kFailed) return;
      if (result == platform::TlsDecryptResult::kClosed) {
        NoteCloseNotify();
        AnswerCloseNotify();
        return;
      }
      if (session_.ReadMore() == 0) return;
    }
  }

  CGatewaySimulator& owner_;
  tlsserver::CTlsServerSession& session_;
  const size_t index_;
  std::string plain_;          // decrypted, not yet taken as an envelope
  bool closeNotified_ = false;  // the client's close_notify came (behind plain_)
};

// ---- the simulator ------------------------------------------------------------

CGatewaySimulator::CGatewaySimulator(const testca::CTestCertificateAuthority& authority,
                                     testca::TestCertificate certificate, uint32_t idleTimeoutMs)
    : server_(authority, certificate, idleTimeoutMs, [this](tlsserver::CTlsServerSession& s) { Serve(s); }) {}

CGatewaySimulator::CGatewaySimulator(testca::CIssuedCertificate identity, uint32_t idleTimeoutMs)
    : server_(std::move(identity), idleTimeoutMs, [this](tlsserver::CTlsServerSession& s) { Serve(s); }) {}

CGatewaySimulator::~CGatewaySimulator() { Stop(); }

bool CGatewaySimulator::Start(uint16_t port) { return server_.Start(port); }

void CGatewaySimulator::Stop() { server_.Stop(); }

void CGatewaySimulator::Serve(tlsserver::CTlsServerSession& session) {
  const size_t index = AddConnection();
  {
    CConnection connection(*this, session, index);
    connection.Run();
  }
  session.Close();  // before the connection counts as ended
  UpdateConnection(index, [](CConnectionRecord& record) { record.ended = true; });
  platform::CLock lock(lock_);
  ++endedCount_;
  changed_.NotifyAll();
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
  size_t index = 0;
  {
    platform::CLock lock(lock_);
    connections_.emplace_back();
    if (connections_.size() > kMaxKeptRecords) connections_.pop_front();
    index = connectionCount_++;
  }
  changed_.NotifyAll();
  return index;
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

void CGatewaySimulator::SetHandshakeTrickle(uint32_t ms) {
  platform::CLock lock(lock_);
  handshakeTrickleMs_ = ms;
}

uint32_t CGatewaySimulator::HandshakeTrickleMs() const {
  platform::CLock lock(lock_);
  return handshakeTrickleMs_;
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
  return WaitForCount(&CGatewaySimulator::envelopeCount_, count, timeoutMs);
}

bool CGatewaySimulator::WaitForConnections(size_t count, uint32_t timeoutMs) const {
  return WaitForCount(&CGatewaySimulator::connectionCount_, count, timeoutMs);
}

bool CGatewaySimulator::WaitForEndedConnections(size_t count, uint32_t timeoutMs) const {
  return WaitForCount(&CGatewaySimulator::endedCount_, count, timeoutMs);
}

bool CGatewaySimulator::WaitForCount(size_t CGatewaySimulator::*counter, size_t count, uint32_t timeoutMs) const {
  const auto deadline = DeadlineAfter(timeoutMs);
  platform::CLock lock(lock_);
  while (this->*counter < count) {
    if (!changed_.WaitUntil(lock_, deadline)) return this->*counter >= count;
  }
  return true;
}

}  // namespace gatewaysim
