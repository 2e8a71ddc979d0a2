// The lane client against a scripted host on 127.0.0.1: the host side of each
// exchange is written out in the test with the host's crypto service and
// request reader, so the client is checked against them byte for byte.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CryptoService.h"
#include "core/HexText.h"
#include "core/TextRoutines.h"
#include "lanesim/LaneClient.h"
#include "platform/Socket.h"
#include "platform/Worker.h"
#include "support/ControlText.h"
#include "support/RequestCryptoSupport.h"
#include "support/VisibleBytes.h"
#include "transaction/CmdResponse.h"
#include "transaction/Request.h"

namespace {

using testsupport::kDC1;
using testsupport::kDC2;
using testsupport::kETX;
using testsupport::kFS;
using testsupport::kRS;
using testsupport::kUS;
using namespace lanesim;
using testsupport::Visible;

constexpr uint32_t kTestWaitMs = 10000;

// One connection's host side, run on a thread of its own.
class CScriptedHost {
 public:
  using Script = std::function<void(platform::CSocket& lane)>;

  explicit CScriptedHost(Script script) : script_(std::move(script)) {
    if (platform::Listen({platform::kLoopbackAddress, 0}, 1, listener_) == platform::ListenStep::kListening) {
      port_ = listener_.LocalAddress().port;
      worker_.Start();
    }
  }
  ~CScriptedHost() { worker_.Stop(); }

  uint16_t Port() const { return port_; }
  // Waits for the script to end: what it wrote may be read afterwards (a
  // closed socket alone orders nothing between the two threads).
  void Join() { worker_.Stop(); }

  // Bytes up to and including the next ETX, or all until the lane closes.
  static std::string ReadMessage(platform::CSocket& lane) {
    std::string text;
    char c = 0;
    while (lane.WaitReadable(kTestWaitMs) == platform::FdWait::kReady && lane.Receive(&c, 1) == 1) {
      text += c;
      if (c == kETX[0]) break;
    }
    return text;
  }
  static void Send(platform::CSocket& lane, const std::string& document, bool encrypted = false) {
    const std::string frame = BuildLaneFrame(document, encrypted);
    lane.SendAll(frame.data(), frame.size());
  }
  static std::string Reply(int code, const std::string& status, const std::string& text, const std::string& trace = "") {
    return CCmdResponse().BuildDocument(code, status, text, trace, "");
  }

 private:
  void Run(platform::CWorkerContext& context) {
    context.ReportStarted();
    platform::CSocket lane;
    platform::CSocketAddress peer;
    if (platform::Accept(listener_, &context.StopEvent(), lane, peer) == platform::AcceptResult::kAccepted) {
      script_(lane);
    }
  }

  Script script_;
  platform::CSocket listener_;
  uint16_t port_ = 0;
  platform::CWorker worker_{"fake host", [this](platform::CWorkerContext& context) { Run(context); }};
};

CLaneOptions Options(uint16_t port) {
  CLaneOptions options;
  options.port = port;
  options.replyTimeoutMs = kTestWaitMs;
  return options;
}

// The host's side of a login: greeting, then the answer checked the way the
// host reads it, then `reply` (2000 with the block transformed when empty).
struct CLoginScript {
  LoginKey key = LoginKey::kA;
  std::string password;
  std::string reply;
  bool corruptBlock = false;
  bool answerChecked = false;  // set by the script

  void operator()(platform::CSocket& lane) {
    uint8_t challenge[16];
    TheCryptoService.GenRandom(sizeof challenge, challenge);
    CScriptedHost::Send(lane, CScriptedHost::Reply(0, "S", "CONNECTED to Vyr_IP! -- Password ?" +
                                                          TheCryptoService.PublicKeyText() + kRS +
                                                          BytesToHex(16, challenge) + kUS));
    const std::string answer = CScriptedHost::ReadMessage(lane);
    auto cipher = key == LoginKey::kB ? &CCryptoService::ClientCipherB : &CCryptoService::ClientCipherA;
    uint32_t length = sizeof challenge;
    (TheCryptoService.*cipher)(challenge, &length, length);
    const size_t rs = answer.find(kRS), us = answer.find(kUS, rs), dc1 = answer.find(kDC1), dc2 = answer.find(kDC2, dc1);
    const std::string selector = answer.substr(answer.find(kFS) + 1, rs - answer.find(kFS) - 1);
    answerChecked = rs != std::string::npos && us != std::string::npos && dc2 != std::string::npos &&
                    answer.substr(rs + 1, us - rs - 1) == BytesToHex(16, challenge) &&
                    (selector == "M") == (key == LoginKey::kB) &&
                    answer.substr(answer.size() - 1 - password.size(), password.size()) == password;
    std::string text = reply;
    if (text.empty() && answerChecked) {
      std::vector<uint8_t> block(16);
      DecodeHexPairs(answer.substr(dc1 + 1, dc2 - dc1 - 1), block.data());
      (TheCryptoService.*cipher)(block.data(), &length, length);
      if (corruptBlock) block[3] ^= 1;
      text = "Login Verified." + kRS + BytesToHex(16, block.data()) + kUS;
    }
    CScriptedHost::Send(lane, CScriptedHost::Reply(text.rfind("Login", 0) == 0 ? 2000 : 2010, "S", text));
  }
};

class LaneClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(requesttest::StartCryptoServiceOnce()); }
};

