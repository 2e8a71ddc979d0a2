#include "platform/TlsEngine.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemError.h"
#include "support/VisibleBytes.h"
#include "testca/TestCertificateAuthority.h"

namespace {

using platform::CTlsClientContext;
using platform::CTlsClientOptions;
using platform::CTlsEngine;
using platform::CTlsServerContext;
using platform::CTlsStreamSizes;
using platform::kTlsMaxRecordPlaintext;
using platform::TlsDecryptResult;
using platform::TlsEncryptResult;
using platform::TlsHandshakeResult;
using testca::TestCertificate;

const testca::CTestCertificateAuthority& Authority() {
  static const testca::CTestCertificateAuthority authority;
  return authority;
}

bool LoadServer(CTlsServerContext& server, TestCertificate kind) {
  testca::CIssuedCertificate issued;
  return Authority().Make(kind, issued) && server.Load({issued.certificatePem, issued.privateKeyPem});
}

CTlsClientOptions TrustTestCa() {
  CTlsClientOptions options;
  options.trustedCaPem = Authority().CertificatePem();
  return options;
}

// Moves each side's bytes to the other until neither has anything to send.
// Works for a CTlsEngine and for the OpenSSL peer below.
template <class Client, class Server>
void Connect(Client& client, Server& server, TlsHandshakeResult& clientResult, TlsHandshakeResult& serverResult) {
  std::string toServer;
  std::string toClient;
  serverResult = TlsHandshakeResult::kContinue;
  clientResult = client.Handshake(toServer);
  while (!toServer.empty() || !toClient.empty()) {
    if (!toServer.empty()) {
      ASSERT_TRUE(server.Feed(toServer));
      toServer.clear();
      if (serverResult == TlsHandshakeResult::kContinue) serverResult = server.Handshake(toClient);
    }
    if (!toClient.empty()) {
      ASSERT_TRUE(client.Feed(toClient));
      toClient.clear();
      if (clientResult == TlsHandshakeResult::kContinue) clientResult = client.Handshake(toServer);
    }
  }
}

// Starts both engines and completes the handshake.
::testing::AssertionResult Connected(CTlsEngine& client, const CTlsClientContext& clientContext, CTlsEngine& server,
                                     const CTlsServerContext& serverContext, const std::string& host = "localhost",
                                     int port = 443) {
  if (!client.StartClient(clientContext, host, port)) return ::testing::AssertionFailure() << client.LastErrorText();
  if (!server.StartServer(serverContext)) return ::testing::AssertionFailure() << server.LastErrorText();
  TlsHandshakeResult clientResult;
  TlsHandshakeResult serverResult;
  Connect(client, server, clientResult, serverResult);
  if (clientResult != TlsHandshakeResult::kDone || serverResult != TlsHandshakeResult::kDone) {
    return ::testing::AssertionFailure() << "client: " << client.LastErrorText() << " server: " << server.LastErrorText();
  }
  return ::testing::AssertionSuccess();
}

// Both close_notify messages, as a connection ends when nothing went wrong
// (OpenSSL keeps a session resumable only then).
bool ClosedCleanly(CTlsEngine& client, CTlsEngine& server) {
  std::string toServer;
  std::string toClient;
  std::string plain;
  return client.Shutdown(toServer) && server.Feed(toServer) &&
         server.Decrypt(plain, toClient) == TlsDecryptResult::kClosed && server.Shutdown(toClient) &&
         client.Feed(toClient) && client.Decrypt(plain, toServer) == TlsDecryptResult::kClosed;
}

// A plain OpenSSL peer with versions and behaviour our contexts never allow.
class OpenSslPeer {
 public:
  OpenSslPeer(bool server, int version) {
    ctx_.reset(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    SSL_CTX_set_security_level(ctx_.get(), 0);  // lets TLS 1.1 run at all
    SSL_CTX_set_min_proto_version(ctx_.get(), version);
    SSL_CTX_set_max_proto_version(ctx_.get(), version);
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_bio(ssl_.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    if (server) {
      testca::CIssuedCertificate issued;
      EXPECT_TRUE(Authority().Make(TestCertificate::kServer, issued));
      EXPECT_TRUE(UseCertificate(issued));
      SSL_set_accept_state(ssl_.get());
    } else {
      SSL_set_connect_state(ssl_.get());
      SSL_set_tlsext_host_name(ssl_.get(), "localhost");
    }
  }

  // A server's certificate and key, for the handshakes from now on.
  bool UseCertificate(const testca::CIssuedCertificate& issued) {
    platform::BioPtr certificate(BIO_new_mem_buf(issued.certificatePem.data(), -1));
    platform::BioPtr key(BIO_new_mem_buf(issued.privateKeyPem.data(), -1));
    platform::X509Ptr x509(PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
    platform::EvpPkeyPtr pkey(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    return SSL_use_certificate(ssl_.get(), x509.get()) == 1 && SSL_use_PrivateKey(ssl_.get(), pkey.get()) == 1;
  }

  bool Feed(const std::string& bytes) {
    return BIO_write(SSL_get_rbio(ssl_.get()), bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }

  TlsHandshakeResult Handshake(std::string& toSend) {
    const int result = SSL_do_handshake(ssl_.get());
    const int error = SSL_get_error(ssl_.get(), result);
    TakeOutput(toSend);
    ERR_clear_error();
    if (result == 1) return TlsHandshakeResult::kDone;
    return error == SSL_ERROR_WANT_READ ? TlsHandshakeResult::kContinue : TlsHandshakeResult::kFailed;
  }

  // Reads what was fed (a renegotiation after the handshake goes on here).
  void Read(std::string& toSend) {
    char buffer[4096];
    while (SSL_read(ssl_.get(), buffer, sizeof buffer) > 0) {
    }
    TakeOutput(toSend);
    ERR_clear_error();
  }

  void TakeOutput(std::string& toSend) {
    char buffer[4096];
    int read;
    while ((read = BIO_read(SSL_get_wbio(ssl_.get()), buffer, sizeof buffer)) > 0) toSend.append(buffer, read);
  }

  SSL* Ssl() { return ssl_.get(); }

 private:
  platform::SslCtxPtr ctx_;
  platform::SslPtr ssl_;
};

class TlsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Authority().IsReady());
    ASSERT_TRUE(clientContext_.Load(TrustTestCa())) << clientContext_.LastErrorText();
    ASSERT_TRUE(LoadServer(serverContext_, TestCertificate::kServer)) << serverContext_.LastErrorText();
  }

  CTlsClientContext clientContext_;
  CTlsServerContext serverContext_;
};

TEST_F(TlsEngineTest, HandshakeAndMessagesBothWaysOneRecordEach) {
  CTlsEngine client;
  CTlsEngine server;
  ASSERT_TRUE(Connected(client, clientContext_, server, serverContext_));
  EXPECT_EQ(client.ProtocolVersion(), "TLSv1.2");
  EXPECT_EQ(server.ProtocolVersion(), "TLSv1.2");
  EXPECT_EQ(server.ServerName(), "localhost");
  EXPECT_TRUE(client.PeerCheck().Trusted());
  EXPECT_EQ(client.PeerCheck().subjectName, "localhost");
  EXPECT_EQ(client.PeerCheck().issuerName, "Host Test CA");

  CTlsStreamSizes sizes;
  ASSERT_TRUE(client.GetStreamSizes(sizes));
  ASSERT_EQ(client.CipherName(), "ECDHE-ECDSA-AES256-GCM-SHA384");
  EXPECT_EQ(sizes.header, 13u);  // record header and explicit nonce
  EXPECT_EQ(sizes.trailer, 16u);
  EXPECT_EQ(sizes.maximumMessage, kTlsMaxRecordPlaintext);

  const struct {
    size_t length;
    TlsEncryptResult result;
  } cases[] = {
      {0, TlsEncryptResult::kOk},
      {1, TlsEncryptResult::kOk},
      {kTlsMaxRecordPlaintext, TlsEncryptResult::kOk},
      {kTlsMaxRecordPlaintext + 1, TlsEncryptResult::kTooLarge},
  };
  for (bool fromClient : {true, false}) {
    CTlsEngine& sender = fromClient ? client : server;
    CTlsEngine& receiver = fromClient ? server : client;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fromClient ? "client" : "server") + " sends " + std::to_string(c.length));
      std::string message(c.length, '\x1c');
      for (size_t i = 0; i < message.size(); i += 7) message[i] = static_cast<char>(i);
      std::string record;
      ASSERT_EQ(sender.Encrypt(message, record), c.result);
      if (c.result != TlsEncryptResult::kOk || c.length == 0) {
        EXPECT_TRUE(record.empty());
        continue;
      }
      ASSERT_EQ(record.size(), sizes.header + c.length + sizes.trailer);
      EXPECT_EQ(record[0], '\x17');  // one application-data record of that length
      EXPECT_EQ(static_cast<uint8_t>(record[3]) * 256u + static_cast<uint8_t>(record[4]), record.size() - 5);
      std::string plain;
      std::string toSend;
      ASSERT_TRUE(receiver.Feed(record));
      EXPECT_EQ(receiver.Decrypt(plain, toSend), TlsDecryptResult::kComplete);
      EXPECT_EQ(plain, message);
      EXPECT_TRUE(toSend.empty());
      EXPECT_FALSE(receiver.HasPendingInput());
    }
  }
}

