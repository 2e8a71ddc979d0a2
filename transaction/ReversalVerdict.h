#pragma once
// The one judgement of whether a transaction the host sent must be reversed,
// made the same way by every hand that learns of an outcome: the request
// worker (sent without a valid answer), the dial link (an exchange it
// finished at a stop), the lane session (an answer that did or did not reach
// its lane), the reversal ledger at a start (a transaction still open when the
// host last ended) and at a service start (one whose record was cleared).
//
//   tran code without a reversal message              never reversed
//   not sent (nothing may have reached the processor) not reversed
//   sent, no valid answer                             "4021" when the tran code is
//                                                     reversible (1, 12, 16, 18, 20,
//                                                     101), else not reversed
//   answered with an approval the lane did not get     "4013", for every tran code
//                                                     with a reversal message
//   answered otherwise (a decline, or delivered)       not reversed
//
// An answer the host could not read counts as an approval: the lane gets an
// error, and a transaction the processor may have approved is undone.
//
// Threads: pure functions.

#include <string_view>

#include "transaction/TranCodes.h"

enum class ReversalVerdict {
  kNone,          // nothing to reverse
  kNoValidReply,  // reversal "4021": sent without a valid answer
  kUndelivered,   // reversal "4013": an approval its lane did not receive
};

// What is known of one transaction.
struct TransactionFacts {
  bool Sent = false;       // the request may have reached the processor
  bool Answered = false;   // a valid answer came back
  bool Approved = false;   // that answer approved (or could not be read)
  bool Delivered = false;  // the lane received the approval as such
};

ReversalVerdict JudgeReversal(TranCode code, const TransactionFacts& facts);

// The reason text a reversal of that verdict carries ("" for kNone).
std::string_view ReversalReasonOf(ReversalVerdict verdict);
