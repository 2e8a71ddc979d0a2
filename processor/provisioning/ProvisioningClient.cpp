#include "processor/provisioning/ProvisioningClient.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "core/HexText.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamDownloadParser.h"
#include "parameters/ParamSettings.h"

namespace {

constexpr std::string_view kRequestName = "REQ=TEVU_PARAMETERS";
constexpr size_t kApplicationVersionCharacters = 4;  // "5.10" of the version tag
constexpr std::string_view kProtocolVersion = "3";
constexpr std::string_view kProtocolHeaderVersion = "1";
constexpr std::string_view kStatusOk = "OK";
// A body of 0 or 1 bytes is not framed.
constexpr size_t kSmallestBody = 2;

}  // namespace

CProvisioningClient::CProvisioningClient(const CSspiProvider& provider, platform::CEvent& hostStopEvent,
                                         CCryptoService& crypto, CParameterStore& parameters,
                                         CProvisioningSettings settings)
    : CSchannelClient(provider, hostStopEvent, settings.handshakeReadTimeoutMs, settings.openDeadlineMs),
      crypto_(crypto),
      parameters_(parameters),
      settings_(std::move(settings)),
      files_(settings_.files != nullptr ? *settings_.files : platform::DefaultFileSystem()),
      clock_(settings_.clock != nullptr ? *settings_.clock : platform::SystemClock()) {}

CProvisioningClient::~CProvisioningClient() { WaitUntilNoDownloadRuns(); }

void CProvisioningClient::WaitUntilNoDownloadRuns() {
  platform::CLock lock(runLock_);
  while (running_) runEnded_.Wait(runLock_);
}

void CProvisioningClient::Disconnect() {
  WaitUntilNoDownloadRuns();
  CSchannelClient::Disconnect();
}

bool CProvisioningClient::DownloadParameters() {
  {
    platform::CLock lock(runLock_);
    // One download at a time; a second caller waits for the first.
    while (running_) runEnded_.Wait(runLock_);
    running_ = true;
  }
  bool ok = false;
  if (Connect(settings_.primaryServer, settings_.primaryPort, settings_.connectTimeoutMs) ||
      Connect(settings_.secondaryServer, settings_.secondaryPort, settings_.connectTimeoutMs)) {
    ok = RunParametersExchange();
    SendStatus(ok ? std::string(kStatusOk) : GetLastErrorText());
    const int code = GetLastErrorCode();
    std::string text = GetLastErrorText();
    CSchannelClient::Disconnect();
    SetLastError(code, std::move(text));
  }
  {
    platform::CLock lock(runLock_);
    running_ = false;
  }
  runEnded_.NotifyAll();
  return ok;
}

void CProvisioningClient::SendStatus(const std::string& text) {
  const int code = GetLastErrorCode();
  std::string kept = GetLastErrorText();
  SendFramed(text);
  SetLastError(code, std::move(kept));
}

void CProvisioningClient::FailWithConnectionText(const char* what) {
  SetLastErrorText(what + GetLastErrorText() + IntToText(GetLastErrorCode()));
}

void CProvisioningClient::FailToParse(int message) {
  SetLastErrorText(std::string(kParseFailurePrefix) + IntToText(message) + std::string(kQuoteSeparator) +
                   FormEncode(received_));
}

bool CProvisioningClient::CipherToHex(uint8_t* bytes, uint32_t length, uint32_t bufferSize, std::string& hex) {
  uint32_t ciphered = length;
  if (!crypto_.ProvisioningCipher(bytes, &ciphered, bufferSize)) return false;
  hex = BytesToHex(ciphered, bytes);
  return true;
}