TEST_F(TlsEngineTest, RecordsSplitAtEveryByteAreJoinedAndRecordsFedTogetherDecryptInOneCall) {
  CTlsEngine client;
  CTlsEngine server;
  ASSERT_TRUE(Connected(client, clientContext_, server, serverContext_));
  const std::string first = "<Payload>\x1c" "first record";
  const std::string second = "second\x1c</Payload>";
  // Sizes of the two records; the probe goes through so both sides stay in step.
  std::string probe;
  ASSERT_EQ(server.Encrypt(first, probe), TlsEncryptResult::kOk);
  const size_t boundary = probe.size();
  ASSERT_EQ(server.Encrypt(second, probe), TlsEncryptResult::kOk);
  const size_t total = probe.size();
  std::string probePlain;
  std::string ignored;
  ASSERT_TRUE(client.Feed(probe));
  ASSERT_EQ(client.Decrypt(probePlain, ignored), TlsDecryptResult::kComplete);

  for (size_t split = 0; split <= total; ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    std::string records;
    ASSERT_EQ(server.Encrypt(first, records), TlsEncryptResult::kOk);
    ASSERT_EQ(server.Encrypt(second, records), TlsEncryptResult::kOk);
    ASSERT_EQ(records.size(), total);

    std::string plain;
    std::string toSend;
    ASSERT_TRUE(client.Feed(records.substr(0, split)));
    const bool wholeRecords = split == 0 || split == boundary || split == total;
    const TlsDecryptResult partial = client.Decrypt(plain, toSend);
    EXPECT_EQ(partial, wholeRecords ? TlsDecryptResult::kComplete : TlsDecryptResult::kIncomplete);
    EXPECT_EQ(client.HasPendingInput(), !wholeRecords);
    EXPECT_EQ(plain, split == total ? first + second : split >= boundary ? first : "");

    ASSERT_TRUE(client.Feed(records.substr(split)));
    EXPECT_EQ(client.Decrypt(plain, toSend), TlsDecryptResult::kComplete);
    EXPECT_EQ(plain, first + second) << testsupport::Visible(plain);
    EXPECT_FALSE(client.HasPendingInput());
    EXPECT_TRUE(toSend.empty());
  }
}

