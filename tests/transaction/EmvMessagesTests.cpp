#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KeyedValueList.h"
#include "core/LogWriter.h"
#include "parameters/ParamSettings.h"
#include "support/ControlText.h"
#include "support/LogCapture.h"
#include "support/RequestTestPeer.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"
#include "transaction/Request.h"

namespace {

using testsupport::kFS;
using testsupport::Visible;

const std::string kHeader42 = "*02000042000042" + kFS + "123456" + "M1" + kFS + "D1C";
const std::string kTrack2 = "4111111111111111=25121010000012300000";
const std::string kTlvData = "9F02:000000001234|9F1A:0840|5A:4111111111111111";
const std::string kTlv = "9F1A020840" "9F0206000000001234";

std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += f + kFS;
  return out;
}

// Segment 3 after "D1C": the text between the second and the third FS, less "D1C".
std::string CardFlagsOf(const std::string& message) {
  size_t first = message.find(kFS);
  size_t second = message.find(kFS, first + 1);
  size_t third = message.find(kFS, second + 1);
  if (second == std::string::npos || third == std::string::npos) return "<no segment 3>";
  std::string segment = message.substr(second + 1, third - second - 1);
  return segment.rfind("D1C", 0) == 0 ? segment.substr(3) : "<" + segment + ">";
}

class EmvMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CParamSettings settings;
    settings.BuildDefaults();
    params_ = settings.GetParamSet();
    ASSERT_TRUE(params_.Entry(1).SetValue("123456"));
    ASSERT_TRUE(params_.Entry(3).SetValue("N"));
    ASSERT_TRUE(params_.Entry(4).SetValue("0"));
    ASSERT_TRUE(params_.Entry(17).SetValue("0"));
  }

  // A swiped contact VISA EMV sale of 12.34 for merchant M1, sequence 42.
  static CRequest EmvSale(const std::string& entrySource = "ChipRead") {
    CRequest r;
    r.TranCode = TranCode::kEmvSale;
    r.SequenceId = 42;
    r.MerchantID = "M1";
    r.CardType = "VISA";
    r.AcctNo = "4111111111111111";
    r.ExpDate = "1225";
    r.Track2 = kTrack2;
    r.Amounts.Authorize = "1234";
    r.Amounts.Swiped = true;
    r.Amounts.EMVEntrySource = entrySource;
    r.Amounts.EMVData = kTlvData;
    return r;
  }

  // CRequest::BuildHostRequest with the fixture's parameters and its own list
  // of fallback states.
  bool Build(CRequest& request) { return BuildHostRequestWith(request, params_, fallbackStates_, &log_); }

  static std::string MerchantId(const std::string& suffix) { return "M-" + suffix; }

  testsupport::TempDir dir_{true};
  CParamSet params_;
  CKeyedValueList fallbackStates_;
  testsupport::CLogCapture log_;
};

TEST_F(EmvMessagesTest, ContactChipSaleGoldenMessage) {
  CRequest r = EmvSale();
  r.MerchantID = "M1";
  ASSERT_TRUE(Build(r));
  const std::string expected = kHeader42 + "003000" + kFS +
                               Join({"512100502000", kTrack2, "1234", "", "aY", "", "aR", "", "", "", "", "", kTlv});
  EXPECT_EQ(Visible(r.Reply.ProcessorRequest), Visible(expected));
  EXPECT_EQ(r.ResponseKind, ResponseKind::kCredit);
  EXPECT_EQ(r.Amounts.SentCardFlags, "003000");
  EXPECT_EQ(r.Amounts.SentPosDataCode, "512100502000");
}

TEST_F(EmvMessagesTest, SaleWithZipLevel2DuplicateAndPin) {
  CRequest r = EmvSale("MagStripe");
  r.Amounts.ZipPresent = true;
  r.Zip = "12345    ";
  r.Address = "1 Very Long Street Name Avenue";
  r.Amounts.Level2Present = true;
  r.Amounts.DuplicateOverride = true;
  r.Amounts.Tax = "99";
  r.PINBlock = "1234567890ABCDEF";
  r.DervdKey = "FFFF9876543210E0";
  ASSERT_TRUE(Build(r));
  const std::string expected =
      kHeader42 + "174010" + kFS +
      Join({"512100202000", kTrack2, "1234", "99", "aY", "12345    1 Very Long Street N", "aR", "", "", "", "", "",
            kTlv, "1234567890ABCDEF", "FFFF9876543210E0"});
  EXPECT_EQ(Visible(r.Reply.ProcessorRequest), Visible(expected));
  EXPECT_EQ(r.Amounts.SentCardFlags, "174010");
}

