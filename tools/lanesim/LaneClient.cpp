#include "lanesim/LaneClient.h"

#include <algorithm>
#include <set>

namespace lanesim {
namespace {

constexpr size_t kLoginBlockBytes = 16;
constexpr size_t kKeysKept = 64;  // message keys a lane still reads replies under
constexpr std::string_view kDocumentStart = "<?xml";
constexpr std::string_view kInterimText = "Queued:";

}  // namespace

std::vector<size_t> WriteBreaks(const CWritePlan& plan, size_t size) {
  std::set<size_t> breaks;
  for (size_t at : plan.splitAt) {
    if (at > 0 && at < size) breaks.insert(at);
  }
  if (plan.chunkBytes > 0) {
    for (size_t at = plan.chunkBytes; at < size; at += plan.chunkBytes) breaks.insert(at);
  }
  return std::vector<size_t>(breaks.begin(), breaks.end());
}

bool CLaneReply::IsInterim() const {
  return readable && fields.code == 0 && fields.text.rfind(kInterimText, 0) == 0;
}

CLaneClient::CLaneClient(CLaneOptions options, platform::CEvent* stop) : options_(std::move(options)), stop_(stop) {}

bool CLaneClient::Fail(std::string text) {
  lastError_ = std::move(text);
  return false;
}

bool CLaneClient::Connect() {
  hostClosed_ = false;
  frames_ = CFrameCollector();
  if (!socket_.Connect(options_.host, options_.port, options_.connectTimeoutMs, stop_, options_.from)) {
    return Fail(socket_.LastError());
  }
  return true;
}

bool CLaneClient::NextFrame(std::string& frame, uint32_t waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // One read is always tried, so a wait of 0 takes what has come already.
  bool first = true;
  while (!frames_.Next(frame)) {
    if (hostClosed_) return Fail("the host closed the connection");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !first) return Fail("no reply in time");
    first = false;
    std::string bytes;
    switch (socket_.Read(bytes, static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)), stop_)) {
      case CLaneSocket::ReadResult::kData:
        frames_.Feed(bytes);
        break;
      case CLaneSocket::ReadResult::kClosed:
        hostClosed_ = true;
        break;
      case CLaneSocket::ReadResult::kTimeout:
        return Fail("no reply in time");
      case CLaneSocket::ReadResult::kStopped:
        return Fail("stopped");
      case CLaneSocket::ReadResult::kError:
        return Fail(socket_.LastError());
    }
  }
  return true;
}

void CLaneClient::Decode(const std::string& frameText, CLaneReply& reply) const {
  reply = CLaneReply();
  if (!ParseHostFrame(frameText, reply.frame)) {
    reply.document = frameText;
    return;
  }
  if (!reply.frame.Encrypted()) {
    reply.document = reply.frame.body;
  } else {
    // The reply is under the key of the request it answers: the newest key
    // first, each tried on the document's first bytes before the whole.
    const std::string head = reply.frame.body.substr(0, 2 * kDocumentStart.size());
    for (auto key = usedKeys_.rbegin(); key != usedKeys_.rend(); ++key) {
      std::string plain;
      if (CLaneCrypto::DecryptHexWith(*key, head, plain) && plain == kDocumentStart &&
          CLaneCrypto::DecryptHexWith(*key, reply.frame.body, plain)) {
        reply.document = std::move(plain);
        break;
      }
    }
  }
  reply.readable = ParseReplyDocument(reply.document, reply.fields);
}

bool CLaneClient::ReadReply(CLaneReply& reply) { return ReadReplyWithin(reply, options_.replyTimeoutMs); }

bool CLaneClient::ReadReplyWithin(CLaneReply& reply, uint32_t waitMs) {
  std::string frame;
  if (!NextFrame(frame, waitMs)) return false;
  Decode(frame, reply);
  if (!reply.readable) return Fail("a reply the lane cannot read: " + Readable(frame));
  return true;
}

bool CLaneClient::ReadFinalReply(CLaneReply& reply, std::vector<CLaneReply>* interims) {
  while (ReadReply(reply)) {
    if (!reply.IsInterim()) return true;
    if (interims != nullptr) interims->push_back(reply);
  }
  return false;
}

bool CLaneClient::ReadGreeting(CGreeting& greeting, CLaneReply& reply) {
  if (!ReadReply(reply)) return false;
  if (reply.fields.code != 0 || !ParseGreeting(reply.fields.text, greeting)) {
    return Fail("no greeting: " + reply.fields.returnCode + " " + reply.fields.text);
  }
  if (!crypto_.LoadPublicKeyText(greeting.publicKeyText)) return Fail("the greeting's public key does not load");
  return true;
}

