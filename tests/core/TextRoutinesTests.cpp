#include "core/TextRoutines.h"

#include <gtest/gtest.h>

#include "core/ProtocolConstants.h"

namespace {

TEST(TextRoutinesTest, SafeMidStaysInsideText) {
  EXPECT_EQ(SafeMid("ABCDEF", 4, 5), "EF");
  EXPECT_EQ(SafeMid("ABCDEF", 6, 1), "");
  EXPECT_EQ(SafeMid("ABCDEF", 2, 0), "");
  EXPECT_EQ(SafeMid("ABCDEF", 1, 2), "BC");
}

TEST(TextRoutinesTest, LaneFrameOfEmptyPlainBody) {
  EXPECT_EQ(BuildLaneFrame("", false), std::string("\x1c" "000\x02\x03", 6));
}

TEST(ProtocolConstantsTest, EqualTextsOfDifferentGroupsAreDistinctNames) {
  EXPECT_EQ(ProcTranCode::k00, AccountType::k00);
  EXPECT_NE(&ProcTranCode::k00, &AccountType::k00);
  EXPECT_EQ(PARM_FIRST, 0);
  EXPECT_EQ(PARM_LAST, 24);
}

}  // namespace
