// The plain TLS client of the provisioning exchange against scripted TLS
// servers on 127.0.0.1 (the simulators' own server, tools/tlsserver): any
// certificate accepted, SNI and TLS 1.2, data behind the handshake decrypted
// first, records in every arrangement, each result of ReceiveAndDecrypt with
// its text, the record-size limit, and closing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "processor/provisioning/SchannelClient.h"
#include "support/ProvisioningTestSupport.h"
#include "testca/TestCertificateAuthority.h"
#include "tlsserver/TlsTestServer.h"

namespace {

using tlsserver::CTlsServerSession;
// A server's part after the handshake; lastFlight holds the server's last
// handshake bytes, which go out when the script has not sent them.
using Script = std::function<void(CTlsServerSession&, std::string& lastFlight)>;

constexpr uint32_t kWaitMs = 10000;
const std::string kTimeoutText = "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)";

using provisioningtest::Authority;

// `plain` as records of `recordSize` bytes, ready to send.
std::string Records(CTlsServerSession& session, const std::string& plain, size_t recordSize = 0) {
  std::string toSend;
  EXPECT_TRUE(session.EncryptRecords(plain, recordSize, toSend));
  return toSend;
}

// What a scripted server saw.
struct CSeen {
  std::string serverName;
  std::string protocol;
  std::string plain;
  bool closeNotify = false;
};

class SchannelClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(provider_.Load()) << provider_.LastErrorText(); }

  // Starts a server presenting `certificate` that answers the handshake,
  // runs `script`, then reads until the client closes.
  void Serve(Script script, testca::TestCertificate certificate = testca::TestCertificate::kServer) {
    server_ = std::make_unique<tlsserver::CTlsTestServer>(
        Authority(), certificate, kWaitMs, [this, script = std::move(script)](CTlsServerSession& session) {
          std::string lastFlight;
          if (!session.Handshake(&lastFlight)) return;
          CSeen seen;
          seen.serverName = session.Engine().ServerName();
          seen.protocol = session.Engine().ProtocolVersion();
          script(session, lastFlight);
          session.SendAll(lastFlight);
          for (;;) {
            const platform::TlsDecryptResult result = session.Decrypt(seen.plain);
            if (result == platform::TlsDecryptResult::kClosed) seen.closeNotify = true;
            if (result == platform::TlsDecryptResult::kClosed || result == platform::TlsDecryptResult::kFailed ||
                session.ReadMore() == 0) {
              break;
            }
          }
          {
            platform::CLock lock(lock_);
            seen_ = seen;
          }
          done_.Set();
        });
    ASSERT_TRUE(server_->Start()) << server_->LastErrorText();
  }

  // In a script: the server's last handshake bytes and `plain` in one send.
  static void SendBehindHandshake(CTlsServerSession& session, std::string& lastFlight, const std::string& plain) {
    session.SendAll(lastFlight + Records(session, plain));
    lastFlight.clear();
  }
  static void FlushHandshake(CTlsServerSession& session, std::string& lastFlight) {
    session.SendAll(lastFlight);
    lastFlight.clear();
  }

  // The client's session as the server saw it, once the client has closed.
  CSeen Seen() {
    EXPECT_TRUE(done_.Wait(kWaitMs));
    platform::CLock lock(lock_);
    return seen_;
  }

  bool Connect(CSchannelClient& client) { return client.Connect("localhost", server_->Port(), kWaitMs); }

  platform::CEvent hostStop_{true, false};
  CSspiProvider provider_;  // the system store: the test CA is not trusted
  platform::CEvent done_{true, false};
  platform::CMutex lock_;
  CSeen seen_ GUARDED_BY(lock_);
  // Last, so that it goes first: its thread, which sets done_ and writes
  // seen_, is joined before they are destroyed.
  std::unique_ptr<tlsserver::CTlsTestServer> server_;
};

