#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "support/RequestCryptoSupport.h"
#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

using requesttest::TestLane;
using requesttest::Visible;
using requesttest::WithFS;

namespace {

const std::string kSale = WithFS(
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=1|RefNo=1|"
    "AcctNo=4111111111111111|ExpDate=1225|Purchase=10.00");

class RequestEnvelopeTest : public requesttest::RequestParserTest {
 protected:
  void SetUp() override {
    RequestParserTest::SetUp();
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    ASSERT_TRUE(lane_.Loaded());
  }

  TestLane lane_;
};

}  // namespace

TEST_F(RequestEnvelopeTest, EncryptedRequestIsDecryptedAndParsed) {
  for (char mode : {'2', 'M'}) {
    SCOPED_TRACE(mode);
    CRequest r;
    r.SetRequest(lane_.Message(kSale, mode));
    EXPECT_EQ(r.EnvelopeMode, CRequest::kModeProcess);
    EXPECT_EQ(r.EnvelopeHeader, "T1");
    EXPECT_EQ(r.SessionKeyHex, lane_.KeyBlobHex());
    EXPECT_EQ(Visible(r.GetRequestText()), Visible(kSale));
    EXPECT_EQ(r.TranCode, TranCode::kSale);
    EXPECT_EQ(r.ResultCode, ResultCode::kInvalidCommandFormat);
  }
}

TEST_F(RequestEnvelopeTest, ModeCharactersAndShortMessages) {
  const std::string block = '\x02' + lane_.KeyBlock() + lane_.EncryptToHex(kSale);
  const struct {
    std::string message;
    int mode;
    ResultCode result;
    std::string header;
  } cases[] = {
      {"T1\x1C"
       "A0" +
           block,
       1, ResultCode::kUnrecognizedFormat, "T1"},
      {"T1\x1C"
       "A0\x02",
       1, ResultCode::kUnrecognizedFormat, "T1"},
      {"T1\x1C"
       "000" +
           block,
       2, ResultCode::kClearText, "T1"},
      {"T1\x1C"
       "100" +
           block,
       2, ResultCode::kOldClient, "T1"},
      {"T1\x1C"
       "E00" +
           block,
       2, ResultCode::kWeakEncryption, "T1"},
      {"T1\x1C"
       "X00" +
           block,
       2, ResultCode::kUnrecognizedFormat, "T1"},
      {"T1\x1C"
       "m00" +
           block,
       2, ResultCode::kUnrecognizedFormat, "T1"},
      {"T1\x1C"
       "2",
       2, ResultCode::kUnrecognizedFormat,
       "T1\x1C"
       "2"},                                                     // no STX: the whole text is the header
      {"T1\x1C\x02", 2, ResultCode::kUnrecognizedFormat, "T1"},  // STX but nothing after the mode position
      {"T1\x1C"
       "2\x02",
       2, ResultCode::kDecryptFailed, "T1"},  // two characters after FS, but no key block
      {"T1 and no separator\x02", 2, ResultCode::kUnrecognizedFormat, "T1 and no separator\x02"},
      {"", 2, ResultCode::kUnrecognizedFormat, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.message));
    CRequest r;
    r.SetRequest(c.message);
    EXPECT_EQ(r.EnvelopeMode, c.mode);
    EXPECT_EQ(r.ResultCode, c.result);
    EXPECT_EQ(Visible(r.EnvelopeHeader), Visible(c.header));
    EXPECT_EQ(r.TranCode, TranCode::kNone);
    EXPECT_EQ(r.SessionKeyHex, "");  // a refused or abort message is not decrypted
  }
}

TEST_F(RequestEnvelopeTest, KeyAndPayloadFaultsGive4011) {
  const std::string payload = lane_.EncryptToHex(kSale);
  const std::string key = lane_.KeyBlobHex();
  const std::string cases[] = {
      "T1\x1C" "200\x02" + key + payload,                                  // no key block
      "T1\x1C" "200\x02\x11" + key + payload,                              // no DC2
      "T1\x1C" "200\x02\x11\x12" + payload,                                // empty key
      "T1\x1C" "200\x02\x11" + key + "0\x12" + payload,                    // odd key
      "T1\x1C" "200\x02\x11" + std::string(key.size(), '0') + "\x12" + payload,  // key that does not import
      "T1\x1C" "200\x02\x11" + key + "\x12" + payload + "0",               // odd payload
      "T1\x1C" "200\x02\x11" + key + "\x12",                               // no payload
      "T1\x1C" "2\x11" + key + "\x12" "00\x02" + lane_.EncryptToHex("TStream=Admin"),  // key block before the STX
  };
  for (const std::string& message : cases) {
    SCOPED_TRACE(Visible(message));
    CRequest r;
    r.SetRequest(message);
    EXPECT_EQ(r.EnvelopeMode, CRequest::kModeAnswer);
    EXPECT_EQ(r.ResultCode, ResultCode::kDecryptFailed);
    EXPECT_EQ(r.EnvelopeHeader, "T1");
    EXPECT_EQ(r.TranCode, TranCode::kNone);
    EXPECT_EQ(r.RequestText.find(kSale), std::string::npos);
  }

  CRequest cut;
  cut.SetRequest("T1\x1C" "200\x02\x11" + key + "0\x12" + payload);
  EXPECT_EQ(Visible(cut.RequestText), Visible("T1\x1C" "200\x02" + payload));
}

