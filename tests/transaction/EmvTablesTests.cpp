
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

namespace {

std::vector<unsigned char> HexBytes(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The EMV check value of a CA key: SHA-1 over RID, index, modulus and exponent.
std::string CheckValueOf(const CCaPublicKeyRecord& key) {
  const std::vector<unsigned char> data =
      HexBytes(key.Rid + key.KeyIndex + key.Modulus + key.Exponent);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr), 1);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    hex += pair;
  }
  return hex;
}

bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

TEST(EmvTablesTest, CaKeysAgreeWithTheirCheckValues) {
  struct Expected {
    const char* rid;
    const char* index;
    const char* expiry;
    size_t modulusLength;
    const char* checkValue;
  };
  const Expected expected[] = {
      {"A000000003", "07", "311217", 288, "B4BC56CC4E88324932CBC643D6898F6FE593B172"},
      {"A000000003", "08", "311223", 352, "20D213126955DE205ADC2FD2822BD22DE21CF9A8"},
      {"A000000003", "09", "311223", 496, "1FF80A40173F52D7D27E0F26A146A1C8CCB29046"},
      {"A000000004", "04", "311217", 288, "381A035DA58B482EE2AF75F4C3F2CA469BA4AA6C"},
      {"A000000004", "05", "311223", 352, "EBFA0D5D06D8CE702DA3EAE890701D45E274C845"},
      {"A000000004", "06", "311223", 496, "F910A1504D5FFB793D94F3B500765E1ABCAD72D9"},
      {"A000000025", "0E", "311217", 288, "A7266ABAE64B42A3668851191D49856E17F8FBCD"},
      {"A000000025", "0F", "311221", 352, "A73472B3AB557493A9BC2179CC8014053B12BAB4"},
      {"A000000025", "10", "311221", 496, "C729CF2FD262394ABC4CC173506502446AA9B9FD"},
      {"A000000152", "03", "311217", 288, "CA1E9099327F0B786D8583EC2F27E57189503A57"},
      {"A000000152", "04", "311224", 352, "17F971CAF6B708E5B9165331FBA91593D0C0BF66"},
      {"A000000152", "05", "311224", 496, "12BCD407B6E627A750FDF629EE8C2C9CC7BA636A"},
      {"A000000065", "10", "311217", 288, "C75E5210CBE6E8F0594A0F1911B07418CADB5BAB"},
      {"A000000065", "12", "311224", 352, "874B379B7F607DC1CAF87A19E400B6A9E25163E8"},
      {"A000000065", "14", "311224", 496, "C0D15F6CD957E491DB56DCDD1CA87A03EBE06B7B"},
  };
  // Every key carries its modulus, and every modulus hashes to its check value.
  const std::vector<CCaPublicKeyRecord> keys = BuiltInCaKeys();
  ASSERT_EQ(keys.size(), std::size(expected));
  for (size_t i = 0; i < keys.size(); ++i) {
    const CCaPublicKeyRecord& key = keys[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(std::string(e.rid) + "/" + e.index);
    EXPECT_EQ(key.Rid, e.rid);
    EXPECT_EQ(key.KeyIndex, e.index);
    EXPECT_EQ(key.ExpiryDate, e.expiry);
    EXPECT_EQ(key.Exponent, "03");
    EXPECT_EQ(key.CheckValue, e.checkValue);
    EXPECT_EQ(key.Modulus.size(), e.modulusLength);
    EXPECT_TRUE(IsUpperHex(key.Modulus));
    EXPECT_EQ(CheckValueOf(key), e.checkValue);
  }
}

// The 24 fields in declaration order.
std::vector<std::string> FieldsOf(const CAidParameterRecord& r) {
  return {r.EMVParamsRid, r.AidList, r.FloorLimit, r.RSThreshold, r.TargetRSPercent,
          r.MaxTargetRSPercent, r.FallBackIndicator, r.TACDefault, r.TACDenial, r.TACOnline,
          r.DefaultDDOL, r.DefaultTDOL, r.TerminalCapabilities, r.AdditionalCapabilities,
          r.OperationalControl, r.CtlsAidList, r.CtlsFloorLimit, r.CtlsTranLimit,
          r.CtlsCVMLimit, r.CtlsTACDefault, r.CtlsTACDenial, r.CtlsTACOnline,
          r.CtlsTerminalCapabilities, r.CtlsAdditionalCapabilities};
}

std::vector<std::string> Column(const char* rid, const char* aids, const char* tacDefault,
                                const char* tacDenial, const char* tacOnline, const char* tdol,
                                const char* ctlsAids, const char* ctlsDefault,
                                const char* ctlsDenial, const char* ctlsOnline) {
  return {rid, aids, "0", "0", "20", "60", "Y", tacDefault, tacDenial, tacOnline, "9F3704", tdol,
          "E0F8C8", "F000F0A001", "Merchant", ctlsAids, "000", "99999998", "99999998",
          ctlsDefault, ctlsDenial, ctlsOnline, "E0F8C8", "F000F0A001"};
}

class EmvTablesStoreTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{true};
};

