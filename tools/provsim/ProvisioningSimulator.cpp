#include "provsim/ProvisioningSimulator.h"

#include <chrono>
#include <utility>

#include "core/CryptoSecrets.h"
#include "lanesim/LaneCrypto.h"
#include "parameters/ParamSettings.h"

namespace provsim {

namespace {

constexpr char kFS = '\x1C';
constexpr size_t kChallengeBytes = 16;
constexpr const char* kClientAnswerRefused = "Challenge Response Invalid";
// The bytes a short body announces beyond what it carries.
constexpr size_t kShortBy = 100;
// More than any client message may announce.
constexpr size_t kMaxAnnounced = size_t{1} << 30;

std::string LowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The body length a header block announces ("content-length:" in any case,
// blanks, digits); 0 without one.
size_t AnnouncedLength(const std::string& headers) {
  size_t length = 0;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static const std::string kName = "content-length:";
    if (LowerCased(line.substr(0, kName.size())) == kName) {
      length = 0;
      size_t at = kName.size();
      while (at < line.size() && line[at] == ' ') ++at;
      while (at < line.size() && line[at] >= '0' && line[at] <= '9' && length < kMaxAnnounced) {
        length = length * 10 + static_cast<size_t>(line[at++] - '0');
      }
    }
    start = end + 1;
  }
  return length;
}

// The request's fields: the first under "REQ", the others under their key.
std::map<std::string, std::string> RequestFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  bool first = true;
  while (start < body.size()) {
    size_t end = body.find(kFS, start);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(start, end - start);
    if (first) {
      fields["REQ"] = field;
      first = false;
    } else {
      const size_t equals = field.find('=');
      if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    start = end + 1;
  }
  return fields;
}

std::string Record(const std::string& key, const std::string& name, const std::string& value) {
  return key + "=" + name + "|AN2|0|999|" + value;
}

}  // namespace

// ---- one connection -----------------------------------------------------------

class CProvisioningSimulator::CConversation {
 public:
  CConversation(CProvisioningSimulator& owner, tlsserver::CTlsServerSession& session, size_t index,
                CServiceBehaviour behaviour)
      : owner_(owner), session_(session), index_(index), behaviour_(std::move(behaviour)) {}

  void Run() {
    std::string lastFlight;
    if (!session_.Handshake(&lastFlight, behaviour_.handshakeTrickleMs)) return;
    platform::CTlsEngine& engine = session_.Engine();
    const std::string serverName = engine.ServerName();
    const std::string protocol = engine.ProtocolVersion();
    owner_.Update(index_, [&](CServiceConnection& record) {
      record.handshakeDone = true;
      record.serverName = serverName;
      record.protocol = protocol;
    });
    if (behaviour_.fault == ServiceFault::kStallBeforeChallenge) {
      if (session_.SendAll(lastFlight)) ReadUntilEnd();
      return;
    }

    // 1. The challenge, in the same send as the last handshake bytes.
    std::string expected;
    if (!SendChallenge(lastFlight, expected)) return;

    // 2. The request.
    CClientMessage request;
    if (Next(request) != Got::kMessage) return;
    if (request.body.rfind("REQ=", 0) != 0) {
      ReadUntilEnd();  // the client's error text in place of a request
      return;
    }
    const std::map<std::string, std::string> fields = RequestFields(request.body);
    const auto found = fields.find("CR");
    const bool answerRight = !expected.empty() && found != fields.end() && found->second == expected;
    owner_.Update(index_, [&](CServiceConnection& record) {
      record.request = fields;
      record.requestSeen = true;
      record.clientAnswerRight = answerRight;
    });
    if (behaviour_.fault == ServiceFault::kStall) {
      ReadUntilEnd();
      return;
    }

    // 3. The parameters (or the refusal).
    const auto challenge = fields.find("CC");
    if (!SendParameters(challenge == fields.end() ? std::string() : challenge->second, answerRight)) return;
    ReadUntilEnd();
  }

 private:
  enum class Got { kMessage, kCloseNotify, kEnded };

  // Sends the challenge; `expected` is the answer the client must give (""
  // when the challenge is not hex). False when it could not be sent.
  bool SendChallenge(const std::string& lastFlight, std::string& expected) {
    std::string text = behaviour_.challenge;
    if (text.empty()) {
      std::vector<uint8_t> bytes;
      if (!lanesim::CLaneCrypto::RandomBytes(kChallengeBytes, bytes)) return false;
      text = lanesim::CLaneCrypto::ToHex(bytes);
    }
    const std::string message = behaviour_.rawChallengeMessage.empty() ? Frame(text) : behaviour_.rawChallengeMessage;
    std::string toSend = lastFlight;
    if (!session_.EncryptRecords(message, behaviour_.recordSize, toSend) || !session_.SendAll(toSend)) return false;
    owner_.Update(index_, [&](CServiceConnection& record) { record.challenge = text; });
    expected = Answer(text);
    return true;
  }