TEST_F(LaneClientTest, LogsInWithEitherKeyAndThePassword) {
  const struct {
    LoginKey key;
    std::string password;
  } cases[] = {{LoginKey::kA, ""}, {LoginKey::kB, ""}, {LoginKey::kA, "Secret12"}, {LoginKey::kB, "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    CLoginScript script;
    script.key = c.key;
    script.password = c.password;
    {
      CScriptedHost host([&script](platform::CSocket& lane) { script(lane); });
      CLaneOptions options = Options(host.Port());
      options.key = c.key;
      options.password = c.password;
      CLaneClient client(options);
      CLaneReply reply;
      EXPECT_EQ(client.Login(reply), LoginOutcome::kVerified) << client.LastError();
      EXPECT_EQ(reply.fields.code, 2000);
    }
    EXPECT_TRUE(script.answerChecked);
  }
}

TEST_F(LaneClientTest, LoginFailsUnlessTheHostReturnsTheBlockUnderTheKey) {
  CLoginScript corrupt;
  corrupt.corruptBlock = true;
  CLoginScript refused;
  refused.reply = "Password Failed!(Challenge/Response) -- Disconnecting.";
  const struct {
    CLoginScript* script;
    LoginOutcome outcome;
  } cases[] = {{&corrupt, LoginOutcome::kFailed}, {&refused, LoginOutcome::kAnswered}};
  for (const auto& c : cases) {
    CScriptedHost host([&c](platform::CSocket& lane) { (*c.script)(lane); });
    CLaneClient client(Options(host.Port()));
    CLaneReply reply;
    EXPECT_EQ(client.Login(reply), c.outcome);
    EXPECT_FALSE(client.LastError().empty());
  }
}

TEST_F(LaneClientTest, RequestInPiecesGetsItsInterimAndItsDecryptedAnswer) {
  const std::string plain = WithFieldSeparators("TStream=Admin|MerchantID=1|ClientID=C1|TranCode=ServerVersion");
  std::string received;
  int abortMode = -1;
  CLoginScript login;
  CScriptedHost host([&](platform::CSocket& lane) {
    login(lane);
    const std::string message = CScriptedHost::ReadMessage(lane);
    CRequest request;
    request.SetRequest(message.substr(0, message.size() - 1));
    received = request.GetRequestText();
    CScriptedHost::Send(lane, CScriptedHost::Reply(0, "S", "Queued:045:000", request.EnvelopeHeader));
    std::string encrypted;
    request.EncryptResponse(encrypted, CScriptedHost::Reply(500000, "S", "RZ 5.10", request.EnvelopeHeader));
    CScriptedHost::Send(lane, encrypted, true);
    CRequest abort;
    abort.SetRequest(CScriptedHost::ReadMessage(lane));
    abortMode = abort.EnvelopeMode;
  });
  CLaneOptions options = Options(host.Port());
  options.write.chunkBytes = 7;
  options.header = "LANE3";
  CLaneClient client(options);
  CLaneReply reply;
  ASSERT_EQ(client.Login(reply), LoginOutcome::kVerified) << client.LastError();

  std::vector<CLaneReply> interims;
  ASSERT_TRUE(client.SendRequest(plain));
  ASSERT_TRUE(client.ReadFinalReply(reply, &interims)) << client.LastError();
  ASSERT_EQ(interims.size(), 1u);
  EXPECT_TRUE(interims[0].IsInterim());
  EXPECT_EQ(interims[0].fields.trace, "LANE3");
  EXPECT_TRUE(reply.frame.Encrypted());
  EXPECT_EQ(reply.fields.code, 500000);
  EXPECT_EQ(reply.fields.text, "RZ 5.10");
  EXPECT_EQ(reply.fields.trace, "LANE3");
  ASSERT_TRUE(client.SendAbort());
  client.ShutdownWrite();
  EXPECT_TRUE(client.WaitForClose());
  host.Join();
  EXPECT_EQ(Visible(received), Visible(plain));
  EXPECT_EQ(abortMode, CRequest::kModeAbort);
}

TEST_F(LaneClientTest, DisconnectMidRequestLeavesTheHostThePiecesSent) {
  std::string received;
  std::string message;
  {
    CLoginScript login;
    CScriptedHost host([&](platform::CSocket& lane) {
      login(lane);
      received = CScriptedHost::ReadMessage(lane);
    });
    CLaneClient client(Options(host.Port()));
    CLaneReply reply;
    ASSERT_EQ(client.Login(reply), LoginOutcome::kVerified) << client.LastError();
    message = client.RequestMessage("TStream=Admin");
    ASSERT_TRUE(client.SendBytes(message.substr(0, 20)));
    client.Disconnect();
  }  // the host's thread is joined here
  EXPECT_EQ(Visible(received), Visible(message.substr(0, 20)));
}

TEST_F(LaneClientTest, NoHostNoLogin) {
  uint16_t port = 0;
  {
    CScriptedHost closed([](platform::CSocket&) {});
    port = closed.Port();
  }
  CLaneClient client(Options(port));
  CLaneReply reply;
  EXPECT_EQ(client.Login(reply), LoginOutcome::kFailed);
  EXPECT_NE(client.LastError().find("cannot connect"), std::string::npos) << client.LastError();
}

}  // namespace