TEST_F(TlsEngineTest, CloseNotifyEachWayFollowsTheDataBeforeIt) {
  for (bool clientCloses : {true, false}) {
    SCOPED_TRACE(clientCloses ? "client closes" : "server closes");
    CTlsEngine client;
    CTlsEngine server;
    ASSERT_TRUE(Connected(client, clientContext_, server, serverContext_));
    CTlsEngine& closer = clientCloses ? client : server;
    CTlsEngine& other = clientCloses ? server : client;

    std::string bytes;
    ASSERT_EQ(closer.Encrypt("last words", bytes), TlsEncryptResult::kOk);
    ASSERT_TRUE(closer.Shutdown(bytes));
    std::string again;
    EXPECT_FALSE(closer.Shutdown(again));  // one close_notify only
    EXPECT_TRUE(again.empty());

    std::string plain;
    std::string toSend;
    ASSERT_TRUE(other.Feed(bytes));
    EXPECT_EQ(other.Decrypt(plain, toSend), TlsDecryptResult::kClosed);
    EXPECT_EQ(plain, "last words");

    std::string answer;
    ASSERT_TRUE(other.Shutdown(answer));
    EXPECT_FALSE(answer.empty());
    ASSERT_TRUE(closer.Feed(answer));
    plain.clear();
    EXPECT_EQ(closer.Decrypt(plain, toSend), TlsDecryptResult::kClosed);
    EXPECT_TRUE(plain.empty());
  }
}

