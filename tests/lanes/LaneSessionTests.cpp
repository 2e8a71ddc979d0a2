// The lane session over real sockets on 127.0.0.1: login, requests, delivery
// and the end of a session, against the lane listener with the test
// completer standing in for the processor link.

#include "lanes/LaneSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LaneTestHarness.h"
#include "support/ControlText.h"
#include "support/TestCompleter.h"

namespace {

using testsupport::kFS;
using testsupport::kRS;
using testsupport::kUS;
using lanetest::CLaneFrame;
using lanetest::CTestLane;
using lanetest::Element;
using testsupport::CompleterAnswer;
using testsupport::OnOneLine;
using testsupport::Visible;

// A session reply as the lane receives it, written out in full.
std::string Reply(const std::string& code, const std::string& status, const std::string& text,
                  const std::string& trace = "") {
  return "\x1C" "000\x02<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
         "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
         "\t\t<VyrXReturnCode>" + code + "</VyrXReturnCode>\r\n"
         "\t\t<CmdStatus>" + status + "</CmdStatus>\r\n"
         "\t\t<TextResponse>" + text + "</TextResponse>\r\n"
         "\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n"
         "\t</CmdResponse>\r\n</RStream>\r\n\x03";
}

class LaneSessionTest : public ::testing::Test {
 protected:
  void Start(bool wired = true, uint32_t receiveWaitMs = 20,
             size_t maxUnanswered = CLaneSessionSettings::kDefaultMaxUnanswered, CLogWriterOptions logOptions = {}) {
    world_ = std::make_unique<lanetest::CLaneWorld>(wired, std::move(logOptions));
    CLaneSessionSettings settings = world_->Settings();
    settings.receiveWaitMs = receiveWaitMs;
    settings.maxUnanswered = maxUnanswered;
    listener_ = std::make_unique<CLaneListener>(world_->Services(), settings, lanetest::CLaneWorld::ServerSettings());
    ASSERT_EQ(listener_->Start(0), 0);
    port_ = listener_->ListeningPort();
  }

  // The client id of the newest session, from its "Socket Connect from" line.
  std::string NewestClientId() {
    const std::string prefix = "Socket Connect from ";
    EXPECT_TRUE(world_->log.WaitForLine(prefix));
    const std::vector<std::string> lines = world_->log.LinesWith(prefix);
    return lines.empty() ? "" : lines.back().substr(prefix.size());
  }

  bool AllSessionsEnded() { return listener_->WaitForConnections(10000); }

  void TearDown() override {
    listener_.reset();
    world_.reset();
  }

  std::unique_ptr<lanetest::CLaneWorld> world_;
  std::unique_ptr<CLaneListener> listener_;
  int port_ = 0;
};

// ---- Login ----

TEST_F(LaneSessionTest, EveryLoginResultGetsItsReplyAndLogLines) {
  Start();  // first: the expected blocks need the crypto service
  struct LoginCase {
    const char* name;
    std::function<void(lanetest::CLaneWorld&, CTestLane&)> answer;
    std::string reply;   // the whole frame
    std::string logged;  // the frame as the log shows it
    bool thenClosed;
  };
  const std::string failed = Reply("002002", "Error", "Login Failed! -- Disconnecting.");
  const std::vector<LoginCase> cases = {
      {"right answer, first key", [](auto&, CTestLane& lane) { ASSERT_TRUE(lane.AnswerGreeting()); },
       Reply("002000", "Success", "Login Verified." + kRS + CTestLane::ReturnedBlock() + kUS), "", false},
      {"right answer, second key", [](auto&, CTestLane& lane) { ASSERT_TRUE(lane.AnswerGreeting(true)); },
       Reply("002000", "Success", "Login Verified." + kRS + CTestLane::ReturnedBlock(true) + kUS), "", false},
      {"wrong answer", [](auto&, CTestLane& lane) { ASSERT_TRUE(lane.AnswerGreeting(false, "", false, true)); },
       Reply("002010", "Error", "Password Failed!(Challenge/Response) -- Disconnecting."), "", true},
      {"no block: a client too old", [](auto&, CTestLane& lane) { ASSERT_TRUE(lane.AnswerGreeting(false, "", true)); },
       Reply("002020", "Error", "Requires VyrClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting."), "",
       true},
      {"client/server password right",
       [](auto&, CTestLane& lane) {
         requesttest::StoreParameters({{5, "Y"}, {6, "Pw9"}});
         ASSERT_TRUE(lane.AnswerGreeting(false, "Pw9"));
       },
       Reply("002000", "Success", "Login Verified." + kRS + CTestLane::ReturnedBlock() + kUS), "", false},
      {"client/server password wrong",
       [](auto&, CTestLane& lane) {
         requesttest::StoreParameters({{5, "Y"}, {6, "Pw9"}});
         ASSERT_TRUE(lane.AnswerGreeting(false, "pw9"));
       },
       Reply("002009", "Error", "Password Failed!(Client/Server) -- Disconnecting."), "", true},
      {"no answer in 30 s",
       [](lanetest::CLaneWorld& world, CTestLane& lane) {
         ASSERT_TRUE(lane.ReadGreeting());
         world.clock.Advance(std::chrono::seconds(31));
       },
       failed, Reply("002002", "Warning", "Login Failed! -- Disconnecting."), true},
      {"an answer too long",
       [](auto&, CTestLane& lane) {
         ASSERT_TRUE(lane.ReadGreeting());
         ASSERT_TRUE(lane.Send(std::string(40000, 'A')));
       },
       failed, Reply("002002", "Warning", "Login Failed! -- Disconnecting."), true},
      {"a flood of NUL bytes",
       [](auto&, CTestLane& lane) {
         ASSERT_TRUE(lane.ReadGreeting());
         ASSERT_TRUE(lane.Send(std::string(40000, '\0')));
       },
       failed, Reply("002002", "Warning", "Login Failed! -- Disconnecting."), true},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {5, "N"}});
    world_->log.Clear();
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(port_));
    c.answer(*world_, lane);
    const CLaneFrame reply = lane.ReadFrame();
    EXPECT_EQ(Visible(reply.raw), Visible(c.reply));
    if (c.thenClosed) {
      EXPECT_TRUE(lane.Closed());
    } else {
      lane.Close();
    }
    ASSERT_TRUE(AllSessionsEnded());
    const std::string id = NewestClientId();
    EXPECT_EQ(id.rfind("127.0.0.1:", 0), 0u) << id;
    const std::vector<std::string> expected = {"Socket Connect from " + id,
                                               "[" + OnOneLine(lane.Greeting().raw) + "] sent to " + id,
                                               "[" + OnOneLine(c.logged.empty() ? c.reply : c.logged) + "] sent to " + id};
    EXPECT_EQ(world_->log.Lines(), expected);
  }
}

