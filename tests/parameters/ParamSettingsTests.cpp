#include "parameters/ParamSettings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

const std::string kDefaultStored =
    "3;24;000000;0;N;0;N;;N;N;Y;N;N;0;1;;18005550142;3;0;0; ;N;0;1;00;0;";

CParamSettings Defaults() {
  CParamSettings settings;
  settings.BuildDefaults();
  return settings;
}

TEST(ParamSettingsTest, FreshSettingsAreEmptyVersion3) {
  CParamSettings settings;
  EXPECT_EQ(settings.GetVersion(), "3");
  EXPECT_EQ(settings.GetParamSet().Count(), 0u);
  EXPECT_EQ(settings.Serialise(), "3;");
  EXPECT_EQ(settings.Dump(), "Param Settings:\nVer=3\n");
}

TEST(ParamSettingsTest, DefaultsSerialiseToGoldenText) {
  const std::string stored = Defaults().Serialise();
  EXPECT_EQ(Visible(stored), Visible(kDefaultStored));
  EXPECT_EQ(stored.size(), 67u);
}

TEST(ParamSettingsTest, DefaultsDumpToGoldenText) {
  const std::string expected =
      "Param Settings:\n"
      "Ver=3\n"
      "No.0 NUMPARMS.NS1.1.2.24\n"
      "No.1 ACQUIRER BIN.NS1.6.6.000000\n"
      "No.2 MERCHANT ID.NS1.1.16.0\n"
      "No.3 DISABLE HOST DUPLICATE CHECK.YN1.0.0.N\n"
      "No.4 MERCHANT CATEGORY.NS1.1.2.0\n"
      "No.5 USE TEVU CLIENT/SERVER PASSWORD.YN1.0.0.N\n"
      "No.6 TEVU CLIENT/SERVER PASSWORD.AN2.0.12.\n"
      "No.7 USE SECONDARY HOST URL FIRST.YN1.0.0.N\n"
      "No.8 DO NOT CONNECT TO HOST ON STARTUP.YN1.0.0.N\n"
      "No.9 VERIFY SSL CERTIFICATE.YN1.0.0.Y\n"
      "No.10 GO TO SYSTEM TRAY WHEN MINIMIZED.YN1.0.0.N\n"
      "No.11 USE TRUSTED DB CONNECTION.YN1.0.0.N\n"
      "No.12 TRANSPORT METHOD.NS1.1.2.0\n"
      "No.13 MODEM COM PORT.NS1.1.3.1\n"
      "No.14 DIAL PREFIX.AN2.0.24.\n"
      "No.15 AUTHORIZATION PHONE NUMBER.NS1.1.11.18005550142\n"
      "No.16 IP CONNECT TIMEOUT.NS1.1.2.3\n"
      "No.17 EMV SUPPORT.NS1.1.1.0\n"
      "No.18 EMV CVM.NS1.1.1.0\n"
      "No.19 PARTNER NAME.AN2.1.40. \n"
      "No.20 PARM USE MULTIPLE MERCHANT IDS_20.YN1.0.0.N\n"
      "No.21 NUMBER OF ADDITIONAL MERCHANT IDS.NS1.1.2.0\n"
      "No.22 NUMBER OF LANES.NS1.1.2.1\n"
      "No.23 LANE SPECIAL.AN1.2.6.00\n"
      "No.24 LANE IDS.AN2.1.300.0\n";
  EXPECT_EQ(Visible(Defaults().Dump()), Visible(expected));
}

TEST(ParamSettingsTest, DumpMasksThePassword) {
  CParamSettings settings = Defaults();
  CParamSet set = settings.GetParamSet();
  ASSERT_TRUE(set.Entry(6).SetValue("s3cr et!"));
  settings.SetParamSet(set);
  const std::string dump = settings.Dump();
  EXPECT_NE(dump.find("No.6 TEVU CLIENT/SERVER PASSWORD.AN2.0.12.********\n"), std::string::npos)
      << Visible(dump);
  EXPECT_EQ(dump.find("s3cr"), std::string::npos);
  // The stored text keeps the real value.
  EXPECT_NE(settings.Serialise().find(";s3cr et!;"), std::string::npos);
}

TEST(ParamSettingsTest, EveryDefaultIsValidForItsType) {
  const CParamSet set = Defaults().GetParamSet();
  ASSERT_EQ(set.Count(), 25u);
  for (int n = 0; n <= 24; ++n) {
    SCOPED_TRACE(n);
    const CParamEntry* entry = set.Find(n);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->IsValidValue(entry->GetValue()));
  }
}

