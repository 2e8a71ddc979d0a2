#include "parameters/ParamTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ValidateCase {
  const char* code;
  int minLength;
  int maxLength;
  std::string value;
  bool accepted;
};

TEST(ParamTypeTest, ValidatesByCodeBoundsAndBytes) {
  const ValidateCase cases[] = {
      // NS1 1..2
      {"NS1", 1, 2, "7", true},
      {"NS1", 1, 2, "07", true},
      {"NS1", 1, 2, "", false},
      {"NS1", 1, 2, "123", false},
      {"NS1", 1, 2, "1A", false},
      {"NS1", 1, 2, " 1", false},
      {"NS1", 1, 2, "-1", false},
      {"NS1", 0, 5, "", true},
      // YN1: exact upper-case letters, no length test
      {"YN1", 0, 0, "Y", true},
      {"YN1", 0, 0, "N", true},
      {"YN1", 0, 0, "y", false},
      {"YN1", 0, 0, "n", false},
      {"YN1", 0, 0, "YES", false},
      {"YN1", 0, 0, "", false},
      // AN1 2..6
      {"AN1", 2, 6, "1A", true},
      {"AN1", 2, 6, "a1B2", true},
      {"AN1", 2, 6, "A", false},
      {"AN1", 2, 6, "AB-1", false},
      {"AN1", 2, 6, "AB 1", false},
      {"AN1", 2, 6, "1234567", false},
      // AN2 0..12: space to DEL
      {"AN2", 0, 12, "", true},
      {"AN2", 0, 12, "Pass word!~ ", true},
      {"AN2", 0, 12, std::string("a\x7F"), true},
      {"AN2", 0, 12, "a\tb", false},
      {"AN2", 0, 12, "a\rb", false},
      {"AN2", 0, 12, std::string("caf\xE9"), false},
      {"AN2", 0, 12, std::string("a\0b", 3), false},
      {"AN2", 0, 12, "1234567890123", false},
      // codes are exact texts
      {"ns1", 0, 5, "1", false},
      {"INV", 0, 0, "", false},
      {"XYZ", 0, 10, "A", false},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " [" + c.value + "]");
    EXPECT_EQ(CParamType(c.code, c.minLength, c.maxLength).Validate(c.value), c.accepted);
  }
}

TEST(ParamTypeTest, DefaultValuesAndLengthFlag) {
  struct Case {
    const char* code;
    int minLength;
    int maxLength;
    const char* defaultValue;
    bool lengthChecked;
  };
  const Case cases[] = {
      {"NS1", 0, 5, "0", true},       {"NS1", 6, 6, "000000", true},
      {"NS1", -3, 5, "0", true},      {"AN1", 2, 6, "00", true},
      {"AN2", 0, 12, "", true},       {"AN2", 1, 300, "0", true},
      {"YN1", 0, 0, "N", false},      {"INV", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.minLength));
    CParamType type(c.code, c.minLength, c.maxLength);
    EXPECT_EQ(type.DefaultValue(), c.defaultValue);
    EXPECT_EQ(type.IsLengthChecked(), c.lengthChecked);
    if (c.lengthChecked || std::string(c.code) == "YN1") {
      EXPECT_TRUE(type.Validate(type.DefaultValue()));
    }
  }
  CParamType empty;
  EXPECT_EQ(empty.GetTypeCode(), "INV");
  EXPECT_EQ(empty.GetMinLength(), 0);
  EXPECT_EQ(empty.GetMaxLength(), 0);
}

TEST(ParamEntryTest, SetValueTakesOnlyWhatTheTypeAccepts) {
  CParamEntry entry(CParamType("NS1", 1, 2), "MERCHANT CATEGORY", "0");
  EXPECT_TRUE(entry.SetValue("12"));
  EXPECT_EQ(entry.GetValue(), "12");
  EXPECT_FALSE(entry.SetValue("123"));
  EXPECT_EQ(entry.GetValue(), "12");

  // The constructor stores without checking.
  CParamEntry unchecked(CParamType("NS1", 1, 2), "X", "abc");
  EXPECT_EQ(unchecked.GetValue(), "abc");

  CParamEntry empty;
  EXPECT_FALSE(empty.SetValue(""));
  EXPECT_FALSE(empty.SetValue("Y"));
  EXPECT_EQ(empty.GetValue(), "");
  EXPECT_EQ(empty.GetName(), "");
}

TEST(ParamSetTest, ValueOfNeverInsertsEntryDoes) {
  CParamSet set;
  set.Entry(3) = CParamEntry(CParamType("YN1"), "FLAG", "Y");
  EXPECT_EQ(set.ValueOf(3), "Y");
  EXPECT_EQ(set.ValueOf(7), "");
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_EQ(set.Entry(7).GetValue(), "");
  EXPECT_EQ(set.Count(), 2u);
  EXPECT_EQ(set.Entry(7).GetType().GetTypeCode(), "INV");
}

TEST(ParamSetTest, CopiesAreIndependent) {
  CParamSet original;
  original.Entry(1) = CParamEntry(CParamType("NS1", 1, 3), "A", "1");
  CParamSet copy = original;
  copy.Entry(1).SetValue("2");
  EXPECT_EQ(original.ValueOf(1), "1");
  const CParamSet& same = copy;
  copy = same;  // self-assignment changes nothing
  EXPECT_EQ(copy.ValueOf(1), "2");
}

TEST(ParamSetTest, EqualsComparesEveryField) {
  auto make = [] {
    CParamSet set;
    set.Entry(0) = CParamEntry(CParamType("NS1", 1, 2), "NUMPARMS", "24");
    set.Entry(6) = CParamEntry(CParamType("AN2", 0, 12), "PASSWORD", "");
    return set;
  };
  EXPECT_TRUE(make().Equals(make()));
  EXPECT_TRUE(CParamSet().Equals(CParamSet()));

  struct Variant {
    const char* what;
    CParamEntry entry;
  };
  const Variant variants[] = {
      {"name", CParamEntry(CParamType("NS1", 1, 2), "NUMPARMZ", "24")},
      {"value", CParamEntry(CParamType("NS1", 1, 2), "NUMPARMS", "23")},
      {"min", CParamEntry(CParamType("NS1", 0, 2), "NUMPARMS", "24")},
      {"max", CParamEntry(CParamType("NS1", 1, 3), "NUMPARMS", "24")},
      {"code", CParamEntry(CParamType("AN2", 1, 2), "NUMPARMS", "24")},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    CParamSet other = make();
    other.Entry(0) = v.entry;
    EXPECT_FALSE(make().Equals(other));
    EXPECT_FALSE(other.Equals(make()));
  }

  CParamSet extra = make();
  extra.Entry(24);
  EXPECT_FALSE(make().Equals(extra));
  EXPECT_FALSE(extra.Equals(make()));

  // Same count, different numbers.
  CParamSet moved = make();
  CParamSet shifted;
  shifted.Entry(0) = *moved.Find(0);
  shifted.Entry(7) = *moved.Find(6);
  EXPECT_FALSE(moved.Equals(shifted));
}

}  // namespace