TEST_F(LaneSessionTest, GreetingCarriesThePublicKeyAndAFreshChallenge) {
  Start();
  CTestLane first, second;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_TRUE(second.Connect(port_));
  const CLaneFrame a = first.ReadFrame();
  const CLaneFrame b = second.ReadFrame();
  const std::string opening = "CONNECTED to Vyr_IP! -- Password ?" + TheCryptoService.PublicKeyText() + kRS;
  for (const CLaneFrame* frame : {&a, &b}) {
    const std::string text = Element(frame->body, "TextResponse");
    EXPECT_EQ(text.substr(0, opening.size()), opening);
    EXPECT_EQ(text.size(), opening.size() + 33);
    EXPECT_EQ(text.back(), '\x1F');
    EXPECT_EQ(Element(frame->body, "VyrXReturnCode"), "000000");
    EXPECT_EQ(Element(frame->body, "CmdStatus"), "Success");
  }
  EXPECT_NE(Element(a.body, "TextResponse"), Element(b.body, "TextResponse"));
}

TEST_F(LaneSessionTest, GoingOfflineDuringTheLoginWaitAnswers2003Only) {
  Start();
  CTestLane lane;
  ASSERT_TRUE(lane.Connect(port_));
  ASSERT_TRUE(lane.ReadFrame().received);
  listener_->GoingOffline = 1;
  EXPECT_EQ(Visible(lane.ReadFrame().raw),
            Visible(Reply("002003", "Error", "System going off line - please try again later...")));
  EXPECT_TRUE(lane.Closed());
}

TEST_F(LaneSessionTest, AConnectionWhileGoingOfflineGetsOnly2003AndIsNotLogged) {
  Start();
  listener_->GoingOffline = 1;
  CTestLane lane;
  ASSERT_TRUE(lane.Connect(port_));
  const std::string offline = Reply("002003", "Error", "System going off line - please try again later...");
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(offline));
  EXPECT_TRUE(lane.Closed());
  ASSERT_TRUE(AllSessionsEnded());
  const std::vector<std::string> lines = world_->log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[" + OnOneLine(offline) + "] sent to 127.0.0.1:", 0), 0u) << Visible(lines[0]);
}

TEST_F(LaneSessionTest, ARandomGeneratorFailureEndsTheSessionWithoutAChallenge) {
  Start();
  world_->crypto.randomFails = true;
  CTestLane lane;
  ASSERT_TRUE(lane.Connect(port_));
  EXPECT_TRUE(lane.Closed());
  ASSERT_TRUE(AllSessionsEnded());
  const std::string id = NewestClientId();
  EXPECT_EQ(world_->log.Lines(),
            (std::vector<std::string>{"Socket Connect from " + id, "Random Buffer Generator Failed!!!"}));
}

TEST_F(LaneSessionTest, ALaneOverTheMaximumIsGreetedLoggedInAndRefused) {
  Start();
  listener_->SetMaxConnections(2);
  CTestLane first, second;
  ASSERT_TRUE(first.LogIn(port_));
  ASSERT_TRUE(second.LogIn(port_));

  CTestLane over;
  ASSERT_TRUE(over.Connect(port_));
  ASSERT_TRUE(over.AnswerGreeting());
  EXPECT_EQ(Visible(over.ReadFrame().raw), Visible(Reply("002006", "Error", "REFUSED - Max Connections (Failed)")));
  EXPECT_TRUE(over.Closed());

  CTestLane overAndWrong;
  ASSERT_TRUE(overAndWrong.Connect(port_));
  ASSERT_TRUE(overAndWrong.AnswerGreeting(false, "", false, true));
  EXPECT_EQ(Element(overAndWrong.ReadFrame().body, "VyrXReturnCode"), "002010");
  EXPECT_TRUE(overAndWrong.Closed());

  first.Close();
  second.Close();
  ASSERT_TRUE(AllSessionsEnded());
  CTestLane next;
  EXPECT_TRUE(next.LogIn(port_));
}

