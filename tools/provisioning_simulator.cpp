// The provisioning service simulator as a program: a TLS server on 127.0.0.1
// that sends its challenge, checks the host's answer, answers the host's
// challenge and sends a parameter block, for trying the parameter download
// by hand. Its certificate comes from a test CA made at start (the host does
// not check it).
//
//   provisioning_simulator [--port N] [--param N=VALUE]... [--block-file PATH]
//                          [--challenge TEXT] [--fault FAULT]
//                          [--server-error TEXT] [--record-size N]
//
// --param sets one of the 25 parameters in the block built from the
// defaults; --block-file sends the file's bytes as the parameter block
// instead (the record with the answer to the host's challenge is put in
// front). FAULT: wrong-answer, server-error, short-body, oversized-body,
// stall-before-challenge, stall, close-mid-message. Each connection is shown
// as one line when it ends (the host's fields but no challenge values, and
// the status the host sent). Ends on Ctrl-C, SIGTERM or SIGHUP.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/ProcessSignals.h"
#include "provsim/ProvisioningSimulator.h"

namespace {

using provsim::ServiceFault;

bool FaultNamed(const std::string& name, ServiceFault& fault) {
  const std::map<std::string, ServiceFault> faults = {
      {"wrong-answer", ServiceFault::kWrongChallengeAnswer},
      {"server-error", ServiceFault::kServerError},
      {"short-body", ServiceFault::kShortBody},
      {"oversized-body", ServiceFault::kOversizedBody},
      {"stall-before-challenge", ServiceFault::kStallBeforeChallenge},
      {"stall", ServiceFault::kStall},
      {"close-mid-message", ServiceFault::kCloseMidMessage}};
  const auto found = faults.find(name);
  if (found == faults.end()) return false;
  fault = found->second;
  return true;
}

std::string Field(const provsim::CServiceConnection& connection, const std::string& key) {
  const auto found = connection.request.find(key);
  return found == connection.request.end() ? std::string("-") : found->second;
}

// The host's last message, with control characters shown as '.'.
std::string LastStatus(const provsim::CServiceConnection& connection) {
  if (connection.messages.size() < 2) return "-";
  std::string text = connection.messages.back().body;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '.';
  }
  return text;
}

int Usage() {
  std::fprintf(stderr,
               "usage: provisioning_simulator [--port N] [--param N=VALUE]... [--block-file PATH]\n"
               "                              [--challenge TEXT] [--fault FAULT] [--server-error TEXT]\n"
               "                              [--record-size N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  provsim::CServiceBehaviour behaviour;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--port") {
      port = std::atoi(value.c_str());
    } else if (option == "--param") {
      const size_t equals = value.find('=');
      if (equals == std::string::npos) return Usage();
      behaviour.values[std::atoi(value.substr(0, equals).c_str())] = value.substr(equals + 1);
    } else if (option == "--block-file") {
      std::ifstream file(value, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "cannot read %s\n", value.c_str());
        return 1;
      }
      behaviour.parameterBlock.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else if (option == "--challenge") {
      behaviour.challenge = value;
    } else if (option == "--fault") {
      if (!FaultNamed(value, behaviour.fault)) return Usage();
    } else if (option == "--server-error") {
      behaviour.serverError = value;
    } else if (option == "--record-size") {
      behaviour.recordSize = std::strtoul(value.c_str(), nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (port < 0 || port > 65535) return Usage();

  // Ctrl-C, SIGTERM and SIGHUP end the program through WaitForEndSignal below.
  platform::BlockEndSignals();

  const testca::CTestCertificateAuthority authority("Provisioning Simulator Test CA");
  if (!authority.IsReady()) {
    std::fprintf(stderr, "the test CA could not be made\n");
    return 1;
  }
  provsim::CProvisioningSimulator simulator(authority);
  simulator.SetBehaviour(behaviour);
  simulator.SetOnEnded([](const provsim::CServiceConnection& connection) {
    std::printf("request %s DEVID %s MACHINE_ID %s SDT %s: answer %s, parameters %s, status \"%s\"\n",
                Field(connection, "REQ").c_str(), Field(connection, "DEVID").c_str(),
                Field(connection, "MACHINE_ID").c_str(), Field(connection, "SDT").c_str(),
                connection.clientAnswerRight ? "right" : "wrong", connection.parametersSent ? "sent" : "not sent",
                LastStatus(connection).c_str());
    std::fflush(stdout);
  });
  if (!simulator.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "%s\n", simulator.LastErrorText().c_str());
    return 1;
  }
  std::printf("provisioning simulator on 127.0.0.1:%u\n", simulator.Port());
  std::fflush(stdout);

  platform::WaitForEndSignal();
  simulator.Stop();
  std::printf("%zu connections\n", simulator.ConnectionCount());
  return 0;
}
