// modem_simulator: a modem with the processor's dial-in behind it, on a
// pseudo-terminal. It prints the device to talk to; a terminal program on
// that device shows the dialogue as the host has it (type AT commands, ATDT
// to connect; frames are STX text ETX LRC). Its modem lines exist only inside
// the process, so the host itself reaches it only through the tests.
//
//   modem_simulator [--link COMn] [--reply TEXT] [--guard-ms N]
//                   [--reply-delay-ms N] [--fault NAME]...
//
// --link COMn makes the symbolic link COMn in the working folder point at the
// device while the simulator runs. Faults: no-answer (silent to AT commands),
// busy, no-carrier (the dial's answer), connect-drop (the call drops 20 ms
// after its CONNECT, before the ENQ), no-enq, drop-carrier (once a request
// came in), bad-lrc-once, bad-lrc-always, slow-reply (35 s), ignore-dtr.
// Ends on Ctrl-C or SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/TextRoutines.h"
#include "modemsim/ModemSimulator.h"

namespace {

constexpr uint32_t kSlowReplyMs = 35000;
constexpr uint32_t kConnectDropMs = 20;

uint32_t Milliseconds(const char* text) {
  const int ms = LeadingDecimal<int>(text);
  return ms > 0 ? static_cast<uint32_t>(ms) : 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: modem_simulator [--link COMn] [--reply TEXT] [--guard-ms N] [--reply-delay-ms N]\n"
               "                       [--fault no-answer|busy|no-carrier|connect-drop|no-enq|drop-carrier|\n"
               "                                bad-lrc-once|bad-lrc-always|slow-reply|ignore-dtr]...\n");
}

bool ApplyFault(const std::string& name, CModemSimulatorOptions& options) {
  if (name == "no-answer") options.answersCommands = false;
  else if (name == "busy") options.dialFailure = "BUSY";
  else if (name == "no-carrier") options.dialFailure = "NO CARRIER";
  else if (name == "connect-drop") options.dropsCallAfterConnectMs = kConnectDropMs;
  else if (name == "no-enq") options.sendsEnq = false;
  else if (name == "drop-carrier") options.dropsCarrierOnRequest = true;
  else if (name == "bad-lrc-once") options.badReplyLrcs = 1;
  else if (name == "bad-lrc-always") options.badReplyLrcs = CModemSimulatorOptions::kAlways;
  else if (name == "slow-reply") options.replyDelayMs = kSlowReplyMs;
  else if (name == "ignore-dtr") options.hangsUpOnDtr = false;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CModemSimulatorOptions options;
  std::string link;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--link" && hasValue) {
      link = argv[++i];
    } else if (arg == "--reply" && hasValue) {
      const std::string reply = argv[++i];
      options.reply = [reply](const std::string&) { return reply; };
    } else if (arg == "--guard-ms" && hasValue) {
      options.escapeGuardMs = Milliseconds(argv[++i]);
    } else if (arg == "--reply-delay-ms" && hasValue) {
      options.replyDelayMs = Milliseconds(argv[++i]);
    } else if (arg == "--fault" && hasValue && ApplyFault(argv[i + 1], options)) {
      ++i;
    } else {
      Usage();
      return 2;
    }
  }

  // The signals are taken by sigwait below, not by a handler.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  CModemSimulator simulator(options);
  if (!simulator.Start()) {
    std::fprintf(stderr, "modem_simulator: no pseudo-terminal could be made\n");
    return 1;
  }
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(simulator.DevicePath().c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "modem_simulator: cannot make the link %s\n", link.c_str());
      return 1;
    }
  }
  std::printf("modem on %s%s%s\n", simulator.DevicePath().c_str(), link.empty() ? "" : " as ", link.c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&endSignals, &signal);
  simulator.Stop();
  if (!link.empty()) ::unlink(link.c_str());
  const CModemSimulatorLog log = simulator.Log();
  std::printf("%zu commands, %zu requests, %d replies sent\n", log.commands.size(), log.requests.size(),
              log.repliesSent);
  return 0;
}
