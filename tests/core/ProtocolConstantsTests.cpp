#include "core/ProtocolConstants.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProtocolConstantsTest, ParameterRangeHoldsTwentyFiveNumbers) {
  EXPECT_EQ(PARM_FIRST, 0);
  EXPECT_EQ(PARM_LAST, 24);
  EXPECT_EQ(PARM_LAST - PARM_FIRST + 1, 25);
}

TEST(ProtocolConstantsTest, EqualTextsOfDifferentGroupsAreDifferentConstants) {
  EXPECT_EQ(ProcTranCode::k00, AccountType::k00);
  EXPECT_NE(&ProcTranCode::k00, &AccountType::k00);
  EXPECT_NE(&TranQualifier::k0, &RouteCode::k0);
  EXPECT_NE(&PaymentKind::kPrePaid, &TranTypeValue::kPrePaid);
  // The two default POS data codes are equal texts.
  EXPECT_EQ(PosDataCode::k212100002000, PosDataCode::k212100002000Second);
  EXPECT_EQ(MessageMarker::k00000, MessageMarker::k00000Second);
}

TEST(ProtocolConstantsTest, TextsWithCharactersOutsideIdentifiers) {
  EXPECT_EQ(CardBrand::kMC, "M/C");
  EXPECT_EQ(ProcMsgHeader::kStar02, "*02");
  EXPECT_EQ(ProcMsgHeader::kD1C, "D1C");
  EXPECT_EQ(PosDataCode::k602110612000, "602110612000");
  EXPECT_EQ(PosDataCode::FirstChar::k4, "4");
  EXPECT_EQ(PosDataCode::EntryChar::k9, "9");
  EXPECT_EQ(MessageMarker::kaY, "aY");
}

TEST(ProtocolConstantsTest, LaneTextsCompareCaseSensitively) {
  EXPECT_NE(std::string("transaction"), StreamName::kTransaction);
  EXPECT_EQ(std::string("Transaction"), StreamName::kTransaction);
  EXPECT_NE(std::string("credit"), TranTypeValue::kCredit);
}

}  // namespace