TEST_F(TlsEngineTest, DataBehindTheLastHandshakeMessageIsDecryptedWithoutAnotherRead) {
  CTlsEngine client;
  CTlsEngine server;
  ASSERT_TRUE(client.StartClient(clientContext_, "localhost", 443));
  ASSERT_TRUE(server.StartServer(serverContext_));
  std::string toServer;
  std::string toClient;
  ASSERT_EQ(client.Handshake(toServer), TlsHandshakeResult::kContinue);  // ClientHello
  ASSERT_TRUE(server.Feed(toServer));
  toServer.clear();
  ASSERT_EQ(server.Handshake(toClient), TlsHandshakeResult::kContinue);  // ServerHello .. ServerHelloDone
  ASSERT_TRUE(client.Feed(toClient));
  toClient.clear();
  ASSERT_EQ(client.Handshake(toServer), TlsHandshakeResult::kContinue);  // key exchange, Finished
  ASSERT_TRUE(server.Feed(toServer));
  ASSERT_EQ(server.Handshake(toClient), TlsHandshakeResult::kDone);      // Finished
  ASSERT_EQ(server.Encrypt("server speaks first", toClient), TlsEncryptResult::kOk);

  ASSERT_TRUE(client.Feed(toClient));
  std::string ignored;
  ASSERT_EQ(client.Handshake(ignored), TlsHandshakeResult::kDone);
  EXPECT_TRUE(client.HasPendingInput());
  std::string plain;
  EXPECT_EQ(client.Decrypt(plain, ignored), TlsDecryptResult::kComplete);
  EXPECT_EQ(plain, "server speaks first");
  EXPECT_FALSE(client.HasPendingInput());
}

TEST_F(TlsEngineTest, EachEndpointResumesItsOwnSessionWithTheCheckOfItsFullHandshake) {
  CTlsServerContext wrongName;
  ASSERT_TRUE(LoadServer(wrongName, TestCertificate::kWrongName));
  const struct {
    int port;
    bool reused;
  } connections[] = {{443, false}, {443, true}, {8443, false}, {443, true}, {8443, true}};
  for (const auto& c : connections) {
    SCOPED_TRACE("port " + std::to_string(c.port));
    CTlsEngine client;
    CTlsEngine server;
    ASSERT_TRUE(Connected(client, clientContext_, server, wrongName, "localhost", c.port));
    EXPECT_EQ(client.SessionReused(), c.reused);
    EXPECT_EQ(client.PeerCheck().errors, std::vector<int>{X509_V_ERR_HOSTNAME_MISMATCH});
    EXPECT_EQ(client.PeerCheck().subjectName, "wrong-host.test");
    EXPECT_EQ(client.PeerCheck().issuerName, "Host Test CA");
    EXPECT_TRUE(ClosedCleanly(client, server));
  }
  EXPECT_EQ(clientContext_.KeptSessionCount(), 2u);
}

TEST_F(TlsEngineTest, AContextThatKeepsNoSessionsMakesAFullHandshakeEveryTime) {
  CTlsClientOptions options = TrustTestCa();
  options.resumeSessions = false;
  CTlsClientContext fresh;
  ASSERT_TRUE(fresh.Load(options)) << fresh.LastErrorText();
  for (int round = 0; round < 2; ++round) {
    CTlsEngine client;
    CTlsEngine server;
    ASSERT_TRUE(Connected(client, fresh, server, serverContext_, "localhost", 443));
    EXPECT_FALSE(client.SessionReused());
    EXPECT_TRUE(ClosedCleanly(client, server));
  }
  EXPECT_EQ(fresh.KeptSessionCount(), 0u);
}