  // False when the connection is to end.
  bool SendParameters(const std::string& clientChallenge, bool clientAnswerRight) {
    std::string answer = Answer(clientChallenge);
    if (behaviour_.fault == ServiceFault::kWrongChallengeAnswer && !answer.empty()) {
      answer[0] = answer[0] == '0' ? '1' : '0';
    }
    std::string body = Record("500", "CHALLENGE", answer) + kFS;
    if (!clientAnswerRight) {
      body += Record("510", "ERROR", kClientAnswerRefused);
    } else if (behaviour_.fault == ServiceFault::kServerError) {
      body += Record("510", "ERROR", behaviour_.serverError);
    } else if (behaviour_.fault == ServiceFault::kOversizedBody) {
      body += std::string(behaviour_.oversizedBytes > body.size() ? behaviour_.oversizedBytes - body.size() : 0, 'x');
    } else {
      body += behaviour_.parameterBlock.empty() ? BuildParameterBlock(behaviour_.values) : behaviour_.parameterBlock;
    }

    std::string message = Frame(body);
    if (!behaviour_.rawParameterMessage.empty()) message = behaviour_.rawParameterMessage;
    if (behaviour_.fault == ServiceFault::kShortBody) {
      message = "Content-Length: " + std::to_string(body.size() + kShortBy) + "\r\n\r\n" + body;
    }
    if (behaviour_.fault == ServiceFault::kCloseMidMessage) message.resize(message.size() / 2);

    std::string trickled;
    if (behaviour_.fault == ServiceFault::kShortBody && behaviour_.trickleMs != 0) {
      trickled = message.substr(message.size() - body.size() / 2);
      message.resize(message.size() - trickled.size());
    }
    std::string toSend;
    if (!session_.EncryptRecords(message, behaviour_.recordSize, toSend)) return false;
    if (behaviour_.fault == ServiceFault::kCloseMidMessage) {
      // The close_notify in the same send, so the client reads both at once.
      session_.Engine().Shutdown(toSend);
      session_.SendAll(toSend);
      session_.Close();
      return false;
    }
    if (behaviour_.splitRecordsMs != 0) {
      for (const char byte : toSend) {
        if (session_.Pause(behaviour_.splitRecordsMs) || !session_.SendAll(std::string(1, byte))) return false;
      }
      toSend.clear();
    }
    if (!session_.SendAll(toSend)) return false;
    for (const char byte : trickled) {
      toSend.clear();
      if (session_.Pause(behaviour_.trickleMs) || !session_.EncryptRecords(std::string(1, byte), 0, toSend) ||
          !session_.SendAll(toSend)) {
        return false;
      }
    }
    if (behaviour_.fault != ServiceFault::kShortBody) {
      owner_.Update(index_, [](CServiceConnection& record) { record.parametersSent = true; });
    }
    return true;
  }

  // The client's next whole message, recorded. A close_notify counts once
  // every message decrypted before it has been taken.
  Got Next(CClientMessage& message) {
    for (;;) {
      if (TakeMessage(message)) {
        owner_.AddMessage(index_, message);
        return Got::kMessage;
      }
      if (closeNotify_) return Got::kCloseNotify;
      const size_t before = plain_.size();
      switch (session_.Decrypt(plain_)) {
        case platform::TlsDecryptResult::kClosed:
          closeNotify_ = true;
          owner_.Update(index_, [](CServiceConnection& record) { record.closeNotifyReceived = true; });
          continue;
        case platform::TlsDecryptResult::kFailed:
        case platform::TlsDecryptResult::kRenegotiating:  // a server engine asks for none here
        case platform::TlsDecryptResult::kRenegotiationRefused:
        case platform::TlsDecryptResult::kRenegotiationFailed:
          return Got::kEnded;
        case platform::TlsDecryptResult::kComplete:
        case platform::TlsDecryptResult::kIncomplete:
          break;
      }
      if (plain_.size() == before && session_.ReadMore() == 0) return Got::kEnded;
    }
  }

  // A whole message at the front of what was decrypted: headers, the empty
  // line, the announced body.
  bool TakeMessage(CClientMessage& message) {
    const size_t headersEnd = plain_.find("\r\n\r\n");
    if (headersEnd == std::string::npos) return false;
    const size_t bodyStart = headersEnd + 4;
    const size_t length = AnnouncedLength(plain_.substr(0, headersEnd));
    if (plain_.size() < bodyStart + length) return false;
    message.frame = plain_.substr(0, bodyStart + length);
    message.body = plain_.substr(bodyStart, length);
    plain_.erase(0, bodyStart + length);
    return true;
  }

  // Records what the client still sends until it ends the connection.
  void ReadUntilEnd() {
    for (;;) {
      CClientMessage message;
      switch (Next(message)) {
        case Got::kMessage:
          break;
        case Got::kCloseNotify:
          session_.AnswerCloseNotify();
          return;
        case Got::kEnded:
          return;
      }
    }
  }

