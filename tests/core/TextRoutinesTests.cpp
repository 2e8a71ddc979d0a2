#include "core/TextRoutines.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

TEST(SafeMidTest, NeverRunsOutsideTheText) {
  struct Case {
    std::string text;
    int start;
    int count;
    std::string expected;
  };
  const Case cases[] = {
      {"ABCDEF", 4, 5, "EF"},
      {"ABCDEF", 6, 1, ""},
      {"ABCDEF", 2, 0, ""},
      {"ABCDEF", 1, 2, "BC"},
      {"ABCDEF", 0, 6, "ABCDEF"},
      {"ABCDEF", 5, 1, "F"},
      {"ABCDEF", 7, 3, ""},
      {"ABCDEF", 0, INT_MAX, "ABCDEF"},
      {"ABCDEF", 3, INT_MAX, "DEF"},
      {"ABCDEF", INT_MAX, INT_MAX, ""},
      {"", 0, 1, ""},
      // A negative start counts as 0; a negative count gives nothing.
      {"ABCDEF", -2, 3, "ABC"},
      {"ABCDEF", INT_MIN, 2, "AB"},
      {"ABCDEF", 1, -1, ""},
      {"ABCDEF", -1, INT_MIN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.start) + " for " + std::to_string(c.count));
    EXPECT_EQ(SafeMid(c.text, c.start, c.count), c.expected);
  }
}