TEST_F(EmvMessagesTest, PosDataCodeByEntrySource) {
  struct Case {
    const char* source;
    bool contactless;
    bool partial;
    const char* code;
  } cases[] = {
      {"ChipRead", false, false, "512100502000"},
      {"ChipRead", true, false, "512100A02000"},
      {"ChipFallBackMag", false, false, "512100B02100"},  // first fallback for the merchant
      {"ChipFallBackMag", true, false, "412100902000"},
      {"MagStripe", false, false, "512100202000"},
      {"MagStripe", true, false, "412100902000"},
      {"ChipFallBackMagStripeFallBackMan", false, false, "512100C02000"},
      {"ChipFallBackMagStripeFallBackMan", true, false, "412100602000"},
      {"MagStripeFallBackMan", false, false, "512100602000"},
      {"MagStripeFallBackMan", true, false, "412100602000"},
      {"Manual", false, false, "212100202000"},  // the plain code of a swiped card
      {"", false, false, "212100202000"},
      {"ChipRead", false, true, "512100501000"},
      {"ChipFallBackMag", false, true, "512100B01100"},
      {"MagStripe", true, true, "412100901000"},
      {"Manual", false, true, "212100201000"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.contactless ? " contactless" : " contact") + (c.partial ? " partial" : ""));
    CRequest r = EmvSale(c.source);
    r.MerchantID = MerchantId(std::to_string(row++));
    r.Amounts.Contactless = c.contactless;
    r.Amounts.PartialAuthAllowed = c.partial;
    ASSERT_TRUE(Build(r));
    EXPECT_EQ(r.Amounts.SentPosDataCode, c.code);
  }
}

TEST_F(EmvMessagesTest, FallbackStateIsKeptPerMerchantId) {
  const std::string a = MerchantId("A");
  const std::string b = MerchantId("B");
  struct Step {
    const std::string* merchant;
    const char* source;
    bool contactless;
    const char* code;
    const char* stateOfA;
  } steps[] = {
      {&a, "ChipFallBackMag", false, "512100B02100", "2"},  // first ever: 1
      {&a, "ChipFallBackMag", false, "512100B02200", "2"},  // further: 2
      {&b, "ChipFallBackMag", false, "512100B02100", "2"},  // B has its own state
      {&a, "ChipRead", true, "512100A02000", "2"},          // contactless leaves it alone
      {&a, "MagStripe", false, "512100202000", "2"},        // other sources too
      {&a, "ChipFallBackMag", true, "412100902000", "2"},
      {&a, "ChipFallBackMag", false, "512100B02200", "2"},
      {&a, "ChipRead", false, "512100502000", "0"},  // contact chip read resets
      {&a, "ChipFallBackMag", false, "512100B02100", "2"},
      {&b, "ChipFallBackMag", false, "512100B02200", "2"},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    CRequest r = EmvSale(s.source);
    r.MerchantID = *s.merchant;
    r.Amounts.Contactless = s.contactless;
    ASSERT_TRUE(Build(r));
    EXPECT_EQ(r.Amounts.SentPosDataCode, s.code);
    EXPECT_EQ(fallbackStates_.Find(a).Value, s.stateOfA);
  }
  // Keys are exact: another case is another merchant.
  CRequest upper = EmvSale("ChipFallBackMag");
  upper.MerchantID = MerchantId("a");
  ASSERT_TRUE(Build(upper));
  EXPECT_EQ(upper.Amounts.SentPosDataCode, "512100B02100");
}