bool CProvisioningClient::RunParametersExchange() {
  // 1. The server's challenge.
  if (ReceiveReply() <= 0) {
    FailWithConnectionText("Wait Message 1 Failed - ");
    SendStatus(GetLastErrorText());
    return false;
  }
  CProvisioningReply reply;
  if (receivedTooMuch_ || !reply.Parse(received_)) {
    FailToParse(1);
    return false;
  }

  // 2. Our answer to it: the challenge's bytes through the provisioning
  // cipher. An odd-length challenge gets an empty answer, and the server
  // decides; so does one the cipher fails on.
  const std::string& challenge = reply.Body();
  const size_t hexLength = std::min(challenge.find('\0'), challenge.size());
  std::string challengeResponse;
  if (hexLength % 2 == 0) {
    std::vector<uint8_t> bytes(challenge.size() / 2 + 1);
    DecodeHexPairs(std::string_view(challenge.data(), hexLength), bytes.data());
    if (!CipherToHex(bytes.data(), static_cast<uint32_t>(hexLength / 2), static_cast<uint32_t>(bytes.size()),
                     challengeResponse)) {
      challengeResponse.clear();
    }
  }

  // 3. Our challenge, and the only answer the server can prove itself with.
  // Without random bytes or the cipher no answer is accepted: a server must
  // never pass by echoing a challenge that was not enciphered.
  uint8_t ourChallenge[kChallengeBytes] = {};
  const bool random = crypto_.GenRandom(kChallengeBytes, ourChallenge);
  const std::string clientChallenge = BytesToHex(kChallengeBytes, ourChallenge);
  std::string expectedAnswer;
  const bool answerKnown = random && CipherToHex(ourChallenge, kChallengeBytes, kChallengeBytes, expectedAnswer);

  BuildParametersRequest(clientChallenge, challengeResponse);
  if (!SendPending()) {
    FailWithConnectionText("Send Message 1 Failed - ");
    return false;
  }

  // 4. The parameter block.
  if (ReceiveReply() <= 0) {
    FailWithConnectionText("Wait Message 2 Failed - ");
    return false;
  }
  reply.Reset();
  if (receivedTooMuch_ || !reply.Parse(received_)) {
    FailToParse(2);
    return false;
  }
  CParamDownloadParser parser;
  CParamSet downloaded;
  const bool parsed = parser.Parse(reply.Body(), downloaded, parameters_.GetParameters().GetParamSet());
  if (!answerKnown || parser.GetChallengeReply() != expectedAnswer) {
    SetLastErrorText("Parms: Challenge Verification Failed!");
    return false;
  }
  if (!parser.GetServerError().empty()) {
    SetLastErrorText("Error(Kelvo): " + parser.GetServerError());
    return false;
  }
  if (!parsed) {
    SetLastErrorText("Parameter Parsing Error: " + parser.GetErrorText());
    return false;
  }

  // 5. Stored, or nothing changes.
  CParamSettings settings;
  settings.SetParamSet(downloaded);
  if (!parameters_.StoreParameters(settings)) {
    SetLastErrorText("Unable to Store Param Settings!");
    return false;
  }
  return true;
}

int CProvisioningClient::ReceiveReply() {
  using Clock = std::chrono::steady_clock;
  received_.clear();
  scan_.Reset();
  receivedTooMuch_ = false;
  // One deadline for the whole message: a server that trickles the bytes of
  // a record cannot hold the client past its budget.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings_.messageBudgetMs);
  while (Clock::now() < deadline) {
    size_t count = 0;
    const int result = ReceiveAndDecryptUntil(count, received_, deadline, kMaxReceivedBytes + 1);
    if (result == ReceiveResult::kTimeout) return 0;
    if (result == ReceiveResult::kEndOfSession) {
      if (count == 0) return 0;
      break;
    }
    if (result != ReceiveResult::kOk) return -1;
    if (IsReplyComplete() || received_.size() > kMaxReceivedBytes) break;
  }
  if (received_.size() > kMaxReceivedBytes) {
    // Refused whole; what is shown of it is bounded.
    received_.resize(kMaxReceivedBytes);
    receivedTooMuch_ = true;
    return static_cast<int>(received_.size());
  }
  if (!IsReplyComplete() && scan_.BodyIsShort(received_.size())) {
    // Part of a parameter block is no parameter block. The text is the
    // server's close, or the time-out when the budget ran out.
    if (Clock::now() >= deadline) SetLastErrorText("Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)");
    return 0;
  }
  return static_cast<int>(received_.size());
}

bool CProvisioningClient::IsReplyComplete() { return scan_.Scan(received_); }

bool CProvisioningClient::BuildParametersRequest(const std::string& clientChallenge,
                                                 const std::string& challengeResponse) {
  const CDeviceIdentity identity = ReadDeviceIdentity(files_, settings_.identityFile, settings_.machineIdFile);
  const std::string fs(1, ControlChar::kFS);
  std::string body;
  body += std::string(kRequestName) + fs;
  body += "AVER=" + LastChars(ProductVersion::kTag, kApplicationVersionCharacters) + fs;
  body += "CC=" + clientChallenge + fs;
  body += "CR=" + challengeResponse + fs;
  body += "DEVID=" + identity.DeviceId + fs;
  body += "MACHINE_ID=" + identity.MachineId + fs;
  body += "PVER=" + std::string(kProtocolVersion) + fs;
  body += "PHVER=" + std::string(kProtocolHeaderVersion) + fs;
  body += "SDT=" + CDateTime(clock_.Now()).FormatCompact() + fs;
  return FrameMessage(body);
}

bool CProvisioningClient::FrameMessage(const std::string& body) {
  if (body.size() < kSmallestBody) return false;
  outgoing_ = FrameProvisioningMessage(body);
  return true;
}

bool CProvisioningClient::SendFramed(const std::string& body) { return FrameMessage(body) && SendPending(); }

bool CProvisioningClient::SendPending() { return EncryptSend(outgoing_); }
