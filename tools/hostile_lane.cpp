// A lane that misbehaves on purpose, against a running host: what one peer
// can make the host hold. The tests drive it; a person can too.
//
//   hostile_lane --mode MODE [options]
//
// Modes:
//   idle        open --count connections and hold them without a word, until
//               --hold-ms passes (0: until Ctrl-C or SIGTERM)
//   pipeline    --lanes lanes log in, each sends --count sales without waiting
//               for their answers, then waits for every final answer
//   slow-login  answer the greeting one byte every --byte-ms
//   nul-flood   answer the greeting with up to --bytes NUL bytes
//   no-etx      log in, then send --bytes bytes without an ETX, and an ETX
//   wrong-login connect, answer the greeting wrongly, read the refusal and
//               connect again, for --seconds
//   bare-etx    log in, then send --bytes bare ETX bytes (each ends an empty
//               message)
//
// It prints one line when the connections are held (idle) or every sale has
// its first reply (pipeline), and one summary line at its end. Exit status:
// 0 when the run went to its end, 1 when it did not, 2 for a command line it
// does not understand.

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "lanesim/HostileLane.h"
#include "lanesim/LaneFleet.h"
#include "platform/DescriptorLimit.h"
#include "platform/Event.h"
#include "platform/ProcessSignals.h"