// The STX position is taken before the key block is cut out, so a key block
// in front of the STX moves the payload start: a long payload then "decrypts"
// from the wrong place to garbage that the parser refuses.
TEST_F(RequestEnvelopeTest, KeyBlockBeforeTheStxNeverYieldsTheRequest) {
  CRequest r;
  r.SetRequest("T1\x1C" "2" + lane_.KeyBlock() + "00\x02" + lane_.EncryptToHex(kSale));
  EXPECT_EQ(r.EnvelopeMode, CRequest::kModeAnswer);
  EXPECT_EQ(r.TranCode, TranCode::kNone);
  EXPECT_NE(r.RequestText, kSale);
}

TEST_F(RequestEnvelopeTest, RefusedParseAnswersWithTheParsersCode) {
  CRequest r;
  r.SetRequest(lane_.Message(WithFS("TStream=Transaction|ClientID=C1")));
  EXPECT_EQ(r.EnvelopeMode, CRequest::kModeAnswer);
  EXPECT_EQ(r.ResultCode, ResultCode::kMerchantIdMissing);
  EXPECT_EQ(r.TranCode, TranCode::kNone);
}

TEST_F(RequestEnvelopeTest, NothingAfterANulCounts) {
  CRequest r;
  r.SetRequest(lane_.Message(kSale) + std::string(1, '\0') + "00");
  EXPECT_EQ(r.TranCode, TranCode::kSale);
  CRequest early;
  early.SetRequest(std::string("T1\x1C") + '\0' + "200" + '\x02' + lane_.KeyBlock() + lane_.EncryptToHex(kSale));
  EXPECT_EQ(early.EnvelopeMode, CRequest::kModeAnswer);
  EXPECT_EQ(early.ResultCode, ResultCode::kUnrecognizedFormat);
}

TEST_F(RequestEnvelopeTest, ResponsesAreEncryptedWithTheRequestsKey) {
  CRequest r;
  r.SetRequest(lane_.Message(kSale));
  ASSERT_EQ(r.TranCode, TranCode::kSale);
  const std::string response = "<RStream>\r\n\t<CmdResponse>x</CmdResponse>\r\n</RStream>\r\n";
  std::string hex;
  ASSERT_TRUE(r.EncryptResponse(hex, response));
  std::string plain;
  ASSERT_TRUE(lane_.DecryptHex(hex, plain));
  EXPECT_EQ(plain, response);

  CRequest noKey;
  EXPECT_FALSE(noKey.EncryptResponse(hex, response));
  noKey.SessionKeyHex = r.SessionKeyHex + "A";
  EXPECT_FALSE(noKey.EncryptResponse(hex, response));
  std::string out;
  EXPECT_FALSE(DecryptRequest(noKey, TheCryptoService, lane_.EncryptToHex(kSale), out));
}

// The key unwrapped for the request answers it: the record and every copy of
// it (the processor link works on one) hold the key itself, so the answer
// needs no second RSA operation, and not even a running crypto service.
TEST_F(RequestEnvelopeTest, TheAnswerUsesTheKeyUnwrappedForTheRequest) {
  auto received = std::make_unique<CRequest>();
  received->SetRequest(lane_.Message(kSale));
  ASSERT_EQ(received->TranCode, TranCode::kSale);
  ASSERT_FALSE(received->SessionKey.Empty());
  const CRequest copy = *received;
  received.reset();

  const std::string response = "<RStream>\r\n\t<CmdResponse>x</CmdResponse>\r\n</RStream>\r\n";
  TheCryptoService.Stop();
  std::string hex;
  const bool encrypted = copy.EncryptResponse(hex, response);
  ASSERT_TRUE(TheCryptoService.Start(nullptr));
  ASSERT_TRUE(encrypted);
  std::string plain;
  ASSERT_TRUE(lane_.DecryptHex(hex, plain));
  EXPECT_EQ(plain, response);

  CRequest cut = copy;
  std::string message = lane_.Message(kSale);
  ASSERT_TRUE(ExtractSessionKey(cut, message));
  EXPECT_TRUE(cut.SessionKey.Empty()) << "a new key block forgets the old key";
}
