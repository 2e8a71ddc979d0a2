#include "lanes/TimeoutReversal.h"

#include "core/LogWriter.h"
#include "transaction/TranCodes.h"

namespace {

constexpr const char* kReversalTranCodeText = "TimeoutReversal";

std::string LastFour(const std::string& acctNo) {
  return acctNo.size() <= 4 ? acctNo : acctNo.substr(acctNo.size() - 4);
}

}  // namespace

bool MakeTimeoutReversal(CLogWriter* log, CRequest& request, const std::string& reason) {
  const TranCode original = request.ReversalAttempts == 0 ? request.TranCode : request.OriginalTranCode;
  if (TranCodeRow(original).reversal == ReversalMessage::kNone) {
    LogLine(log, "No Reversal possible for this Transaction Acct:XXX...%s PurchAmt:%s TranCode:%d -- because %s",
            LastFour(request.AcctNo).c_str(), request.Amounts.Purchase.c_str(), TranCodeNumber(original),
            reason.c_str());
    return false;
  }
  request.OriginalTranCode = original;
  request.Reply = HostReply{};
  request.InFlightEntryId = 0;  // the reversal journal keeps the reversal
  request.TranCode = TranCode::kTimeoutReversal;
  request.State = RequestState::kQueued;
  request.EnvelopeMode = CRequest::kModeProcess;
  request.TranCodeText = kReversalTranCodeText;
  request.ReversalAttempts += 1;

  LogLine(log, "Adding Reversal (Attempt# %d) for this Transaction Acct:XXX...%s PurchAmt:%s -- because %s",
          request.ReversalAttempts, LastFour(request.AcctNo).c_str(), request.Amounts.Purchase.c_str(),
          reason.c_str());
  return true;
}

bool AddTimeoutReversal(CReversalQueue& reversals, CRequest request, std::string reason) {
  // `request` is the working copy from here on.
  if (!MakeTimeoutReversal(reversals.Log(), request, reason)) return false;
  return reversals.Add(request);
}
