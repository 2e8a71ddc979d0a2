// The processor gateway simulator as a program: a TLS server on 127.0.0.1
// that answers BinaryMsgReq envelopes with processor replies, for trying the
// host by hand. It makes a test CA at start and writes the CA's certificate
// to a file the host can be told to trust.
//
//   gateway_simulator [--port N] [--ca-file PATH] [--certificate KIND]
//                     [--default approve|decline|stall|close|drop|stop-reading|stream]
//                     [--decline AMOUNT]... [--partial AMOUNT=APPROVED]...
//                     [--stall AMOUNT]... [--delay-ms N] [--trickle-ms N]
//                     [--renegotiate before|amid|damaged] [--handshake-trickle-ms N]
//
// --trickle-ms sends each reply one byte at a time, N ms apart;
// --handshake-trickle-ms does so with the server's handshake messages;
// --renegotiate asks the host for a renegotiation before each reply, behind
// its first record, or with a damaged answer that fails it.
// KIND: server (default), self-signed, expired, wrong-name, wrong-usage.
// AMOUNT is the amount field as the host sends it (cents, "1000" for 10.00).
// Each envelope is shown as one line (its reference, processor tran type,
// amount and the answer; no card data). Ends on Ctrl-C, SIGTERM or SIGHUP.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "gatewaysim/GatewaySimulator.h"
#include "platform/ProcessSignals.h"

namespace {

using gatewaysim::CGatewayAction;

bool CertificateKind(const std::string& name, testca::TestCertificate& kind) {
  const std::map<std::string, testca::TestCertificate> kinds = {{"server", testca::TestCertificate::kServer},
                                                                {"self-signed", testca::TestCertificate::kSelfSigned},
                                                                {"expired", testca::TestCertificate::kExpired},
                                                                {"wrong-name", testca::TestCertificate::kWrongName},
                                                                {"wrong-usage", testca::TestCertificate::kWrongUsage}};
  const auto found = kinds.find(name);
  if (found == kinds.end()) return false;
  kind = found->second;
  return true;
}

bool ActionNamed(const std::string& name, CGatewayAction& action) {
  if (name == "approve")
    action = CGatewayAction::Approve();
  else if (name == "decline")
    action = CGatewayAction::Decline();
  else if (name == "stall")
    action = CGatewayAction::Stall();
  else if (name == "close")
    action = CGatewayAction::CloseAfterReceive();
  else if (name == "drop")
    action = CGatewayAction::DropAfterReceive();
  else if (name == "stop-reading")
    action = CGatewayAction::StopReading();
  else if (name == "stream")
    action = CGatewayAction::StreamWithoutEnd();
  else
    return false;
  return true;
}

bool RenegotiationNamed(const std::string& name, CGatewayAction::Renegotiation& when) {
  const std::map<std::string, CGatewayAction::Renegotiation> names = {
      {"before", CGatewayAction::Renegotiation::kBeforeReply},
      {"amid", CGatewayAction::Renegotiation::kAmidReply},
      {"damaged", CGatewayAction::Renegotiation::kDamaged}};
  const auto found = names.find(name);
  if (found == names.end()) return false;
  when = found->second;
  return true;
}

const char* KindName(const CGatewayAction& action) {
  switch (action.kind) {
    case CGatewayAction::Kind::kReply:
      return action.reply.outcome == gatewaysim::ReplyOutcome::kDecline           ? "declined"
             : action.reply.outcome == gatewaysim::ReplyOutcome::kPartialApproval ? "partially approved"
                                                                                  : "approved";
    case CGatewayAction::Kind::kStall:
      return "stalled";
    case CGatewayAction::Kind::kClose:
      return "closed";
    case CGatewayAction::Kind::kDrop:
      return "dropped";
    case CGatewayAction::Kind::kStopReading:
      return "no longer read";
    case CGatewayAction::Kind::kStream:
      return "streamed without end";
  }
  return "";
}

int Usage() {
  std::fprintf(stderr,
               "usage: gateway_simulator [--port N] [--ca-file PATH] [--certificate KIND] [--default ACTION]\n"
               "                         [--decline AMOUNT]... [--partial AMOUNT=APPROVED]... [--stall AMOUNT]...\n"
               "                         [--delay-ms N] [--trickle-ms N] [--renegotiate before|amid|damaged]\n"
               "                         [--handshake-trickle-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string caFile = "gateway-test-ca.pem";
  testca::TestCertificate certificate = testca::TestCertificate::kServer;
  CGatewayAction fallback;
  std::map<std::string, CGatewayAction> byAmount;
  uint32_t delayMs = 0;
  uint32_t trickleMs = 0;
  uint32_t handshakeTrickleMs = 0;
  CGatewayAction::Renegotiation renegotiation = CGatewayAction::Renegotiation::kNone;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--port") {
      port = std::atoi(value.c_str());
    } else if (option == "--ca-file") {
      caFile = value;
    } else if (option == "--certificate") {
      if (!CertificateKind(value, certificate)) return Usage();
    } else if (option == "--default") {
      if (!ActionNamed(value, fallback)) return Usage();
    } else if (option == "--decline") {
      byAmount[value] = CGatewayAction::Decline();
    } else if (option == "--stall") {
      byAmount[value] = CGatewayAction::Stall();
    } else if (option == "--partial") {
      const size_t equals = value.find('=');
      if (equals == std::string::npos) return Usage();
      byAmount[value.substr(0, equals)] = CGatewayAction::PartialApproval(value.substr(equals + 1));
    } else if (option == "--delay-ms") {
      delayMs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (option == "--trickle-ms") {
      trickleMs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (option == "--handshake-trickle-ms") {
      handshakeTrickleMs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (option == "--renegotiate") {
      if (!RenegotiationNamed(value, renegotiation)) return Usage();
    } else {
      return Usage();
    }
  }
  if (port < 0 || port > 65535) return Usage();

  // Ctrl-C, SIGTERM and SIGHUP end the program through WaitForEndSignal below.
  platform::BlockEndSignals();

  const testca::CTestCertificateAuthority authority("Gateway Simulator Test CA");
  if (!authority.IsReady()) {
    std::fprintf(stderr, "the test CA could not be made\n");
    return 1;
  }
  std::ofstream(caFile) << authority.CertificatePem();

  gatewaysim::CGatewaySimulator simulator(authority, certificate);
  simulator.SetHandshakeTrickle(handshakeTrickleMs);
  simulator.SetResponder(
      [&](const gatewaysim::CReceivedEnvelope& envelope, const gatewaysim::CProcessorRequestView& request) {
        const auto found = byAmount.find(request.amount);
        CGatewayAction action = found != byAmount.end() ? found->second : fallback;
        if (action.kind == CGatewayAction::Kind::kReply) {
          action.delayMs = delayMs;
          action.trickleMs = trickleMs;
          action.renegotiation = renegotiation;
        }
        std::printf("%s type %s amount %s: %s\n", envelope.clientRef.c_str(), request.tranType.c_str(),
                    request.amount.c_str(), KindName(action));
        std::fflush(stdout);
        return action;
      });
  if (!simulator.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "%s\n", simulator.LastErrorText().c_str());
    return 1;
  }
  std::printf("gateway simulator on 127.0.0.1:%u; trust %s\n", simulator.Port(), caFile.c_str());
  std::fflush(stdout);

  platform::WaitForEndSignal();
  simulator.Stop();
  std::printf("%zu envelopes on %zu connections\n", simulator.EnvelopeCount(), simulator.ConnectionCount());
  return 0;
}
