#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/TlsEngine.h"
#include "processor/SspiProvider.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace {

using platform::CTlsEngine;
using platform::TlsHandshakeResult;

const testca::CTestCertificateAuthority& Authority() {
  static const testca::CTestCertificateAuthority authority;
  return authority;
}

platform::CTlsClientOptions TrustTestCa() {
  platform::CTlsClientOptions trust;
  trust.trustedCaPem = Authority().CertificatePem();
  return trust;
}

// A server of the tests' own CA.
bool LoadServer(platform::CTlsServerContext& context) {
  testca::CIssuedCertificate issued;
  return Authority().Make(testca::TestCertificate::kServer, issued) &&
         context.Load({issued.certificatePem, issued.privateKeyPem});
}

// Runs the handshake between two engines in memory.
TlsHandshakeResult Handshake(CTlsEngine& client, CTlsEngine& server) {
  std::string toServer;
  std::string toClient;
  TlsHandshakeResult result = client.Handshake(toServer);
  while (!toServer.empty() || !toClient.empty()) {
    if (!toServer.empty() && server.Feed(toServer)) server.Handshake(toClient);
    toServer.clear();
    if (!toClient.empty() && client.Feed(toClient)) result = client.Handshake(toServer);
    toClient.clear();
  }
  return result;
}

TEST(SspiProviderTest, LoadHoldsOneVerifyingCredentialUntilUnload) {
  CSspiProvider provider(TrustTestCa());
  EXPECT_FALSE(provider.IsAcquired());
  EXPECT_FALSE(provider.Credential().IsLoaded());
  EXPECT_TRUE(provider.Unload());  // without Load: harmless

  ASSERT_TRUE(provider.Load()) << provider.LastErrorText();
  EXPECT_TRUE(provider.IsAcquired());
  EXPECT_TRUE(provider.Credential().VerifiesPeer());

  platform::CTlsServerContext serverContext;
  ASSERT_TRUE(LoadServer(serverContext));

  // A connection started before Unload finishes its handshake after it; one
  // started after Unload does not start.
  CTlsEngine client;
  CTlsEngine server;
  ASSERT_TRUE(client.StartClient(provider.Credential(), "localhost", 443));
  ASSERT_TRUE(server.StartServer(serverContext));
  EXPECT_TRUE(provider.Unload());
  EXPECT_TRUE(provider.Unload());
  EXPECT_FALSE(provider.IsAcquired());
  EXPECT_EQ(Handshake(client, server), TlsHandshakeResult::kDone) << client.LastErrorText();
  EXPECT_TRUE(client.PeerCheck().Trusted());

  CTlsEngine late;
  EXPECT_FALSE(late.StartClient(provider.Credential(), "localhost", 443));

  // Loaded again, it serves again.
  ASSERT_TRUE(provider.Load());
  EXPECT_TRUE(late.StartClient(provider.Credential(), "localhost", 443));
}

TEST(SspiProviderTest, TrustThatDoesNotLoadFailsLoadAndLeavesNothingHeld) {
  testsupport::TempDir folder;
  platform::CTlsClientOptions trust;
  trust.trustedCaFile = folder / "missing.pem";
  CSspiProvider provider(trust);
  EXPECT_FALSE(provider.Load());
  EXPECT_FALSE(provider.IsAcquired());
  EXPECT_FALSE(provider.Credential().IsLoaded());
  EXPECT_NE(provider.LastErrorText(), "");
}

// Without trust of its own the provider trusts the system's CAs alone: a
// server certificate of the tests' own CA, in no system store, completes the
// handshake (the connection decides) but is not trusted, its issuer unknown.
TEST(SspiProviderTest, WithoutTrustOfItsOwnOnlyTheSystemsCasAreTrusted) {
  CSspiProvider provider;
  ASSERT_TRUE(provider.Load()) << provider.LastErrorText();
  platform::CTlsServerContext serverContext;
  ASSERT_TRUE(LoadServer(serverContext));

  CTlsEngine client;
  CTlsEngine server;
  ASSERT_TRUE(client.StartClient(provider.Credential(), "localhost", 443));
  ASSERT_TRUE(server.StartServer(serverContext));
  EXPECT_EQ(Handshake(client, server), TlsHandshakeResult::kDone) << client.LastErrorText();
  EXPECT_TRUE(client.PeerCheck().verified);
  EXPECT_FALSE(client.PeerCheck().Trusted());
  const std::vector<int>& errors = client.PeerCheck().errors;
  EXPECT_NE(std::find(errors.begin(), errors.end(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY), errors.end());
}

}  // namespace
