#include "lanes/records/TimeoutReversal.h"

#include "core/LogMask.h"
#include "lanes/records/ReversalLedger.h"
#include "transaction/TranCodes.h"

namespace {

constexpr const char* kReversalTranCodeText = "TimeoutReversal";

}  // namespace

std::string AccountLastFour(const std::string& acctNo) {
  const std::string account = acctNo.substr(0, acctNo.find('='));
  return account.size() <= 4 ? account : account.substr(account.size() - 4);
}

bool IsTimeoutReversal(const CRequest& request) {
  return request.TranCode == TranCode::kTimeoutReversal || request.ReversalAttempts != 0;
}

bool MakeTimeoutReversal(CLogWriter* log, CRequest& request, const std::string& reason) {
  const TranCode original = request.ReversalAttempts == 0 ? request.TranCode : request.OriginalTranCode;
  if (TranCodeRow(original).reversal == ReversalMessage::kNone) {
    LogOperatorLine(log,
                    "No Reversal possible for this Transaction Acct:XXX...%s PurchAmt:%s TranCode:%d -- because %s",
                    PeerTextForLog(AccountLastFour(request.AcctNo)).c_str(), request.Amounts.Purchase.c_str(), TranCodeNumber(original),
                    reason.c_str());
    return false;
  }
  request.OriginalTranCode = original;
  request.Reply = HostReply{};
  request.TranCode = TranCode::kTimeoutReversal;
  request.State = RequestState::kQueued;
  request.EnvelopeMode = CRequest::kModeProcess;
  request.TranCodeText = kReversalTranCodeText;
  request.ReversalAttempts += 1;

  LogOperatorLine(log, "Adding Reversal (Attempt# %d) for this Transaction Acct:XXX...%s PurchAmt:%s -- because %s",
                  request.ReversalAttempts, PeerTextForLog(AccountLastFour(request.AcctNo)).c_str(), request.Amounts.Purchase.c_str(),
                  reason.c_str());
  return true;
}

bool AddTimeoutReversal(CReversalLedger& ledger, CRequest request, std::string reason) {
  const CReversalLedger::OweResult result = ledger.OweReversal(request, reason);
  return result == CReversalLedger::OweResult::kOwed || result == CReversalLedger::OweResult::kAlreadyOwed;
}