// ---- Requests ----

TEST_F(LaneSessionTest, RequestsAreLoggedMaskedAcknowledgedAndQueuedOrAnsweredAtOnce) {
  Start();
  for (const char* other : {"10.0.0.9:0001", "10.0.0.9:0002"}) {
    CRequest record;
    record.ClientName = other;
    record.State = RequestState::kQueued;
    world_->inFlight.Add(record);
  }
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  const std::string id = NewestClientId();

  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(), "T1")));
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:002", "T1")));
  ASSERT_TRUE(world_->log.WaitForLine("Request ->"));
  EXPECT_EQ(Visible(world_->log.LinesWith("Request ->").back()),
            Visible("Request ->[TStream=Transaction" + kFS + "MerchantID=1" + kFS + "ClientID=C1" + kFS +
                    "TranType=Credit" + kFS + "TranCode=Sale" + kFS + "InvoiceNo=1001" + kFS + "RefNo=17" + kFS +
                    "OperatorID=OP7" + kFS + "Memo=Table 4" + kFS + "Purchase=12.34" + kFS +
                    "AcctNo=XXXXXXXXXXXX1111" + kFS + "ExpDate=XXXX" + kFS + "CVVData=XXX] from " + id));
  std::vector<CRequest> records;
  world_->inFlight.Snapshot(records);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].ClientName, id);
  EXPECT_EQ(records[2].State, RequestState::kQueued);
  EXPECT_EQ(records[2].TranCode, TranCode::kSale);

  struct Local {
    std::string request;
    const char* code;
    const char* block;
  };
  const Local locals[] = {{lanetest::kServerVersion, "500000", "<ServerVersion>"},
                          {lanetest::kGetParams, "500001", "<GetQuillonParams>"},
                          {lanetest::kOfflineDecline, "500000", "<OfflineDecline>"}};
  for (const Local& local : locals) {
    SCOPED_TRACE(local.block);
    ASSERT_TRUE(lane.Send(lane.Request(local.request, "T2")));
    EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:003", "T2")));
    const CLaneFrame answer = lane.ReadFrame();
    EXPECT_TRUE(answer.encrypted);
    EXPECT_EQ(Element(answer.body, "VyrXReturnCode"), local.code);
    EXPECT_EQ(Element(answer.body, "UserTraceData"), "T2");
    EXPECT_NE(answer.body.find(local.block), std::string::npos) << Visible(answer.body);
    EXPECT_EQ(world_->inFlight.GetCount(), 3);
  }
}

TEST_F(LaneSessionTest, EnvelopeErrorsAndOverLongMessagesAreAnsweredOnceAndTheSessionGoesOn) {
  Start();
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  ASSERT_TRUE(lane.Send("T9" + kFS + "000\x02" "plain text\x03"));
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("004005", "Error", "Clear Text Request NOT supported.", "T9")));

  ASSERT_TRUE(lane.Send("T8" + kFS + "200\x02" + std::string(40000, 'A') + "\x03"));
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("004010", "Error", "Unrecognized Request Format.", "T8")));

  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(), "T7")));
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:000", "T7")));
  EXPECT_EQ(world_->inFlight.GetCount(), 1);
}

// A lane's trace comes back in every frame: the lane gets it as it sent it,
// the log under the request's mask and on one line, whatever it holds.
TEST_F(LaneSessionTest, ALanesTraceReachesTheLogMaskedAndOnOneLineAndTheLaneAsItSentIt) {
  Start();
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  const std::string trace = "CVVData=987 ExpDate=0931\r\n[10:00:00]Interfaces Stopped.\x1B[2J\x07";
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::kServerVersion, trace)));
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:000", trace)));
  ASSERT_TRUE(lane.ReadFrame().received);
  ASSERT_TRUE(lane.Send(trace + kFS + "000\x02" "plain text\x03"));
  EXPECT_EQ(Element(lane.ReadFrame().body, "UserTraceData"), trace);

  ASSERT_TRUE(world_->log.WaitForLine("Clear Text Request NOT supported."));
  const std::string shown = "CVVData=XXX ExpDate=XXXX\\r\\n[10:00:00]Interfaces Stopped.\\x1B[2J\\x07";
  EXPECT_GE(world_->log.Count("<UserTraceData>" + shown + "</UserTraceData>"), 2u) << Visible(world_->log.Text());
  EXPECT_EQ(world_->log.Count("Request ->[" + shown + kFS + "000\x02" "plain text] from "), 1u)
      << Visible(world_->log.Text());
  for (const std::string& line : world_->log.Lines()) {
    EXPECT_EQ(line.find_first_of("\r\n\x1B\x07"), std::string::npos) << Visible(line);
    // The digits are looked for where the trace is logged: the greeting's
    // random key blob holds any short run of digits now and then.
    if (line.find("CVVData=") == std::string::npos) continue;
    EXPECT_EQ(line.find("987"), std::string::npos) << Visible(line);
    EXPECT_EQ(line.find("0931"), std::string::npos) << Visible(line);
  }
}