TEST_F(EmvMessagesTest, ChipOverrideSale) {
  struct Case {
    const char* name;
    std::string cardType;
    std::string acqRef;
    std::string field7;
    std::string field11;
  } cases[] = {
      {"visa without t1", "VISA", "|512100502000|||003000", "aY", kTlv},
      {"m/c without t1", "M/C", "|512100502000|||003000", "", ""},
      {"visa with t1", "VISA", "xref|512100502000|||003000", "xref", kTlv},
      {"m/c with t1", "M/C", "xref|512100502000|||003000", "xref", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRequest r = EmvSale();
    r.TranCode = TranCode::kEmvChipOverrideSale;
    r.CardType = c.cardType;
    r.AcqRefData = CAcqRefData::Parse(c.acqRef);
    r.AuthCode = "A12345";
    ASSERT_TRUE(Build(r));
    const std::string expected =
        kHeader42 + "003030" + kFS +
        Join({"512100502000", "4111111111111111", "2512", "1234", "", "A12345", c.field7, "", "", "4002", c.field11,
              ""});
    EXPECT_EQ(Visible(r.Reply.ProcessorRequest), Visible(expected));
    EXPECT_EQ(r.ResponseKind, ResponseKind::kVoidOrReversal);
  }
}

TEST_F(EmvMessagesTest, TimeoutReversalRewritesTheWholeMessage) {
  CRequest r = EmvSale();
  r.TranCode = TranCode::kEmvTimeoutReversal;
  r.OriginalTranCode = TranCode::kEmvSale;
  r.AcqRefData = CAcqRefData::Parse("|512100502000|||174000");
  r.Amounts.Gratuity = "200";
  r.Reply.ProcessorRequest = "stale text";
  ASSERT_TRUE(Build(r));
  const std::string expected =
      kHeader42 + "174030" + kFS +
      Join({"512100502000", "4111111111111111", "2512", "1234", "200", "", "aY", "", "", "4021", "", ""});
  EXPECT_EQ(Visible(r.Reply.ProcessorRequest), Visible(expected));
  EXPECT_EQ(r.ResponseKind, ResponseKind::kVoidOrReversal);

  r.CardType = "AMEX";
  ASSERT_TRUE(Build(r));
  EXPECT_NE(r.Reply.ProcessorRequest.find(kFS + "4021"), std::string::npos);
  EXPECT_EQ(r.Reply.ProcessorRequest.find("aY"), std::string::npos);
}

TEST_F(EmvMessagesTest, ReversalFormsDeriveWhatAShortAcqRefDataLacks) {
  struct Case {
    const char* name;
    TranCode tranCode;
    TranCode originalTranCode;
    std::string acqRef;
    std::string flags;
    std::string field1;
  } cases[] = {
      {"override, empty", TranCode::kEmvChipOverrideSale, TranCode::kNone, "", "003030", "212100202000"},
      {"override, short t5", TranCode::kEmvChipOverrideSale, TranCode::kNone, "|512100502000|||1791", "003030",
       "512100502000"},
      {"override, whole t5", TranCode::kEmvChipOverrideSale, TranCode::kNone, "|512100502000|||179100", "179130",
       "512100502000"},
      {"override, short t2", TranCode::kEmvChipOverrideSale, TranCode::kNone, "|5121|||003000", "003030",
       "212100202000"},
      {"reversal of a sale, empty", TranCode::kEmvTimeoutReversal, TranCode::kEmvSale, "", "003030", "212100202000"},
      {"reversal of a return, empty", TranCode::kEmvTimeoutReversal, TranCode::kEmvReturn, "", "203030",
       "212100202000"},
      {"reversal of a void, empty", TranCode::kEmvTimeoutReversal, TranCode::kEmvVoidSale, "|", "A43030",
       "212100202000"},
      {"reversal of a void return", TranCode::kEmvTimeoutReversal, TranCode::kEmvVoidReturn, "x|y", "A43030",
       "212100202000"},
      {"reversal with a whole t5", TranCode::kEmvTimeoutReversal, TranCode::kEmvReturn, "|512100502000|||204000",
       "204030", "512100502000"},
      {"reversal of a voice auth", TranCode::kEmvTimeoutReversal, TranCode::kEmvVoiceAuth, "", "023030",
       "212100202000"},
      {"reversal of an offline sale", TranCode::kEmvTimeoutReversal, TranCode::kEmvOfflineApprovedSale, "", "003030",
       "212100202000"},
      {"reversal of an override", TranCode::kEmvTimeoutReversal, TranCode::kEmvChipOverrideSale, "", "003030",
       "212100202000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRequest r = EmvSale();
    r.TranCode = c.tranCode;
    r.OriginalTranCode = c.originalTranCode;
    r.AcqRefData = CAcqRefData::Parse(c.acqRef);
    ASSERT_TRUE(Build(r));
    EXPECT_EQ(CardFlagsOf(r.Reply.ProcessorRequest), c.flags);
    const std::string afterFlags = r.Reply.ProcessorRequest.substr(kHeader42.size() + 6 + 1);
    EXPECT_EQ(afterFlags.substr(0, afterFlags.find(kFS)), c.field1);
  }
}

TEST_F(EmvMessagesTest, EveryEmvTranCodeHasAFullSegment3AndItsResponseKind) {
  struct Case {
    TranCode tranCode;
    const char* type;
    ResponseKind kind;
  } cases[] = {
      {TranCode::kEmvSale, "00", ResponseKind::kCredit},
      {TranCode::kEmvReturn, "20", ResponseKind::kCredit},
      {TranCode::kEmvVoidSale, "A4", ResponseKind::kCredit},
      {TranCode::kEmvVoidReturn, "A4", ResponseKind::kCredit},
      {TranCode::kEmvVoiceAuth, "02", ResponseKind::kCredit},
      {TranCode::kEmvZeroAuth, "14", ResponseKind::kCredit},
      {TranCode::kEmvChipOverrideSale, "00", ResponseKind::kVoidOrReversal},
      {TranCode::kEmvTimeoutReversal, "00", ResponseKind::kVoidOrReversal},
  };
  for (const Case& c : cases) {
    for (const std::string& acqRef :
         {std::string(), std::string("|"), std::string("a|b|c|d|e"), std::string("t1|512100502000|Y|M|003000")}) {
      SCOPED_TRACE(std::to_string(TranCodeNumber(c.tranCode)) + " AcqRefData " + acqRef);
      CRequest r = EmvSale();
      r.TranCode = c.tranCode;
      r.OriginalTranCode = TranCode::kEmvSale;
      r.AcqRefData = CAcqRefData::Parse(acqRef);
      ASSERT_TRUE(Build(r));
      const std::string flags = CardFlagsOf(r.Reply.ProcessorRequest);
      EXPECT_EQ(flags.size(), 6u) << Visible(r.Reply.ProcessorRequest);
      if (acqRef.empty()) {
        EXPECT_EQ(flags.substr(0, 2), c.type);
      }
      EXPECT_EQ(r.ResponseKind, c.kind);
      EXPECT_EQ(r.Reply.ProcessorRequest.rfind(kHeader42, 0), 0u);
    }
  }
}

TEST_F(EmvMessagesTest, NonEmvTranCodeHasNoEmvMessage) {
  for (TranCode tranCode :
       {TranCode::kNone, TranCode::kSale, static_cast<TranCode>(152), TranCode::kEmvOfflineApprovedSale,
        TranCode::kEmvOfflineDeclinedSale, static_cast<TranCode>(163)}) {
    SCOPED_TRACE(TranCodeNumber(tranCode));
    CRequest r = EmvSale();
    r.TranCode = tranCode;
    EXPECT_FALSE(BuildEmvMessage(r, params_, fallbackStates_).has_value());
  }
}

TEST_F(EmvMessagesTest, MalformedTlvItemsAreLoggedByTagOnlyAndCardDataNeverReachesTheLog) {
  CRequest r = EmvSale();
  r.Amounts.EMVData = "9F26:ZZ00112233445566|9F02:000000001234|9F10:" + std::string(512, 'A') + "|95:123";
  ASSERT_TRUE(Build(r));
  // The message carries only the sound item, with a sound length.
  EXPECT_NE(r.Reply.ProcessorRequest.find(kFS + "9F0206000000001234" + kFS), std::string::npos);
  EXPECT_EQ(r.Reply.ProcessorRequest.find("9F26"), std::string::npos);
  EXPECT_EQ(r.Reply.ProcessorRequest.find("9F10"), std::string::npos);
  const std::string log = log_.Text();
  for (const char* tag : {"9F26", "9F10", "95"}) {
    SCOPED_TRACE(tag);
    EXPECT_NE(log.find(std::string("EMV tag ") + tag + " dropped"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("ZZ00112233445566"), std::string::npos);
  EXPECT_EQ(log.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(log.find("AAAAAAAA"), std::string::npos);
}

}  // namespace
