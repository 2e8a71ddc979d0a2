#include "lanesim/HostileLane.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace lanesim {

namespace {

constexpr size_t kFloodWriteBytes = 16 * 1024;
// The pause after a flood's connect failed, before it tries again.
constexpr uint32_t kFloodRetryMs = 10;
// Replies with codes from here on are the host's session replies (going off
// line, disconnecting, ...): nothing more comes on the connection.
constexpr int kFirstSessionCode = 2000;
constexpr int kLastSessionCode = 2999;
// A login answer of the right shape (the lane's name, RS, 32 hex digits, US,
// its block) that answers no challenge.
constexpr char kWrongLoginAnswer[] =
    "LANE\x1E" "00000000000000000000000000000000\x1F\x11" "00112233445566778899\x12\x03";

}  // namespace

size_t CIdleConnections::Open(const CLaneOptions& options, size_t count, platform::CEvent* stop) {
  for (size_t i = 0; i < count; ++i) {
    auto socket = std::make_unique<CLaneSocket>();
    if (!socket->Connect(options.host, options.port, options.connectTimeoutMs, stop, options.from)) {
      lastError_ = socket->LastError();
      break;
    }
    sockets_.push_back(std::move(socket));
  }
  return sockets_.size();
}

size_t CIdleConnections::ClosedAtOnce() {
  return static_cast<size_t>(std::ranges::count_if(
      sockets_, [](const std::unique_ptr<CLaneSocket>& socket) { return socket->HostGone(); }));
}

CHostileLane::CHostileLane(CLaneOptions options, platform::CEvent* stop)
    : client_(std::move(options), stop) {}

CConnectionFlood::CConnectionFlood(CLaneOptions options, size_t connections, size_t answerBytes)
    : fleet_(connections, std::move(options)), count_(connections),
      answerBytes_(std::min(answerBytes, sizeof kWrongLoginAnswer - 1)) {}

bool CConnectionFlood::Run(const std::function<void()>& holding) {
  return fleet_.Run([this, &holding](size_t, CLaneClient& client) {
    CLaneSocket socket;
    bool first = true;
    while (!fleet_.StopEvent().IsSet()) {
      const CLaneOptions& options = client.Options();
      if (!socket.Connect(options.host, options.port, options.connectTimeoutMs, &fleet_.StopEvent(), options.from)) {
        ++failed_;
        fleet_.StopEvent().Wait(kFloodRetryMs);
        continue;
      }
      ++connections_;
      if (std::exchange(first, false) && ++first_ == count_ && holding) holding();
      Hold(socket, options);
    }
  });
}

void CConnectionFlood::Hold(CLaneSocket& socket, const CLaneOptions& options) {
  bool written = false;
  std::string bytes;
  for (;;) {
    switch (socket.Read(bytes, options.replyTimeoutMs, &fleet_.StopEvent())) {
      case CLaneSocket::ReadResult::kData:
        // The greeting (or its first part) is in: the first bytes of an
        // answer, then silence.
        if (!written && answerBytes_ > 0) socket.SendAll(std::string_view(kWrongLoginAnswer, answerBytes_));
        written = true;
        bytes.clear();
        continue;
      case CLaneSocket::ReadResult::kTimeout:
        continue;
      case CLaneSocket::ReadResult::kStopped:
        socket.Close();
        return;
      case CLaneSocket::ReadResult::kClosed:
      case CLaneSocket::ReadResult::kError:
        break;
    }
    ++(written ? greeted_ : closedAtOnce_);
    socket.Close();
    return;
  }
}

CFloodReport CConnectionFlood::Report() const {
  CFloodReport report;
  report.connections = connections_;
  report.greeted = greeted_;
  report.closedAtOnce = closedAtOnce_;
  report.failed = failed_;
  return report;
}

