#pragma once
// A request record for tests of timeout reversals. Test-only, header-only.

#include <string>

#include "transaction/Request.h"

namespace testsupport {

// An approved keyed credit sale of 12.34 from LANE-1 whose processor reply
// was parsed: what a lane session reverses when it cannot deliver it.
inline CRequest ApprovedSaleRecord(const std::string& acctNo = "4111111111111111") {
  CRequest r;
  r.TranCode = TranCode::kSale;
  r.TranCodeText = "Sale";
  r.EnvelopeMode = CRequest::kModeProcess;
  r.State = RequestState::kAnsweredOverIp;
  r.ResultCode = ResultCode::kInvalidCommandFormat;
  r.EnvelopeHeader = "T1";
  r.ClientName = "LANE-1";
  r.MerchantID = "123456789012";
  r.AcctNo = acctNo;
  r.ExpDate = "1225";
  r.CardType = "VISA";
  r.Amounts.Authorize = "1234";
  r.Amounts.Purchase = "12.34";
  r.Reply.ProcessorRequest = "sent";
  r.Reply.ProcessorReply = "reply";
  r.Reply.AuthCode = "A1B2C3";
  r.Reply.Approved = true;
  r.Reply.Captured = true;
  r.SequenceId = 41;
  return r;
}

}  // namespace testsupport