TEST_F(SchannelClientTest, AnyCertificateIsAcceptedOverTls12WithSni) {
  for (const testca::TestCertificate kind :
       {testca::TestCertificate::kServer, testca::TestCertificate::kSelfSigned, testca::TestCertificate::kExpired,
        testca::TestCertificate::kWrongName, testca::TestCertificate::kWrongUsage}) {
    SCOPED_TRACE(static_cast<int>(kind));
    done_.Reset();
    Serve([](CTlsServerSession& session, std::string& flight) { FlushHandshake(session, flight); }, kind);
    CSchannelClient client(provider_, hostStop_);
    ASSERT_TRUE(Connect(client)) << client.GetLastErrorText();
    EXPECT_TRUE(client.IsEstablished());
    EXPECT_TRUE(client.EncryptSend("ping"));
    client.Disconnect();
    EXPECT_FALSE(client.IsEstablished());
    const CSeen seen = Seen();
    EXPECT_EQ(seen.serverName, "localhost");
    EXPECT_EQ(seen.protocol, "TLSv1.2");
    EXPECT_EQ(seen.plain, "ping");  // unchanged: no length prefix, no terminator
    EXPECT_TRUE(seen.closeNotify);
    EXPECT_EQ(client.GetLastErrorCode(), CTcpClient::kNoFailure);
    server_.reset();
  }
}

TEST_F(SchannelClientTest, DataBehindTheLastHandshakeMessageIsDecryptedBeforeAnyRead) {
  Serve([](CTlsServerSession& session, std::string& flight) { SendBehindHandshake(session, flight, "challenge"); });
  CSchannelClient client(provider_, hostStop_);
  ASSERT_TRUE(Connect(client)) << client.GetLastErrorText();
  std::string text = "kept:";
  size_t count = 99;
  // A time-out of 0 reads nothing: the bytes must have come with the handshake.
  EXPECT_EQ(client.ReceiveAndDecrypt(count, text, 0), ReceiveResult::kOk);
  EXPECT_EQ(text, "kept:challenge");
  EXPECT_EQ(count, 9u);
}

TEST_F(SchannelClientTest, RecordsInOneReadAndARecordOverSeveralReads) {
  Serve([](CTlsServerSession& session, std::string& flight) {
    FlushHandshake(session, flight);
    session.SendAll(Records(session, "abcdefg", 3));  // three records, one send
    const std::string split = Records(session, "hijk");
    session.SendAll(split.substr(0, 5));  // inside the record header
    session.SendAll(split.substr(5));
  });
  CSchannelClient client(provider_, hostStop_);
  ASSERT_TRUE(Connect(client)) << client.GetLastErrorText();
  std::string text;
  size_t count = 0;
  ASSERT_EQ(client.ReceiveAndDecrypt(count, text, kWaitMs), ReceiveResult::kOk);
  size_t total = count;
  while (text.size() < 11) {
    ASSERT_EQ(client.ReceiveAndDecrypt(count, text, kWaitMs), ReceiveResult::kOk) << text;
    total += count;
  }
  EXPECT_EQ(text, "abcdefghijk");
  EXPECT_EQ(total, 11u);
}

