#include "lanes/TimeoutReversal.h"

#include "core/LogWriter.h"
#include "transaction/TranCodes.h"

namespace {

constexpr const char* kReversalTranCodeText = "TimeoutReversal";

std::string LastFour(const std::string& acctNo) {
  return acctNo.size() <= 4 ? acctNo : acctNo.substr(acctNo.size() - 4);
}

}  // namespace

bool AddTimeoutReversal(CReversalQueue& reversals, CRequest request, std::string reason) {
  const TranCode original = request.ReversalAttempts == 0 ? request.TranCode : request.OriginalTranCode;
  if (TranCodeRow(original).reversal == ReversalMessage::kNone) {
    LogLine(reversals.Log(),
            "No Reversal possible for this Transaction Acct:XXX...%s PurchAmt:%s TranCode:%d -- because %s",
            LastFour(request.AcctNo).c_str(), request.Amounts.Purchase.c_str(), TranCodeNumber(original),
            reason.c_str());
    return false;
  }
  // `request` is the working copy from here on.
  request.OriginalTranCode = original;
  request.Reply = HostReply{};
  request.TranCode = TranCode::kTimeoutReversal;
  request.State = RequestState::kQueued;
  request.EnvelopeMode = CRequest::kModeProcess;
  request.TranCodeText = kReversalTranCodeText;
  request.ReversalAttempts += 1;

  LogLine(reversals.Log(), "Adding Reversal (Attempt# %d) for this Transaction Acct:XXX...%s PurchAmt:%s -- because %s",
          request.ReversalAttempts, LastFour(request.AcctNo).c_str(), request.Amounts.Purchase.c_str(),
          reason.c_str());
  reversals.Add(request);
  return true;
}
