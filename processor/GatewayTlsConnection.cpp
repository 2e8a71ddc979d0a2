#include "processor/GatewayTlsConnection.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "platform/SystemError.h"

namespace {

int Signed(uint32_t status) { return static_cast<int>(status); }

std::string LowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

CGatewayTlsConnection::CGatewayTlsConnection(const CSspiProvider& provider, CHostSelector& selector,
                                             const CParameterStore& parameters, platform::CEvent& hostStopEvent,
                                             CLogWriter* log, CGatewayConnectionSettings settings)
    : CTlsClientConnection(provider, hostStopEvent, settings.handshakeReadTimeoutMs, settings.openDeadlineMs),
      selector_(selector),
      parameters_(parameters),
      log_(log),
      settings_(std::move(settings)) {}

CGatewayTlsConnection::~CGatewayTlsConnection() { Close(); }

uint32_t CGatewayTlsConnection::ConnectTimeoutMs() const {
  const std::string seconds = parameters_.GetParameters().GetParamSet().ValueOf(paramnumbers::kIpConnectTimeout);
  const int64_t ms = LeadingDecimal<int64_t>(seconds) * 1000;  // saturated seconds never overflow here
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, platform::kInfinite - 1));
}

bool CGatewayTlsConnection::ConnectWithFailover(bool combineErrors) {
  const uint32_t timeoutMs = ConnectTimeoutMs();
  const CHostEndpoint first = selector_.Current();
  if (ConnectHost(first.host, LeadingDecimal<int>(first.port), timeoutMs)) return true;
  const std::string firstError = "Primary  - " + GetLastErrorText();
  LogLine(log_, "Connect Failed %s", firstError.c_str());

  const CHostEndpoint second = selector_.ReportFailed(first);
  if (ConnectHost(second.host, LeadingDecimal<int>(second.port), timeoutMs)) return true;
  const std::string secondError = GetLastErrorText();
  LogLine(log_, "Connect Failed Secondary - %s", secondError.c_str());
  if (combineErrors) SetLastErrorText(firstError + "\r\nSecondary - " + secondError);
  selector_.ReportFailed(second);
  return false;
}

bool CGatewayTlsConnection::ConnectHost(const std::string& host, int port, uint32_t timeoutMs) {
  switch (OpenSession(host, port, timeoutMs)) {
    case OpenStep::kConnectFailed:
      LogLine(log_, "ConnectToServerByHostName - Failed - [%d]%s ", GetLastErrorCode(), GetLastErrorText().c_str());
      return false;
    case OpenStep::kHandshakeFailed:
      LogLine(log_, "PerformClientHandshake - Faied - [%d]%s ", GetLastErrorCode(), GetLastErrorText().c_str());
      return false;
    case OpenStep::kStreamSizesFailed:
      LogLine(log_, "SetContextSizes - Faied - [%d]%s ", GetLastErrorCode(), GetLastErrorText().c_str());
      return false;
    case OpenStep::kOpen:
      break;
  }
  if (!PerformCertVerification()) {
    LogLine(log_, "PerformCertVerification - Faied - [%d]%s ", GetLastErrorCode(), GetLastErrorText().c_str());
    Close();
    return false;
  }
  return true;
}

void CGatewayTlsConnection::LogOpenSslFailure(const char* step) const {
  LogLine(log_, "%s with %s: [%u] %s", step, Host().c_str(), Engine().LastErrorCode(),
          Engine().LastErrorText().c_str());
}

void CGatewayTlsConnection::Report(TlsClientEvent event, uint32_t number) {
  const int n = static_cast<int>(number);
  switch (event) {
    case TlsClientEvent::kStartFailed:
      SetLastError(kHandshakeFailed, FormatText("InitializeSecurityContext Failed (A) - Status = %d", n));
      LogOpenSslFailure("TLS start");
      return;
    case TlsClientEvent::kFirstSendFailed:
      SetLastError(kHandshakeIoFailed, FormatText("Socket Error %d sending to server (A)", n));
      return;
    case TlsClientEvent::kHandshakeReceiveFailed:
      SetLastError(n, FormatText("Socket Error %d receiving from server", n));
      return;
    case TlsClientEvent::kHandshakeServerGone:
      SetLastError(kHandshakeIoFailed, "Server disconnected unexpectedly.");
      return;
    case TlsClientEvent::kHandshakeSendFailed:
      SetLastError(kHandshakeIoFailed, FormatText("Socket Error %d sending to Server(B)", n));
      return;
    case TlsClientEvent::kHandshakeFailed:
      SetLastError(kHandshakeFailed, FormatText("InitializeSecurityContext Failed(B) - Status = %d", n));
      LogOpenSslFailure("TLS handshake");
      return;
    case TlsClientEvent::kStreamSizesFailed:
      SetLastError(kStreamSizesUnavailable, FormatText("QueryContextAttributes return Error - %d(SetContextSizes)", n));
      return;
    case TlsClientEvent::kEncryptFailed:
      LogOpenSslFailure("TLS encrypt");
      return;
    case TlsClientEvent::kMessageTooLarge:
    case TlsClientEvent::kSendFailed:
      return;
    case TlsClientEvent::kReceiveFailed:
      SetLastError(kReceiveFailed, FormatText("Socket Error %d reading data from Host", n));
      return;
    case TlsClientEvent::kLostInsideRecord:
      SetLastError(kReceiveFailed, "Host unexpectedly disconnected.(ReceiveAndDecrypt)");
      return;
    case TlsClientEvent::kReceiveTimeout:
      SetLastError(kReceiveTimeout, "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)");
      return;
    case TlsClientEvent::kEndOfSession:
      SetLastErrorText("Host Signaled End of Session. (ReceiveAndDecrypt)");
      return;
    case TlsClientEvent::kRenegotiationFailed:
      // The code stays what the handshake event before this one left.
      SetLastErrorText("Error occured during Renegotiate attempt requested by Host.");
      return;
    case TlsClientEvent::kDecryptFailed:
      LogOpenSslFailure("TLS decrypt");
      return;
    case TlsClientEvent::kIncompleteRecord:
      LogLine(log_, "Got incomplete message going to read some more.... \n");
      return;
  }
}

