#include "processor/provisioning/SchannelClient.h"

#include "core/TextRoutines.h"

CSchannelClient::CSchannelClient(const CSspiProvider& provider, platform::CEvent& hostStopEvent,
                                 uint32_t handshakeReadTimeoutMs, uint32_t openDeadlineMs)
    : CTlsClientConnection(provider, hostStopEvent, handshakeReadTimeoutMs, openDeadlineMs) {}

CSchannelClient::~CSchannelClient() { Disconnect(); }

bool CSchannelClient::Connect(const std::string& host, int port, uint32_t timeoutMs) {
  // The certificate the engine recorded is not looked at.
  return OpenSession(host, port, timeoutMs) == OpenStep::kOpen;
}

bool CSchannelClient::EncryptSend(const uint8_t* data, size_t length) {
  return EncryptRecord(data, length, HandshakeReadTimeoutMs());
}

void CSchannelClient::Report(TlsClientEvent event, uint32_t number) {
  const int n = static_cast<int>(number);
  switch (event) {
    case TlsClientEvent::kStartFailed:
      SetLastErrorText(FormatText("InitializeSecurityContext Failed - Status = %d", n));
      return;
    case TlsClientEvent::kFirstSendFailed:
      SetLastErrorText(FormatText("Socket Error %d sending to server", n));
      return;
    case TlsClientEvent::kHandshakeReceiveFailed:
      SetLastErrorText(FormatText("Socket Error %d receiving from server", n));
      return;
    case TlsClientEvent::kHandshakeServerGone:
      SetLastErrorText("Server disconnected unexpectedly.");
      return;
    case TlsClientEvent::kHandshakeSendFailed:
      SetLastErrorText(FormatText("Socket Error %d sending to server(2)", n));
      return;
    case TlsClientEvent::kHandshakeFailed:
      SetLastErrorText(FormatText("InitializeSecurityContext Failed(2) - Status = %d", n));
      return;
    case TlsClientEvent::kStreamSizesFailed:
      SetLastErrorText(FormatText("QueryContextAttributes return Error - %d(SetContextSizes)", n));
      return;
    case TlsClientEvent::kReceiveFailed:
      SetLastErrorText(FormatText("Socket Error %d reading data from server", n));
      return;
    case TlsClientEvent::kLostInsideRecord:
      SetLastErrorText("Server unexpectedly disconnected.(ReceiveAndDecrypt)");
      return;
    case TlsClientEvent::kReceiveTimeout:
      SetLastErrorText("Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)");
      return;
    case TlsClientEvent::kEndOfSession:
      SetLastErrorText("Server Signaled End of Session. (ReceiveAndDecrypt)");
      return;
    case TlsClientEvent::kRenegotiationFailed:
      SetLastErrorText("Error occured during Renegotiate attempt requested by server.");
      return;
    case TlsClientEvent::kMessageTooLarge:
    case TlsClientEvent::kEncryptFailed:
    case TlsClientEvent::kSendFailed:
    case TlsClientEvent::kDecryptFailed:
      return;  // set alike for both clients
    case TlsClientEvent::kIncompleteRecord:
      return;  // read on silently
  }
}
