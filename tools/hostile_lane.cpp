// A lane that misbehaves on purpose, against a running host: what one peer
// can make the host hold. The tests drive it; a person can too.
//
//   hostile_lane --mode MODE [options]
//
// Modes:
//   idle        open --count connections and hold them without a word, until
//               --hold-ms passes (0: until Ctrl-C, SIGTERM or SIGHUP)
//   pipeline    --lanes lanes log in, each sends --count sales without waiting
//               for their answers, then waits for every final answer
//   slow-login  answer the greeting one byte every --byte-ms
//   nul-flood   answer the greeting with up to --bytes NUL bytes
//   no-etx      log in, then send --bytes bytes without an ETX, and an ETX
//   crowd       --lanes lanes at once from one address (--from; 127.0.0.1
//               against this machine), each logging in --count times with a
//               sale of 2.00 each time, as the lanes behind a store
//               controller or a NAT
//   flood       --addresses addresses (127.1.x.y against this machine) each
//               hold one connection without a word, and open it again at
//               once whenever the host closes it, until --hold-ms passes
//               (0: until Ctrl-C, SIGTERM or SIGHUP)
//   slow-answers
//               --count connections from --from, each answering its greeting
//               with the first --answer-bytes bytes of a login answer (0: not
//               a word) and then nothing, opened again at once whenever the
//               host closes it, until --hold-ms passes (0: until Ctrl-C,
//               SIGTERM or SIGHUP); with --log-in-first, one proper login from --from
//               before (the address then has logged in before)
//   probe       --lanes lanes one after the other, lane i from the address
//               --from with i added to its last number, each logging in once
//               with a sale of 2.00
//   late-login  log in once at once (so that the address has logged in
//               before), then --count times answer the greeting --answer-ms
//               late and, logged in, make a sale of 2.00
//   wrong-login connect, answer the greeting wrongly, read the refusal and
//               connect again, for --seconds
//   bare-etx    log in, then send --bytes bare ETX bytes (each ends an empty
//               message)
//   server-version
//               log in, then ask for the server version, with a Memo of
//               --bytes, again and again for --seconds, each once the answer
//               to the one before is in
//
// It prints one line when the connections are held (idle, flood) or every
// sale has its first reply (pipeline), and one summary line at its end.
// Exit status:
// 0 when the run went to its end, 1 when it did not, 2 for a command line it
// does not understand.

#include <getopt.h>

#include <chrono>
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
#include "platform/Worker.h"