namespace {

using namespace lanesim;

constexpr char kUsage[] =
    "usage: hostile_lane --mode idle|pipeline|slow-login|nul-flood|no-etx|wrong-login|bare-etx [options]\n"
    "  --host NAME      the host's name or IPv4 address (default 127.0.0.1)\n"
    "  --port N         the host's lane port (default 9000)\n"
    "  --from ADDR      connect from this local IPv4 address (pipeline lanes against this\n"
    "                   machine come from 127.1.x.y each by default)\n"
    "  --count N        idle: connections (default 1000); pipeline: sales per lane (default 3000)\n"
    "  --lanes N        pipeline: lanes at once (default 1)\n"
    "  --hold-ms N      idle: how long to hold them (default 0: until Ctrl-C or SIGTERM)\n"
    "  --byte-ms N      slow-login: the pause between two bytes (default 1000)\n"
    "  --bytes N        nul-flood: the most NULs to send; no-etx: the bytes before the ETX\n"
    "                   (default 100000000); bare-etx: the ETX bytes (default 1000000)\n"
    "  --seconds N      wrong-login: how long (default 20)\n"
    "  --timeout-ms N   the longest wait for one reply (default 35000)\n";

struct CSettings {
  std::string mode;
  CLaneOptions lane;
  size_t count = 0;
  size_t lanes = 1;
  uint32_t holdMs = 0;
  uint32_t byteMs = 1000;
  size_t bytes = 0;
  uint32_t seconds = 20;
};

bool ReadNumber(const char* text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && value <= max;
}

bool ParseCommandLine(int argc, char** argv, CSettings& settings) {
  enum { kMode = 1, kHost, kPort, kFrom, kCount, kLanes, kHoldMs, kByteMs, kBytes, kTimeoutMs, kSeconds, kHelp };
  static const option kOptions[] = {
      {"mode", required_argument, nullptr, kMode},       {"host", required_argument, nullptr, kHost},
      {"port", required_argument, nullptr, kPort},       {"from", required_argument, nullptr, kFrom},
      {"count", required_argument, nullptr, kCount},     {"lanes", required_argument, nullptr, kLanes},
      {"hold-ms", required_argument, nullptr, kHoldMs},  {"byte-ms", required_argument, nullptr, kByteMs},
      {"bytes", required_argument, nullptr, kBytes},     {"timeout-ms", required_argument, nullptr, kTimeoutMs},
      {"seconds", required_argument, nullptr, kSeconds}, {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  unsigned long number = 0;
  for (int option; (option = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    bool ok = true;
    switch (option) {
      case kMode: settings.mode = optarg; break;
      case kHost: settings.lane.host = optarg; break;
      case kPort:
        ok = ReadNumber(optarg, 65535, number) && number > 0;
        settings.lane.port = static_cast<uint16_t>(number);
        break;
      case kFrom: settings.lane.from = optarg; break;
      case kCount: ok = ReadNumber(optarg, 1000000, number) && number > 0; settings.count = number; break;
      case kLanes: ok = ReadNumber(optarg, 10000, number) && number > 0; settings.lanes = number; break;
      case kHoldMs: ok = ReadNumber(optarg, 86400000, number); settings.holdMs = static_cast<uint32_t>(number); break;
      case kByteMs: ok = ReadNumber(optarg, 600000, number); settings.byteMs = static_cast<uint32_t>(number); break;
      case kBytes: ok = ReadNumber(optarg, 1ul << 40, number) && number > 0; settings.bytes = number; break;
      case kTimeoutMs:
        ok = ReadNumber(optarg, 3600000, number) && number > 0;
        settings.lane.replyTimeoutMs = static_cast<uint32_t>(number);
        break;
      case kSeconds:
        ok = ReadNumber(optarg, 86400, number) && number > 0;
        settings.seconds = static_cast<uint32_t>(number);
        break;
      case kHelp: std::fputs(kUsage, stdout); std::exit(0);
      default: ok = false; break;
    }
    if (!ok) {
      std::fprintf(stderr, "hostile_lane: bad option %s\n%s", argv[optind - 1], kUsage);
      return false;
    }
  }
  const bool known = settings.mode == "idle" || settings.mode == "pipeline" || settings.mode == "slow-login" ||
                     settings.mode == "nul-flood" || settings.mode == "no-etx" || settings.mode == "wrong-login" ||
                     settings.mode == "bare-etx";
  if (!known || optind != argc) {
    std::fprintf(stderr, "hostile_lane: %s\n%s", known ? "unexpected argument" : "which mode?", kUsage);
    return false;
  }
  if (settings.count == 0) settings.count = settings.mode == "idle" ? 1000 : 3000;
  if (settings.bytes == 0) settings.bytes = settings.mode == "bare-etx" ? 1000000 : 100000000;
  return true;
}

// One line, flushed, so a test reading the pipe has it at once.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::vprintf(format, values);
  va_end(values);
  std::printf("\n");
  std::fflush(stdout);
}

int Idle(const CSettings& settings) {
  CIdleConnections connections;
  const size_t held = connections.Open(settings.lane, settings.count);
  Say("idle: %zu connections held", held);
  if (held < settings.count) Say("idle: the next failed: %s", connections.LastError().c_str());
  if (settings.holdMs > 0) {
    platform::CEvent never(true, false);
    never.Wait(settings.holdMs);
  } else {
    platform::WaitForEndSignal();
  }
  Say("idle: %zu connections held, %zu of them closed at once by the host", held, connections.ClosedAtOnce());
  return held == settings.count ? 0 : 1;
}

void Add(CHostileReport& total, const CHostileReport& report) {
  total.sent += report.sent;
  total.queued += report.queued;
  total.refused += report.refused;
  total.answered += report.answered;
}

int Pipeline(const CSettings& settings) {
  std::mutex lock;
  CHostileReport acknowledged;  // the lanes' counts once every sale had its first reply
  size_t lanesAcknowledged = 0;
  CHostileReport ended;         // their counts at their ends
  std::vector<std::string> errors;
  CLaneFleet fleet(settings.lanes, settings.lane);
  const bool started = fleet.Run([&](size_t, CLaneClient& client) {
    CHostileLane lane(client.Options(), &fleet.StopEvent());
    const CHostileReport report = lane.Pipeline(settings.count, [&](const CHostileReport& report) {
      std::lock_guard<std::mutex> guard(lock);
      Add(acknowledged, report);
      if (++lanesAcknowledged == settings.lanes) {
        Say("pipeline: %zu sent, %zu queued, %zu refused", acknowledged.sent, acknowledged.queued,
            acknowledged.refused);
      }
    });
    std::lock_guard<std::mutex> guard(lock);
    Add(ended, report);
    if (!report.error.empty()) errors.push_back(report.error);
  });
  Say("pipeline: %zu sent, %zu queued, %zu refused, %zu answered; %zu lanes failed%s%s", ended.sent, ended.queued,
      ended.refused, ended.answered, errors.size(), errors.empty() ? "" : ", the first: ",
      errors.empty() ? "" : errors.front().c_str());
  return started && errors.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CSettings settings;
  if (!ParseCommandLine(argc, argv, settings)) return 2;
  platform::RaiseDescriptorLimit();
  platform::IgnoreProcessSignals();
  platform::BlockEndSignals();
  if (settings.mode == "idle") return Idle(settings);
  if (settings.mode == "pipeline") return Pipeline(settings);
  CHostileLane lane(settings.lane);
  CHostileReport report;
  if (settings.mode == "slow-login") {
    report = lane.SlowLogin(settings.byteMs);
  } else if (settings.mode == "nul-flood") {
    report = lane.NulFlood(settings.bytes);
  } else if (settings.mode == "wrong-login") {
    report = lane.WrongLogins(settings.seconds * 1000);
    Say("wrong-login: %zu connections, %zu refused, the last with %d%s%s", report.sent, report.answered,
        report.loginCode, report.error.empty() ? "" : "; ", report.error.c_str());
    return report.error.empty() ? 0 : 1;
  } else if (settings.mode == "bare-etx") {
    report = lane.BareEtx(settings.bytes);
  } else {
    report = lane.NoEtx(settings.bytes);
  }
  Say("%s: %zu bytes sent, login reply %d, %zu answered, %s%s%s", settings.mode.c_str(), report.sent, report.loginCode,
      report.answered, report.hostClosed ? "closed by the host" : "still open", report.error.empty() ? "" : "; ",
      report.error.c_str());
  return report.error.empty() || report.hostClosed ? 0 : 1;
}