// The maker's own stream stays out of the log; the rule knows a request by
// the stream its parse read, never by what one of its fields holds.
TEST_F(LaneSessionTest, OnlyARequestOfTheMakersStreamIsLeftOutOfTheLog) {
  Start();
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  ASSERT_TRUE(lane.Send(lane.Request("TStream=Admin|MerchantID=1|ClientID=C1|TranCode=Diag|TStream=Vemoral", "TV")));
  EXPECT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "100221");
  const std::string memo = lanetest::kServerVersion + "|Memo=TStream=Vemoral";
  const std::string again = "TStream=Vemoral|" + lanetest::kServerVersion;  // the last TStream is the one read
  for (const std::string& request : {memo, again}) {
    ASSERT_TRUE(lane.Send(lane.Request(request, "TS")));
    EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:000", "TS")));
    EXPECT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "500000");
  }
  ASSERT_TRUE(world_->log.WaitForLine("Request ->[TStream=Vemoral"));
  EXPECT_EQ(world_->log.LinesWith("Request ->[").size(), 2u) << Visible(world_->log.Text());
  EXPECT_EQ(world_->log.Count("Memo=TStream=Vemoral] from "), 1u) << Visible(world_->log.Text());
  EXPECT_FALSE(world_->log.Contains("TranCode=Diag")) << Visible(world_->log.Text());
}

// What one address can make the host log at will (wrong logins, bare ETX
// bytes) is held to its budget, and one line a minute counts the rest;
// another address, and the sales of a lane from the same address, are
// logged in full.
TEST_F(LaneSessionTest, WhatAnAddressRepeatsAtWillIsHeldToItsBudgetWhileSalesAreLoggedInFull) {
  CLogWriterOptions logOptions;
  logOptions.peerLinesPerPeriod = 6;
  Start(true, 20, CLaneSessionSettings::kDefaultMaxUnanswered, logOptions);
  for (int i = 0; i < 5; ++i) {
    CTestLane wrong;
    ASSERT_TRUE(wrong.Connect(port_));
    ASSERT_TRUE(wrong.AnswerGreeting(false, "", false, true));
    EXPECT_EQ(Element(wrong.ReadFrame().body, "VyrXReturnCode"), "002010");
    EXPECT_TRUE(wrong.Closed());
  }
  CTestLane other;
  ASSERT_TRUE(other.Connect(port_, platform::kLoopbackAddress + 1));
  ASSERT_TRUE(other.AnswerGreeting());
  ASSERT_TRUE(other.ReadFrame().received);
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  ASSERT_TRUE(lane.Send(std::string(50, '\x03')));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "004010");
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(), "T1")));
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:000", "T1")));

  ASSERT_TRUE(world_->log.WaitForLine("Queued:045:000"));
  // The first two wrong logins in full, then only the sale's request and reply.
  EXPECT_EQ(world_->log.LinesWith("127.0.0.1:").size(), 8u) << Visible(world_->log.Text());
  EXPECT_EQ(world_->log.LinesWith("Request ->[TStream=Transaction").size(), 1u);
  EXPECT_EQ(world_->log.LinesWith("127.0.0.2:").size(), 3u) << Visible(world_->log.Text());

  world_->logClock.Advance(std::chrono::seconds(60));
  EXPECT_TRUE(world_->log.Flush(5000));
  // 9 lines of wrong logins, the lane's login (3) and 50 bare ETX (2 each).
  EXPECT_TRUE(world_->log.WaitForLine("Lines about 127.0.0.1 that it repeats at will: 112 left out between "))
      << Visible(world_->log.Text());
  EXPECT_FALSE(world_->log.Contains("Lines about 127.0.0.2"));
}

