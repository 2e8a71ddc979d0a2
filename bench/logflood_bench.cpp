// How much of the day's log one peer can make the host write: the
// headless_host program (as an optimised build runs it) in a working folder
// of its own, with the gateway simulator and the hostile lanes
// (tools/hostile_lane) as processes of their own.
//
//   logflood_bench [SECONDS [ETX_BYTES]]
//
//  1. wrong logins: one address connects, answers the greeting wrongly, reads
//     the refusal and connects again, for SECONDS (default 20);
//  2. bare ETX bytes: a lane of another address logs in and sends ETX_BYTES
//     (default 1,000,000) ETX bytes, each ending an empty message;
//  3. server versions: a lane of a third address logs in and asks for the
//     server version, with a Memo of 2,000 characters, again and again for
//     SECONDS: a request the host answers itself.
// Each runs against a host started for it and stopped after it (its start
// and stop lines, about a kilobyte, count too); the growth of the day's log
// is measured once the host has written every line, and printed with the
// load average. Targets: the wrong logins and the server versions each grow
// the log by at most 4 MB in 20 s (a run of another length, its share), the
// ETX bytes by less than one byte of log per byte the lane was sent.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/ChildProcess.h"
#include "../tests/support/TempDir.h"
#include "BenchFigures.h"
#include "BenchParameters.h"
#include "platform/DescriptorLimit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most log the wrong logins, or the server versions, may leave in a run
// of kTargetSeconds.
constexpr int kTargetSeconds = 20;
constexpr double kMostMegabytesAtWill = 4;
constexpr double kMostLogBytesPerEtxByte = 1;

// The day's log files, all their bytes.
uintmax_t LogBytes() {
  uintmax_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("VEMORAL_LOGS", error)) bytes += entry.file_size(error);
  return bytes;
}

struct CPhase {
  std::string summary;  // the hostile lane's last line
  double seconds = 0;
  uintmax_t logBytes = 0;  // the log's growth
  bool ran = false;
};

// Starts a host, runs the hostile lane with `arguments` (its port added)
// against it, stops the host and measures what the log grew by.
CPhase Run(const std::vector<std::string>& host, std::vector<std::string> arguments) {
  CPhase phase;
  const uintmax_t before = LogBytes();
  testsupport::CChildProcess headless;
  std::string line;
  const std::string prefix = "headless_host: lanes on port ";
  if (!headless.Start(host) || !headless.ReadLine(line) || line.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "logflood_bench: the host did not start: %s\n", line.c_str());
    return phase;
  }
  headless.DrainOutput();
  arguments.insert(arguments.end(), {"--port", line.substr(prefix.size())});
  testsupport::CChildProcess hostile;
  const auto start = Clock::now();
  if (hostile.Start(arguments) && hostile.ReadLine(phase.summary)) phase.ran = hostile.Stop(0) == 0;
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The host writes every line it has before it ends; one that did not end
  // well wrote less, and its figures count for nothing.
  phase.ran = headless.Stop(SIGTERM) == 0 && phase.ran;
  phase.logBytes = LogBytes() - before;
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : std::to_string(kTargetSeconds);
  const std::string etxBytes = argc > 2 ? argv[2] : "1000000";
  platform::RaiseDescriptorLimit();
  testsupport::TempDir work(true);
  std::filesystem::create_directory("VEMORAL_LOGS");
  if (!benchfigures::StoreMerchantParameters()) {
    std::fprintf(stderr, "logflood_bench: the merchant parameters could not be stored\n");
    return 1;
  }
  const std::string caFile = work / "gateway-ca.pem";
  testsupport::CChildProcess gateway;
  std::string line;
  const std::string prefix = "gateway simulator on ";
  if (!gateway.Start({GATEWAY_SIMULATOR_PATH, "--port", "0", "--ca-file", caFile}) || !gateway.ReadLine(line) ||
      line.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "logflood_bench: the gateway simulator did not start\n");
    return 1;
  }
  gateway.DrainOutput();
  const std::string endpoint = line.substr(prefix.size());
  const std::vector<std::string> host = {HEADLESS_HOST_PATH, "--lane-port",      "0",          "--primary",
                                         endpoint,           "--secondary",      endpoint,     "--ca-file",
                                         caFile,             "--working-folder", work.Path(), "--key-folder",
                                         work / "keys"};

  const CPhase wrong =
      Run(host, {HOSTILE_LANE_PATH, "--mode", "wrong-login", "--from", "127.0.0.5", "--seconds", seconds});
  const double wrongMb = static_cast<double>(wrong.logBytes) / (1 << 20);
  std::printf("%s\n  in %.1f s the log grew by %.3f MB (%.3f MB a minute); load average %s\n", wrong.summary.c_str(),
              wrong.seconds, wrongMb, wrongMb * 60 / wrong.seconds, benchfigures::LoadAverage().c_str());

  const CPhase etx = Run(host, {HOSTILE_LANE_PATH, "--mode", "bare-etx", "--from", "127.0.0.6", "--bytes", etxBytes});
  // Per byte the lane got sent: a host that cut the lane off early took fewer.
  size_t sent = 0;
  const bool counted = std::sscanf(etx.summary.c_str(), "bare-etx: %zu bytes sent", &sent) == 1 && sent > 0;
  const double perByte = counted ? static_cast<double>(etx.logBytes) / static_cast<double>(sent) : 0;
  std::printf("%s\n  in %.1f s the log grew by %.3f MB (%.3f bytes of log per ETX byte); load average %s\n",
              etx.summary.c_str(), etx.seconds, static_cast<double>(etx.logBytes) / (1 << 20), perByte,
              benchfigures::LoadAverage().c_str());

  const CPhase versions = Run(host, {HOSTILE_LANE_PATH, "--mode", "server-version", "--from", "127.0.0.7", "--seconds",
                                     seconds, "--bytes", "2000"});
  const double versionsMb = static_cast<double>(versions.logBytes) / (1 << 20);
  std::printf("%s\n  in %.1f s the log grew by %.3f MB (%.3f MB a minute); load average %s\n", versions.summary.c_str(),
              versions.seconds, versionsMb, versionsMb * 60 / versions.seconds, benchfigures::LoadAverage().c_str());
  gateway.Stop();

  // A run of another length is held to its share of the bound.
  const double mostMb = kMostMegabytesAtWill * std::stod(seconds) / kTargetSeconds;
  const bool met = wrong.ran && etx.ran && versions.ran && counted && wrongMb <= mostMb && versionsMb <= mostMb &&
                   perByte < kMostLogBytesPerEtxByte;
  std::printf(
      "targets: wrong logins and server versions each at most %.1f MB, less than %.0f byte of log per ETX "
      "byte: %s\n",
      mostMb, kMostLogBytesPerEtxByte, met ? "met" : "NOT MET");
  return met ? 0 : 1;
}
