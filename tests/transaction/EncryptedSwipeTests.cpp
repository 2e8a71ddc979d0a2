#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/CardDataDecryption.h"
#include "core/CryptoService.h"
#include "platform/CryptoProvider.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

using requesttest::Visible;
using requesttest::WithFS;

namespace {

// The ANSI X9.24 test base derivation key and a reader's first KSN.
const uint8_t kTestBdk[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const std::string kKsn = "FFFF9876543210E00001";

// What a secure reader sends: the card data padded with NULs to whole blocks,
// triple-DES CBC under the KSN's data key, zero initial vector, as hex.
std::string EncryptLikeAReader(const std::string& cardData, const std::string& ksnHex) {
  uint8_t ksn[10];
  int count = 0;
  EXPECT_TRUE(TranslateHexStringToByteArray(count, ksn, ksnHex));
  uint8_t ipek[16];
  uint8_t dataKey[16];
  EXPECT_TRUE(DukptDeriveIpek(ksn, kTestBdk, ipek));
  EXPECT_TRUE(DukptDeriveWorkingKey(ipek, ksn, dataKey));
  std::vector<uint8_t> data(cardData.begin(), cardData.end());
  data.resize((data.size() + 7) / 8 * 8, 0);
  uint8_t chain[8] = {0};
  for (size_t offset = 0; offset < data.size(); offset += 8) {
    for (int i = 0; i < 8; ++i) data[offset + i] ^= chain[i];
    EXPECT_EQ(platform::TdesEncryptBlock(&data[offset], dataKey), 0u);
    std::copy(&data[offset], &data[offset] + 8, chain);
  }
  return BytesToHex(static_cast<uint32_t>(data.size()), data.data());
}

class EncryptedSwipeTest : public requesttest::RequestParserTest {
 protected:
  void SetUp() override {
    RequestParserTest::SetUp();
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    TheCryptoService.SetBaseDerivationKey(kTestBdk);
  }
  void TearDown() override { TheCryptoService.SetBaseDerivationKey(nullptr); }

  static CRequest Parse(const std::string& text) {
    CRequest request;
    request.RequestText = WithFS(text);
    request.EnvelopeMode = CRequest::kModeProcess;
    ParseRequest(request, requesttest::StoredParameters(), TheCryptoService);
    return request;
  }

  static std::string Swipe(const std::string& block, const std::string& ksn = kKsn,
                           const std::string& format = "UniMagIIVyr") {
    return "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=1|RefNo=1|"
           "Purchase=10.00|EncryptedFormat=" + format + "|EncryptedBlock=" + block + "|EncryptedKey=" + ksn;
  }
};

}  // namespace

TEST_F(EncryptedSwipeTest, DecryptedTrackReplacesClearCardData) {
  const std::string block = EncryptLikeAReader("%B4111111111111111^CARD/TEST^2512101?;4111111111111111=2512101?", kKsn);
  const CRequest r = Parse(Swipe(block, kKsn, "UniMagSecureMagVyr") + "|AcctNo=5555555555554444|ExpDate=0130|"
                                                                       "Track2=5555555555554444=3001");
  ASSERT_EQ(r.TranCode, TranCode::kSale) << r.ResultCode;
  EXPECT_EQ(r.Track2, "4111111111111111=2512101");
  EXPECT_EQ(r.AcctNo, "4111111111111111");
  EXPECT_EQ(r.ExpDate, "1225");
  EXPECT_TRUE(r.Amounts.Swiped);
}

TEST_F(EncryptedSwipeTest, WithoutAUsableTrackTheRequestHasNoCardData) {
  const struct {
    const char* name;
    std::string cardData;
  } cases[] = {
      {"no start sentinel", "%B4111111111111111^CARD/TEST^2512101?"},
      {"no end sentinel", ";4111111111111111=2512101"},
      {"control byte in the span", ";4111111111111111=25\x01" "12101?"},
      {"high byte in the span", ";4111111111111111=25\xA0" "12101?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CRequest r = Parse(Swipe(EncryptLikeAReader(c.cardData, kKsn)) + "|AcctNo=4111111111111111|ExpDate=1225");
    EXPECT_EQ(r.TranCode, TranCode::kNone);
    EXPECT_EQ(r.ResultCode, ResultCode::kInvalidAccountNumber);  // the credit parser finds no account
    EXPECT_EQ(r.Track2, "");
  }

  // A block under another base derivation key decrypts to noise.
  TheCryptoService.SetBaseDerivationKey(nullptr);
  const CRequest wrongKey = Parse(Swipe(EncryptLikeAReader(";4111111111111111=2512101?", kKsn)));
  EXPECT_EQ(wrongKey.TranCode, TranCode::kNone);
  EXPECT_EQ(wrongKey.Track2, "");
}

TEST_F(EncryptedSwipeTest, SemicolonsInsideTheSpanAreDropped) {
  const CRequest r = Parse(Swipe(EncryptLikeAReader("xx;4111111111;111111=2512101?;9?", kKsn)));
  ASSERT_EQ(r.TranCode, TranCode::kSale) << r.ResultCode;
  EXPECT_EQ(r.Track2, "4111111111111111=2512101");
}

TEST_F(EncryptedSwipeTest, DecryptionFaultsGiveTheServicesCode) {
  const std::string good = EncryptLikeAReader(";4111111111111111=2512101?", kKsn);
  const struct {
    std::string text;
    ResultCode result;
  } cases[] = {
      {Swipe(good, kKsn.substr(1)), ResultCode::kInvalidEncryptedKey},
      {Swipe(good + "0"), ResultCode::kInvalidEncryptedBlock},
      {Swipe(std::string(202, '0')), ResultCode::kInvalidEncryptedBlock},
      {Swipe(good, "FFFF9876543210E00000"), ResultCode::kInvalidEncryptedKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.text));
    const CRequest r = Parse(c.text);
    EXPECT_EQ(r.TranCode, TranCode::kNone);
    EXPECT_EQ(r.ResultCode, c.result);
  }
}
