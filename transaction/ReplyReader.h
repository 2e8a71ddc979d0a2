#pragma once
// Reading a processor reply into its request record: the approval flags
// (Approved, Captured, AdminSuccess) and the reply fields, chosen by the
// record's ResponseKind, refined by its tran code, CardType and
// PartialAuthAllowed. CRequest::ParseHostResponse calls it and then builds the
// lane response.
//
// Threads: runs on the thread that holds the record; touches nothing shared.

class CRequest;

// Clears the three approval flags, then reads Reply.ProcessorReply by the
// response kind: credit (0), debit (1), EBT (3), batch (4, 5), void or
// reversal (6); kind 7 (no processor exchange) reads nothing and succeeds with
// AdminText "SUCCESS". A partial approval may replace Amounts.Authorize by the
// approved amount. Returns false, having written nothing but the cleared flags,
// for a response kind it cannot tell.
bool ReadHostReply(CRequest& request);