std::string CHostileLane::Sale(size_t invoice, const std::string& purchase) {
  return WithFieldSeparators("TStream=Transaction|MerchantID=1|ClientID=H1|TranType=Credit|TranCode=Sale|InvoiceNo=" +
                             std::to_string(invoice) + "|RefNo=1|OperatorID=OP1|Purchase=" + purchase +
                             "|AcctNo=4111111111111111|ExpDate=1229");
}

CHostileReport CHostileLane::Sessions(size_t sessions, size_t sales, const std::string& purchase) {
  CHostileReport report;
  const auto failed = [&report, this](const std::string& what) {
    if (report.error.empty()) report.error = what + client_.LastError();
    client_.Disconnect();
  };
  for (size_t session = 0; session < sessions; ++session) {
    CLaneReply reply;
    const LoginOutcome login = client_.Login(reply);
    if (login != LoginOutcome::kFailed) report.loginCode = reply.fields.code;
    if (login != LoginOutcome::kVerified) {
      failed("login: ");
      continue;
    }
    ++report.loggedIn;
    for (size_t sale = 1; sale <= sales; ++sale) {
      ++report.sent;
      if (!client_.RoundTrip(Sale(session * sales + sale, purchase), reply)) {
        failed("sale: ");
        break;
      }
      if (!Count(reply, report)) {
        failed("sale: ");
        break;
      }
    }
    client_.Disconnect();
  }
  return report;
}

bool CHostileLane::Count(const CLaneReply& reply, CHostileReport& report) const {
  if (reply.IsInterim()) {
    ++report.queued;
  } else if (reply.fields.code == kRefusedCode) {
    ++report.refused;
  } else if (reply.fields.code >= kFirstSessionCode && reply.fields.code <= kLastSessionCode) {
    report.error = "the host said " + reply.fields.returnCode + " " + reply.fields.text;
    return false;
  } else {
    ++report.answered;
  }
  return true;
}

CHostileReport CHostileLane::Pipeline(size_t count, const Acknowledged& acknowledged) {
  CHostileReport report;
  if (!LoggedIn(report)) return report;
  CLaneReply reply;
  for (size_t i = 1; i <= count; ++i) {
    client_.SetHeader("P" + std::to_string(i));
    if (!client_.SendRequest(Sale(i))) {
      report.error = client_.LastError();
      report.hostClosed = true;
      return report;
    }
    ++report.sent;
    // What has come meanwhile, without waiting for more.
    while (client_.ReadReplyWithin(reply, 0)) {
      if (!Count(reply, report)) return report;
    }
    if (client_.HostClosed()) {
      report.hostClosed = true;
      report.error = "the host closed the connection";
      return report;
    }
  }
  // Every sale's first reply, then every final one.
  if (!ReadWhile(report, [&] { return report.queued + report.refused < report.sent; })) return report;
  if (acknowledged) acknowledged(report);
  if (!ReadWhile(report, [&] { return report.refused + report.answered < report.sent; })) return report;
  client_.Disconnect();
  return report;
}

bool CHostileLane::ReadWhile(CHostileReport& report, const std::function<bool()>& more) {
  CLaneReply reply;
  while (more()) {
    if (!client_.ReadReply(reply)) {
      report.error = client_.LastError();
      report.hostClosed = client_.HostClosed();
      return false;
    }
    if (!Count(reply, report)) return false;
  }
  return true;
}

bool CHostileLane::Greeted(CGreeting& greeting, CHostileReport& report) {
  CLaneReply reply;
  if (!client_.Connect() || !client_.ReadGreeting(greeting, reply)) {
    report.error = client_.LastError();
    return false;
  }
  return true;
}

bool CHostileLane::LoggedIn(CHostileReport& report) {
  CLaneReply reply;
  if (client_.Login(reply) != LoginOutcome::kVerified) {
    report.error = "login: " + client_.LastError();
    return false;
  }
  report.loginCode = reply.fields.code;
  return true;
}

void CHostileLane::ReadLoginReply(CHostileReport& report) {
  CLaneReply reply;
  if (client_.ReadReply(reply)) {
    report.loginCode = reply.fields.code;
  } else if (report.error.empty()) {
    report.error = client_.LastError();
  }
  report.hostClosed = client_.HostClosed() || client_.WaitForClose();
}

