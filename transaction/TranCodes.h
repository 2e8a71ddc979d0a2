#pragma once
// Tran codes: the number a request parser gives a lane request (credit Sale 1,
// debit Sale 12, BatchClose 15, EMVSale 153, ...), and the one table that says
// what each of them is: its name as the lane spells it, the message builder
// that sends it to the processor and under which processor tran type, whether
// a lost outcome is reversed and with which message, and the rules of the
// parsers and responses that depend on it.
//
// The numbers are part of the lane protocol, the processor messages and the
// log lines: never renumber them.
//
// Threads: the table is constant; any thread may read it.

#include <string_view>

enum class TranCode : int {
  kNone = 0,  // not a valid request (yet)
  // Credit.
  kSale = 1,
  kReturn = 2,
  kVoidSale = 3,
  kVoidReturn = 4,
  kVoiceAuth = 5,
  kPreAuth = 6,
  kAuthOnly = 7,
  kPreAuthCapture = 8,
  kAdjust = 9,
  kBalance = 10,
  kZeroAuth = 11,
  // PIN debit.
  kDebitSale = 12,
  kDebitReturn = 13,
  // Batch.
  kBatchSummary = 14,
  kBatchClose = 15,
  // EBT: food stamp, then cash benefit; Voucher, VoucherReturn and Balance for both.
  kFoodstampSale = 16,
  kFoodstampReturn = 17,
  kCashSale = 18,
  kCashReturn = 19,
  kVoucher = 20,
  kVoucherReturn = 21,
  kEbtBalance = 22,
  // A copy of an earlier request whose outcome was lost, made by the host itself.
  kTimeoutReversal = 25,
  kFsaSale = 101,
  kReverseFsaSale = 150,
  kEmvParamDownload = 151,
  // EMV (chip card).
  kEmvSale = 153,
  kEmvReturn = 154,
  kEmvVoidSale = 155,
  kEmvVoidReturn = 156,
  kEmvVoiceAuth = 157,
  kEmvZeroAuth = 158,
  kEmvOfflineApprovedSale = 159,  // only ever the original of an EMV timeout reversal
  kEmvOfflineDeclinedSale = 160,
  kEmvChipOverrideSale = 161,
  kEmvTimeoutReversal = 162,
  // Answered by the lane server itself.
  kServerVersion = 900,
  kGetQuillonParms = 901,
};

// The message builder that turns a tran code into a processor request.
enum class MessageFamily {
  kNone,  // no processor message: the lane server answers it, or it is not a request
  kCredit,
  kDebit,
  kBatch,
  kEbt,
  kReversal,    // the timeout reversal of OriginalTranCode
  kNoExchange,  // answered from the host's own tables, without the processor
  kEmv,
};

// How the processor tran type of a message is chosen.
enum class ProcessorTypeRule {
  kFixed,       // always the row's type
  kAvsSale,     // the row's type ("00"), "17" when address verification data goes with it
  kCashBack,    // the row's type ("00"), "09" when a cash-back amount above 0 goes with it
  kReferenced,  // the type of the transaction AcqRefData names in full, else the row's type ("A4")
};

// The timeout reversal message that undoes a tran code.
enum class ReversalMessage {
  kNone,    // never reversed with a message
  kCredit,  // credit and EMV originals
  kDebit,   // PIN debit and EBT originals
};

struct TranCodeInfo {
  TranCode code;
  // TranCodeText: the lane's spelling of the tran code; "INVALID" where it has
  // none (kNone, the reversal copy, EMVVoiceAuth and the offline decline).
  std::string_view name;
  MessageFamily family;
  // Processor tran type (two characters, the field after "D1C"); "" for a tran
  // code without a message builder of its own.
  std::string_view processorType;
  ProcessorTypeRule typeRule;
  // A transaction that was sent without a valid reply is reversed by the host.
  bool reversible;
  ReversalMessage reversal;
  // "" when the reversal repeats the type the original went out under;
  // otherwise the type the reversal is sent under.
  std::string_view reversalType;
  // The credit parser requires the lane's AuthCode.
  bool needsAuthCode;
  // A time-out answer (1007) tells the lane to reverse the transaction itself.
  bool laneReversesOnTimeout;
};

// The row of `code`. Every enumerator has one; a number outside the enum
// (only a cast can make one) gets the row of kNone: "INVALID", no family, no
// processor type, nothing reversed.
const TranCodeInfo& TranCodeRow(TranCode code);

// TranCodeRow(code).reversible: the tran codes whose lost outcome the host
// reverses (1, 12, 16, 18, 20 and 101).
bool IsReversible(TranCode code);

// The number of a tran code, for log lines.
constexpr int TranCodeNumber(TranCode code) { return static_cast<int>(code); }
