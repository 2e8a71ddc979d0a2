#include "parameters/ParamDownloadParser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "support/ControlText.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::kFS;
using testsupport::ReadWholeFile;

using testsupport::Visible;
using Records = std::vector<std::pair<std::string, std::string>>;

// Received values that differ from the defaults where a type allows it.
std::string ReceivedValue(int n, const CParamEntry& definition) {
  switch (n) {
    case 1: return "445566";
    case 2: return "987654321";
    case 4: return "3";
    case 6: return "p@ss word";
    case 12: return "2";
    case 19: return "Joe's Diner";
    case 24: return "1,2,3";
    default: return definition.GetValue();
  }
}

// One valid record per parameter, keyed by its number, in number order.
Records ValidRecords() {
  CParamSettings defaults;
  defaults.BuildDefaults();
  const CParamSet set = defaults.GetParamSet();
  Records records;
  for (int n = 0; n <= 24; ++n) {
    const CParamEntry& d = *set.Find(n);
    const CParamType& t = d.GetType();
    records.emplace_back(std::to_string(n), "P" + std::to_string(n) + "|" + t.GetTypeCode() + "|" +
                                                std::to_string(t.GetMinLength()) + "|" +
                                                std::to_string(t.GetMaxLength()) + "|" +
                                                ReceivedValue(n, d));
  }
  return records;
}

std::string Join(const Records& records) {
  std::string block;
  for (const auto& [key, value] : records) {
    if (!block.empty()) block += kFS;
    block += key + "=" + value;
  }
  return block;
}

// The record of parameter n with sub-field `field` replaced.
void SetSubField(Records& records, int n, int field, const std::string& text) {
  std::string& value = records[static_cast<size_t>(n)].second;
  std::vector<std::string> parts;
  std::stringstream stream(value);
  std::string part;
  while (std::getline(stream, part, '|')) parts.push_back(part);
  parts.resize(5);
  parts[static_cast<size_t>(field - 1)] = text;
  value = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) value += "|" + parts[i];
}

class ParamDownloadParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheParameterStore.ResetParameters());
    stored_ = ReadWholeFile("MerchantParams.dat");
    ASSERT_FALSE(stored_.empty());
  }

  // The configuration in force and its file are as before the parse.
  void ExpectStoreUntouched() {
    CParamSettings defaults;
    defaults.BuildDefaults();
    EXPECT_TRUE(TheParameterStore.GetParameters().GetParamSet().Equals(defaults.GetParamSet()));
    EXPECT_EQ(ReadWholeFile("MerchantParams.dat"), stored_);
  }

  testsupport::TempDir dir_{true};
  std::string stored_;
};

TEST_F(ParamDownloadParserTest, ValidBlockYieldsTheReceivedValuesWithDefinedTypes) {
  CParamDownloadParser parser;
  CParamSet output;
  ASSERT_TRUE(parser.Parse(Join(ValidRecords()), output)) << parser.GetErrorText();
  EXPECT_EQ(parser.GetErrorText(), "");
  EXPECT_EQ(parser.GetChallengeReply(), "");
  EXPECT_EQ(parser.GetServerError(), "");

  const CParamSet definitions = TheParameterStore.GetParameters().GetParamSet();
  CParamSet expected;
  for (int n = 0; n <= 24; ++n) {
    const CParamEntry& d = *definitions.Find(n);
    expected.Entry(n) = CParamEntry(d.GetType(), d.GetName(), ReceivedValue(n, d));
  }
  EXPECT_TRUE(output.Equals(expected));
  ExpectStoreUntouched();  // parsing alone installs nothing
}