namespace {

using namespace lanesim;

constexpr char kUsage[] =
    "usage: hostile_lane --mode idle|pipeline|slow-login|nul-flood|no-etx|crowd|flood|slow-answers|probe|\n"
    "                         late-login|wrong-login|bare-etx|server-version [options]\n"
    "  --host NAME      the host's name or IPv4 address (default 127.0.0.1)\n"
    "  --port N         the host's lane port (default 9000)\n"
    "  --from ADDR      connect from this local IPv4 address (against this machine, pipeline\n"
    "                   lanes and flood addresses are 127.1.x.y each, crowd lanes 127.0.0.1)\n"
    "  --count N        idle: connections (default 1000); pipeline: sales per lane (default 3000);\n"
    "                   crowd: logins per lane, late-login: late logins (default 10);\n"
    "                   slow-answers: connections (default 200)\n"
    "  --lanes N        pipeline: lanes at once (default 1); crowd: lanes at once (default 50);\n"
    "                   probe: lanes one after the other (default 10)\n"
    "  --addresses N    flood: addresses, one connection each (default 250)\n"
    "  --answer-ms N    late-login: how late the greeting is answered (default 500)\n"
    "  --answer-bytes N slow-answers: the bytes of each answer sent (default 1)\n"
    "  --log-in-first   slow-answers: log in once before\n"
    "  --hold-ms N      idle, flood, slow-answers: how long to hold them (default 0: until Ctrl-C\n"
    "                   or SIGTERM)\n"
    "  --byte-ms N      slow-login: the pause between two bytes (default 1000)\n"
    "  --bytes N        nul-flood: the most NULs to send; no-etx: the bytes before the ETX\n"
    "                   (default 100000000); bare-etx: the ETX bytes (default 1000000);\n"
    "                   server-version: the Memo's (default 2000)\n"
    "  --seconds N      wrong-login, server-version: how long (default 20)\n"
    "  --timeout-ms N   the longest wait for one reply (default 35000)\n";

struct CSettings {
  std::string mode;
  CLaneOptions lane;
  size_t count = 0;
  size_t lanes = 0;
  size_t addresses = 250;
  uint32_t answerMs = 500;
  size_t answerBytes = 1;
  bool logInFirst = false;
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
  enum { kMode = 1, kHost, kPort, kFrom, kCount, kLanes, kAddresses, kAnswerMs, kAnswerBytes, kLogInFirst, kHoldMs,
         kByteMs, kBytes, kTimeoutMs, kSeconds, kHelp };
  static const option kOptions[] = {
      {"mode", required_argument, nullptr, kMode},       {"host", required_argument, nullptr, kHost},
      {"port", required_argument, nullptr, kPort},       {"from", required_argument, nullptr, kFrom},
      {"count", required_argument, nullptr, kCount},     {"lanes", required_argument, nullptr, kLanes},
      {"addresses", required_argument, nullptr, kAddresses}, {"answer-ms", required_argument, nullptr, kAnswerMs},
      {"answer-bytes", required_argument, nullptr, kAnswerBytes}, {"log-in-first", no_argument, nullptr, kLogInFirst},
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
      case kAddresses: ok = ReadNumber(optarg, 60000, number) && number > 0; settings.addresses = number; break;
      case kAnswerMs:
        ok = ReadNumber(optarg, 600000, number);
        settings.answerMs = static_cast<uint32_t>(number);
        break;
      case kAnswerBytes: ok = ReadNumber(optarg, 100000, number); settings.answerBytes = number; break;
      case kLogInFirst: settings.logInFirst = true; break;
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
                     settings.mode == "nul-flood" || settings.mode == "no-etx" || settings.mode == "crowd" ||
                     settings.mode == "flood" || settings.mode == "slow-answers" || settings.mode == "probe" ||
                     settings.mode == "late-login" || settings.mode == "wrong-login" || settings.mode == "bare-etx" ||
                     settings.mode == "server-version";
  if (!known || optind != argc) {
    std::fprintf(stderr, "hostile_lane: %s\n%s", known ? "unexpected argument" : "which mode?", kUsage);
    return false;
  }
  if (settings.count == 0) {
    settings.count = settings.mode == "idle"           ? 1000
                     : settings.mode == "pipeline"     ? 3000
                     : settings.mode == "slow-answers" ? 200
                                                       : 10;
  }
  if (settings.lanes == 0) settings.lanes = settings.mode == "crowd" ? 50 : settings.mode == "probe" ? 10 : 1;
  if (settings.bytes == 0) {
    settings.bytes = settings.mode == "bare-etx" ? 1000000 : settings.mode == "server-version" ? 2000 : 100000000;
  }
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

// Waits --hold-ms, or for Ctrl-C or SIGTERM.
void Hold(const CSettings& settings) {
  if (settings.holdMs > 0) {
    platform::CEvent never(true, false);
    never.Wait(settings.holdMs);
  } else {
    platform::WaitForEndSignal();
  }
}

int Idle(const CSettings& settings) {
  CIdleConnections connections;
  const size_t held = connections.Open(settings.lane, settings.count);
  Say("idle: %zu connections held", held);
  if (held < settings.count) Say("idle: the next failed: %s", connections.LastError().c_str());
  Hold(settings);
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

// The sale of the crowd, the late lane and the probes, apart from the pipelined ones.
constexpr char kPurchase[] = "2.00";

int Crowd(const CSettings& settings) {
  CLaneOptions shared = settings.lane;
  if (shared.from.empty() && IsLoopbackHost(shared.host)) shared.from = "127.0.0.1";
  std::mutex lock;
  CHostileReport total;
  std::string firstError;
  CLaneFleet fleet(settings.lanes, shared);
  const bool started = fleet.Run([&](size_t, CLaneClient& client) {
    const CHostileReport report =
        CHostileLane(client.Options(), &fleet.StopEvent()).Sessions(settings.count, 1, kPurchase);
    std::lock_guard<std::mutex> guard(lock);
    Add(total, report);
    total.loggedIn += report.loggedIn;
    if (firstError.empty()) firstError = report.error;
  });
  const size_t logins = settings.lanes * settings.count;
  Say("crowd: %zu lanes from %s: %zu of %zu logins verified, %zu of %zu sales answered%s%s", settings.lanes,
      shared.from.empty() ? "this machine" : shared.from.c_str(), total.loggedIn, logins, total.answered, logins,
      firstError.empty() ? "" : "; the first failure: ", firstError.c_str());
  return started && total.loggedIn == logins && total.answered == logins ? 0 : 1;
}

// Runs `flood` until --hold-ms passes or the end signal comes; `holding` is
// said once every connection has been made, the report at the end.
int RunFlood(const CSettings& settings, CConnectionFlood& flood, const std::string& holding,
             const std::string& what) {
  const auto start = std::chrono::steady_clock::now();
  bool started = false;
  platform::CWorker runner("flood", [&](platform::CWorkerContext& context) {
    context.ReportStarted();
    started = flood.Run([&holding] { Say("%s", holding.c_str()); });
  });
  if (!runner.Start()) return 1;
  Hold(settings);
  flood.Stop();
  runner.Stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const CFloodReport report = flood.Report();
  Say("%s, %zu connections in %.1f s (%.0f a second): %zu closed after a greeting, %zu closed at once, %zu connects "
      "failed",
      what.c_str(), report.connections, seconds,
      seconds > 0 ? static_cast<double>(report.connections) / seconds : 0.0, report.greeted, report.closedAtOnce,
      report.failed);
  return started ? 0 : 1;
}

int Flood(const CSettings& settings) {
  CConnectionFlood flood(settings.lane, settings.addresses);
  return RunFlood(settings, flood, "flood: " + std::to_string(settings.addresses) + " addresses hold a connection each",
                  "flood: " + std::to_string(settings.addresses) + " addresses");
}

int SlowAnswers(const CSettings& settings) {
  const std::string from = settings.lane.from.empty() ? "127.0.0.1" : settings.lane.from;
  CLaneOptions lane = settings.lane;
  lane.from = from;
  if (settings.logInFirst) {
    const CHostileReport first = CHostileLane(lane).Sessions(1, 1, kPurchase);
    if (first.loggedIn != 1) {
      Say("slow-answers: the login before failed: %s", first.error.c_str());
      return 1;
    }
  }
  CConnectionFlood flood(lane, settings.count, settings.answerBytes);
  const std::string what = "slow-answers: " + std::to_string(settings.count) + " connections from " + from +
                           ", each sending " + std::to_string(settings.answerBytes) + " bytes of its answer";
  return RunFlood(settings, flood, what + " are made", what);
}

// `from` with `add` added to its last number; "" when that is no address.
std::string AddressPlus(const std::string& from, size_t add) {
  const size_t dot = from.rfind('.');
  unsigned long last = 0;
  if (dot == std::string::npos || !ReadNumber(from.c_str() + dot + 1, 255, last) || last + add > 254) return "";
  return from.substr(0, dot + 1) + std::to_string(last + add);
}

int Probe(const CSettings& settings) {
  const std::string from = settings.lane.from.empty() ? "127.0.0.1" : settings.lane.from;
  size_t served = 0;
  std::string firstError;
  for (size_t i = 0; i < settings.lanes; ++i) {
    CLaneOptions lane = settings.lane;
    lane.from = AddressPlus(from, i);
    if (lane.from.empty()) {
      Say("probe: no address %zu after %s", i, from.c_str());
      return 2;
    }
    const CHostileReport report = CHostileLane(lane).Sessions(1, 1, kPurchase);
    if (report.loggedIn == 1 && report.answered == 1) {
      ++served;
    } else if (firstError.empty()) {
      firstError = lane.from + ": " + report.error;
    }
  }
  Say("probe: %zu of %zu lanes from %s on logged in and sold%s%s", served, settings.lanes, from.c_str(),
      firstError.empty() ? "" : "; the first failure: ", firstError.c_str());
  return 0;
}

int LateLogin(const CSettings& settings) {
  const CHostileReport first = CHostileLane(settings.lane).Sessions(1, 1, kPurchase);
  if (first.loggedIn != 1) {
    Say("late-login: the first login, at once, failed: %s", first.error.c_str());
    return 1;
  }
  CLaneOptions late = settings.lane;
  late.answerDelayMs = settings.answerMs;
  const CHostileReport report = CHostileLane(late).Sessions(settings.count, 1, kPurchase);
  Say("late-login: %zu of %zu logged in and served, answering %u ms after the greeting%s%s", report.answered,
      settings.count, settings.answerMs, report.error.empty() ? "" : "; the first failure: ", report.error.c_str());
  return 0;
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
  if (settings.mode == "crowd") return Crowd(settings);
  if (settings.mode == "flood") return Flood(settings);
  if (settings.mode == "slow-answers") return SlowAnswers(settings);
  if (settings.mode == "probe") return Probe(settings);
  if (settings.mode == "late-login") return LateLogin(settings);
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
  } else if (settings.mode == "server-version") {
    report = lane.ServerVersions(settings.seconds * 1000, settings.bytes);
    Say("server-version: %zu requests, %zu interim and %zu final answers%s%s", report.sent, report.queued,
        report.answered, report.error.empty() ? "" : "; ", report.error.c_str());
    return report.error.empty() ? 0 : 1;
  } else {
    report = lane.NoEtx(settings.bytes);
  }
  Say("%s: %zu bytes sent, login reply %d, %zu answered, %s%s%s", settings.mode.c_str(), report.sent, report.loginCode,
      report.answered, report.hostClosed ? "closed by the host" : "still open", report.error.empty() ? "" : "; ",
      report.error.c_str());
  return report.error.empty() || report.hostClosed ? 0 : 1;
}
