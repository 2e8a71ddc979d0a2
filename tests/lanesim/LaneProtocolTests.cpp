// The lane simulator's own framing and parsing, from tables; where the host
// has a reader or a builder for the same bytes, the simulator's output is put
// through it, so the two sides cannot drift apart unnoticed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TextRoutines.h"
#include "lanesim/LaneClient.h"
#include "lanesim/LaneProtocol.h"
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
using testsupport::kSTX;
using testsupport::kUS;
using namespace lanesim;
using testsupport::Visible;

std::string Document(int code, const std::string& status, const std::string& text, const std::string& trace) {
  return CCmdResponse().BuildDocument(code, status, text, trace, "");
}

TEST(LaneFrames, HostFramesReadOnlyInTheirLayout) {
  const struct {
    std::string text;
    bool ok;
    char flag;
    std::string body;
  } cases[] = {
      {kFS + "000" + kSTX + "<doc>", true, '0', "<doc>"},
      {kFS + "200" + kSTX + "A1B2", true, '2', "A1B2"},
      {kFS + "000" + kSTX, true, '0', ""},
      {"000" + kSTX + "x", false, 0, ""},     // no FS
      {kFS + "010" + kSTX + "x", false, 0, ""}, // not "00" after the flag
      {kFS + "000x", false, 0, ""},            // no STX
      {kFS + "00", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.text));
    CHostFrame frame;
    ASSERT_EQ(ParseHostFrame(c.text, frame), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(frame.flag, c.flag);
    EXPECT_EQ(frame.Encrypted(), c.flag == '2');
    EXPECT_EQ(frame.body, c.body);
  }
  // The host's own frame builder reads back.
  CHostFrame frame;
  const std::string built = BuildLaneFrame("body", true);
  ASSERT_TRUE(ParseHostFrame(built.substr(0, built.size() - 1), frame));
  EXPECT_EQ(frame.body, "body");
}

TEST(LaneFrames, CollectorGivesTheSameFramesWhereverTheStreamIsCut) {
  const std::vector<std::string> frames = {BuildLaneFrame(Document(0, "S", "one", ""), false),
                                           BuildLaneFrame("", false), BuildLaneFrame("ABCDEF", true)};
  std::string stream;
  for (const std::string& frame : frames) stream += frame;
  stream += kFS + "0";  // the start of a frame still on its way

  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    for (size_t second = cut; second <= stream.size(); second += 7) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " and " + std::to_string(second));
      CFrameCollector collector;
      std::vector<std::string> got;
      std::string frame;
      for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut, second - cut), stream.substr(second)}) {
        collector.Feed(piece);
        while (collector.Next(frame)) got.push_back(frame + kETX);
      }
      ASSERT_EQ(got, frames);
      EXPECT_EQ(collector.PendingBytes(), 2u);
    }
  }
}

TEST(LaneReplies, DocumentsOfTheHostsBuilderRead) {
  const struct {
    int code;
    std::string status, text, trace;
    std::string word;
  } cases[] = {
      {0, "S", "Queued:045:003", "T1", "Success"},
      {2000, "S", "Login Verified." + kRS + "00FF" + kUS, "", "Success"},
      {4010, "E", "Unrecognized Request Format.", "T1" + kFS + "Q", "Error"},
      {500001, "S", "Success", "", "Success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CReplyDocument reply;
    ASSERT_TRUE(ParseReplyDocument(Document(c.code, c.status, c.text, c.trace), reply));
    EXPECT_EQ(reply.origin, "Server");
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.status, c.word);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(reply.trace, c.trace);
  }

  CReplyDocument reply;
  EXPECT_FALSE(ParseReplyDocument("", reply));
  EXPECT_FALSE(ParseReplyDocument("<RStream></RStream>", reply)) << "no declaration";
  std::string noCode = Document(0, "S", "x", "");
  noCode.replace(noCode.find("VyrXReturnCode"), 4, "Code");
  EXPECT_FALSE(ParseReplyDocument(noCode, reply)) << "no return code";
  std::string notANumber = Document(0, "S", "x", "");
  notANumber.replace(notANumber.find("000000"), 6, "00000x");
  ASSERT_TRUE(ParseReplyDocument(notANumber, reply));
  EXPECT_EQ(reply.code, -1);
}

TEST(LaneLogin, GreetingYieldsTheKeyAndTheChallenge) {
  const std::string key = kDC1 + "0602" + kDC2;
  const std::string challenge = "00112233445566778899AABBCCDDEEFF";
  const std::string greeting = "CONNECTED to Vyr_IP! -- Password ?" + key + kRS + challenge + kUS;
  CGreeting read;
  ASSERT_TRUE(ParseGreeting(greeting, read));
  EXPECT_EQ(read.publicKeyText, key);
  std::vector<uint8_t> expected;
  ASSERT_TRUE(CLaneCrypto::FromHex(challenge, expected));
  EXPECT_EQ(read.challenge, expected);

  const std::string broken[] = {
      "CONNECTED to Vyr_IP!" + key + kRS + challenge + kUS,                      // another text
      "CONNECTED to Vyr_IP! -- Password ?" + kRS + challenge + kUS,              // no key
      "CONNECTED to Vyr_IP! -- Password ?" + key + challenge + kUS,             // no RS
      "CONNECTED to Vyr_IP! -- Password ?" + key + kRS + challenge,             // no US
      "CONNECTED to Vyr_IP! -- Password ?" + key + kRS + "ABC" + kUS,            // odd challenge
      "CONNECTED to Vyr_IP! -- Password ?" + key + kRS + kUS,                    // empty challenge
      "CONNECTED to Vyr_IP! -- Password ?" + key + kRS + "0G" + kUS,             // not hex
  };
  for (const std::string& text : broken) EXPECT_FALSE(ParseGreeting(text, read)) << Visible(text);
}

