#include "tlsserver/TlsTestServer.h"

#include "platform/Thread.h"

#include <algorithm>
#include <utility>

namespace tlsserver {

namespace {

constexpr int kListenBacklog = 256;
constexpr uint32_t kAcceptRetryPauseMs = 100;
constexpr size_t kReadBufferSize = 16384;

}  // namespace

// ---- one connection -----------------------------------------------------------

CTlsServerSession::CTlsServerSession(platform::CSocket socket, const platform::CTlsServerContext& context,
                                     platform::CEvent& stop, uint32_t idleTimeoutMs)
    : socket_(std::move(socket)), context_(context), stop_(stop), idleTimeoutMs_(idleTimeoutMs) {}

bool CTlsServerSession::Handshake(std::string* lastFlight, uint32_t trickleMs) {
  if (!engine_.StartServer(context_)) return false;
  for (;;) {
    if (ReadMore() == 0) return false;
    std::string toSend;
    const platform::TlsHandshakeResult step = engine_.Handshake(toSend);
    if (step == platform::TlsHandshakeResult::kDone && lastFlight != nullptr) {
      *lastFlight = std::move(toSend);
      return true;
    }
    if (!SendTrickled(toSend, trickleMs)) return false;
    if (step == platform::TlsHandshakeResult::kFailed) return false;
    if (step == platform::TlsHandshakeResult::kDone) return true;
  }
}

size_t CTlsServerSession::ReadMore() {
  if (socket_.WaitReadable(idleTimeoutMs_, &stop_) != platform::FdWait::kReady) return 0;
  char buffer[kReadBufferSize];
  const int received = socket_.Receive(buffer, sizeof buffer);
  if (received <= 0) return 0;
  if (!engine_.Feed(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(received))) return 0;
  return static_cast<size_t>(received);
}

platform::TlsDecryptResult CTlsServerSession::Decrypt(std::string& plain) {
  std::string toSend;
  const platform::TlsDecryptResult result = engine_.Decrypt(plain, toSend);
  if (!SendAll(toSend)) return platform::TlsDecryptResult::kFailed;
  return result;
}

bool CTlsServerSession::EncryptRecords(std::string_view plain, size_t recordSize, std::string& toSend) {
  const size_t size =
      recordSize == 0 ? platform::kTlsMaxRecordPlaintext : std::min(recordSize, platform::kTlsMaxRecordPlaintext);
  for (size_t at = 0; at < plain.size(); at += size) {
    const size_t length = std::min(size, plain.size() - at);
    if (engine_.Encrypt(reinterpret_cast<const uint8_t*>(plain.data() + at), length, toSend) !=
        platform::TlsEncryptResult::kOk) {
      return false;
    }
  }
  return true;
}

bool CTlsServerSession::Renegotiate(std::string ahead, bool damageAnswer, std::string& plain) {
  if (!engine_.RequestRenegotiation(ahead) || !SendAll(ahead)) return false;
  for (;;) {
    if (ReadMore() == 0) return false;
    std::string toSend;
    const platform::TlsDecryptResult result = engine_.Decrypt(plain, toSend);
    if (damageAnswer && !toSend.empty()) {
      toSend.back() = static_cast<char>(toSend.back() ^ 0x01);
      SendAll(toSend);
      return false;
    }
    if (!SendAll(toSend)) return false;
    if (result == platform::TlsDecryptResult::kRenegotiating) continue;
    return result == platform::TlsDecryptResult::kComplete || result == platform::TlsDecryptResult::kIncomplete;
  }
}

bool CTlsServerSession::SendAll(std::string_view bytes) {
  // A client that stops reading cannot hold a send (and so Stop) for ever.
  return bytes.empty() ||
         socket_.SendAll(bytes.data(), bytes.size(), idleTimeoutMs_, &stop_) == static_cast<int>(bytes.size());
}

bool CTlsServerSession::SendTrickled(std::string_view bytes, uint32_t trickleMs) {
  if (trickleMs == 0) return SendAll(bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && Pause(trickleMs)) return false;
    if (!SendAll(bytes.substr(i, 1))) return false;
  }
  return true;
}

void CTlsServerSession::CloseWithNotify() {
  std::string toSend;
  engine_.Shutdown(toSend);
  SendAll(toSend);
  socket_.Close();
}

size_t CTlsServerSession::AnswerCloseNotify() {
  std::string toSend;
  engine_.Shutdown(toSend);
  SendAll(toSend);
  size_t after = 0;
  while (const size_t received = ReadMore()) after += received;
  return after;
}

// ---- the server ---------------------------------------------------------------

CTlsTestServer::CTlsTestServer(testca::CIssuedCertificate identity, uint32_t idleTimeoutMs, SessionHandler handler)
    : identity_(std::move(identity)),
      idleTimeoutMs_(idleTimeoutMs),
      handler_(std::move(handler)),
      acceptor_("tls accept", [this](platform::CWorkerContext& c) { AcceptLoop(c); }) {}

namespace {

testca::CIssuedCertificate Made(const testca::CTestCertificateAuthority& authority,
                                testca::TestCertificate certificate) {
  testca::CIssuedCertificate identity;
  if (!authority.Make(certificate, identity)) return {};
  return identity;
}

}  // namespace

CTlsTestServer::CTlsTestServer(const testca::CTestCertificateAuthority& authority,
                               testca::TestCertificate certificate, uint32_t idleTimeoutMs, SessionHandler handler)
    : CTlsTestServer(Made(authority, certificate), idleTimeoutMs, std::move(handler)) {}

CTlsTestServer::~CTlsTestServer() { Stop(); }

bool CTlsTestServer::Start(uint16_t port) {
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

void CTlsTestServer::Stop() {
  stop_.Set();
  acceptor_.Stop();
  for (CServed& served : served_) served.thread.join();
  served_.clear();
  listener_.Close();
}

void CTlsTestServer::AcceptLoop(platform::CWorkerContext& context) {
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
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, socket = std::move(accepted), done]() mutable {
      platform::NameThisThread("tls session");
      {
        CTlsServerSession session(std::move(socket), context_, stop_, idleTimeoutMs_);
        handler_(session);
      }
      done->store(true);
    });
    served_.push_back({std::move(thread), std::move(done)});
  }
}

void CTlsTestServer::ReapFinished() {
  for (auto it = served_.begin(); it != served_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = served_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tlsserver