TEST(ParamSettingsTest, LoadTakesAcceptableValuesAndDefaultsTheRest) {
  struct Case {
    const char* what;
    std::string text;
    bool result;
    int number;          // parameter to look at, -1 for none
    const char* value;   // its expected value
  };
  const Case cases[] = {
      {"empty text", "", false, 0, "24"},
      {"other version", "2;12;123456;", false, 0, "24"},
      {"version only", "3;", true, 1, "000000"},
      {"two values", "3;12;123456;", true, 1, "123456"},
      {"two values, first", "3;12;123456;", true, 0, "12"},
      {"short BIN refused", "3;12;12345;", true, 1, "000000"},
      {"three-digit first value refused", "3;123;123456;", true, 0, "24"},
      {"lower-case y refused", "3;24;000000;0;N;0;N;;N;N;y;", true, 9, "Y"},
      {"version with blank", "3 ;12;", false, 0, "24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CParamSettings settings;
    EXPECT_EQ(settings.Load(c.text), c.result);
    EXPECT_EQ(settings.GetVersion(), "3");
    EXPECT_EQ(settings.GetParamSet().Count(), 25u);
    EXPECT_EQ(settings.GetParamSet().ValueOf(c.number), c.value);
  }

  // Partial texts leave every value not given at its default.
  CParamSettings partial;
  ASSERT_TRUE(partial.Load("3;12;123456;"));
  CParamSet expected = Defaults().GetParamSet();
  expected.Entry(0).SetValue("12");
  expected.Entry(1).SetValue("123456");
  EXPECT_TRUE(partial.GetParamSet().Equals(expected));

  // Tokens past the 25 values change nothing.
  CParamSettings longer;
  ASSERT_TRUE(longer.Load(kDefaultStored + "99;extra;;"));
  EXPECT_TRUE(longer.GetParamSet().Equals(Defaults().GetParamSet()));
}

// What a load finds wrong with a text it did not write itself, by number
// only: fields missing, cut short, refused by their type, or too many.
TEST(ParamSettingsTest, LoadReportsTheDamageOfAStoredText) {
  // The defaults' text with the fields of 1, 3, 5, 6 and 7 refused.
  const std::string refusedFive =
      "3;24;12345;0;y;0;y;thirteen char;n;N;Y;N;N;0;1;;18005550142;3;0;0; ;N;0;1;00;0;";
  const struct {
    const char* what;
    std::string text;
    std::string damage;
  } cases[] = {
      {"as written", kDefaultStored, ""},
      {"other version: nothing to report", "2;24;", ""},
      {"version only", "3;", "parameters 0 to 24 missing"},
      {"cut after a field", "3;24;000000;0;N;0;N;;N;N;Y;N;", "parameters 11 to 24 missing"},
      {"cut inside a field", "3;24;000000;0", "parameter 2 cut short, parameters 3 to 24 missing"},
      {"one refused", "3;24;000000;0;N;0;N;;N;N;y;N;N;0;1;;18005550142;3;0;0; ;N;0;1;00;0;",
       "parameter 9 unreadable"},
      {"refused ones listed", refusedFive, "parameters 1, 3 and 5 to 7 unreadable"},
      {"fields too many", kDefaultStored + "99;extra;;", "3 fields too many"},
      {"one field too many", kDefaultStored + "x", "1 field too many"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CParamSettings settings;
    CStoredTextDamage damage;
    settings.Load(c.text, damage);
    EXPECT_EQ(damage.Describe(), c.damage);
    EXPECT_EQ(damage.Any(), !c.damage.empty());
  }
}

// A valid random value for a type, drawn from its whole alphabet and length range.
std::string RandomValue(const CParamType& type, std::mt19937& random) {
  const std::string& code = type.GetTypeCode();
  if (code == "YN1") return random() % 2 ? "Y" : "N";
  std::string alphabet;
  if (code == "NS1") {
    alphabet = "0123456789";
  } else if (code == "AN1") {
    alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  } else {
    for (int c = 0x20; c <= 0x7F; ++c) {
      if (c != ';') alphabet += static_cast<char>(c);  // values never hold ';'
    }
  }
  const int length = type.GetMinLength() +
                     static_cast<int>(random() % (type.GetMaxLength() - type.GetMinLength() + 1));
  std::string value;
  for (int i = 0; i < length; ++i) value += alphabet[random() % alphabet.size()];
  return value;
}

TEST(ParamSettingsTest, RandomValidSettingsSurviveTheStoredText) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    CParamSettings original = Defaults();
    CParamSet set = original.GetParamSet();
    for (int n = 0; n <= 24; ++n) {
      ASSERT_TRUE(set.Entry(n).SetValue(RandomValue(set.Entry(n).GetType(), random)));
    }
    original.SetParamSet(set);

    CParamSettings loaded;
    ASSERT_TRUE(loaded.Load(original.Serialise())) << Visible(original.Serialise());
    EXPECT_TRUE(loaded.GetParamSet().Equals(set)) << Visible(original.Serialise());
    EXPECT_EQ(loaded.Serialise(), original.Serialise());
  }
}

TEST(ParamSettingsTest, LongestValidStoredTextHas467Characters) {
  CParamSettings settings = Defaults();
  CParamSet set = settings.GetParamSet();
  for (int n = 0; n <= 24; ++n) {
    const CParamType type = set.Entry(n).GetType();
    if (type.GetTypeCode() == "YN1") continue;
    ASSERT_TRUE(set.Entry(n).SetValue(std::string(static_cast<size_t>(type.GetMaxLength()), '1')));
  }
  settings.SetParamSet(set);
  EXPECT_EQ(settings.Serialise().size(), 467u);
}

TEST(ParamSettingsTest, SerialiseOmitsAbsentNumbers) {
  CParamSettings settings = Defaults();
  CParamSet set = settings.GetParamSet();
  CParamSet gap;
  for (int n = 0; n <= 24; ++n) {
    if (n != 1) gap.Entry(n) = *set.Find(n);
  }
  settings.SetParamSet(gap);
  EXPECT_EQ(settings.Serialise(), "3;24;0;N;0;N;;N;N;Y;N;N;0;1;;18005550142;3;0;0; ;N;0;1;00;0;");
  EXPECT_EQ(settings.GetVersion(), "3");
}

}  // namespace
