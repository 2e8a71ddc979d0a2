#include "transaction/ReplyFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VisibleBytes.h"

namespace {

const std::string FS = "\x1C";
const std::string ETX = "\x03";

using testsupport::Visible;

std::vector<std::string> AllFields(const CReplyFields& f) {
  std::vector<std::string> out;
  for (unsigned n = 1; f.Has(n); ++n) out.push_back(f.At(n));
  return out;
}

TEST(ReplyFieldsTest, SplitsOnFsAndEtxKeepingEmptyFieldsAndDroppingEmptyTail) {
  struct Case {
    std::string reply;
    std::vector<std::string> fields;
  } cases[] = {
      {"a" + FS + FS + "b" + ETX, {"a", "", "b"}},
      {"a" + FS + "b", {"a", "b"}},
      {"a" + FS, {"a"}},
      {"", {}},
      {FS, {""}},
      {FS + FS + ETX, {"", "", ""}},
      {"a" + ETX + "b" + FS + "c", {"a", "b", "c"}},
      {"only", {"only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.reply));
    CReplyFields fields(c.reply);
    EXPECT_EQ(AllFields(fields), c.fields);
    EXPECT_EQ(fields.Count(), c.fields.size());
    EXPECT_FALSE(fields.Has(0));
    EXPECT_FALSE(fields.Has(static_cast<unsigned>(c.fields.size()) + 1));
    EXPECT_EQ(fields.At(static_cast<unsigned>(c.fields.size()) + 1), "");
  }
}

TEST(ReplyFieldsTest, ReplaceControlCharsCoversLowAndHighBytes) {
  std::string in = std::string("A") + '\x00' + "B" + FS + "C" + '\x7F' + '\x80' + '\xFF' + " ~";
  EXPECT_EQ(Visible(ReplaceControlChars(in, '_')), Visible("A_B_C\x7F__ ~"));
  EXPECT_EQ(ReplaceControlChars("", '_'), "");
}

TEST(ReplyFieldsTest, SameCentsAmountComparesByValue) {
  EXPECT_TRUE(SameCentsAmount("1000", "1000"));
  EXPECT_TRUE(SameCentsAmount("1000", "000000001000"));
  EXPECT_TRUE(SameCentsAmount("0", "000"));
  EXPECT_FALSE(SameCentsAmount("1000", "500"));
  EXPECT_FALSE(SameCentsAmount("1000", "100"));
  EXPECT_TRUE(SameCentsAmount("123456789012345678901234567890", "0123456789012345678901234567890"));
  EXPECT_FALSE(SameCentsAmount("1000", ""));
  EXPECT_FALSE(SameCentsAmount("10.00", "1000"));
  EXPECT_TRUE(SameCentsAmount("", ""));
}

}  // namespace
