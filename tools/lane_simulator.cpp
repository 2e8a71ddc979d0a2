// The lane simulator: one or many point-of-sale lanes against a running host.
//
//   lane_simulator [options] [REQUEST...]
//
// Each lane connects, reads the greeting, logs in, sends every request (from
// the command line, then from --file) encrypted under its message key and
// prints the host's replies decrypted. Requests are written with '|' where
// the lane puts FS, for example
//
//   lane_simulator 'TStream=Admin|MerchantID=1|ClientID=C1|TranCode=ServerVersion'
//
// Exit status: 0 when every lane logged in and every request got its final
// reply, 1 otherwise, 2 for a command line it does not understand.

#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "lanesim/LaneProtocol.h"

namespace {

using namespace lanesim;

constexpr char kUsage[] =
    "usage: lane_simulator [options] [REQUEST...]\n"
    "  REQUEST              a request text, '|' between fields (sent as FS)\n"
    "  --host NAME          the host's name or IPv4 address (default 127.0.0.1)\n"
    "  --port N             the host's lane port (default 9000)\n"
    "  --from ADDR          connect from this local IPv4 address (by default many lanes against\n"
    "                       this machine each come from 127.1.x.y, as lanes of their own)\n"
    "  --key A|B            the lane-login key (default A)\n"
    "  --password TEXT      the client/server password\n"
    "  --old-client         log in without the block, as a lane too old for the host\n"
    "  --header TEXT        the envelope header the host echoes as trace (default T1)\n"
    "  --file PATH          more requests, one a line; blank lines and lines starting with # are skipped\n"
    "  --repeat N           send the requests N times (default 1)\n"
    "  --every-ms N         wait N ms after each final reply before the next request\n"
    "  --lanes N            run N lanes at once, each with the same requests (default 1)\n"
    "  --no-wait            send every request before reading any reply\n"
    "  --abort              send an abort notice after the requests (implies --no-wait)\n"
    "  --chunk N            write at most N bytes at a time\n"
    "  --split-at N,N...    start a new write at these byte offsets of every message\n"
    "  --pause-ms N         pause between two writes of one message\n"
    "  --disconnect-after N send only the first N bytes of the last request, then disconnect\n"
    "  --fresh-key          a new message key for every request\n"
    "  --listen             after the requests, print what the host sends until it closes\n"
    "  --timeout-ms N       the longest wait for one reply (default 35000)\n"
    "  --quiet              with many lanes: only the summary\n";

struct CSettings {
  CLaneOptions lane;
  std::vector<std::string> requests;
  size_t repeat = 1;
  uint32_t everyMs = 0;  // pause after each final reply
  size_t lanes = 1;
  bool noWait = false;
  bool abort = false;
  long disconnectAfter = -1;
  bool listen = false;
  bool quiet = false;
};

bool ReadNumber(const char* text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && value <= max;
}

bool ReadRequestFile(const std::string& path, std::vector<std::string>& requests) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    requests.push_back(WithFieldSeparators(line));
  }
  return true;
}

