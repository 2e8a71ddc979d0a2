// The TLS engine against an independent peer: `openssl s_server`, started on
// 127.0.0.1 with an ephemeral port, over a plain blocking socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/TlsEngine.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace {

using platform::TlsDecryptResult;
using platform::TlsEncryptResult;
using platform::TlsHandshakeResult;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// `openssl s_server` as a child process whose standard output and error
// come back through one pipe.
class OpenSslServer {
 public:
  bool Start(const std::vector<std::string>& arguments) {
    return process_.Start(arguments, testsupport::CChildProcess::Errors::kWithOutput);
  }

  // Reads what the server wrote, waiting up to timeoutMs for the first
  // bytes. False at the end of its output.
  bool Read(int timeoutMs) { return process_.Read(text_, timeoutMs); }

  // Waits until the output holds wanted at or after from.
  bool WaitForText(const std::string& wanted, size_t from = 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (text_.find(wanted, from) == std::string::npos) {
      if (MsLeft(deadline) == 0 || !Read(MsLeft(deadline))) return false;
    }
    return true;
  }

  // Reads the rest of the output and reaps the process.
  bool WaitForExit() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (MsLeft(deadline) > 0 && Read(MsLeft(deadline))) {
    }
    const int left = MsLeft(deadline);
    return left > 0 && process_.Stop(0, left) >= 0;
  }

  int OutputFd() const { return process_.OutputFd(); }
  const std::string& Text() const { return text_; }

 private:
  testsupport::CChildProcess process_;
  std::string text_;
};

// The smallest blocking client socket; while it waits for the server it
// also takes the server's output, so the pipe never fills.
class TestSocket {
 public:
  ~TestSocket() {
    if (fd_ >= 0) close(fd_);
  }

  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool SendAll(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Some bytes, or false on a time-out or the end of the stream.
  bool Receive(std::string& bytes, OpenSslServer& server) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (MsLeft(deadline) > 0) {
      pollfd ready[2] = {{fd_, POLLIN, 0}, {server.OutputFd(), POLLIN, 0}};
      if (poll(ready, 2, MsLeft(deadline)) <= 0) return false;
      if (ready[1].revents != 0) server.Read(0);
      if (ready[0].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      bytes.assign(buffer, static_cast<size_t>(got));
      return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

TEST(TlsOpenSslServerTest, Tls12WithSniDataAndCloseNotifyAgainstOpenSslServer) {
  testca::CTestCertificateAuthority authority;
  testca::CIssuedCertificate issued;
  ASSERT_TRUE(authority.IsReady() && authority.Make(testca::TestCertificate::kServer, issued));
  testsupport::TempDir folder;
  const std::string certificateFile = folder / "server.pem";
  const std::string keyFile = folder / "server.key";
  std::ofstream(certificateFile) << issued.certificatePem;
  std::ofstream(keyFile) << issued.privateKeyPem;

  // -rev answers each line reversed; -servername with -cert2 reports the SNI
  // it received; -tlsextdebug lists the client's extensions; -msg every record.
  OpenSslServer server;
  ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-tls1_2", "-cert",
                            certificateFile, "-key", keyFile, "-cert2", certificateFile, "-key2", keyFile,
                            "-servername", "localhost", "-servername_fatal", "-tlsextdebug", "-msg", "-rev"}));
  ASSERT_TRUE(server.WaitForText("ACCEPT 127.0.0.1:")) << server.Text();
  const size_t portAt = server.Text().find("ACCEPT 127.0.0.1:") + 17;
  ASSERT_TRUE(server.WaitForText("\n", portAt)) << server.Text();
  const int port = std::stoi(server.Text().substr(portAt));

  platform::CTlsClientOptions options;
  options.trustedCaPem = authority.CertificatePem();
  platform::CTlsClientContext context;
  ASSERT_TRUE(context.Load(options));
  platform::CTlsEngine engine;
  ASSERT_TRUE(engine.StartClient(context, "localhost", port));
  TestSocket socket;
  ASSERT_TRUE(socket.Connect(port));

  std::string toSend;
  std::string received;
  TlsHandshakeResult step = engine.Handshake(toSend);
  while (step == TlsHandshakeResult::kContinue) {
    ASSERT_TRUE(socket.SendAll(toSend));
    toSend.clear();
    ASSERT_TRUE(socket.Receive(received, server)) << server.Text();
    ASSERT_TRUE(engine.Feed(received));
    step = engine.Handshake(toSend);
  }
  ASSERT_EQ(step, TlsHandshakeResult::kDone) << engine.LastErrorText();
  ASSERT_TRUE(socket.SendAll(toSend));
  EXPECT_EQ(engine.ProtocolVersion(), "TLSv1.2");
  EXPECT_TRUE(engine.PeerCheck().Trusted());

  toSend.clear();
  ASSERT_EQ(engine.Encrypt("gateway test\n", toSend), TlsEncryptResult::kOk);
  ASSERT_TRUE(socket.SendAll(toSend));
  std::string plain;
  TlsDecryptResult result = TlsDecryptResult::kComplete;
  while (plain.find('\n') == std::string::npos && result != TlsDecryptResult::kFailed) {
    ASSERT_TRUE(socket.Receive(received, server)) << server.Text();
    ASSERT_TRUE(engine.Feed(received));
    result = engine.Decrypt(plain, toSend);
  }
  EXPECT_EQ(plain, "tset yawetag\n");

  // Our close_notify ends its session; it answers with its own.
  toSend.clear();
  ASSERT_TRUE(engine.Shutdown(toSend));
  ASSERT_TRUE(socket.SendAll(toSend));
  plain.clear();
  result = TlsDecryptResult::kComplete;
  while (result == TlsDecryptResult::kComplete || result == TlsDecryptResult::kIncomplete) {
    ASSERT_TRUE(socket.Receive(received, server)) << server.Text();
    ASSERT_TRUE(engine.Feed(received));
    result = engine.Decrypt(plain, toSend);
  }
  EXPECT_EQ(result, TlsDecryptResult::kClosed) << engine.LastErrorText();

  ASSERT_TRUE(server.WaitForExit()) << server.Text();
  const std::string& log = server.Text();
  EXPECT_NE(log.find("Hostname in TLS extension: \"localhost\""), std::string::npos) << log;
  EXPECT_EQ(log.find("TLS client extension \"supported versions\""), std::string::npos) << log;  // no TLS 1.3 offer
  EXPECT_NE(log.find("<<< TLS 1.2, Alert [length 0002], warning close_notify"), std::string::npos) << log;
  EXPECT_NE(log.find(">>> TLS 1.2, Alert [length 0002], warning close_notify"), std::string::npos) << log;
}

}  // namespace