TEST(EmvTablesTest, DownloadListsAreTheFifteenKeysAndTheFiveSchemes) {
  const char* tdol = "9F02065F2A029A039C0195059F3704";
  const std::vector<std::vector<std::string>> expected = {
      Column("A000000003",
             "A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON",
             "DC4000A800", "0010000000", "DC4004F800", "NotUsed",
             "A0000000031010.6.192,A0000000032010.6.192", "DC4000A800", "0010000000",
             "DC4004F800"),
      Column("A000000004", "A0000000041010.2.0002.0002.MASTERCARD", "FC50B8A000", "0000000000",
             "FC50B8F800", tdol, "A0000000041010.1.193", "FC50808800", "0000000000",
             "FC50808800"),
      Column("A000000025", "A00000002501.2.0001.0001.AMEX", "C800000000", "0000000000",
             "C800000000", tdol, "A00000002501.2.194", "DC50840000", "0000000000", "C400000000"),
      Column("A000000152", "A0000001523010.2.0001.0001.DISCOVER", "DC00002000", "0010000000",
             "FCE09CF800", tdol, "A0000001523010.13.128,A0000003241010.13.128", "0000000000",
             "0000000000", "0000000000"),
      Column("A000000065", "A0000000651010.2.0200.0120.JCB", "FC6024A800", "0010000000",
             "FC60ACF800", tdol, "A0000000651010.6.192", "0000000000", "0000000000",
             "0000000000"),
  };

  const CEmvParameterLists lists = BuiltInEmvParameters("E0F8C8");
  EXPECT_EQ(lists.CaKeys, BuiltInCaKeys());
  ASSERT_EQ(lists.AidRecords.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i][0]);
    EXPECT_EQ(FieldsOf(lists.AidRecords[i]), expected[i]);
  }
}

TEST_F(EmvTablesStoreTest, CvmParameterChoosesBothCapabilityFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "E0F8C8"}, {"1", "E028C8"}, {"2", "E008C8"}, {"3", "E0F8C8"}, {"9", "E0F8C8"}};
  for (const auto& [setting, capabilities] : cases) {
    SCOPED_TRACE(setting);
    requesttest::StoreParameters({{18, setting}});
    for (const std::string& rid : SchemeRids()) {
      CAidParameterRecord record;
      ASSERT_TRUE(CRequest::LoadEmvAidParameters(record, rid));
      EXPECT_EQ(record.EMVParamsRid, rid);
      EXPECT_EQ(record.TerminalCapabilities, capabilities);
      EXPECT_EQ(record.CtlsTerminalCapabilities, capabilities);
    }
  }
}

TEST(EmvTablesTest, CapabilitiesReadTheLeadingDigitsOfTheSetting) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "E0F8C8"},   {"abc", "E0F8C8"}, {"1x", "E028C8"},  {" 2", "E008C8"},
      {"01", "E028C8"}, {"12", "E0F8C8"},  {"-1", "E0F8C8"},
      {"99999999999999999999", "E0F8C8"}};
  for (const auto& [setting, capabilities] : cases) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(TerminalCapabilitiesFor(setting), capabilities);
  }
}

TEST_F(EmvTablesStoreTest, UnknownRidLeavesTheRecordAsItWas) {
  requesttest::StoreParameters({});
  for (const char* rid : {"a000000003", "A0000000031010", "A00000000", "", "A000000324"}) {
    SCOPED_TRACE(rid);
    CAidParameterRecord record;
    record.AidList = "kept";
    EXPECT_TRUE(CRequest::LoadEmvAidParameters(record, rid));
    CAidParameterRecord expected;
    expected.AidList = "kept";
    EXPECT_EQ(record, expected);
  }
  // A known RID clears whatever the record held before.
  CAidParameterRecord record;
  record.OperationalControl = "old";
  record.EMVParamsRid = "old";
  EXPECT_TRUE(CRequest::LoadEmvAidParameters(record, "A000000065"));
  EXPECT_EQ(record.EMVParamsRid, "A000000065");
  EXPECT_EQ(record.OperationalControl, "Merchant");
}

TEST(EmvTablesTest, ParameterDownloadNeedsNoProcessorMessage) {
  CRequest request;
  request.TranCode = TranCode::kEmvParamDownload;
  request.Reply.ProcessorRequest = "untouched";
  EXPECT_TRUE(requesttest::BuildWith(request, CParamSet()));
  EXPECT_EQ(request.ResponseKind, ResponseKind::kNoExchange);
  EXPECT_EQ(request.Reply.ProcessorRequest, "untouched");
}

}  // namespace