// What the host answers itself costs its lane nothing to repeat - the server
// version (with a long Memo too), the parameter query, the offline decline,
// the EMV parameter download, an abort notice, a sale refused at the lane's
// bound of unanswered records - so their request and answer lines go to the
// address's budget; a sale that goes to the processor is logged in full. (A
// line of the host's own, logged last, shows that every one before it was.)
TEST_F(LaneSessionTest, WhatTheHostAnswersItselfIsHeldToTheAddresssBudget) {
  CLogWriterOptions logOptions;
  logOptions.peerLinesPerPeriod = 4;
  Start(true, 20, 2, logOptions);
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));  // three lines: the connection, the greeting, the login's reply
  const std::string id = NewestClientId();
  const std::string longMemo = lanetest::kServerVersion + "|Memo=" + std::string(2000, 'm');
  for (const std::string& local : {lanetest::kServerVersion, longMemo, lanetest::kGetParams, lanetest::kGetParams,
                                   lanetest::kOfflineDecline, lanetest::kOfflineDecline}) {
    ASSERT_TRUE(lane.Send(lane.Request(local, "TL")));
    EXPECT_EQ(Element(lane.ReadFrame().body, "TextResponse").rfind("Queued:045:", 0), 0u);
    EXPECT_TRUE(lane.ReadFrame().encrypted);
  }
  ASSERT_TRUE(lane.Send(lane.Request("TStream=Admin|MerchantID=1|ClientID=C1|TranCode=EMVParamDownload", "TE")));
  EXPECT_EQ(Element(lane.ReadFrame().body, "TextResponse"), "Queued:045:000");
  ASSERT_TRUE(lane.Send("TA" + kFS + "A00\x02\x03"));
  for (const char* invoice : {"1002", "1003", "1004"}) {
    ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(invoice), "T2")));
    EXPECT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "004024");
  }
  // The notice handled, the lane has room for a sale again.
  std::vector<CRequest> records;
  world_->inFlight.Snapshot(records);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[1].EnvelopeMode, CRequest::kModeAbort);
  records[1].State = RequestState::kDelivered;
  world_->inFlight.UpdateById(records[1].SequenceId, records[1]);
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale("1001"), "T1")));
  EXPECT_EQ(Element(lane.ReadFrame().body, "TextResponse"), "Queued:045:001");
  // The download answered from the host's tables, as a request worker does.
  records[0].State = RequestState::kAnsweredOverIp;
  records[0].ResponseKind = ResponseKind::kNoExchange;
  world_->inFlight.UpdateById(records[0].SequenceId, records[0]);
  EXPECT_EQ(Element(lane.ReadFrame().body, "ResponseOrigin"), "Processor");
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale("1005"), "T5")));
  EXPECT_EQ(Element(lane.ReadFrame().body, "UserTraceData"), "T5");
  ASSERT_TRUE(world_->log.WaitForLine("<UserTraceData>T5</UserTraceData>"));

  // Within the budget the login and the first server version; the sales
  // that went into the queue, their interim replies and the one line that
  // the lane is at its bound in full.
  EXPECT_EQ(world_->log.LinesWith(id).size(), 9u) << Visible(world_->log.Text());
  EXPECT_EQ(world_->log.LinesWith("Request ->[TStream=Transaction").size(), 2u) << Visible(world_->log.Text());
  EXPECT_EQ(world_->log.LinesWith("InvoiceNo=1001").size(), 1u);
  EXPECT_EQ(world_->log.LinesWith(id + " has 2 requests unanswered").size(), 1u);

  world_->logClock.Advance(std::chrono::seconds(60));
  EXPECT_TRUE(world_->log.Flush(5000));
  // The locals 3 lines each, the download 4 (its request, interim reply,
  // response and answer), the refused sales 2, the notice 1.
  EXPECT_TRUE(world_->log.WaitForLine("Lines about 127.0.0.1 that it repeats at will: 28 left out between "))
      << Visible(world_->log.Text());
}

TEST_F(LaneSessionTest, FinishedRecordsAreDeliveredByStateAndRemoved) {
  Start();
  testsupport::CTestCompleter completer(world_->inFlight);
  ASSERT_TRUE(completer.Start(nullptr, 5));
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));

  struct DeliveryCase {
    CompleterAnswer answer;
    bool encrypted;
    const char* code;
    const char* status;
    const char* text;  // nullptr: not looked at
  };
  const DeliveryCase cases[] = {
      {CompleterAnswer::kApprove, true, "000000", "Approved", nullptr},
      {CompleterAnswer::kDecline, true, nullptr, "Declined", nullptr},
      {CompleterAnswer::kApproveOverDial, true, "000000", "Approved", nullptr},
      {CompleterAnswer::kTimeOut, false, "001007", "Error", nullptr},
      {CompleterAnswer::kFail, false, "004003", "Error", testsupport::CTestCompleter::kLinkErrorText},
      // A refusal reaches the lane as the host's error, never as a processor decline.
      {CompleterAnswer::kRefuse, false, "004027", "Error", nullptr},
  };
  int invoice = 2001;
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    completer.AnswerAll(c.answer);
    const std::string header = "T" + std::to_string(invoice);
    ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(std::to_string(invoice++)), header)));
    // Queued:045:000 each time: the record before was removed once delivered.
    EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:000", header)));
    const CLaneFrame answer = lane.ReadFrame();
    ASSERT_TRUE(answer.received);
    EXPECT_EQ(answer.encrypted, c.encrypted);
    if (c.code) {
      EXPECT_EQ(Element(answer.body, "VyrXReturnCode"), c.code);
    }
    EXPECT_EQ(Element(answer.body, "CmdStatus"), c.status);
    EXPECT_EQ(Element(answer.body, "UserTraceData"), header);
    if (c.text) {
      EXPECT_EQ(Element(answer.body, "TextResponse"), c.text);
    }
  }
  completer.Stop();

  // Aborted by its lane: the host interface marks the record, the session answers 1010.
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale("3001"), "TA")));
  ASSERT_TRUE(lane.ReadFrame().received);
  std::vector<CRequest> records;
  world_->inFlight.Snapshot(records);
  ASSERT_EQ(records.size(), 1u);
  records[0].State = RequestState::kAbortedByLane;
  ASSERT_TRUE(world_->inFlight.UpdateById(records[0].SequenceId, records[0]));
  const CLaneFrame aborted = lane.ReadFrame();
  EXPECT_FALSE(aborted.encrypted);
  EXPECT_EQ(Element(aborted.body, "VyrXReturnCode"), "001010");
  EXPECT_TRUE(world_->watch.WaitFor([&] { return world_->inFlight.GetCount() == 0; }));
  EXPECT_EQ(world_->ledger.GetCount(), 0);
}

