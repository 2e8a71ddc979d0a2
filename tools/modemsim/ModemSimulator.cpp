#include "modemsim/ModemSimulator.h"

#include <algorithm>
#include <utility>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace {

constexpr std::string_view kOkReply = "\r\nOK\r\n";
constexpr std::string_view kNoCarrierReply = "\r\nNO CARRIER\r\n";
constexpr size_t kMaxCommandLength = 256;
constexpr uint32_t kWriteTimeoutMs = 1000;

std::string ResultLine(std::string_view words) { return "\r\n" + std::string(words) + "\r\n"; }

bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

}  // namespace

std::string CModemSimulatorLog::Received() const {
  std::string all;
  for (const CChunk& chunk : received) all += chunk.bytes;
  return all;
}

CModemSimulator::CModemSimulator(CModemSimulatorOptions options) : options_(std::move(options)) {}

CModemSimulator::~CModemSimulator() { Stop(); }

uint32_t CModemSimulator::ShareLines(const std::string& path) {
  const uint32_t code = lines_.ShareThrough(path, true);
  if (code == 0) sharedLines_ = true;
  return code;
}

bool CModemSimulator::Start() {
  if (!pty_.IsOpen()) return false;
  return worker_.Start();
}

void CModemSimulator::Stop() {
  worker_.StopEvent().Set();
  wake_.Set();
  worker_.Stop();
}

void CModemSimulator::SetOptions(CModemSimulatorOptions options) {
  platform::CLock lock(mutex_);
  options_ = std::move(options);
}

CModemSimulatorOptions CModemSimulator::Options() const {
  platform::CLock lock(mutex_);
  return options_;
}

CModemSimulatorLog CModemSimulator::Log() const {
  platform::CLock lock(mutex_);
  return log_;
}

void CModemSimulator::Record(const std::function<void(CModemSimulatorLog&)>& change) {
  {
    platform::CLock lock(mutex_);
    change(log_);
    ++logVersion_;
  }
  changed_.NotifyAll();
}

bool CModemSimulator::WaitForLog(const std::function<bool(const CModemSimulatorLog&)>& done,
                                 uint32_t timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    CModemSimulatorLog log;
    uint64_t seen = 0;
    {
      platform::CLock lock(mutex_);
      log = log_;
      seen = logVersion_;
    }
    if (done(log)) return true;
    platform::CLock lock(mutex_);
    while (logVersion_ == seen) {
      if (!changed_.WaitUntil(mutex_, deadline)) return false;
    }
  }
}

