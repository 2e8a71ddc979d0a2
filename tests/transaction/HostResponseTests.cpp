#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ControlText.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestPeer.h"
#include "support/TempDir.h"
#include "transaction/Request.h"

namespace {

using testsupport::kETX;
using testsupport::kFS;
using requesttest::Visible;

class HostResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    ASSERT_TRUE(lane_.Loaded());
  }

  // A processed record of the lane, answered by the processor with `reply`.
  CRequest Answered(const std::string& tStream, TranCode tranCode, ResponseKind kind, const std::string& reply) const {
    CRequest r;
    r.TStream = tStream;
    r.EnvelopeMode = CRequest::kModeProcess;
    r.EnvelopeHeader = "LANE1";
    r.SessionKeyHex = lane_.KeyBlobHex();
    r.ClientName = "LANE-A";
    r.TranCode = tranCode;
    r.TranCodeText = CRequest::TranCodeName(tranCode);
    r.ResponseKind = kind;
    r.SequenceId = 7;
    r.State = RequestState::kAnsweredOverIp;
    r.MerchantID = "M1";
    r.AcctNo = "4111111111111111";
    r.ExpDate = "1225";
    r.CardType = "VISA";
    r.Amounts.Authorize = "1000";
    r.Amounts.SentPosDataCode = "212100202000";
    r.Amounts.SentCardFlags = "003000";
    r.Reply.ProcessorReply = reply;
    return r;
  }

  // The document inside an encrypted lane frame.
  std::string Decrypted(const std::string& frame) const {
    EXPECT_GT(frame.size(), 6u);
    if (frame.size() <= 6) return "";
    EXPECT_EQ(Visible(frame.substr(0, 5)), Visible("\x1C" "200\x02"));
    EXPECT_EQ(frame.back(), '\x03');
    std::string plain;
    EXPECT_TRUE(lane_.DecryptHex(frame.substr(5, frame.size() - 6), plain));
    return plain;
  }

  testsupport::TempDir dir_{true};
  requesttest::TestLane lane_;
};

TEST_F(HostResponseTest, LeavesTheEncryptedResponseOfTheParsedReplyInResponseText) {
  struct Case {
    const char* name;
    std::string tStream;
    TranCode tranCode;
    ResponseKind kind;
    bool partialAllowed;
    std::string reply;
    std::vector<std::string> lines;  // each must appear in the document
  } cases[] = {
      {"approved sale",
       "Transaction",
       TranCode::kSale,
       ResponseKind::kCredit,
       false,
       "H" + kFS + "APPROVED  " + kFS + kFS + "REF1" + kFS + kFS + "240315143022000" + kFS + "Y" + kFS + "AB1234" + kFS + kFS +
           kFS + "aYref 01" + kFS + kFS + "M" + kETX,
       {"<CmdStatus>Approved</CmdStatus>", "<TextResponse>APPROVED</TextResponse>",
        "<CaptureStatus>Captured</CaptureStatus>", "<AuthCode>AB1234</AuthCode>", "<TranDate>03152024</TranDate>",
        "<TranTime>143022</TranTime>", "<RefNo>REF1</RefNo>", "<AVSResult>Y</AVSResult>",
        "<Authorize>10.00</Authorize>", "<AcqRefData>aYref_01|212100202000|Y|M|003000</AcqRefData>"}},
      {"partial approval",
       "Transaction",
       TranCode::kSale,
       ResponseKind::kCredit,
       true,
       "H" + kFS + "APPROVAL" + kFS + kFS + kFS + kFS + "240315143022010" + kFS + kFS + "AB1234" + kFS + "500" + kETX,
       {"<CmdStatus>Approved</CmdStatus>", "<TextResponse>PARTIAL AP</TextResponse>", "<Authorize>5.00</Authorize>"}},
      {"decline without text",
       "Transaction",
       TranCode::kSale,
       ResponseKind::kCredit,
       false,
       "H" + kFS + kFS + kFS + kFS + kFS + "240315143022005" + kETX,
       {"<CmdStatus>Declined</CmdStatus>", "<TextResponse>H_____240315143022005_</TextResponse>"}},
      {"batch close",
       "Admin",
       TranCode::kBatchClose,
       ResponseKind::kBatchClose,
       false,
       "H" + kFS + "000240315143022Batch closed" + kFS + "0042" + kETX,
       {"<CmdStatus>Success</CmdStatus>", "<TextResponse>Batch closed</TextResponse>"}},
      {"no processor exchange",
       "Admin",
       TranCode::kEmvParamDownload,
       ResponseKind::kNoExchange,
       false,
       "",
       {"<CmdStatus>Success</CmdStatus>", "<TextResponse>SUCCESS</TextResponse>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRequest r = Answered(c.tStream, c.tranCode, c.kind, c.reply);
    r.Amounts.PartialAuthAllowed = c.partialAllowed;
    r.ParseHostResponse(nullptr);
    const std::string document = Decrypted(r.ResponseText);
    for (const std::string& line : c.lines) {
      EXPECT_NE(document.find(line), std::string::npos) << line << "\n" << Visible(document);
    }
    EXPECT_EQ(r.EnvelopeMode, CRequest::kModeProcess);
    EXPECT_EQ(r.ResultCode, ResultCode::kNewRecord);
    EXPECT_EQ(r.State, RequestState::kAnsweredOverIp);  // the callers set the state
    CRequest copy = r;
    EXPECT_EQ(Visible(document), Visible(BuildResponseXml(copy)));
  }
}

TEST_F(HostResponseTest, UnreadableResponseKindIsAnsweredWithThePlainErrorDocument) {
  for (ResponseKind kind : {static_cast<ResponseKind>(2), static_cast<ResponseKind>(8), ResponseKind::kNotSet}) {
    SCOPED_TRACE(ResponseKindNumber(kind));
    CRequest r = Answered("Transaction", TranCode::kSale, kind,
                          "H" + kFS + "APPROVED" + kFS + kFS + kFS + kFS + "240315143022000" + kETX);
    r.ParseHostResponse(nullptr);
    const std::string expected =
        "\x1C" "000\x02"
        "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
        "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
        "\t\t<VyrXReturnCode>004002</VyrXReturnCode>\r\n"
        "\t\t<CmdStatus>Error</CmdStatus>\r\n"
        "\t\t<TextResponse>Unable to parse response from GlobalAdvantage(Tran Type not distinguishable)."
        "</TextResponse>\r\n"
        "\t\t<UserTraceData>LANE1</UserTraceData>\r\n"
        "\t</CmdResponse>\r\n</RStream>\r\n\x03";
    EXPECT_EQ(Visible(r.ResponseText), Visible(expected));
    EXPECT_EQ(r.ResultCode, ResultCode::kUnreadableReply);
    EXPECT_EQ(r.EnvelopeMode, CRequest::kModeAnswer);
    EXPECT_FALSE(r.Reply.Approved);
    EXPECT_EQ(r.Reply.TextResponse, "");
    EXPECT_EQ(r.Reply.TranDate, "");
  }
}

}  // namespace