TEST_F(LaneSessionTest, AnAbortNoticeIsQueuedWithoutAReply) {
  Start();
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  ASSERT_TRUE(lane.Send("TA" + kFS + "A00\x02\x03"));
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::kServerVersion, "T5")));
  // The next frame is the server version's interim reply: none for the notice.
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("000000", "Success", "Queued:045:001", "T5")));
  std::vector<CRequest> records;
  world_->inFlight.Snapshot(records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].EnvelopeMode, CRequest::kModeAbort);
  EXPECT_EQ(records[0].State, RequestState::kQueued);
}

// A lane sends one request at a time. One that keeps sending without its
// answers has the requests past its bound refused (4024, plain, not queued);
// an abort notice still has room for one; once answered it may send again.
TEST_F(LaneSessionTest, ALaneThatKeepsSendingWithoutItsAnswersIsRefusedPastItsBound) {
  Start(true, 20, 3);
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  const std::string id = NewestClientId();
  std::string burst;
  for (int i = 1; i <= 5; ++i) burst += lane.Request(lanetest::CreditSale(std::to_string(1000 + i)), "T" + std::to_string(i));
  ASSERT_TRUE(lane.Send(burst));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Visible(lane.ReadFrame().raw),
              Visible(Reply("000000", "Success", "Queued:045:00" + std::to_string(i - 1), "T" + std::to_string(i))));
  }
  const std::string refused = "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Quillon!";
  for (int i = 4; i <= 5; ++i) {
    EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("004024", "Error", refused, "T" + std::to_string(i))));
  }
  EXPECT_EQ(world_->inFlight.GetCount(), 3);

  const std::string notice = "TA" + kFS + "A00\x02\x03";
  ASSERT_TRUE(lane.Send(notice + notice));
  ASSERT_TRUE(world_->log.WaitForLine("Abort notice from " + id + " dropped"));
  EXPECT_EQ(world_->inFlight.GetCount(), 4) << "the first notice is queued";
  EXPECT_EQ(world_->log.LinesWith(id + " has 3 requests unanswered: more are refused until it has fewer").size(), 1u);

  testsupport::CTestCompleter completer(world_->inFlight);
  completer.RunPass();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "001010");
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale("1006"), "T6")));
  const CLaneFrame queued = lane.ReadFrame();
  EXPECT_EQ(Element(queued.body, "TextResponse").rfind("Queued:045:", 0), 0u) << Visible(queued.raw);
  EXPECT_EQ(Element(queued.body, "UserTraceData"), "T6");
}

// ---- The end of a session ----

TEST_F(LaneSessionTest, AnApprovalThatCannotReachItsLaneIsReversed4013) {
  Start();
  testsupport::CTestCompleter completer(world_->inFlight);
  completer.AnswerBy([](const CRequest& r) {
    return r.InvoiceNo == "4001" ? CompleterAnswer::kApprove : CompleterAnswer::kDecline;
  });
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  for (const char* invoice : {"4001", "4002"}) {
    ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(invoice))));
    ASSERT_TRUE(lane.ReadFrame().received);
  }
  const std::string id = NewestClientId();
  lane.Close();
  EXPECT_EQ(completer.RunPass(), 2);
  ASSERT_TRUE(AllSessionsEnded());

  EXPECT_EQ(world_->inFlight.GetCount(), 0);
  EXPECT_EQ(world_->ledger.GetCount(), 1);
  std::vector<CRequest> reversals;
  world_->ledger.Snapshot(reversals);
  ASSERT_EQ(reversals.size(), 1u);
  EXPECT_EQ(reversals[0].InvoiceNo, "4001");
  EXPECT_EQ(reversals[0].TranCode, TranCode::kTimeoutReversal);
  const std::vector<std::string> adding = world_->log.LinesWith("Adding Reversal");
  ASSERT_EQ(adding.size(), 1u);
  EXPECT_NE(adding[0].find("-- because 4013"), std::string::npos) << adding[0];
  EXPECT_EQ(world_->log.LinesWith("** FAILED ** ").size(), 2u);
  EXPECT_TRUE(world_->log.LinesWith("****Disconnecting****").empty());
}

// A lane that shuts its sending side once its request has gone is gone for
// the host, though it could still read: its answer is not sent, and the
// approval is reversed 4013.
TEST_F(LaneSessionTest, ALaneThatHalfClosesAfterItsRequestIsGoneAndItsApprovalIsReversed4013) {
  Start();
  testsupport::CTestCompleter completer(world_->inFlight, CompleterAnswer::kApprove);
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale("4101"))));
  EXPECT_EQ(Element(lane.ReadFrame().body, "TextResponse").rfind("Queued:", 0), 0u);
  ASSERT_TRUE(lane.Socket().ShutdownSend());
  EXPECT_EQ(completer.RunPass(), 1);
  ASSERT_TRUE(AllSessionsEnded());

  EXPECT_TRUE(lane.Closed()) << "nothing more reached the lane";
  EXPECT_EQ(world_->inFlight.GetCount(), 0);
  std::vector<CRequest> reversals;
  world_->ledger.Snapshot(reversals);
  ASSERT_EQ(reversals.size(), 1u);
  EXPECT_EQ(reversals[0].InvoiceNo, "4101");
  const std::vector<std::string> adding = world_->log.LinesWith("Adding Reversal");
  ASSERT_EQ(adding.size(), 1u);
  EXPECT_NE(adding[0].find("-- because 4013"), std::string::npos) << adding[0];
  EXPECT_TRUE(world_->log.LinesWith("****Disconnecting****").empty());
}

