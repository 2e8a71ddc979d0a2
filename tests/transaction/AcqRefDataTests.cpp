#include "transaction/AcqRefData.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AcqRefDataTest, ParsesFiveParts) {
  const struct {
    const char* text;
    CAcqRefData parts;
    const char* formatted;
  } cases[] = {
      {"REF9|212100202000|Y|M|003000", {"REF9", "212100202000", "Y", "M", "003000"}, "REF9|212100202000|Y|M|003000"},
      {"", {}, "||||"},
      {"|", {}, "||||"},
      {"REF9", {"REF9", "", "", "", ""}, "REF9||||"},
      {"|P|||F", {"", "P", "", "", "F"}, "|P|||F"},
      {"a||c|", {"a", "", "c", "", ""}, "a||c||"},
      {"a|b|c|d|e|f|g", {"a", "b", "c", "d", "e"}, "a|b|c|d|e"},
      {"a b | c", {"a b ", " c", "", "", ""}, "a b | c|||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CAcqRefData parsed = CAcqRefData::Parse(c.text);
    EXPECT_EQ(parsed, c.parts);
    EXPECT_EQ(parsed.Format(), c.formatted);
    EXPECT_EQ(CAcqRefData::Parse(parsed.Format()), parsed);
  }
  EXPECT_TRUE(CAcqRefData::Parse("||||").Empty());
  EXPECT_FALSE(CAcqRefData::Parse("|||x").Empty());
}

TEST(AcqRefDataTest, NamesATransactionInFullWithACodeOfTwelveAndFlagsOfSix) {
  const struct {
    const char* text;
    bool full;
  } cases[] = {
      {"x|212100202000|||003000", true},
      {"|212100202000|||003000", true},
      {"x|21210020200|||003000", false},
      {"x|212100202000|||00300", false},
      {"x|212100202000|||0030000", false},
      {"x|212100202000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CAcqRefData::Parse(c.text).HasFullFlags(), c.full);
  }
}

}  // namespace