CHostileReport CHostileLane::SlowLogin(uint32_t byteMs) {
  CHostileReport report;
  CGreeting greeting;
  if (!Greeted(greeting, report)) return report;
  CWritePlan plan;
  plan.chunkBytes = 1;
  plan.pauseMs = byteMs;
  client_.SetWritePlan(plan);
  // The host may give up (and close) before the last byte is out.
  if (!client_.SendLoginAnswer(greeting)) report.error = client_.LastError();
  ReadLoginReply(report);
  return report;
}

CHostileReport CHostileLane::NulFlood(size_t bytes) {
  CHostileReport report;
  CGreeting greeting;
  if (!Greeted(greeting, report)) return report;
  const std::string nuls(kFloodWriteBytes, '\0');
  while (report.sent < bytes) {
    const size_t size = std::min(nuls.size(), bytes - report.sent);
    if (!client_.SendBytes(nuls.substr(0, size))) break;  // the host has closed
    report.sent += size;
  }
  ReadLoginReply(report);
  return report;
}

CHostileReport CHostileLane::NoEtx(size_t bytes) { return LoggedInFlood('A', bytes, true); }

CHostileReport CHostileLane::BareEtx(size_t bytes) { return LoggedInFlood('\x03', bytes, false); }

CHostileReport CHostileLane::ServerVersions(uint32_t durationMs, size_t memoBytes) {
  CHostileReport report;
  if (!LoggedIn(report)) return report;
  const std::string request =
      WithFieldSeparators("TStream=Admin|MerchantID=1|ClientID=H1|TranCode=ServerVersion|Memo=") +
      std::string(memoBytes, 'm');
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
  std::vector<CLaneReply> interims;
  while (std::chrono::steady_clock::now() < end) {
    ++report.sent;
    CLaneReply reply;
    interims.clear();
    if (!client_.SendRequest(request) || !client_.ReadFinalReply(reply, &interims)) {
      report.error = client_.LastError();
      report.hostClosed = client_.HostClosed();
      break;
    }
    report.queued += interims.size();
    if (!Count(reply, report)) break;
  }
  client_.Disconnect();
  return report;
}

CHostileReport CHostileLane::LoggedInFlood(char byte, size_t bytes, bool thenEtx) {
  CHostileReport report;
  if (!LoggedIn(report)) return report;
  CLaneReply reply;
  const std::string text(kFloodWriteBytes, byte);
  while (report.sent < bytes) {
    const size_t size = std::min(text.size(), bytes - report.sent);
    if (!client_.SendBytes(text.substr(0, size))) {
      report.error = client_.LastError();
      report.hostClosed = true;
      return report;
    }
    report.sent += size;
    while (client_.ReadReplyWithin(reply, 0)) {
      if (!Count(reply, report)) return report;
    }
  }
  if (thenEtx && !client_.SendBytes(std::string(1, '\x03'))) {
    report.error = client_.LastError();
    report.hostClosed = true;
    return report;
  }
  const uint32_t quietMs = std::max<uint32_t>(client_.Options().replyTimeoutMs / 10, 1);
  while (client_.ReadReplyWithin(reply, quietMs)) {
    if (!Count(reply, report)) return report;
  }
  report.hostClosed = client_.HostClosed();
  client_.Disconnect();
  return report;
}

CHostileReport CHostileLane::WrongLogins(uint32_t durationMs) {
  CHostileReport report;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
  while (std::chrono::steady_clock::now() < end) {
    CGreeting greeting;
    if (!Greeted(greeting, report)) return report;
    if (!client_.SendBytes(kWrongLoginAnswer)) {
      report.error = client_.LastError();
      return report;
    }
    ++report.sent;
    CLaneReply reply;
    if (client_.ReadReply(reply)) {
      report.loginCode = reply.fields.code;
      ++report.answered;
    }
    client_.Disconnect();
  }
  return report;
}

}  // namespace lanesim