uint32_t CModemSimulator::MsToNextTimer(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  for (const auto& timer : {line_.escapeAt, line_.enqAt, line_.replyAt, line_.dropAt}) {
    if (timer && (!next || *timer < *next)) next = timer;
  }
  if (!next) return platform::kInfinite;
  if (*next <= now) return 0;
  return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

void CModemSimulator::Run(platform::CWorkerContext& context) {
  line_ = CLine{};
  line_.echo = Options().echoes;
  line_.dtrRaised = lines_.IsDtrRaised();
  line_.lastByteAt = Clock::now();
  context.ReportStarted();
  for (;;) {
    uint32_t waitMs = MsToNextTimer(Clock::now());
    if (sharedLines_) waitMs = std::min(waitMs, kSharedLinesPollMs);
    const platform::FdWait woke = pty_.WaitReadable(waitMs, &wake_);
    const auto now = Clock::now();
    if (context.StopRequested()) return;
    const CModemSimulatorOptions options = Options();
    std::string out;
    if (lines_.IsDtrRaised() != line_.dtrRaised) OnDtr(options, out);
    // A timer due before these bytes were read ran out before they came (the
    // wait may wake late): a "+++" followed by its guard time is an escape
    // even when the next command is read in the same wake.
    RunTimers(now, out);
    if (woke == platform::FdWait::kReady) {
      char buffer[512];
      size_t got = 0;
      if (pty_.Read(buffer, sizeof buffer, got) == 0 && got > 0) {
        std::string bytes(buffer, got);
        Record([&](CModemSimulatorLog& log) { log.received.push_back({now, bytes}); });
        for (char c : bytes) OnByte(c, now, options, out);
      }
    }
    RunTimers(Clock::now(), out);
    if (!out.empty()) pty_.WriteAll(out, kWriteTimeoutMs, nullptr);
  }
}

void CModemSimulator::HangUp() {
  lines_.Drop(platform::kModemCarrierOn);
  const bool echo = line_.echo;
  const bool dtrRaised = line_.dtrRaised;
  line_ = CLine{};
  line_.echo = echo;
  line_.dtrRaised = dtrRaised;
  line_.lastByteAt = Clock::now();
  Record([](CModemSimulatorLog& log) { ++log.hangUps; });
}

void CModemSimulator::OnDtr(const CModemSimulatorOptions& options, std::string& out) {
  line_.dtrRaised = lines_.IsDtrRaised();
  if (line_.dtrRaised || !options.hangsUpOnDtr || !lines_.IsCarrierOn()) return;
  HangUp();
  out += kOkReply;
}

void CModemSimulator::OnByte(char c, Clock::time_point now, const CModemSimulatorOptions& options,
                             std::string& out) {
  if (line_.mode == Mode::kCommand) {
    OnCommandByte(c, now, options, out);
  } else {
    OnOnlineByte(c, now, options, out);
  }
  line_.lastByteAt = now;
}

void CModemSimulator::OnCommandByte(char c, Clock::time_point now, const CModemSimulatorOptions& options,
                                    std::string& out) {
  if (line_.echo) out += c;
  if (c == '\r') {
    const std::string command = TrimWhiteSpace(UpperCased(line_.command));
    line_.command.clear();
    if (StartsWith(command, "AT")) Execute(command, now, options, out);
    return;
  }
  if (c == '\n') return;
  if (line_.command.size() < kMaxCommandLength) line_.command += c;
}

void CModemSimulator::Execute(const std::string& command, Clock::time_point now,
                              const CModemSimulatorOptions& options, std::string& out) {
  Record([&](CModemSimulatorLog& log) { log.commands.push_back(command); });
  if (!options.answersCommands) return;
  if (StartsWith(command, "ATD")) {
    if (!options.dialFailure.empty()) {
      out += ResultLine(options.dialFailure);
      return;
    }
    if (!options.raisesCarrier) {
      out += ResultLine(options.connectLine);
      return;
    }
    lines_.Raise(platform::kModemCarrierOn);
    line_.mode = Mode::kOnline;
    line_.reader.Clear();
    line_.badLrcsLeft = options.badReplyLrcs;
    out += ResultLine(options.connectLine);
    if (options.dropsCallAfterConnectMs) {
      line_.dropAt = now + std::chrono::milliseconds(*options.dropsCallAfterConnectMs);
      return;
    }
    if (!options.sendsEnq) return;
    if (options.enqDelayMs == 0) {
      out += ControlChar::kENQ;
      Record([](CModemSimulatorLog& log) { ++log.enqsSent; });
    } else {
      line_.enqAt = now + std::chrono::milliseconds(options.enqDelayMs);
    }
    return;
  }
  if (StartsWith(command, "ATH")) {
    if (!options.hangUpFailure.empty() && lines_.IsCarrierOn()) {
      out += ResultLine(options.hangUpFailure);
      line_.mode = Mode::kOnline;
      line_.reader.Clear();
      line_.replyAt.reset();
      line_.awaitingAck = false;
      if (options.sendsEnq) {
        out += ControlChar::kENQ;
        Record([](CModemSimulatorLog& log) { ++log.enqsSent; });
      }
      return;
    }
    if (lines_.IsCarrierOn()) HangUp();
    out += kOkReply;
    return;
  }
  if (!options.commandFailure.empty()) {
    out += ResultLine(options.commandFailure);
    return;
  }
  // Settings: only the echo matters here. "&F" brings back the factory echo;
  // "&x", "$x" and "Sn=v" carry no echo change.
  for (size_t i = 2; i < command.size(); ++i) {
    if (command[i] == '&' || command[i] == '$') {
      if (command.compare(i, 2, "&F") == 0) line_.echo = true;
      ++i;
    } else if (command[i] == 'E' && i + 1 < command.size() && (command[i + 1] == '0' || command[i + 1] == '1')) {
      line_.echo = command[i + 1] == '1';
      ++i;
    }
  }
  out += kOkReply;
}

void CModemSimulator::OnOnlineByte(char c, Clock::time_point now, const CModemSimulatorOptions& options,
                                   std::string& out) {
  // "+++" counts as the escape only after a guard time of silence (and the
  // same silence after it, see RunTimers); any other byte makes it data.
  const auto guard = std::chrono::milliseconds(options.escapeGuardMs);
  if (c == '+' && line_.pluses < 3 && (line_.pluses > 0 || now - line_.lastByteAt >= guard)) {
    if (++line_.pluses == 3) line_.escapeAt = now + guard;
    return;
  }
  line_.pluses = 0;
  line_.escapeAt.reset();

  switch (line_.reader.Take(c)) {
    case CDialInFrameReader::Got::kInFrame:
      return;
    case CDialInFrameReader::Got::kByte:
      if (c == ControlChar::kACK && line_.awaitingAck) {
        // The reply is taken: the dial-in asks for the call's next request.
        line_.awaitingAck = false;
        if (options.sendsEnq) out += ControlChar::kENQ;
        Record([&](CModemSimulatorLog& log) {
          ++log.acksReceived;
          if (options.sendsEnq) ++log.enqsSent;
        });
      } else if (c == ControlChar::kNAK && line_.awaitingAck) {
        Record([](CModemSimulatorLog& log) { ++log.naksReceived; });
        SendReply(out);
      }
      return;
    case CDialInFrameReader::Got::kBadLrc:
      out += ControlChar::kNAK;
      out += ControlChar::kENQ;
      Record([](CModemSimulatorLog& log) {
        ++log.naksSent;
        ++log.enqsSent;
      });
      return;
    case CDialInFrameReader::Got::kText: {
      const std::string request = line_.reader.Text();
      Record([&](CModemSimulatorLog& log) { log.requests.push_back(request); });
      if (options.dropsCarrierOnRequest) {
        HangUp();
        out += kNoCarrierReply;
        return;
      }
      out += ControlChar::kACK;
      line_.replyText = options.reply ? options.reply(request) : std::string(kDefaultReply);
      line_.replyAt = now + std::chrono::milliseconds(options.replyDelayMs);
      return;
    }
  }
}

void CModemSimulator::SendReply(std::string& out) {
  std::string frame = DialInFrame(line_.replyText);
  if (line_.badLrcsLeft != 0) {
    frame.back() = static_cast<char>(frame.back() ^ 0x01);
    if (line_.badLrcsLeft > 0) --line_.badLrcsLeft;
  }
  out += frame;
  line_.awaitingAck = true;
  Record([](CModemSimulatorLog& log) { ++log.repliesSent; });
}

void CModemSimulator::RunTimers(Clock::time_point now, std::string& out) {
  if (line_.enqAt && *line_.enqAt <= now) {
    line_.enqAt.reset();
    if (line_.mode == Mode::kOnline) {
      out += ControlChar::kENQ;
      Record([](CModemSimulatorLog& log) { ++log.enqsSent; });
    }
  }
  if (line_.escapeAt && *line_.escapeAt <= now) {
    line_.escapeAt.reset();
    line_.pluses = 0;
    line_.mode = Mode::kCommand;
    line_.command.clear();
    out += kOkReply;
  }
  if (line_.replyAt && *line_.replyAt <= now) {
    line_.replyAt.reset();
    if (line_.mode == Mode::kOnline) SendReply(out);
  }
  if (line_.dropAt && *line_.dropAt <= now) {
    line_.dropAt.reset();
    if (lines_.IsCarrierOn()) {
      HangUp();
      out += kNoCarrierReply;
    }
  }
}