TEST_F(ParamDownloadParserTest, AcceptedBlockVariants) {
  struct Case {
    const char* what;
    std::string block;
    int number;
    std::string value;
    std::string challenge;
  };
  Records semicolon = ValidRecords();
  SetSubField(semicolon, 24, 5, "1;2;3");
  Records noDigitsKey = ValidRecords();
  noDigitsKey[0].first = "abc";
  Records lenientKey = ValidRecords();
  lenientKey[7].first = " +7x";
  Records emptyPassword = ValidRecords();
  SetSubField(emptyPassword, 6, 5, "");
  Records lenientBounds = ValidRecords();
  SetSubField(lenientBounds, 1, 3, " 6 digits");
  SetSubField(lenientBounds, 1, 4, "+6");
  Records equalsInValue = ValidRecords();
  SetSubField(equalsInValue, 6, 5, "a=b=c");
  Records edgeRanges = ValidRecords();
  SetSubField(edgeRanges, 4, 5, "03");
  SetSubField(edgeRanges, 12, 5, "0");

  const Case cases[] = {
      {"trailing FS", Join(ValidRecords()) + kFS, 2, "987654321", ""},
      {"challenge record", Join(ValidRecords()) + kFS + "500=a|b|c|d|REPLY42", 2, "987654321",
       "REPLY42"},
      {"service error record without text", "510=x|y" + kFS + Join(ValidRecords()), 2,
       "987654321", ""},
      {"records without '=' and empty records", kFS + "junk" + kFS + kFS + Join(ValidRecords()) +
                                                    kFS + kFS + "more junk",
       2, "987654321", ""},
      {"later record replaces an earlier one", Join(ValidRecords()) + kFS + "2=P2|NS1|1|16|111", 2,
       "111", ""},
      {"record split at its first '='", Join(equalsInValue), 6, "a=b=c", ""},
      {"';' read as ','", Join(semicolon), 24, "1,2,3", ""},
      {"key without digits is parameter 0", Join(noDigitsKey), 0, "24", ""},
      {"lenient key", Join(lenientKey), 7, "N", ""},
      {"empty password", Join(emptyPassword), 6, "", ""},
      {"lenient bounds", Join(lenientBounds), 1, "445566", ""},
      {"edge ranges", Join(edgeRanges), 4, "03", ""},
      {"edge ranges", Join(edgeRanges), 12, "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CParamDownloadParser parser;
    CParamSet output;
    EXPECT_TRUE(parser.Parse(c.block, output)) << parser.GetErrorText();
    EXPECT_EQ(output.Count(), 25u);
    EXPECT_EQ(output.ValueOf(c.number), c.value);
    EXPECT_EQ(parser.GetChallengeReply(), c.challenge);
    EXPECT_EQ(parser.GetErrorText(), "");
  }
}

TEST_F(ParamDownloadParserTest, ServiceErrorEndsTheParseAtOnce) {
  CParamDownloadParser parser;
  CParamSet output;
  output.Entry(3);
  const std::string block =
      Join(ValidRecords()) + kFS + "510=1|2|3|4|Merchant not found" + kFS + "500=||||R";
  EXPECT_FALSE(parser.Parse(block, output));
  EXPECT_EQ(parser.GetServerError(), "Merchant not found");
  EXPECT_EQ(parser.GetChallengeReply(), "R");
  EXPECT_EQ(parser.GetErrorText(), "");
  EXPECT_EQ(output.Count(), 0u);
  ExpectStoreUntouched();
}

TEST_F(ParamDownloadParserTest, SingleFaultBlocksAreRefusedWithTheirText) {
  struct Case {
    const char* what;
    std::string block;
    std::string error;
  };
  auto with = [](auto change) {
    Records records = ValidRecords();
    change(records);
    return Join(records);
  };
  const Case cases[] = {
      {"one record short", with([](Records& r) { r.pop_back(); }), "Expected 25 Parms Got 24"},
      {"empty challenge record counts", Join(ValidRecords()) + kFS + "500=",
       "Expected 25 Parms Got 26"},
      {"empty service error record counts", "510=" + kFS + Join(ValidRecords()),
       "Expected 25 Parms Got 26"},
      {"empty block", "", "Expected 25 Parms Got 0"},
      {"number 25", with([](Records& r) { r[24].first = "25"; }), "Parm#: 25 is out of bounds."},
      {"negative number", with([](Records& r) { r[24].first = "-1"; }),
       "Parm#: -1 is out of bounds."},
      {"30-digit number", with([](Records& r) { r[24].first = "123456789012345678901234567890"; }),
       "Parm#: 2147483647 is out of bounds."},
      {"30-digit negative number",
       with([](Records& r) { r[24].first = "-123456789012345678901234567890"; }),
       "Parm#: -2147483648 is out of bounds."},
      {"one number twice", with([](Records& r) { r[2] = {"01", r[1].second}; }),
       "Parm#: 1 is duplicated."},
      {"wrong type", with([](Records& r) { SetSubField(r, 1, 2, "AN1"); }),
       "Parm#: 1 [ACQUIRER BIN] Receive Data Type: [AN1] is incorrect expecting: [NS1]."},
      {"type in lower case", with([](Records& r) { SetSubField(r, 3, 2, "yn1"); }),
       "Parm#: 3 [DISABLE HOST DUPLICATE CHECK] Receive Data Type: [yn1] is incorrect expecting: "
       "[YN1]."},
      {"wrong minimum", with([](Records& r) { SetSubField(r, 1, 3, "5"); }),
       "Parm#: 1 MinLen 5 is incorrect [6]."},
      {"huge minimum", with([](Records& r) { SetSubField(r, 2, 3, "99999999999999999999"); }),
       "Parm#: 2 MinLen 99999999999999999999 is incorrect [1]."},
      {"wrong maximum", with([](Records& r) { SetSubField(r, 24, 4, "299"); }),
       "Parm#: 24 MaxLen 299 is incorrect [300]."},
      {"value refused", with([](Records& r) { SetSubField(r, 2, 5, "12a"); }),
       "Parm#: 2 failed to Validate (1) [P2|NS1|1|16|12a]"},
      {"missing value", with([](Records& r) { SetSubField(r, 9, 5, ""); }),
       "Parm#: 9 failed to Validate (1) [P9|YN1|0|0|]"},
      {"merchant category 4", with([](Records& r) { SetSubField(r, 4, 5, "4"); }),
       "Parm#: 4 failed to Validate (2) [P4|NS1|1|2|4]"},
      {"transport method 3", with([](Records& r) { SetSubField(r, 12, 5, "3"); }),
       "Parm#: 12 failed to Validate (3) [P12|NS1|1|2|3]"},
      {"password too long", with([](Records& r) { SetSubField(r, 6, 5, "Secret-Pass-1"); }),
       "Parm#: 6 failed to Validate (1) [P6|AN2|0|12|*************]"},
      {"password with a tab", with([](Records& r) { SetSubField(r, 6, 5, "Sec\tret"); }),
       "Parm#: 6 failed to Validate (1) [P6|AN2|0|12|*******]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CParamDownloadParser parser;
    CParamSet output;
    output.Entry(0);
    EXPECT_FALSE(parser.Parse(c.block, output));
    EXPECT_EQ(Visible(parser.GetErrorText()), Visible(c.error));
    EXPECT_EQ(parser.GetServerError(), "");
    EXPECT_EQ(output.Count(), 0u);
    ExpectStoreUntouched();
  }
}

TEST_F(ParamDownloadParserTest, PasswordNeverInAnErrorText) {
  // The password's value is masked even when it runs into further sub-fields.
  Records records = ValidRecords();
  records[6].second = "P6|AN2|0|12|Secret-Pass-1|tail";
  CParamDownloadParser parser;
  CParamSet output;
  EXPECT_FALSE(parser.Parse(Join(records), output));
  EXPECT_EQ(parser.GetErrorText(), "Parm#: 6 failed to Validate (1) [P6|AN2|0|12|******************]");
  EXPECT_EQ(parser.GetErrorText().find("Secret"), std::string::npos);
}

TEST_F(ParamDownloadParserTest, NothingDefinedMeansEveryNumberIsOutOfBounds) {
  CParamDownloadParser parser;
  CParamSet output;
  EXPECT_FALSE(parser.Parse(Join(ValidRecords()), output, CParamSet()));
  EXPECT_EQ(parser.GetErrorText(), "Parm#: 0 is out of bounds.");
}

}  // namespace