TEST_F(SchannelClientTest, ReceiveResultsAndTheirTexts) {
  const struct {
    const char* label;
    Script script;
    int result;
    std::string text;
    std::string error;
  } cases[] = {
      {"nothing comes", [](CTlsServerSession& session, std::string& flight) { FlushHandshake(session, flight); }, ReceiveResult::kTimeout, "",
       kTimeoutText},
      {"part of a record, then nothing",
       [](CTlsServerSession& session, std::string& flight) {
         FlushHandshake(session, flight);
         session.SendAll(Records(session, "lost").substr(0, 8));
       },
       ReceiveResult::kSocketError, "", "Server unexpectedly disconnected.(ReceiveAndDecrypt)"},
      {"data, then close_notify",
       [](CTlsServerSession& session, std::string& flight) {
         FlushHandshake(session, flight);
         std::string toSend = Records(session, "bye");
         session.Engine().Shutdown(toSend);
         session.SendAll(toSend);
       },
       ReceiveResult::kEndOfSession, "bye", "Server Signaled End of Session. (ReceiveAndDecrypt)"},
      {"a record that does not decrypt",
       [](CTlsServerSession& session, std::string& flight) {
         FlushHandshake(session, flight);
         std::string record = Records(session, "damaged");
         record.back() = static_cast<char>(record.back() ^ 0x01);
         session.SendAll(record);
       },
       ReceiveResult::kDecryptFailed, "", "Error 0x80090330 returned by DecryptMessage."},
      {"a renegotiation asked for behind data, performed",
       [](CTlsServerSession& session, std::string& flight) {
         FlushHandshake(session, flight);
         std::string plain;
         session.Renegotiate(Records(session, "data"), false, plain);
       },
       ReceiveResult::kOk, "data", ""},
      {"a renegotiation that fails",
       [](CTlsServerSession& session, std::string& flight) {
         FlushHandshake(session, flight);
         std::string plain;
         session.Renegotiate("", true, plain);
       },
       ReceiveResult::kRenegotiation, "", "Error occured during Renegotiate attempt requested by server."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    done_.Reset();
    Serve(c.script);
    CSchannelClient client(provider_, hostStop_);
    ASSERT_TRUE(Connect(client)) << client.GetLastErrorText();
    std::string text;
    size_t count = 0;
    EXPECT_EQ(client.ReceiveAndDecrypt(count, text, 300), c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(count, c.text.size());
    EXPECT_EQ(client.GetLastErrorText(), c.error);
    // The client's own receive steps set no code.
    EXPECT_EQ(client.GetLastErrorCode(), CTcpClient::kNoFailure);
    client.Disconnect();
    server_.reset();
  }
}

TEST_F(SchannelClientTest, HostStopEventEndsAReadAsATimeOut) {
  Serve([](CTlsServerSession& session, std::string& flight) { FlushHandshake(session, flight); });
  CSchannelClient client(provider_, hostStop_);
  ASSERT_TRUE(Connect(client)) << client.GetLastErrorText();
  hostStop_.Set();
  std::string text;
  size_t count = 0;
  EXPECT_EQ(client.ReceiveAndDecrypt(count, text, platform::kInfinite - 1), ReceiveResult::kTimeout);
  EXPECT_EQ(client.GetLastErrorText(), kTimeoutText);
}

TEST_F(SchannelClientTest, OneRecordAtMost16384BytesPerSend) {
  Serve([](CTlsServerSession& session, std::string& flight) { FlushHandshake(session, flight); });
  CSchannelClient client(provider_, hostStop_);
  ASSERT_TRUE(Connect(client)) << client.GetLastErrorText();
  EXPECT_FALSE(client.EncryptSend(std::string(16385, 'x')));
  EXPECT_EQ(client.GetLastErrorCode(), CTlsClientConnection::kMessageTooLarge);
  EXPECT_EQ(client.GetLastErrorText(), "Message too large to Send!.");
  EXPECT_TRUE(client.EncryptSend(std::string(16384, 'y')));
  client.Disconnect();
  EXPECT_EQ(Seen().plain, std::string(16384, 'y'));
}

TEST_F(SchannelClientTest, FailedConnectsLeaveTheirTextAndNothingOpen) {
  CSchannelClient client(provider_, hostStop_, 200);
  client.Disconnect();  // never connected
  client.Disconnect();

  platform::CSocket silent;  // accepts (by its backlog) but never answers the handshake
  ASSERT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, 5, silent), platform::ListenStep::kListening);
  EXPECT_FALSE(client.Connect("127.0.0.1", silent.LocalAddress().port, kWaitMs));
  EXPECT_EQ(client.GetLastErrorText(), "Server disconnected unexpectedly.");
  EXPECT_EQ(client.GetLastErrorCode(), CTcpClient::kNoFailure);
  EXPECT_FALSE(client.IsEstablished());

  const int closedPort = silent.LocalAddress().port;
  silent.Close();
  EXPECT_FALSE(client.Connect("127.0.0.1", closedPort, kWaitMs));
  EXPECT_EQ(client.GetLastErrorText(), "Socket Error Trying to Connect Error 3006");

  // The same object connects afterwards.
  Serve([](CTlsServerSession& session, std::string& flight) { FlushHandshake(session, flight); });
  EXPECT_TRUE(Connect(client)) << client.GetLastErrorText();
  client.Disconnect();
  client.Disconnect();
  EXPECT_TRUE(Seen().closeNotify);
}

}  // namespace