bool CLaneClient::SendLoginAnswer(const CGreeting& greeting) {
  CLaneLoginAnswer answer;
  answer.key = options_.key;
  std::vector<uint8_t> transformed = greeting.challenge;
  if (!CLaneCrypto::LoginTransform(options_.key, transformed)) return Fail("the login cipher failed");
  answer.answerHex = CLaneCrypto::ToHex(transformed);
  answer.withBlock = options_.sendBlock;
  if (!CLaneCrypto::RandomBytes(kLoginBlockBytes, loginBlock_)) return Fail("no random bytes for the login block");
  answer.blockHex = CLaneCrypto::ToHex(loginBlock_);
  answer.password = options_.password;
  return SendBytes(BuildLoginAnswer(answer));
}

LoginOutcome CLaneClient::Login(CLaneReply& reply) {
  CGreeting greeting;
  if (!Connect() || !ReadGreeting(greeting, reply)) return LoginOutcome::kFailed;
  if (options_.answerDelayMs > 0) {
    // A slow lane: the wait ends early, and the login with it, when stopped.
    platform::CEvent never(true, false);
    if ((stop_ != nullptr ? *stop_ : never).Wait(options_.answerDelayMs)) {
      Fail("stopped");
      return LoginOutcome::kFailed;
    }
  }
  if (!SendLoginAnswer(greeting) || !ReadReply(reply)) return LoginOutcome::kFailed;
  std::string blockHex;
  if (reply.fields.code != 2000) {
    Fail("login answered " + reply.fields.returnCode + " " + reply.fields.text);
    return LoginOutcome::kAnswered;
  }
  if (!ParseLoginVerified(reply.fields.text, blockHex)) {
    Fail("a login reply without the lane's block: " + Readable(reply.fields.text));
    return LoginOutcome::kFailed;
  }
  // The host proves it holds the lane's key: the block comes back transformed.
  // (A lane that sent no block expects none back.)
  std::vector<uint8_t> returned;
  std::vector<uint8_t> expected = loginBlock_;
  if (options_.sendBlock && (!CLaneCrypto::FromHex(blockHex, returned) ||
                             !CLaneCrypto::LoginTransform(options_.key, expected) || returned != expected)) {
    Fail("the login reply's block is not the lane's block under its key: " + Readable(blockHex));
    return LoginOutcome::kFailed;
  }
  return LoginOutcome::kVerified;
}

std::string CLaneClient::RequestMessage(const std::string& plain, char mode) {
  if (options_.freshKeyPerRequest) crypto_.NewMessageKey();
  if (usedKeys_.empty() || usedKeys_.back() != crypto_.MessageKey()) {
    usedKeys_.push_back(crypto_.MessageKey());
    if (usedKeys_.size() > kKeysKept) usedKeys_.erase(usedKeys_.begin());
  }
  return BuildRequestMessage(options_.header, mode, crypto_.KeyBlobHex(), crypto_.EncryptToHex(plain));
}

bool CLaneClient::SendRequest(const std::string& plain, char mode) {
  if (!crypto_.HasHostKey()) return Fail("no host key: log in first");
  return SendBytes(RequestMessage(plain, mode));
}

bool CLaneClient::SendAbort() { return SendBytes(BuildAbortNotice(options_.header)); }

bool CLaneClient::SendBytes(const std::string& bytes) {
  size_t from = 0;
  std::vector<size_t> breaks = WriteBreaks(options_.write, bytes.size());
  breaks.push_back(bytes.size());
  platform::CEvent never(true, false);
  for (size_t to : breaks) {
    if (from > 0 && options_.write.pauseMs > 0) {
      // A pause the stop event cuts short.
      if (stop_ != nullptr ? stop_->Wait(options_.write.pauseMs) : never.Wait(options_.write.pauseMs)) {
        return Fail("stopped");
      }
    }
    if (!socket_.SendAll(std::string_view(bytes).substr(from, to - from))) return Fail(socket_.LastError());
    from = to;
  }
  return true;
}

bool CLaneClient::RoundTrip(const std::string& plain, CLaneReply& reply, std::chrono::nanoseconds* elapsed) {
  const auto start = std::chrono::steady_clock::now();
  if (!SendRequest(plain) || !ReadFinalReply(reply)) return false;
  if (elapsed != nullptr) *elapsed = std::chrono::steady_clock::now() - start;
  return true;
}

bool CLaneClient::WaitForClose() {
  std::string frame;
  while (NextFrame(frame, options_.replyTimeoutMs)) {
  }
  return hostClosed_;
}

}  // namespace lanesim