  CProvisioningSimulator& owner_;
  tlsserver::CTlsServerSession& session_;
  const size_t index_;
  const CServiceBehaviour behaviour_;
  std::string plain_;
  bool closeNotify_ = false;
};

// ---- the simulator ------------------------------------------------------------

CProvisioningSimulator::CProvisioningSimulator(const testca::CTestCertificateAuthority& authority,
                                               testca::TestCertificate certificate, uint32_t idleTimeoutMs)
    : server_(authority, certificate, idleTimeoutMs, [this](tlsserver::CTlsServerSession& s) { Serve(s); }) {}

CProvisioningSimulator::~CProvisioningSimulator() { Stop(); }

bool CProvisioningSimulator::Start(uint16_t port) { return server_.Start(port); }

void CProvisioningSimulator::Stop() { server_.Stop(); }

void CProvisioningSimulator::Serve(tlsserver::CTlsServerSession& session) {
  const size_t index = AddConnection();
  {
    CConversation conversation(*this, session, index, Behaviour());
    conversation.Run();
  }
  session.Close();  // before the connection counts as ended
  EndConnection(index);
}

std::string CProvisioningSimulator::BuildParameterBlock(const std::map<int, std::string>& values) {
  CParamSettings defaults;
  defaults.BuildDefaults();
  const CParamSet set = defaults.GetParamSet();
  std::string block;
  for (int n = 0; n <= 24; ++n) {
    const CParamEntry* entry = set.Find(n);
    if (entry == nullptr) continue;
    const CParamType& type = entry->GetType();
    const auto given = values.find(n);
    const std::string value = given != values.end() ? given->second : entry->GetValue();
    if (!block.empty()) block += kFS;
    block += std::to_string(n) + "=" + entry->GetName() + "|" + type.GetTypeCode() + "|" +
             std::to_string(type.GetMinLength()) + "|" + std::to_string(type.GetMaxLength()) + "|" + value;
  }
  return block;
}

std::string CProvisioningSimulator::Answer(const std::string& challengeHex) {
  std::vector<uint8_t> bytes;
  if (!lanesim::CLaneCrypto::FromHex(challengeHex, bytes) ||
      !lanesim::CLaneCrypto::KeyTextTransform(ProvisioningKeyText(), bytes)) {
    return "";
  }
  return lanesim::CLaneCrypto::ToHex(bytes);
}

std::string CProvisioningSimulator::Frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

CServiceBehaviour CProvisioningSimulator::Behaviour() const {
  platform::CLock lock(lock_);
  return behaviour_;
}

void CProvisioningSimulator::SetBehaviour(CServiceBehaviour behaviour) {
  platform::CLock lock(lock_);
  behaviour_ = std::move(behaviour);
}

size_t CProvisioningSimulator::AddConnection() {
  platform::CLock lock(lock_);
  connections_.emplace_back();
  if (connections_.size() > kMaxKeptConnections) connections_.pop_front();
  return connectionCount_++;
}

void CProvisioningSimulator::Update(size_t index, const std::function<void(CServiceConnection&)>& change) {
  platform::CLock lock(lock_);
  const size_t firstKept = connectionCount_ - connections_.size();
  if (index >= firstKept) change(connections_[index - firstKept]);
}

void CProvisioningSimulator::EndConnection(size_t index) {
  CServiceConnection ended;
  std::function<void(const CServiceConnection&)> observer;
  Update(index, [&](CServiceConnection& record) {
    record.ended = true;
    ended = record;
  });
  {
    platform::CLock lock(lock_);
    ++endedCount_;
    observer = onEnded_;
  }
  changed_.NotifyAll();
  if (observer) observer(ended);
}

void CProvisioningSimulator::AddMessage(size_t index, const CClientMessage& message) {
  Update(index, [&](CServiceConnection& record) { record.messages.push_back(message); });
  {
    platform::CLock lock(lock_);
    ++messageCount_;
  }
  changed_.NotifyAll();
}

bool CProvisioningSimulator::WaitForMessages(size_t count, uint32_t timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  platform::CLock lock(lock_);
  while (messageCount_ < count) {
    if (!changed_.WaitUntil(lock_, deadline)) return messageCount_ >= count;
  }
  return true;
}

void CProvisioningSimulator::SetOnEnded(std::function<void(const CServiceConnection&)> observer) {
  platform::CLock lock(lock_);
  onEnded_ = std::move(observer);
}

std::vector<CServiceConnection> CProvisioningSimulator::Connections() const {
  platform::CLock lock(lock_);
  return {connections_.begin(), connections_.end()};
}

size_t CProvisioningSimulator::ConnectionCount() const {
  platform::CLock lock(lock_);
  return connectionCount_;
}

bool CProvisioningSimulator::WaitForEndedConnections(size_t count, uint32_t timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  platform::CLock lock(lock_);
  while (endedCount_ < count) {
    if (!changed_.WaitUntil(lock_, deadline)) return endedCount_ >= count;
  }
  return true;
}

}  // namespace provsim
