// The host without its window: the lane listener, the host interface with
// its request workers, the reversal worker and (for transport methods 1 and
// 2) the dial backup link in one process, logging to the daily log of the
// working folder (its folder VEMORAL_LOGS made when missing) as the windowed
// program does, with the same start and stop lines. For servers, the
// whole-road tests, soak runs and outside test kits. `headless_host --help`
// says what each option does (Help below).
//
// The merchant parameters must have been set up in the working folder. A
// gateway that does not answer the start-up test is tried again every
// --retry-pause-ms until it does (HeadlessHost.h). Ends on Ctrl-C, SIGTERM
// or SIGHUP, stopping the services in order; during the start (a pause before
// the next try included), the start is cancelled (what it started is
// stopped) and the program ends. Exit status: 0 after a signal, 1 when the
// start failed, 2 for a command line it does not understand.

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
#include "services/ServerLines.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: headless_host [--lane-port N] [--primary HOST:PORT] [--secondary HOST:PORT]\n"
               "                     [--ca-file PATH] [--working-folder DIR] [--key-folder DIR]\n"
               "                     [--reply-budget-ms N] [--reversal-pass-ms N] [--reversal-pause-ms N]\n"
               "                     [--unsent-pause-ms N] [--unsent-pause-max-ms N] [--modem-lines PATH]\n"
               "                     [--retry-pause-ms N] [--help]\n");
}

// Every option and what it does, with the defaults in force.
void Help() {
  const CHeadlessHostOptions defaults;
  Usage(stdout);
  std::printf(
      "\n"
      "Runs the host's services without the window until Ctrl-C, SIGTERM or SIGHUP, in a working folder\n"
      "whose merchant parameters are set (tools/merchant_parameters). Prints \"headless_host: lanes on port\n"
      "N\" once it serves.\n"
      "\n"
      "  --lane-port N            the port the lanes connect to (default %d; 0: a free one, printed)\n"
      "  --primary HOST:PORT      the processor gateway's primary endpoint (default: the production one)\n"
      "  --secondary HOST:PORT    the processor gateway's secondary endpoint (default: the production one)\n"
      "  --ca-file PATH           the CA certificates (PEM) trusted for the gateway (default: the system's)\n"
      "  --working-folder DIR     the folder of the merchant parameters, the log and the reversal ledger\n"
      "                           (default: the current one)\n"
      "  --key-folder DIR         the folder of the host's key pair and the ledger's key (default:\n"
      "                           ~/.vemoral/keys)\n"
      "  --reply-budget-ms N      how long a request to the gateway may take, its send and the whole reply\n"
      "                           (default %d)\n"
      "  --reversal-pass-ms N     how often the reversal worker looks for reversals to send (default %u)\n"
      "  --reversal-pause-ms N    the pause before a reversal that went out unanswered is sent again; the\n"
      "                           third attempt waits six times as long (default %u)\n"
      "  --unsent-pause-ms N      the first pause before a reversal that could not go out is tried again;\n"
      "                           it doubles with each try while the link stays down (default %u)\n"
      "  --unsent-pause-max-ms N  the longest that pause grows to (default %u)\n"
      "  --modem-lines PATH       the modem's lines from the file a modem simulator in another process\n"
      "                           shares them through (its pseudo-terminal has none)\n"
      "  --retry-pause-ms N       the pause before the gateway's start-up test is tried again after it\n"
      "                           failed (default %u)\n"
      "  --help                   this text\n",
      defaults.lanePort, defaults.worker.connection.replyBudgetMs, defaults.reversalPassMs,
      defaults.ledger.sentRetryPausesMs.front(), defaults.ledger.unsentRetryPauseMs,
      defaults.ledger.unsentRetryPauseMaxMs, defaults.retryPauseMs);
}

// Parses the command line into `options`: 0 to run, else the exit status
// (after the help, or the usage on standard error).
int ParseOptions(int argc, char** argv, CHeadlessHostOptions& options, std::string& modemLinesPath) {
  std::pair<CHostEndpoint, CHostEndpoint> gateways{FirstProductionEndpoint(), SecondProductionEndpoint()};
  bool gatewaysGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      Help();
      return 0;
    }
    if (i + 1 >= argc) {
      Usage(stderr);
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--lane-port") {
      options.lanePort = std::atoi(value.c_str());
    } else if (option == "--primary" || option == "--secondary") {
      CHostEndpoint& endpoint = option == "--primary" ? gateways.first : gateways.second;
      if (!ParseHostEndpoint(value, endpoint)) {
        Usage(stderr);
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
               option == "--unsent-pause-ms" || option == "--unsent-pause-max-ms" || option == "--retry-pause-ms") {
      const int ms = std::atoi(value.c_str());
      if (ms <= 0) {
        Usage(stderr);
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
      } else if (option == "--unsent-pause-max-ms") {
        options.ledger.unsentRetryPauseMaxMs = static_cast<uint32_t>(ms);
      } else {
        options.retryPauseMs = static_cast<uint32_t>(ms);
      }
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (gatewaysGiven) options.gateways = gateways;
  return -1;
}

// Starts the host and serves until Ctrl-C, SIGTERM or SIGHUP; the exit status.
int Serve(const CHeadlessHostOptions& options) {
  platform::IgnoreProcessSignals();
  // Ctrl-C, SIGTERM and SIGHUP end the program through WaitForEndSignal
  // below, never by their default action (ProcessSignals.h); every thread
  // started from here on inherits the blocked mask.
  platform::BlockEndSignals();

  CHeadlessHost host(options);
  // The start runs on a thread of its own while this one waits for the end
  // signal, so an end signal also ends a start still under way (a gateway
  // that holds the start-up test, or a pause before it is tried again)
  // instead of waiting for it.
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

}  // namespace

int main(int argc, char** argv) {
  platform::LimitMemoryArenas();
  const platform::CDescriptorLimit descriptors = platform::RaiseDescriptorLimit();
  CHeadlessHostOptions options;
  std::string modemLinesPath;
  if (const int status = ParseOptions(argc, argv, options, modemLinesPath); status >= 0) return status;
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
  LogServerStartup(GetLogWriter());
  const int status = Serve(options);
  LogServerShutdown(GetLogWriter());
  return status;
}