TEST_F(LaneSessionTest, AnApprovalTheLaneGetsOnlyAsAnErrorIsReversed4013) {
  Start();
  testsupport::CTestCompleter completer(world_->inFlight, CompleterAnswer::kHold);
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  const struct {
    const char* name;
    std::string reply;
    bool encryptable;  // false: the lane's session key is gone
    bool readable;     // false: a reply of a kind the host cannot read
    const char* code;  // the plain frame the lane gets
    int owed;
  } cases[] = {
      {"approval, not encrypted", testsupport::CTestCompleter::ApprovalReply(), false, true, "004020", 1},
      {"decline, not encrypted", testsupport::CTestCompleter::DeclineReply(), false, true, "004020", 0},
      {"approval, unreadable", testsupport::CTestCompleter::ApprovalReply(), true, false, "004002", 1},
  };
  int invoice = 6001;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int owedBefore = world_->ledger.GetOwedCount();
    ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(std::to_string(invoice++)))));
    ASSERT_TRUE(lane.ReadFrame().received);
    ASSERT_EQ(completer.RunPass(), 1);
    // Sent and answered, as a request worker leaves it.
    std::vector<CRequest> records;
    world_->inFlight.Snapshot(records);
    ASSERT_EQ(records.size(), 1u);
    CRequest answered = records[0];
    std::string failure;
    ASSERT_TRUE(world_->ledger.Open(answered, failure)) << failure;
    answered.Reply.ProcessorReply = c.reply;
    if (!c.encryptable) {
      answered.SessionKey = {};
      answered.SessionKeyHex.clear();
    }
    if (!c.readable) answered.ResponseKind = ResponseKind::kNotSet;
    answered.State = RequestState::kAnsweredOverIp;
    world_->ledger.RecordAnswer(answered);
    ASSERT_EQ(world_->inFlight.UpdateByIdIf(answered.SequenceId, {RequestState::kWithWorker}, answered),
              QueueEditResult::kDone);

    const CLaneFrame frame = lane.ReadFrame();
    ASSERT_TRUE(frame.received);
    EXPECT_FALSE(frame.encrypted);
    EXPECT_EQ(Element(frame.body, "VyrXReturnCode"), c.code);
    EXPECT_TRUE(world_->watch.WaitFor([&] { return world_->inFlight.GetCount() == 0; }));
    EXPECT_EQ(world_->ledger.GetOwedCount() - owedBefore, c.owed);
    EXPECT_EQ(world_->ledger.OpenCount(), 0u);
  }
  const std::vector<std::string> adding = world_->log.LinesWith("Adding Reversal");
  ASSERT_EQ(adding.size(), 2u);
  for (const std::string& line : adding) EXPECT_NE(line.find("-- because 4013"), std::string::npos) << line;
}

TEST_F(LaneSessionTest, InFlightEntriesAreSettledOnceTheAnswerIsSentOrReversed) {
  Start();
  testsupport::CTestCompleter completer(world_->inFlight);
  completer.AnswerBy([](const CRequest& r) {
    return r.InvoiceNo == "5001" || r.InvoiceNo == "5003" ? CompleterAnswer::kApprove : CompleterAnswer::kDecline;
  });
  // Each queued record gets its entry, as a request worker would open it.
  const auto openEntries = [this] {
    std::vector<CRequest> records;
    world_->inFlight.Snapshot(records);
    for (CRequest& r : records) {
      std::string failure;
      ASSERT_TRUE(world_->ledger.Open(r, failure)) << failure;
      ASSERT_TRUE(world_->inFlight.UpdateById(r.SequenceId, r));
    }
  };
  for (const bool stays : {true, false}) {
    SCOPED_TRACE(stays ? "the lane stays" : "the lane leaves");
    CTestLane lane;
    ASSERT_TRUE(lane.LogIn(port_));
    const std::vector<const char*> invoices = stays ? std::vector<const char*>{"5001", "5002"}
                                                    : std::vector<const char*>{"5003", "5004"};
    for (const char* invoice : invoices) {
      ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(invoice))));
      ASSERT_TRUE(lane.ReadFrame().received);
    }
    openEntries();
    EXPECT_EQ(world_->ledger.OpenCount(), 2u);
    if (!stays) lane.Close();
    EXPECT_EQ(completer.RunPass(), 2);
    if (stays) {
      EXPECT_TRUE(lane.ReadFrame().received);
      EXPECT_TRUE(lane.ReadFrame().received);
    } else {
      ASSERT_TRUE(AllSessionsEnded());
    }
    // Delivered, reversed or declined: none is left for the next start.
    EXPECT_TRUE(world_->watch.WaitFor([&] { return world_->ledger.OpenCount() == 0u; }));
  }
  EXPECT_EQ(world_->ledger.GetCount(), 1);
}

