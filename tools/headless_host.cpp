// The host without its window: the lane listener, the host interface with
// its request workers, the reversal worker and (for transport methods 1 and
// 2) the dial backup link in one process, logging to the daily log of the
// working folder (its folder VEMORAL_LOGS made when missing) as the windowed
// program does. For the whole-road tests, soak runs and outside test kits.
//
//   headless_host [--lane-port N] [--primary HOST:PORT] [--secondary HOST:PORT]
//                 [--ca-file PATH] [--working-folder DIR] [--key-folder DIR]
//                 [--reply-budget-ms N] [--reversal-pass-ms N] [--reversal-pause-ms N]
//                 [--unsent-pause-ms N] [--unsent-pause-max-ms N] [--modem-lines PATH]
//
// Defaults: lane port 9000, the processor's production gateway endpoints,
// the system's trusted CAs, the current folder, the user's key store, the gateway's 35 s reply
// budget, the reversal worker's pass and the pauses before a reversal is sent
// again (after an attempt that went out; after one that could not, the first
// and the most it grows to while the link stays down); soak runs shorten the
// last five.
// --modem-lines takes the modem's lines from the file a modem simulator in
// another process shares them through (its device, a pseudo-terminal, has
// none), in place of the serial device's own. The merchant parameters must
// have been set up in the working folder. Ends on
// Ctrl-C or SIGTERM, stopping the services in order; during the start, the
// start is cancelled (what it started is stopped) and the program ends.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/LogWriter.h"
#include "hostrunner/HeadlessHost.h"
#include "lanes/LaneListener.h"
#include "modemsim/SimulatedSerialLines.h"
#include "platform/DescriptorLimit.h"
#include "platform/Event.h"
#include "platform/MemoryArenas.h"
#include "platform/ProcessSignals.h"
#include "platform/Thread.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: headless_host [--lane-port N] [--primary HOST:PORT] [--secondary HOST:PORT]\n"
               "                     [--ca-file PATH] [--working-folder DIR] [--key-folder DIR]\n"
               "                     [--reply-budget-ms N] [--reversal-pass-ms N] [--reversal-pause-ms N]\n"
               "                     [--unsent-pause-ms N] [--unsent-pause-max-ms N] [--modem-lines PATH]\n");
}

}  // namespace

int main(int argc, char** argv) {
  platform::LimitMemoryArenas();
  const platform::CDescriptorLimit descriptors = platform::RaiseDescriptorLimit();
  CHeadlessHostOptions options;
  std::pair<CHostEndpoint, CHostEndpoint> gateways{FirstProductionEndpoint(), SecondProductionEndpoint()};
  bool gatewaysGiven = false;
  std::string modemLinesPath;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--lane-port") {
      options.lanePort = std::atoi(value.c_str());
    } else if (option == "--primary" || option == "--secondary") {
      CHostEndpoint& endpoint = option == "--primary" ? gateways.first : gateways.second;
      if (!ParseHostEndpoint(value, endpoint)) {
        Usage();
        return 2;
      }
      gatewaysGiven = true;
    } else if (option == "--ca-file") {
      options.trustedCaFile = value;
    } else if (option == "--modem-lines") {
      modemLinesPath = value;
    } else if (option == "--working-folder") {
      options.workingFolder = value;
    } else if (option == "--key-folder") {
      options.keyFolder = value;
    } else if (option == "--reply-budget-ms" || option == "--reversal-pass-ms" || option == "--reversal-pause-ms" ||
               option == "--unsent-pause-ms" || option == "--unsent-pause-max-ms") {
      const int ms = std::atoi(value.c_str());
      if (ms <= 0) {
        Usage();
        return 2;
      }
      if (option == "--reply-budget-ms") {
        options.worker.connection.replyBudgetMs = ms;
      } else if (option == "--reversal-pass-ms") {
        options.reversalPassMs = static_cast<uint32_t>(ms);
      } else if (option == "--reversal-pause-ms") {
        // The pause before a reversal's second attempt; the third waits six times as long.
        options.ledger.sentRetryPausesMs = {static_cast<uint32_t>(ms), 6 * static_cast<uint32_t>(ms)};
      } else if (option == "--unsent-pause-ms") {
        options.ledger.unsentRetryPauseMs = static_cast<uint32_t>(ms);
      } else {
        options.ledger.unsentRetryPauseMaxMs = static_cast<uint32_t>(ms);
      }
    } else {
      Usage();
      return 2;
    }
  }
  if (gatewaysGiven) options.gateways = gateways;
  // Read before the change of folder: the path may be relative to where the
  // program was started.
  CSimulatedSerialLines modemLines;
  if (!modemLinesPath.empty()) {
    if (const uint32_t code = modemLines.ShareThrough(modemLinesPath, false)) {
      std::fprintf(stderr, "headless_host: cannot share the modem lines in %s (error %u)\n", modemLinesPath.c_str(),
                   code);
      return 1;
    }
    options.serialLines = &modemLines;
  }
  if (::chdir(options.workingFolder.c_str()) != 0) {
    std::fprintf(stderr, "headless_host: cannot work in %s\n", options.workingFolder.c_str());
    return 1;
  }
  options.workingFolder = ".";
  // As the windowed program does: without the folder the log is never written.
  if (const platform::CFileResult folder = MakeLogFolder("."); !folder.Ok()) {
    std::fprintf(stderr, "headless_host: Unable to create Log Directory - logging disabled! (%s)\n",
                 folder.Text().c_str());
  }
  LogOperatorLine(GetLogWriter(), "%s",
                  platform::DescriptorLimitText(descriptors, CLaneListener::kDescriptorsAtFullLoad).c_str());

  platform::IgnoreProcessSignals();
  // Ctrl-C and SIGTERM end the program through WaitForEndSignal below, never
  // by their default action (ProcessSignals.h); every thread started from
  // here on inherits the blocked mask.
  platform::BlockEndSignals();

  CHeadlessHost host(options);
  // The start runs on a thread of its own while this one waits for the end
  // signal, so Ctrl-C or SIGTERM also ends a start still under way (a
  // gateway that holds the start-up test, say) instead of waiting for it.
  platform::CEvent startEnded(true, false);
  bool started = false;
  int endSignal = 0;
  {
    platform::CThread starter;
    if (starter.Start("host start", [&host, &started, &startEnded] {
          started = host.Start();
          startEnded.Set();
        }, 0)) {
      endSignal = platform::WaitForEndSignal(&startEnded);
      if (endSignal != 0) host.CancelStart();
    } else {
      started = host.Start();
    }
  }  // the start has ended: its thread is joined
  if (!started) {
    std::fprintf(stderr, "headless_host: %s\n", host.LastError().c_str());
    return endSignal != 0 ? 0 : 1;
  }
  std::printf("headless_host: lanes on port %d\n", host.LanePort());
  std::fflush(stdout);
  if (endSignal == 0) platform::WaitForEndSignal();
  host.Stop();
  return 0;
}