// False (after a message) for a command line it does not understand.
bool ParseCommandLine(int argc, char** argv, CSettings& settings) {
  enum { kHost = 1, kPort, kFrom, kKey, kPassword, kOldClient, kHeader, kFile, kRepeat, kEveryMs, kLanes, kNoWait, kAbort,
         kChunk, kSplitAt, kPauseMs, kDisconnectAfter, kFreshKey, kListen, kTimeoutMs, kQuiet, kHelp };
  static const option kOptions[] = {
      {"host", required_argument, nullptr, kHost},          {"port", required_argument, nullptr, kPort},
      {"from", required_argument, nullptr, kFrom},
      {"key", required_argument, nullptr, kKey},            {"password", required_argument, nullptr, kPassword},
      {"old-client", no_argument, nullptr, kOldClient},     {"header", required_argument, nullptr, kHeader},
      {"file", required_argument, nullptr, kFile},          {"repeat", required_argument, nullptr, kRepeat},
      {"every-ms", required_argument, nullptr, kEveryMs},
      {"lanes", required_argument, nullptr, kLanes},        {"no-wait", no_argument, nullptr, kNoWait},
      {"abort", no_argument, nullptr, kAbort},              {"chunk", required_argument, nullptr, kChunk},
      {"split-at", required_argument, nullptr, kSplitAt},   {"pause-ms", required_argument, nullptr, kPauseMs},
      {"disconnect-after", required_argument, nullptr, kDisconnectAfter},
      {"fresh-key", no_argument, nullptr, kFreshKey},       {"listen", no_argument, nullptr, kListen},
      {"timeout-ms", required_argument, nullptr, kTimeoutMs}, {"quiet", no_argument, nullptr, kQuiet},
      {"help", no_argument, nullptr, kHelp},                {nullptr, 0, nullptr, 0},
  };
  std::vector<std::string> fileRequests;
  unsigned long number = 0;
  for (int option; (option = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    const std::string value = optarg != nullptr ? optarg : "";
    bool ok = true;
    switch (option) {
      case kHost: settings.lane.host = value; break;
      case kFrom: settings.lane.from = value; break;
      case kPort: ok = ReadNumber(optarg, 65535, number) && number > 0; settings.lane.port = static_cast<uint16_t>(number); break;
      case kKey:
        ok = value == "A" || value == "B";
        settings.lane.key = value == "B" ? LoginKey::kB : LoginKey::kA;
        break;
      case kPassword: settings.lane.password = value; break;
      case kOldClient: settings.lane.sendBlock = false; break;
      case kHeader: settings.lane.header = value; break;
      case kFile:
        ok = ReadRequestFile(value, fileRequests);
        if (!ok) std::fprintf(stderr, "lane_simulator: cannot read %s\n", value.c_str());
        break;
      case kEveryMs: ok = ReadNumber(optarg, 3600000, number); settings.everyMs = static_cast<uint32_t>(number); break;
      case kRepeat: ok = ReadNumber(optarg, 1000000, number) && number > 0; settings.repeat = number; break;
      case kLanes: ok = ReadNumber(optarg, 10000, number) && number > 0; settings.lanes = number; break;
      case kNoWait: settings.noWait = true; break;
      case kAbort: settings.abort = settings.noWait = true; break;
      case kChunk: ok = ReadNumber(optarg, 1 << 20, number); settings.lane.write.chunkBytes = number; break;
      case kSplitAt:
        for (size_t at = 0; ok && at <= value.size();) {
          size_t comma = value.find(',', at);
          if (comma == std::string::npos) comma = value.size();
          ok = ReadNumber(value.substr(at, comma - at).c_str(), 1 << 20, number);
          settings.lane.write.splitAt.push_back(number);
          at = comma + 1;
        }
        break;
      case kPauseMs: ok = ReadNumber(optarg, 600000, number); settings.lane.write.pauseMs = static_cast<uint32_t>(number); break;
      case kDisconnectAfter: ok = ReadNumber(optarg, 1 << 20, number); settings.disconnectAfter = static_cast<long>(number); break;
      case kFreshKey: settings.lane.freshKeyPerRequest = true; break;
      case kListen: settings.listen = true; break;
      case kTimeoutMs: ok = ReadNumber(optarg, 3600000, number) && number > 0; settings.lane.replyTimeoutMs = static_cast<uint32_t>(number); break;
      case kQuiet: settings.quiet = true; break;
      case kHelp: std::fputs(kUsage, stdout); std::exit(0);
      default: ok = false; break;
    }
    if (!ok) {
      std::fprintf(stderr, "lane_simulator: bad option %s\n%s", argv[optind - 1], kUsage);
      return false;
    }
  }
  for (int i = optind; i < argc; ++i) settings.requests.push_back(WithFieldSeparators(argv[i]));
  settings.requests.insert(settings.requests.end(), fileRequests.begin(), fileRequests.end());
  return true;
}

// What one lane saw; printed by the main thread.
struct CLaneReport {
  std::vector<std::string> lines;
  std::vector<double> roundTripMs;
  size_t answered = 0;
  bool ok = false;
};

std::string ReplyLine(const char* direction, const CLaneReply& reply) {
  if (!reply.readable) return std::string(direction) + " (unreadable) " + Readable(reply.document);
  return std::string(direction) + (reply.frame.Encrypted() ? " [encrypted] " : " [plain] ") +
         reply.fields.returnCode + " " + reply.fields.status + " \"" + Readable(reply.fields.text) + "\" trace \"" +
         Readable(reply.fields.trace) + "\"";
}

class CLaneRun {
 public:
  CLaneRun(const CSettings& settings, CLaneClient& client, CLaneReport& report, bool live)
      : settings_(settings), client_(client), report_(report), live_(live) {}

  void Run() {
    CLaneReply reply;
    const LoginOutcome login = client_.Login(reply);
    if (login != LoginOutcome::kVerified) {
      if (login == LoginOutcome::kAnswered) Say(ReplyLine("<-", reply));
      Say("login failed: " + client_.LastError());
      return;
    }
    Say(ReplyLine("<-", reply));
    std::vector<std::string> all;
    for (size_t round = 0; round < settings_.repeat; ++round) {
      all.insert(all.end(), settings_.requests.begin(), settings_.requests.end());
    }
    report_.ok = settings_.noWait ? SendAllThenRead(all) : SendEachAndWait(all);
    if (settings_.listen && client_.Options().replyTimeoutMs > 0) Listen();
    client_.Disconnect();
  }

 private:
  void Say(const std::string& line) {
    if (live_) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    } else {
      report_.lines.push_back(line);
    }
  }

  // True when the last request is to be cut short, and it is this one.
  bool CutsShort(size_t index, size_t count) const { return settings_.disconnectAfter >= 0 && index + 1 == count; }

  bool SendCut(const std::string& request) {
    const std::string message = client_.RequestMessage(request);
    const size_t count = std::min(message.size(), static_cast<size_t>(settings_.disconnectAfter));
    Say("-> " + std::to_string(count) + " of " + std::to_string(message.size()) + " bytes, then disconnect");
    const bool sent = client_.SendBytes(message.substr(0, count));
    client_.Disconnect();
    return sent;
  }

  bool SendEachAndWait(const std::vector<std::string>& requests) {
    for (size_t i = 0; i < requests.size(); ++i) {
      if (CutsShort(i, requests.size())) return SendCut(requests[i]);
      Say("-> " + Readable(requests[i]));
      std::vector<CLaneReply> interims;
      CLaneReply reply;
      const auto start = std::chrono::steady_clock::now();
      if (!client_.SendRequest(requests[i]) || !client_.ReadFinalReply(reply, &interims)) {
        for (const CLaneReply& interim : interims) Say(ReplyLine("<-", interim));
        Say("failed: " + client_.LastError());
        return false;
      }
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
      report_.roundTripMs.push_back(elapsed.count());
      for (const CLaneReply& interim : interims) Say(ReplyLine("<-", interim));
      Say(ReplyLine("<-", reply));
      if (live_ && reply.frame.Encrypted()) Say(Readable(reply.document));
      ++report_.answered;
      // A lane that sells at a pace.
      if (settings_.everyMs > 0 && i + 1 < requests.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.everyMs));
      }
    }
    return true;
  }

  bool SendAllThenRead(const std::vector<std::string>& requests) {
    size_t sent = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      if (CutsShort(i, requests.size())) return SendCut(requests[i]);
      Say("-> " + Readable(requests[i]));
      if (!client_.SendRequest(requests[i])) {
        Say("failed: " + client_.LastError());
        return false;
      }
      ++sent;
    }
    if (settings_.abort) {
      Say("-> abort notice");
      if (!client_.SendAbort()) {
        Say("failed: " + client_.LastError());
        return false;
      }
    }
    while (report_.answered < sent) {
      CLaneReply reply;
      if (!client_.ReadReply(reply)) {
        Say("failed: " + client_.LastError());
        return false;
      }
      Say(ReplyLine("<-", reply));
      if (!reply.IsInterim()) ++report_.answered;
    }
    return true;
  }

  void Listen() {
    CLaneReply reply;
    while (client_.ReadReply(reply)) Say(ReplyLine("<-", reply));
    Say(client_.HostClosed() ? "the host closed the connection" : "stopped listening: " + client_.LastError());
  }

  const CSettings& settings_;
  CLaneClient& client_;
  CLaneReport& report_;
  const bool live_;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  CSettings settings;
  if (!ParseCommandLine(argc, argv, settings)) return 2;

  std::vector<CLaneReport> reports(settings.lanes);
  const bool live = settings.lanes == 1;
  CLaneFleet fleet(settings.lanes, settings.lane);
  const auto start = std::chrono::steady_clock::now();
  const bool started = fleet.Run([&](size_t lane, CLaneClient& client) {
    CLaneRun(settings, client, reports[lane], live).Run();
  });
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

  bool allOk = started;
  std::vector<double> roundTrips;
  size_t answered = 0;
  for (size_t lane = 0; lane < reports.size(); ++lane) {
    const CLaneReport& report = reports[lane];
    allOk = allOk && report.ok;
    answered += report.answered;
    roundTrips.insert(roundTrips.end(), report.roundTripMs.begin(), report.roundTripMs.end());
    if (live || settings.quiet) continue;
    for (const std::string& line : report.lines) std::printf("lane %zu: %s\n", lane + 1, line.c_str());
  }
  if (!live) {
    std::printf("%zu lanes, %zu replies in %.2f s (%.0f a second)", settings.lanes, answered, seconds.count(),
                seconds.count() > 0 ? static_cast<double>(answered) / seconds.count() : 0.0);
    if (!roundTrips.empty()) {
      std::printf("; round trip p50 %.3f ms, p99 %.3f ms", Percentile(roundTrips, 0.5), Percentile(roundTrips, 0.99));
    }
    std::printf("; %s\n", allOk ? "all lanes done" : "some lanes failed");
  }
  return allOk ? 0 : 1;
}
