#pragma once
// How the processor's reply to a request is to be read: set by the message
// builder that wrote the request, read by the reply reader.

enum class ResponseKind : int {
  kNotSet = -1,  // no processor message (or no-exchange mark) built yet
  kCredit = 0,   // credit and EMV messages
  kDebit = 1,    // PIN debit
  kEbt = 3,      // EBT
  kBatchSummary = 4,
  kBatchClose = 5,
  kVoidOrReversal = 6,  // void by reference, timeout reversals, EMV chip override
  kNoExchange = 7,      // answered from the host's own tables
};

// The number of a response kind, for log lines.
constexpr int ResponseKindNumber(ResponseKind kind) { return static_cast<int>(kind); }