TEST(LaneLogin, AnswerPutsEveryPieceWhereTheHostLooks) {
  const struct {
    CLaneLoginAnswer answer;
    std::string expected;
  } cases[] = {
      {{LoginKey::kA, "AB12", true, "00FF", ""}, kFS + "2" + kRS + "AB12" + kUS + kDC1 + "00FF" + kDC2 + kETX},
      {{LoginKey::kB, "AB12", true, "00FF", ""}, kFS + "M" + kRS + "AB12" + kUS + kDC1 + "00FF" + kDC2 + kETX},
      // The password stands right before the ETX.
      {{LoginKey::kA, "AB12", true, "00FF", "pass"}, kFS + "2" + kRS + "AB12" + kUS + kDC1 + "00FF" + kDC2 + "pass" + kETX},
      // A lane too old for the host sends no block.
      {{LoginKey::kB, "AB12", false, "00FF", "pw"}, kFS + "M" + kRS + "AB12" + kUS + "pw" + kETX},
  };
  for (const auto& c : cases) EXPECT_EQ(Visible(BuildLoginAnswer(c.answer)), Visible(c.expected));
}

TEST(LaneLogin, VerifiedReplyGivesBackTheBlock) {
  const struct {
    std::string text;
    bool ok;
    std::string block;
  } cases[] = {
      {"Login Verified." + kRS + "A1B2" + kUS, true, "A1B2"},
      {"Login Verified." + kRS + kUS, true, ""},  // the host had no block to transform
      {"Login Verified.", false, ""},
      {"Login Verified." + kRS + "A1B2", false, ""},
      {"Login Failed! -- Disconnecting.", false, ""},
  };
  for (const auto& c : cases) {
    std::string block;
    EXPECT_EQ(ParseLoginVerified(c.text, block), c.ok) << Visible(c.text);
    if (c.ok) {
      EXPECT_EQ(block, c.block);
    }
  }
}

TEST(LaneRequests, HostReadsTheLanesMessagesAsSent) {
  requesttest::TestLane keys;  // starts the host's crypto service for SetRequest
  ASSERT_TRUE(keys.Loaded());
  CLaneCrypto lane;
  ASSERT_TRUE(lane.LoadPublicKeyText(TheCryptoService.PublicKeyText()));
  const std::string plain = WithFieldSeparators("TStream=Admin|MerchantID=1|ClientID=C1|TranCode=ServerVersion");
  ASSERT_EQ(plain.find('|'), std::string::npos);

  for (char mode : {'2', 'M'}) {
    const std::string message = BuildRequestMessage("LANE7", mode, lane.KeyBlobHex(), lane.EncryptToHex(plain));
    EXPECT_EQ(Visible(message.substr(0, 11)), Visible("LANE7" + kFS + mode + "00" + kSTX + kDC1));
    ASSERT_EQ(message.back(), kETX[0]);
    CRequest request;
    request.SetRequest(message.substr(0, message.size() - 1));
    EXPECT_EQ(request.EnvelopeMode, CRequest::kModeProcess) << mode;
    EXPECT_EQ(request.EnvelopeHeader, "LANE7");
    EXPECT_EQ(request.GetRequestText(), plain);

    // The host's answer opens under the same key.
    std::string encrypted, opened;
    ASSERT_TRUE(request.EncryptResponse(encrypted, "<?xml reply"));
    ASSERT_TRUE(lane.DecryptHex(encrypted, opened));
    EXPECT_EQ(opened, "<?xml reply");
  }

  const std::string abort = BuildAbortNotice("LANE7");
  EXPECT_EQ(Visible(abort), Visible("LANE7" + kFS + "A00" + kSTX + kETX));
  CRequest request;
  request.SetRequest(abort.substr(0, abort.size() - 1));
  EXPECT_EQ(request.EnvelopeMode, CRequest::kModeAbort);
  EXPECT_EQ(request.EnvelopeHeader, "LANE7");
}

TEST(LaneWrites, PlanCutsEachMessageWhereAsked) {
  const auto plan = [](size_t chunkBytes, std::vector<size_t> splitAt) {
    CWritePlan made;
    made.chunkBytes = chunkBytes;
    made.splitAt = std::move(splitAt);
    return made;
  };
  const struct {
    CWritePlan plan;
    size_t size;
    std::vector<size_t> breaks;
  } cases[] = {
      {plan(0, {}), 10, {}},
      {plan(1, {}), 4, {1, 2, 3}},                     // a byte at a time
      {plan(4, {}), 10, {4, 8}},
      {plan(0, {7, 3, 3, 0, 10, 12}), 10, {3, 7}},  // sorted, once each, inside the message only
      {plan(4, {6}), 10, {4, 6, 8}},
      {plan(0, {5}), 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteBreaks(c.plan, c.size), c.breaks) << c.size;
}

TEST(LaneText, ReadableNamesTheProtocolsControlCharacters) {
  EXPECT_EQ(Readable(kFS + "000" + kSTX + "<a>\r\n\t1</a>" + kETX), "<FS>000<STX><a>\n\t1</a><ETX>");
  EXPECT_EQ(Readable(kDC1 + kDC2 + kRS + kUS + "\r" + std::string(1, '\0') + "\x7F"), "<DC1><DC2><RS><US><0D><00><7F>");
}

}  // namespace