TEST_F(LaneSessionTest, AnUndeliveredApprovalWhoseReversalTheLedgerCannotWriteIsStillOwedAtTheNextStart) {
  Start();
  testsupport::CTestCompleter completer(world_->inFlight);
  completer.AnswerBy([](const CRequest&) { return CompleterAnswer::kApprove; });
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale("5101"))));
  ASSERT_TRUE(lane.ReadFrame().received);
  std::vector<CRequest> records;
  world_->inFlight.Snapshot(records);
  ASSERT_EQ(records.size(), 1u);
  std::string failure;
  ASSERT_TRUE(world_->ledger.Open(records[0], failure)) << failure;
  ASSERT_TRUE(world_->inFlight.UpdateById(records[0].SequenceId, records[0]));
  // The write that would hold the reversal fails.
  world_->files.FailOn(testsupport::FileCall::kWrite, ENOSPC, CReversalLedger::kFileName);

  lane.Close();
  EXPECT_EQ(completer.RunPass(), 1);
  ASSERT_TRUE(AllSessionsEnded());

  // The reversal is owed in memory, and the file still holds the open
  // transaction, so the next start owes it too.
  EXPECT_EQ(world_->ledger.GetCount(), 1);
  EXPECT_EQ(world_->log.LinesWith("Reversal ledger could not be written: ").size(), 1u);
  CReversalLedger next(world_->folder.Path(), world_->KeyFolder(), nullptr);
  next.Load();
  std::vector<CRequest> owed;
  next.Snapshot(owed);
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].InvoiceNo, "5101");
  EXPECT_EQ(owed[0].TranCode, TranCode::kTimeoutReversal);
}

TEST_F(LaneSessionTest, AfterItsLaneLeftASessionDropsWhatNoWorkerHoldsAfter300Seconds) {
  Start();
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  for (const char* invoice : {"5001", "5002"}) {
    ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(invoice))));
    ASSERT_TRUE(lane.ReadFrame().received);
  }
  // A worker holds 5001; 5002 waits in the queue.
  std::vector<CRequest> records;
  world_->inFlight.Snapshot(records);
  ASSERT_EQ(records.size(), 2u);
  CRequest held = records[0];
  const int queued = records[1].SequenceId;
  ASSERT_TRUE(held.BuildHostRequest(nullptr));
  held.State = RequestState::kWithWorker;
  ASSERT_TRUE(world_->inFlight.UpdateById(held.SequenceId, held));

  lane.Close();
  world_->clock.Race(std::chrono::seconds(10));
  CRequest out;
  ASSERT_TRUE(world_->watch.WaitFor([&] { return !world_->inFlight.GetById(queued, out); }));
  // The held record outlives the limit; the session waits for it.
  ASSERT_TRUE(world_->inFlight.GetById(held.SequenceId, out));
  EXPECT_EQ(out.State, RequestState::kWithWorker);
  EXPECT_EQ(listener_->GetConnectionCount(), 1);

  held.Reply.ProcessorReply = testsupport::CTestCompleter::ApprovalReply();
  held.State = RequestState::kAnsweredOverIp;
  ASSERT_TRUE(world_->inFlight.UpdateById(held.SequenceId, held));
  ASSERT_TRUE(AllSessionsEnded());
  EXPECT_EQ(world_->inFlight.GetCount(), 0);
  std::vector<CRequest> reversals;
  world_->ledger.Snapshot(reversals);
  ASSERT_EQ(reversals.size(), 1u);
  EXPECT_EQ(reversals[0].InvoiceNo, "5001");
}

TEST_F(LaneSessionTest, GoingOfflineDeliversWhatIsFinishedThenSays2003And2004) {
  // No wake-ups and a receive wait no test waits for: only the last pass
  // before 2003 can deliver the approval.
  Start(false, 600000);
  testsupport::CTestCompleter completer(world_->inFlight);
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port_));
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::CreditSale(), "T6")));
  ASSERT_TRUE(lane.ReadFrame().received);
  ASSERT_EQ(completer.RunPass(), 1);
  listener_->GoingOffline = 1;
  ASSERT_TRUE(lane.Send("x"));  // ends the session's receive wait

  const CLaneFrame approval = lane.ReadFrame();
  EXPECT_TRUE(approval.encrypted);
  EXPECT_EQ(Element(approval.body, "CmdStatus"), "Approved");
  EXPECT_EQ(Visible(lane.ReadFrame().raw),
            Visible(Reply("002003", "Error", "System going off line - please try again later...")));
  EXPECT_EQ(Visible(lane.ReadFrame().raw), Visible(Reply("002004", "Error", "****Disconnecting****")));
  EXPECT_TRUE(lane.Closed());
  EXPECT_EQ(world_->inFlight.GetCount(), 0);
}

TEST_F(LaneSessionTest, ASilentLaneIsDisconnectedAfterAnHourAndALeavingOneGetsNo2004) {
  Start();
  CTestLane silent;
  ASSERT_TRUE(silent.LogIn(port_));
  ASSERT_TRUE(silent.Send("no ETX yet"));
  world_->clock.Advance(std::chrono::seconds(3601));
  EXPECT_EQ(Visible(silent.ReadFrame().raw), Visible(Reply("002004", "Error", "****Disconnecting****")));
  EXPECT_TRUE(silent.Closed());
  ASSERT_TRUE(AllSessionsEnded());

  world_->log.Clear();
  CTestLane leaving;
  ASSERT_TRUE(leaving.LogIn(port_));
  leaving.Close();
  ASSERT_TRUE(AllSessionsEnded());
  EXPECT_TRUE(world_->log.LinesWith("****Disconnecting****").empty());
}

}  // namespace