TEST(SafeMidToEndTest, GivesTheRestOrNothing) {
  struct Case {
    std::string text;
    int start;
    std::string expected;
  };
  const Case cases[] = {
      {"ABCDEF", 0, "ABCDEF"}, {"ABCDEF", 2, "CDEF"},    {"ABCDEF", 5, "F"},
      {"ABCDEF", 6, ""},       {"ABCDEF", INT_MAX, ""}, {"", 0, ""},
      {"ABCDEF", -1, "ABCDEF"}, {"ABCDEF", INT_MIN, "ABCDEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.start));
    EXPECT_EQ(SafeMidToEnd(c.text, c.start), c.expected);
  }
}

TEST(SplitFieldsTest, EachSeparatorClosesTheFieldBeforeIt) {
  using Fields = std::vector<std::string>;
  struct Case {
    std::string text;
    std::string separators;
    Fields expected;
  };
  const Case cases[] = {
      {"", "|", {}},
      {"a", "|", {"a"}},
      {"a|b||c", "|", {"a", "b", "", "c"}},
      {"a|", "|", {"a"}},
      {"|", "|", {""}},
      {"||a", "|", {"", "", "a"}},
      // Either of two separators closes a field.
      {"H\x1C"
       "T\x1C\x1C"
       "X\x03",
       "\x1C\x03",
       {"H", "T", "", "X"}},
      {"a\x03\x1C", "\x1C\x03", {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.text));
    EXPECT_EQ(SplitFields(c.text, c.separators), c.expected);
  }
}

TEST(SplitToMapTest, NumbersTokensFromOneAndKeepsInnerEmptyTokens) {
  struct Case {
    std::string text;
    TokenMap expected;
  };
  const Case cases[] = {
      {"a;b;;c", {{1, "a"}, {2, "b"}, {3, ""}, {4, "c"}}},
      {"a;b;", {{1, "a"}, {2, "b"}}},
      {";", {{1, ""}}},
      {";;", {{1, ""}, {2, ""}}},
      {";a", {{1, ""}, {2, "a"}}},
      {"abc", {{1, "abc"}}},
      // Bytes above 0x7F are plain token bytes.
      {"\xFF;\x80\xC3\xA9", {{1, "\xFF"}, {2, "\x80\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.text));
    TokenMap tokens;
    EXPECT_TRUE(SplitToMap(';', c.text, tokens));
    EXPECT_EQ(tokens, c.expected);
  }
}

TEST(SplitKeyValuesTest, FirstEqualsEndsTheKeyAndALaterKeyWins) {
  using Pairs = KeyValueMap;
  struct Case {
    std::string text;
    Pairs expected;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1\x1C" "b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1=2\x1C", {{"a", "1=2"}}},
      {"novalue\x1C" "b=\x1C\x1C=x", {{"b", ""}, {"", "x"}}},
      {"a=1\x1C" "a=2\x1C" "c", {{"a", "2"}}},
      // An '=' after the delimiter belongs to the next piece only.
      {"key\x1C" "=v", {{"", "v"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.text));
    EXPECT_EQ(SplitKeyValues('\x1C', c.text), c.expected);
  }
}

TEST(SplitToMapTest, EmptyTextGivesFalseAndEmptiesTheMap) {
  TokenMap tokens{{1, "old"}, {7, "older"}};
  EXPECT_FALSE(SplitToMap(';', "", tokens));
  EXPECT_TRUE(tokens.empty());
}

TEST(SplitToMapTest, ReplacesWhatTheMapHeldBefore) {
  TokenMap tokens;
  ASSERT_TRUE(SplitToMap('|', "a|b|c|d", tokens));
  ASSERT_TRUE(SplitToMap('|', "x", tokens));
  EXPECT_EQ(tokens, (TokenMap{{1, "x"}}));
}

TEST(SplitToMapTest, SplitsOnControlCharacterDelimiters) {
  TokenMap tokens;
  ASSERT_TRUE(SplitToMap('\x1C', "TStream=Transaction\x1CTranType=Credit\x1C", tokens));
  EXPECT_EQ(tokens, (TokenMap{{1, "TStream=Transaction"}, {2, "TranType=Credit"}}));
}

TEST(TokenAtTest, MissingNumbersReadAsEmpty) {
  TokenMap tokens;
  ASSERT_TRUE(SplitToMap(';', "a;b;;c", tokens));
  EXPECT_EQ(TokenAt(tokens, 1), "a");
  EXPECT_EQ(TokenAt(tokens, 3), "");
  EXPECT_EQ(TokenAt(tokens, 4), "c");
  EXPECT_EQ(TokenAt(tokens, 5), "");
  EXPECT_EQ(TokenAt(tokens, 0), "");
  EXPECT_EQ(TokenAt(TokenMap(), 1), "");
}

TEST(IntToTextTest, DecimalText) {
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(45), "45");
  EXPECT_EQ(IntToText(INT_MAX), "2147483647");
  EXPECT_EQ(IntToText(INT_MIN), "-2147483648");
}

TEST(FormatTextTest, FormatsAsPrintfAndKeepsTheWholeText) {
  EXPECT_EQ(FormatText("Parm#: %d [%s]", 7, "AN1"), "Parm#: 7 [AN1]");
  EXPECT_EQ(FormatText("%s", ""), "");
  // A long value from outside (a downloaded parameter) is never cut.
  const std::string value(10000, 'v');
  EXPECT_EQ(FormatText("[%s]", value.c_str()), "[" + value + "]");
}

TEST(LeadingDecimalTest, ReadsLeadingSignedDigitsAndSaturatesAtTheTypesLimits) {
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int asInt;
    int64_t asInt64;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"12", 12, 12},
      {"0012abc", 12, 12},
      {"  \t12xyz", 12, 12},
      {"\r\n\v\f12", 12, 12},
      {"  -7", -7, -7},
      {"+7", 7, 7},
      {"-", 0, 0},
      {"+", 0, 0},
      {"+-3", 0, 0},
      {"-+3", 0, 0},
      {"- 3", 0, 0},
      {"2147483647", INT_MAX, 2147483647},
      {"2147483648", INT_MAX, 2147483648},
      {"-2147483648", INT_MIN, -2147483648LL},
      {"-2147483649", INT_MIN, -2147483649LL},
      {"9223372036854775807", INT_MAX, kMax64},
      {"9223372036854775808", INT_MAX, kMax64},
      {"-9223372036854775808", INT_MIN, kMin64},
      {"-9223372036854775809", INT_MIN, kMin64},
      {"123456789012345678901234567890", INT_MAX, kMax64},
      {"-123456789012345678901234567890", INT_MIN, kMin64},
      {"00000000000000000000000000000042", 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.text + "]");
    EXPECT_EQ(LeadingDecimal<int>(c.text), c.asInt);
    EXPECT_EQ(LeadingDecimal<int64_t>(c.text), c.asInt64);
  }
}

TEST(TrimTest, TrimTrailingWhiteSpaceKeepsLeadingAndInnerSpace) {
  EXPECT_EQ(TrimTrailingWhiteSpace(" APPROVED 1 \t\r\n"), " APPROVED 1");
  EXPECT_EQ(TrimTrailingWhiteSpace("   "), "");
  EXPECT_EQ(TrimTrailingWhiteSpace("X"), "X");
}

TEST(TrimTest, TrimWhiteSpaceCutsBothEndsOnly) {
  EXPECT_EQ(TrimWhiteSpace(" \t4111 1111\r\n\v\f"), "4111 1111");
  EXPECT_EQ(TrimWhiteSpace(" \t\r\n"), "");
  EXPECT_EQ(TrimWhiteSpace("X"), "X");
}

TEST(IsValidAmountTest, AcceptsOnlyLaneAmountTexts) {
  struct Case {
    std::string amount;
    bool valid;
  };
  const Case cases[] = {
      {"1.00", true},
      {".00", true},
      {"123456.78", true},
      {"-1234.56", true},
      {"0.00", true},
      {"--1.00", true},   // a '-' may stand anywhere, more than once
      {"12-.00", true},
      {"1.0", false},
      {"1,000.00", false},
      {"1.2.00", false},
      {"-12345.67", false},  // 9 bytes with a '-'
      {"1234567.89", false},  // 10 bytes
      {"", false},
      {"00", false},
      {"100", false},
      {"1.0a", false},
      {"1 .00", false},
      {"+1.00", false},
      {"12.3-", true},       // a '-' may even follow the decimals
      {"1230-", false},      // no '.' third from the end
      {"\xB2.00", false},    // superscript two in Latin-1 is no digit
      {"1\xD9\xA1.00", false},
      {std::string("1\0.00", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.amount));
    EXPECT_EQ(IsValidAmount(c.amount), c.valid);
  }
}

TEST(NormalizeAmountTest, TwoDecimalsSignAndCents) {
  struct Case {
    std::string amount;
    std::string expected;
  };
  const Case cases[] = {
      {"5", "0.05"},
      {"1234", "12.34"},
      {"12.3", "12.30"},
      {"12.345", "12.34"},
      {"12.999", "12.99"},  // cut, never rounded
      {"C12.00", "-12.00"},
      {"12.5C", "-12.50"},
      {"", "0.00"},
      {"0", "0.00"},
      {"-0.5", "-0.50"},
      {"007", "0.07"},
      {"+1.00", "1.00"},
      {" 1 2.00 ", "12.00"},
      {"12.", "12.00"},
      {".5", "0.50"},
      {"1.2.3", "0.12"},  // the first '.' decides the decimals
      {"-C5", "-0.05"},
      {"1-0", "-0.10"},
      {"123456789", "1234567.89"},
      {"0012.34", "0012.34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.amount + "'");
    EXPECT_EQ(NormalizeAmount(c.amount), c.expected);
  }
}

TEST(NormalizeAmountTest, ValidAmountsKeepTheirValue) {
  const std::string amounts[] = {"1.00", ".00", "123456.78", "-1234.56", "0.01"};
  for (const std::string& amount : amounts) {
    SCOPED_TRACE(amount);
    ASSERT_TRUE(IsValidAmount(amount));
    const std::string normal = NormalizeAmount(amount);
    EXPECT_TRUE(IsValidAmount(normal)) << normal;
    EXPECT_EQ(NormalizeAmount(normal), normal);
  }
}

TEST(BuildLaneFrameTest, ExactBytes) {
  struct Case {
    std::string body;
    bool encrypted;
    std::string expected;
  };
  const Case cases[] = {
      {"", false, std::string("\x1C" "000\x02\x03", 6)},
      {"", true, std::string("\x1C" "200\x02\x03", 6)},
      {"<RStream/>", false, "\x1C" "000\x02<RStream/>\x03"},
      {"A1B2", true, "\x1C" "200\x02" "A1B2\x03"},
      // The body is neither checked nor escaped.
      {std::string("\x03\x02\0\xFF", 4), false,
       std::string("\x1C" "000\x02\x03\x02\0\xFF\x03", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.body));
    EXPECT_EQ(Visible(BuildLaneFrame(c.body, c.encrypted)), Visible(c.expected));
  }
}

TEST(SystemErrorTextTest, TextOfAnErrnoCodeOrNothing) {
  EXPECT_FALSE(SystemErrorText(2).empty());  // ENOENT
  EXPECT_EQ(SystemErrorText(0), "");
}

TEST(ShowMessageBoxTest, ForwardsToTheInstalledHookAndReturnsItsAnswer) {
  std::string seenText;
  unsigned seenStyle = 99;
  unsigned seenHelp = 99;
  platform::SetMessageBoxHook([&](const std::string& text, unsigned style, unsigned helpId) {
    seenText = text;
    seenStyle = style;
    seenHelp = helpId;
    return platform::IDRETRY;
  });
  const int answer = ShowMessageBox("Retry?", platform::MB_RETRYCANCEL, 7);
  platform::SetMessageBoxHook(nullptr);
  EXPECT_EQ(answer, platform::IDRETRY);
  EXPECT_EQ(seenText, "Retry?");
  EXPECT_EQ(seenStyle, platform::MB_RETRYCANCEL);
  EXPECT_EQ(seenHelp, 7u);
}

TEST(ShowMessageBoxTest, WithoutHookAnswersTheDefaultButton) {
  EXPECT_EQ(ShowMessageBox("Server stopped", platform::MB_OK, 0), platform::IDOK);
}

}  // namespace