bool CGatewayTlsConnection::PerformCertVerification() {
  const std::string verify = parameters_.GetParameters().GetParamSet().ValueOf(paramnumbers::kVerifySslCertificate);
  if (verify != "Y") return true;
  if (VerifyServerCertificate()) return true;

  // The gateway's own name check stands in for the host-name match only: a
  // certificate with any other fault stays refused with the chain's error.
  const platform::CTlsPeerCheck& check = Engine().PeerCheck();
  if (!check.OnlyHostNameMismatch()) return false;

  const CGatewayNameCheck& names = settings_.nameCheck;
  const std::string subject = check.subjectName;
  const bool subjectMatches = subject.size() >= CGatewayNameCheck::kMinSubjectLength &&
                              EndsWith(subject, names.domainSuffix) &&
                              (StartsWith(subject, names.hostPrefix) || StartsWith(subject, names.firstPrefix) ||
                               StartsWith(subject, names.secondPrefix));
  if (!subjectMatches) {
    SetLastErrorText("Check for '" + names.hostPrefix + "/" + names.firstPrefix + "/" + names.secondPrefix +
                     "' failed.");
    return false;
  }
  const std::string issuer = check.issuerName;
  if (issuer.size() < CGatewayNameCheck::kMinIssuerLength ||
      LowerCased(issuer).find(LowerCased(names.vendorName)) == std::string::npos) {
    SetLastErrorText("Check for Cert Issuer Failed.");
    return false;
  }
  return true;
}

bool CGatewayTlsConnection::VerifyServerCertificate() {
  if (Host().empty()) {
    SetLastError(kCertificateCheckFailed,
                 "VerifyServerCertificate Failed (A) - The target principal name is incorrect.");
    return false;
  }
  const platform::CTlsPeerCheck& check = Engine().PeerCheck();
  if (!check.verified) {
    SetLastError(kCertificateCheckFailed,
                 FormatText("VerifyServerCertificate Failed (C) - Status = %d", Signed(SspiStatus::kInternalError)));
    return false;
  }
  if (check.errors.empty()) return true;
  const uint32_t trustError = check.TrustErrorCode();
  SetLastError(Signed(trustError),
               FormatText("VerifyCertificateChain Failed (F) - Error = %d more: ", Signed(trustError)) +
                   CertErrorText(trustError));
  LogLine(log_, "Certificate of %s refused by the verifier: %s", Host().c_str(), check.DecisiveErrorText().c_str());
  return false;
}

std::string CGatewayTlsConnection::CertErrorText(uint32_t error) {
  switch (error) {
    case 0x800B0101u:
      return "SSL Certificate is Expired.";
    case 0x800B0102u:
      return "CERT_E_VALIDITYPERIODNESTING";
    case 0x800B0103u:
      return "CERT_E_ROLE";
    case 0x800B0104u:
      return "CERT_E_PATHLENCONST";
    case 0x800B0105u:
      return "CERT_E_CRITICAL";
    case 0x800B0106u:
      return "CERT_E_PURPOSE";
    case 0x800B0107u:
      return "CERT_E_ISSUERCHAINING";
    case 0x800B0108u:
      return "CERT_E_MALFORMED";
    case 0x800B0109u:
      return "SSL Certificate - Untrusted Root";
    case 0x800B010Au:
      return "CERT_E_CHAINING";
    case 0x800B010Bu:
      return "TRUST_E_FAIL";
    case 0x800B010Cu:
      return "SSL Certificate Has Been Revoked.";
    case 0x800B010Du:
      return "CERT_E_UNTRUSTEDTESTROOT";
    case 0x800B010Eu:
      return "CERT_E_REVOCATION_FAILURE";
    case 0x800B010Fu:
      return "SSL Certificate Common Name Does Not Match.";
    case 0x800B0110u:
      return "CERT_E_WRONG_USAGE";
    default:
      return "CERT_E_UNKNOWN";
  }
}
