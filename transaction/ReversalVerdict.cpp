#include "transaction/ReversalVerdict.h"

#include "core/ProtocolConstants.h"

ReversalVerdict JudgeReversal(TranCode code, const TransactionFacts& facts) {
  if (TranCodeRow(code).reversal == ReversalMessage::kNone || !facts.Sent) return ReversalVerdict::kNone;
  if (!facts.Answered) return IsReversible(code) ? ReversalVerdict::kNoValidReply : ReversalVerdict::kNone;
  if (facts.Approved && !facts.Delivered) return ReversalVerdict::kUndelivered;
  return ReversalVerdict::kNone;
}

std::string_view ReversalReasonOf(ReversalVerdict verdict) {
  switch (verdict) {
    case ReversalVerdict::kNoValidReply: return ReversalReason::kNoValidReply;
    case ReversalVerdict::kUndelivered: return ReversalReason::kUndelivered;
    case ReversalVerdict::kNone: break;
  }
  return {};
}
