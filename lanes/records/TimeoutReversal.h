#pragma once
// AddTimeoutReversal: when the outcome of a transaction is lost, the host
// reverses it on its own. The request worker passes a request it sent without
// a valid answer (reason "4021"), the lane session an approval it could not
// deliver to its lane ("4013"), the reversal ledger a reversal attempt that
// failed ("PreviousReversalFailed").
//
// A copy of the request becomes the reversal record: tran code
// kTimeoutReversal ("TimeoutReversal"), state kQueued, envelope mode 0, the
// whole processor exchange (Reply) cleared, one attempt more than the request
// had, and as original tran code the request's own tran code on the first
// attempt (later attempts keep it). Every other field stays as it was (the
// ledger id too: the reversal belongs to the transaction it undoes). One line
// goes to the log:
//   "Adding Reversal (Attempt# %d) for this Transaction Acct:XXX...%s PurchAmt:%s -- because %s"
// with the attempt, the last four characters of the account number (all of a
// shorter one; the number only up to any '='), the purchase amount and the
// reason; then the reversal is owed in the reversal ledger (ReversalQueue),
// and the call returns once the ledger holds it.
//
// A transaction whose tran code has no reversal message cannot be reversed by
// the host: nothing is owed, and one line says so instead:
//   "No Reversal possible for this Transaction Acct:XXX...%s PurchAmt:%s TranCode:%d -- because %s"
//
// A transaction is reversed once: when the ledger already owes (or owed) its
// reversal, nothing is added and nothing logged.
//
// Returns true when the reversal is owed and durable (or was owed already).
// False when nothing could be owed, or when the ledger's write failed (which
// it logs): the reversal is then owed in memory, and the ledger file still
// holds the open transaction, so the next start owes it as well.
// Any thread may call it.

#include <string>

#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "transaction/Request.h"

class CReversalLedger;

// `reason` is one of ReversalReason (core/ProtocolConstants.h).
bool AddTimeoutReversal(CReversalLedger& ledger, CRequest request, std::string reason);

// The first half of AddTimeoutReversal: turns `request` into its reversal
// record and logs the line (either line), without owing it. False when the
// tran code has no reversal message (`request` is then left as it was). For
// the ledger itself. `log` may be null.
bool MakeTimeoutReversal(CLogWriter* log, CRequest& request, const std::string& reason);

// The last four characters of the account number's part before any '=' (all
// of a shorter one): what a log line may show of it.
std::string AccountLastFour(const std::string& acctNo);

// Whether `request` is a timeout-reversal record (the host's own, though it
// carries its lane's name) rather than a lane's request.
bool IsTimeoutReversal(const CRequest& request);
