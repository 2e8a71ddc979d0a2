#pragma once
// AddTimeoutReversal: when the outcome of a transaction is lost, the host
// reverses it on its own. The request worker passes a request it sent without
// a valid answer (reason "4021"), the lane session an approval it could not
// deliver to its lane ("4013"), the reversal worker a reversal that failed
// ("PreviousReversalFailed").
//
// A copy of the request becomes the reversal record: tran code
// kTimeoutReversal ("TimeoutReversal"), state kQueued, envelope mode 0, the
// whole processor exchange (Reply) cleared, one attempt more than the request
// had, and as original tran code the request's own tran code on the first
// attempt (later attempts keep it). Every other field stays as it was. One
// line goes to the log:
//   "Adding Reversal (Attempt# %d) for this Transaction Acct:XXX...%s PurchAmt:%s -- because %s"
// with the attempt, the last four characters of the account number (all of a
// shorter one), the purchase amount and the reason; then the record is queued
// in ReversalQueue, and the call returns once the reversal journal holds it.
//
// A transaction whose tran code has no reversal message cannot be reversed by
// the host: nothing is queued, and one line says so instead:
//   "No Reversal possible for this Transaction Acct:XXX...%s PurchAmt:%s TranCode:%d -- because %s"
//
// Returns true when the reversal was queued and the reversal journal holds
// it. False when nothing was queued, or when the journal write failed (which
// the queue logs): the reversal is then queued in memory only, so a caller
// keeps the sale's in-flight entry open and the next start owes it as well.
// Any thread may call it.

#include <string>

#include "core/ProtocolConstants.h"
#include "lanes/ReversalQueue.h"
#include "transaction/Request.h"

// `reason` is one of ReversalReason (core/ProtocolConstants.h).
bool AddTimeoutReversal(CReversalQueue& reversals, CRequest request, std::string reason);

// The first half of AddTimeoutReversal: turns `request` into its reversal
// record and logs the line (either line), without queueing it. False when the
// tran code has no reversal message (`request` is then left as it was). For a
// caller that queues the record together with other journal changes
// (CReversalQueue::Settle). `log` may be null.
bool MakeTimeoutReversal(CLogWriter* log, CRequest& request, const std::string& reason);
