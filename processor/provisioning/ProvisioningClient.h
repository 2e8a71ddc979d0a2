#pragma once
// CProvisioningClient: downloads a new set of the 25 merchant parameters
// from the maker's provisioning service and installs it in the parameter
// store. DownloadParameters does the whole download: a TLS connection to the
// primary server, else to the secondary (CSchannelClient: no certificate
// check; each server's look-up and handshake within openDeadlineMs, its
// connect within connectTimeoutMs, so one that trickles its handshake cannot
// hold the download), then the exchange
// (ProvisioningMessage.h for the framing):
//   1. server -> client: its challenge, upper-case hex;
//   2. client -> server: the request, nine fields each followed by FS:
//      "REQ=TEVU_PARAMETERS", "AVER=5.10", "CC=" our 16-byte challenge as 32
//      upper-case hex digits, "CR=" our answer to the server's challenge (its
//      bytes through the provisioning cipher, in hex; "" for an odd-length
//      challenge), "DEVID=", "MACHINE_ID=" (DeviceIdentity.h), "PVER=3",
//      "PHVER=1", "SDT=" the UTC time as YYYYMMDDhhmmss;
//   3. server -> client: the parameter block, which carries the server's
//      answer to our challenge (it must equal our challenge through the
//      provisioning cipher, in upper-case hex) and, when it refuses, an
//      error text;
//   4. client -> server: "OK", or the client's error text.
// Nothing reaches the parameter store unless every check passed.
//
// Failures, each left as the last error text (the code as the connection
// layers left it):
//   "Wait Message 1 Failed - " / "Wait Message 2 Failed - " + the connection's
//       text + its code in decimal: no (whole) message within the budget, or
//       the connection failed (the first is also sent at once);
//   "Unable to Parse 1 - " / "Unable to Parse 2 - " + FormEncode of the
//       received text: no header line or no body, or more than
//       kMaxReceivedBytes (the text shown is then the first kMaxReceivedBytes);
//   "Send Message 1 Failed - " + the connection's text + code;
//   "Parms: Challenge Verification Failed!", "Error(Kelvo): " + the server's
//   text, "Parameter Parsing Error: " + the parser's text, "Unable to Store
//   Param Settings!".
// A message whose header block announced more body bytes than came before
// the budget ended (or before the server closed) is no message: "Wait
// Message N Failed - ", nothing parsed. The final status message (4) and the
// close never change the error text and code the exchange left.
//
// Threads: DownloadParameters runs on one worker thread (the setup dialog's)
// while no other thread uses the client; the dialog reads DownloadOk and the
// error text after that thread has ended. Disconnect and the destructor wait
// for a DownloadParameters still running on another thread to return before
// they touch the connection, so a caller that got the order wrong blocks
// rather than pulling the connection from under the download. The crypto
// service and the parameter store take their own locks. Every read ends at
// once while HostStopEvent is set (the dialog clears it for the download).
// The provider, stop event, crypto service, store and file system must
// outlive the client.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/BoolFlag.h"
#include "core/CryptoService.h"
#include "parameters/ParameterStore.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "processor/provisioning/DeviceIdentity.h"
#include "processor/provisioning/ProvisioningEndpoints.h"
#include "processor/provisioning/ProvisioningMessage.h"
#include "processor/provisioning/SchannelClient.h"

// Where and how a client reaches the service; tests shorten the time-outs and
// point it at a simulator.
struct CProvisioningSettings {
  static constexpr uint32_t kDefaultConnectTimeoutMs = 10000;
  static constexpr int32_t kDefaultMessageBudgetMs = 10000;

  std::string primaryServer = PrimaryProvisioningServer();
  std::string secondaryServer = SecondaryProvisioningServer();
  int primaryPort = kProvisioningPort;
  int secondaryPort = kProvisioningPort;
  uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;  // each server
  uint32_t handshakeReadTimeoutMs = CSchannelClient::kDefaultHandshakeReadTimeoutMs;
  // Each server's look-up and handshake together.
  uint32_t openDeadlineMs = CSchannelClient::kDefaultOpenDeadlineMs;
  int32_t messageBudgetMs = kDefaultMessageBudgetMs;  // each server message
  std::string identityFile = CDeviceIdentity::kDefaultFile;
  std::string machineIdFile = CDeviceIdentity::kSystemMachineIdFile;
  // Null: the real file system and clock.
  platform::IFileSystem* files = nullptr;
  const platform::IClock* clock = nullptr;
};

class CProvisioningClient : public CSchannelClient {
 public:
  // The most bytes of one server message the client keeps.
  static constexpr size_t kMaxReceivedBytes = 256 * 1024;
  // The challenge the client sends, in bytes.
  static constexpr uint32_t kChallengeBytes = 16;
  // A server message the client could not parse leaves kParseFailurePrefix,
  // the message's number, kQuoteSeparator and then the quote of what the
  // server sent (form-encoded, so the quote holds no separator of its own).
  static constexpr std::string_view kParseFailurePrefix = "Unable to Parse ";
  static constexpr std::string_view kQuoteSeparator = " - ";

  CProvisioningClient(const CSspiProvider& provider, platform::CEvent& hostStopEvent, CCryptoService& crypto,
                      CParameterStore& parameters, CProvisioningSettings settings = {});
  ~CProvisioningClient() override;

  // Set by the download's thread procedure to what DownloadParameters
  // returned; read by the dialog after that thread has ended. The client
  // itself never reads it.
  CBoolFlag DownloadOk;

  // The whole download. True only when the new parameters were stored.
  // After a failure to reach either server nothing was sent, and the error
  // text is the secondary server's. May run again on the same object.
  bool DownloadParameters();
  // Waits for a running DownloadParameters (see Threads), then closes.
  void Disconnect();

  // ---- the steps ----
  // The exchange on an open connection.
  bool RunParametersExchange();
  // Waits for one whole server message within the budget: its length, or 0
  // when none came in time, the server ended the session without data, or
  // the body stayed short of its announced length; -1 on any other receive
  // failure.
  int ReceiveReply();
  // Whether the received text holds a whole message (new bytes are walked).
  bool IsReplyComplete();
  // The request body (see above) framed into the outgoing frame.
  bool BuildParametersRequest(const std::string& clientChallenge, const std::string& challengeResponse);
  // False, with the outgoing frame unchanged, for a body under 2 bytes.
  bool FrameMessage(const std::string& body);
  bool SendFramed(const std::string& body);
  bool SendPending();

  const std::string& OutgoingFrame() const { return outgoing_; }
  const std::string& ReceivedText() const { return received_; }

 private:
  // SendFramed that leaves the last error code and text as they were.
  void SendStatus(const std::string& text);
  void FailWithConnectionText(const char* what);
  // Leaves the parse failure of server message `message` (1 or 2).
  void FailToParse(int message);
  // The answer to a challenge: its bytes through the provisioning cipher,
  // in hex. False when the cipher failed.
  bool CipherToHex(uint8_t* bytes, uint32_t length, uint32_t bufferSize, std::string& hex);
  void WaitUntilNoDownloadRuns() EXCLUDES(runLock_);

  CCryptoService& crypto_;
  CParameterStore& parameters_;
  const CProvisioningSettings settings_;
  platform::IFileSystem& files_;
  const platform::IClock& clock_;

  std::string outgoing_;
  std::string received_;
  CProvisioningMessageScan scan_;
  bool receivedTooMuch_ = false;

  platform::CMutex runLock_;
  platform::CCondition runEnded_;
  bool running_ GUARDED_BY(runLock_) = false;
};