TEST_F(TlsEngineTest, CertificateFaultsAreRecordedForTheCallerToDecide) {
  const struct {
    const char* name;
    TestCertificate certificate;
    const char* host;
    bool systemStore;
    std::vector<int> errors;
    bool onlyNameMismatch;
    uint32_t trustError;
  } cases[] = {
      {"trusted", TestCertificate::kServer, "localhost", false, {}, false, 0},
      {"trusted by address", TestCertificate::kServer, "127.0.0.1", false, {}, false, 0},
      {"self-signed", TestCertificate::kSelfSigned, "localhost", false,
       {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}, false, platform::CERT_E_UNTRUSTEDROOT},
      {"expired", TestCertificate::kExpired, "localhost", false,
       {X509_V_ERR_CERT_HAS_EXPIRED}, false, platform::CERT_E_EXPIRED},
      {"wrong usage", TestCertificate::kWrongUsage, "localhost", false,
       {X509_V_ERR_INVALID_PURPOSE}, false, platform::CERT_E_WRONG_USAGE},
      {"wrong name", TestCertificate::kWrongName, "localhost", false,
       {X509_V_ERR_HOSTNAME_MISMATCH}, true, platform::CERT_E_CN_NO_MATCH},
      {"wrong address", TestCertificate::kWrongName, "127.0.0.1", false,
       {X509_V_ERR_IP_ADDRESS_MISMATCH}, true, platform::CERT_E_CN_NO_MATCH},
      {"expired and wrong name", TestCertificate::kExpired, "other.test", false,
       {X509_V_ERR_HOSTNAME_MISMATCH, X509_V_ERR_CERT_HAS_EXPIRED}, false, platform::CERT_E_EXPIRED},
      {"CA not in the system store", TestCertificate::kServer, "localhost", true,
       {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE}, false,
       platform::CERT_E_CHAINING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTlsClientContext clientContext;
    ASSERT_TRUE(clientContext.Load(c.systemStore ? CTlsClientOptions() : TrustTestCa()));
    CTlsServerContext serverContext;
    ASSERT_TRUE(LoadServer(serverContext, c.certificate));
    CTlsEngine client;
    CTlsEngine server;
    ASSERT_TRUE(Connected(client, clientContext, server, serverContext, c.host));
    const platform::CTlsPeerCheck& check = client.PeerCheck();
    EXPECT_TRUE(check.verified);
    EXPECT_EQ(check.errors, c.errors);
    EXPECT_EQ(check.Trusted(), c.errors.empty());
    EXPECT_EQ(check.OnlyHostNameMismatch(), c.onlyNameMismatch);
    EXPECT_EQ(check.TrustErrorCode(), c.trustError);
    EXPECT_EQ(check.DecisiveErrorText().empty(), c.errors.empty());
    EXPECT_EQ(server.ServerName(), std::string(c.host) == "127.0.0.1" ? "" : c.host);  // no SNI for an address
  }
}

TEST_F(TlsEngineTest, ProvisioningPolicyAcceptsAnyCertificateWithoutACheck) {
  CTlsClientOptions options;
  options.verifyPeer = false;
  CTlsClientContext clientContext;
  ASSERT_TRUE(clientContext.Load(options));
  for (TestCertificate certificate : {TestCertificate::kSelfSigned, TestCertificate::kExpired}) {
    CTlsServerContext serverContext;
    ASSERT_TRUE(LoadServer(serverContext, certificate));
    CTlsEngine client;
    CTlsEngine server;
    ASSERT_TRUE(Connected(client, clientContext, server, serverContext));
    EXPECT_FALSE(client.PeerCheck().verified);
    EXPECT_TRUE(client.PeerCheck().errors.empty());
    EXPECT_EQ(server.ServerName(), "localhost");
  }
}

TEST_F(TlsEngineTest, ProtocolVersionsOtherThanTls12AreRefusedBothWays) {
  const struct {
    const char* name;
    bool peerIsServer;
    int peerVersion;
    int reason;  // of our side's failure
  } cases[] = {
      {"TLS 1.1 server", true, TLS1_1_VERSION, SSL_R_UNSUPPORTED_PROTOCOL},
      {"TLS 1.3 server", true, TLS1_3_VERSION, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION},
      {"TLS 1.1 client", false, TLS1_1_VERSION, SSL_R_UNSUPPORTED_PROTOCOL},
      {"TLS 1.3 client", false, TLS1_3_VERSION, SSL_R_UNSUPPORTED_PROTOCOL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSslPeer peer(c.peerIsServer, c.peerVersion);
    CTlsEngine engine;
    TlsHandshakeResult ours;
    TlsHandshakeResult theirs;
    if (c.peerIsServer) {
      ASSERT_TRUE(engine.StartClient(clientContext_, "localhost", 443));
      Connect(engine, peer, ours, theirs);
    } else {
      ASSERT_TRUE(engine.StartServer(serverContext_));
      Connect(peer, engine, theirs, ours);
    }
    EXPECT_EQ(ours, TlsHandshakeResult::kFailed);
    EXPECT_NE(theirs, TlsHandshakeResult::kDone);
    EXPECT_EQ(ERR_GET_REASON(engine.LastErrorCode()), c.reason) << engine.LastErrorText();
    EXPECT_EQ(engine.LastErrorText().rfind("TLS handshake: error:", 0), 0u) << engine.LastErrorText();
    std::string toSend;
    EXPECT_FALSE(engine.Shutdown(toSend));
    EXPECT_TRUE(toSend.empty());
  }
}

// Moves each side's bytes to the other, decrypting on both, until neither
// has anything to send. The text each side decrypted is appended to its
// string; the results are each side's last.
void Exchange(CTlsEngine& client, CTlsEngine& server, std::string toClient, std::string& clientText,
              std::string& serverText, TlsDecryptResult& clientResult, TlsDecryptResult& serverResult) {
  std::string toServer;
  for (int rounds = 0; (!toClient.empty() || !toServer.empty()) && rounds < 20; ++rounds) {
    if (!toClient.empty()) {
      ASSERT_TRUE(client.Feed(toClient));
      toClient.clear();
      clientResult = client.Decrypt(clientText, toServer);
    }
    if (!toServer.empty()) {
      ASSERT_TRUE(server.Feed(toServer));
      toServer.clear();
      serverResult = server.Decrypt(serverText, toClient);
    }
  }
}

TEST_F(TlsEngineTest, ARenegotiationTheServerAsksForIsPerformedAmidTheDataWhenSecure) {
  CTlsEngine client;
  CTlsEngine server;
  ASSERT_TRUE(Connected(client, clientContext_, server, serverContext_));
  std::string toClient;
  ASSERT_EQ(server.Encrypt("before", toClient), TlsEncryptResult::kOk);
  ASSERT_TRUE(server.RequestRenegotiation(toClient));
  EXPECT_TRUE(server.IsRenegotiating());

  ASSERT_TRUE(client.Feed(toClient));
  std::string clientText;
  std::string toServer;
  ASSERT_EQ(client.Decrypt(clientText, toServer), TlsDecryptResult::kRenegotiating);
  EXPECT_TRUE(client.IsRenegotiating());
  EXPECT_EQ(clientText, "before");
  EXPECT_FALSE(toServer.empty());  // the new ClientHello, with this answer

  ASSERT_TRUE(server.Feed(toServer));
  std::string serverText;
  toClient.clear();
  TlsDecryptResult serverResult = server.Decrypt(serverText, toClient);
  TlsDecryptResult clientResult = TlsDecryptResult::kRenegotiating;
  Exchange(client, server, toClient, clientText, serverText, clientResult, serverResult);
  EXPECT_EQ(clientResult, TlsDecryptResult::kComplete);
  EXPECT_EQ(serverResult, TlsDecryptResult::kComplete);
  EXPECT_FALSE(client.IsRenegotiating());
  EXPECT_FALSE(server.IsRenegotiating());

  // Both ways again on the new keys.
  toServer.clear();
  ASSERT_EQ(client.Encrypt("request", toServer), TlsEncryptResult::kOk);
  ASSERT_TRUE(server.Feed(toServer));
  toClient.clear();
  EXPECT_EQ(server.Decrypt(serverText, toClient), TlsDecryptResult::kComplete);
  EXPECT_EQ(serverText, "request");
  ASSERT_EQ(server.Encrypt("after", toClient), TlsEncryptResult::kOk);
  ASSERT_TRUE(client.Feed(toClient));
  EXPECT_EQ(client.Decrypt(clientText, toServer), TlsDecryptResult::kComplete);
  EXPECT_EQ(clientText, "beforeafter");
  EXPECT_TRUE(ClosedCleanly(client, server));
}

TEST_F(TlsEngineTest, ARenegotiationTheContextDoesNotAcceptIsRefusedAfterTheDataBeforeIt) {
  // OpenSSL 3 makes no connection without secure renegotiation (RFC 5746),
  // so the refusal is brought about by a context that accepts none.
  CTlsClientOptions options = TrustTestCa();
  options.acceptRenegotiation = false;
  CTlsClientContext refusing;
  ASSERT_TRUE(refusing.Load(options));
  OpenSslPeer server(true, TLS1_2_VERSION);
  CTlsEngine client;
  ASSERT_TRUE(client.StartClient(refusing, "localhost", 443));
  TlsHandshakeResult clientResult;
  TlsHandshakeResult serverResult;
  Connect(client, server, clientResult, serverResult);
  ASSERT_EQ(clientResult, TlsHandshakeResult::kDone);

  ASSERT_EQ(SSL_write(server.Ssl(), "before", 6), 6);
  ASSERT_EQ(SSL_renegotiate(server.Ssl()), 1);
  std::string toClient;
  server.Handshake(toClient);  // HelloRequest
  ASSERT_TRUE(client.Feed(toClient));
  std::string plain;
  std::string toSend;
  EXPECT_EQ(client.Decrypt(plain, toSend), TlsDecryptResult::kRenegotiationRefused);
  EXPECT_EQ(plain, "before");
  EXPECT_FALSE(toSend.empty());  // the no_renegotiation alert
  EXPECT_FALSE(client.IsRenegotiating());
  EXPECT_EQ(client.LastErrorText().rfind("TLS renegotiation: refused", 0), 0u) << client.LastErrorText();
}

TEST_F(TlsEngineTest, ARenegotiationThatFailsOrChangesTheCertificateFailsTheConnection) {
  {
    SCOPED_TRACE("the server's answer to the new ClientHello is damaged");
    CTlsEngine client;
    CTlsEngine server;
    ASSERT_TRUE(Connected(client, clientContext_, server, serverContext_));
    std::string toClient;
    ASSERT_TRUE(server.RequestRenegotiation(toClient));
    ASSERT_TRUE(client.Feed(toClient));
    std::string plain;
    std::string toServer;
    ASSERT_EQ(client.Decrypt(plain, toServer), TlsDecryptResult::kRenegotiating);
    ASSERT_TRUE(server.Feed(toServer));
    toClient.clear();
    ASSERT_EQ(server.Decrypt(plain, toClient), TlsDecryptResult::kRenegotiating);
    ASSERT_FALSE(toClient.empty());
    toClient.back() = static_cast<char>(toClient.back() ^ 0x01);
    ASSERT_TRUE(client.Feed(toClient));
    toServer.clear();
    EXPECT_EQ(client.Decrypt(plain, toServer), TlsDecryptResult::kRenegotiationFailed);
    EXPECT_FALSE(client.IsRenegotiating());
    EXPECT_FALSE(toServer.empty());  // the alert
    EXPECT_EQ(client.LastErrorText().rfind("TLS renegotiation: error:", 0), 0u) << client.LastErrorText();
    toServer.clear();
    EXPECT_FALSE(client.Shutdown(toServer));
  }
  {
    SCOPED_TRACE("the server presents another trusted certificate");
    OpenSslPeer server(true, TLS1_2_VERSION);
    CTlsEngine client;
    ASSERT_TRUE(client.StartClient(clientContext_, "localhost", 443));
    TlsHandshakeResult clientResult;
    TlsHandshakeResult serverResult;
    Connect(client, server, clientResult, serverResult);
    ASSERT_EQ(clientResult, TlsHandshakeResult::kDone);
    ASSERT_TRUE(client.PeerCheck().Trusted());

    testca::CIssuedCertificate other;
    ASSERT_TRUE(Authority().Make(TestCertificate::kServer, other));
    ASSERT_TRUE(server.UseCertificate(other));
    SSL_set_options(server.Ssl(), SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    ASSERT_EQ(SSL_renegotiate(server.Ssl()), 1);
    std::string toClient;
    server.Handshake(toClient);  // HelloRequest
    TlsDecryptResult result = TlsDecryptResult::kRenegotiating;
    for (int rounds = 0; result == TlsDecryptResult::kRenegotiating && !toClient.empty() && rounds < 20; ++rounds) {
      ASSERT_TRUE(client.Feed(toClient));
      toClient.clear();
      std::string plain;
      std::string toServer;
      result = client.Decrypt(plain, toServer);
      ASSERT_TRUE(server.Feed(toServer));
      server.Read(toClient);
    }
    EXPECT_EQ(result, TlsDecryptResult::kRenegotiationFailed);
    EXPECT_EQ(client.LastErrorText(), "TLS renegotiation: the server presented another certificate");
  }
}

TEST_F(TlsEngineTest, TamperedRecordFailsWithTheAlertAndOpenSslText) {
  CTlsEngine client;
  CTlsEngine server;
  ASSERT_TRUE(Connected(client, clientContext_, server, serverContext_));
  std::string record;
  ASSERT_EQ(server.Encrypt("approved", record), TlsEncryptResult::kOk);
  record[record.size() - 1] ^= 0x01;
  ASSERT_TRUE(client.Feed(record));
  std::string plain;
  std::string toSend;
  EXPECT_EQ(client.Decrypt(plain, toSend), TlsDecryptResult::kFailed);
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(toSend.empty());  // bad_record_mac
  EXPECT_EQ(ERR_GET_REASON(client.LastErrorCode()), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
  EXPECT_NE(client.LastErrorText().find("bad record mac"), std::string::npos) << client.LastErrorText();
  EXPECT_EQ(client.Encrypt("more", toSend), TlsEncryptResult::kFailed);
  EXPECT_FALSE(client.Shutdown(toSend));
}

TEST_F(TlsEngineTest, CallsOutOfOrderFailWithoutOutput) {
  CTlsEngine engine;
  std::string out;
  std::string plain;
  EXPECT_FALSE(engine.Feed("x"));
  EXPECT_EQ(engine.Handshake(out), TlsHandshakeResult::kFailed);
  EXPECT_EQ(engine.Decrypt(plain, out), TlsDecryptResult::kFailed);
  EXPECT_FALSE(engine.Shutdown(out));

  CTlsClientContext unloaded;
  EXPECT_FALSE(engine.StartClient(unloaded, "localhost", 443));
  EXPECT_EQ(engine.LastErrorText(), "TLS context not loaded");

  ASSERT_TRUE(engine.StartClient(clientContext_, "localhost", 443));
  EXPECT_EQ(engine.Encrypt("too early", out), TlsEncryptResult::kFailed);  // would start the handshake
  EXPECT_FALSE(engine.Shutdown(out));
  CTlsStreamSizes sizes;
  EXPECT_FALSE(engine.GetStreamSizes(sizes));
  EXPECT_TRUE(out.empty());

  CTlsServerContext badServer;
  EXPECT_FALSE(badServer.Load({"not a certificate", "not a key"}));
  EXPECT_FALSE(badServer.LastErrorText().empty());
  CTlsClientContext badTrust;
  CTlsClientOptions options;
  options.trustedCaFile = "/nonexistent/ca.pem";
  EXPECT_FALSE(badTrust.Load(options));
  EXPECT_NE(badTrust.LastErrorCode(), 0u);
}

TEST_F(TlsEngineTest, OneClientContextServesManyThreadsAndTheyResume) {
  constexpr int kThreads = 4;
  constexpr int kConnectionsEach = 6;
  std::vector<int> reused(kThreads, 0);
  std::vector<int> trusted(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kConnectionsEach; ++i) {
        CTlsEngine client;
        CTlsEngine server;
        if (!Connected(client, clientContext_, server, serverContext_)) return;
        reused[t] += client.SessionReused() ? 1 : 0;
        trusted[t] += client.PeerCheck().Trusted() && ClosedCleanly(client, server) ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(trusted[t], kConnectionsEach);
    EXPECT_GE(reused[t], kConnectionsEach - 1);  // only a thread's first may be a full handshake
  }
}

// The first handshakes of a freshly loaded pair of contexts, all at once: every
// one of them checks the same shared certificates (the trusted CA on the
// client's side, the certificate chain on the server's) for the first time.
// Under ThreadSanitizer (make tsan) a context that let them work out a shared
// certificate's details concurrently is a reported race.
// Several rounds, each with fresh contexts, as a race need not show each time.
TEST(TlsContextSharingTest, FirstHandshakesAtOnceShareTheContextsCertificates) {
  constexpr int kRounds = 4;
  constexpr int kThreads = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    CTlsClientContext clientContext;
    CTlsServerContext serverContext;
    ASSERT_TRUE(clientContext.Load(TrustTestCa())) << clientContext.LastErrorText();
    ASSERT_TRUE(LoadServer(serverContext, TestCertificate::kServer)) << serverContext.LastErrorText();
    std::latch start(kThreads);
    std::vector<int> trusted(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        CTlsEngine client;
        CTlsEngine server;
        start.arrive_and_wait();
        if (Connected(client, clientContext, server, serverContext)) trusted[t] = client.PeerCheck().Trusted() ? 1 : 0;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(trusted[t], 1) << "thread " << t;
  }
}

}  // namespace
