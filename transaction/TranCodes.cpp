#include "transaction/TranCodes.h"

namespace {

using enum MessageFamily;
using enum ProcessorTypeRule;
constexpr ReversalMessage kNoReversal = ReversalMessage::kNone;
constexpr ReversalMessage kCreditReversal = ReversalMessage::kCredit;
constexpr ReversalMessage kDebitReversal = ReversalMessage::kDebit;

constexpr bool kYes = true;
constexpr bool kNo = false;

// One row per tran code. Columns: code, name, family, processor type, type
// rule, reversible, reversal message, reversal type, needs an auth code, the
// lane reverses on time-out.
constexpr TranCodeInfo kRows[] = {
    {TranCode::kNone, "INVALID", kNone, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kSale, "Sale", kCredit, "00", kAvsSale, kYes, kCreditReversal, "", kNo, kNo},
    {TranCode::kReturn, "Return", kCredit, "20", kFixed, kNo, kCreditReversal, "", kNo, kNo},
    {TranCode::kVoidSale, "VoidSale", kCredit, "A4", kReferenced, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kVoidReturn, "VoidReturn", kCredit, "A4", kFixed, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kVoiceAuth, "VoiceAuth", kCredit, "18", kFixed, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kPreAuth, "PreAuth", kCredit, "14", kFixed, kNo, kCreditReversal, "", kNo, kNo},
    {TranCode::kAuthOnly, "AuthOnly", kCredit, "14", kFixed, kNo, kCreditReversal, "", kNo, kNo},
    {TranCode::kPreAuthCapture, "PreAuthCapture", kCredit, "15", kFixed, kNo, kCreditReversal, "", kYes, kNo},
    // The lane's "Adjust" is named "Sale" in its response.
    {TranCode::kAdjust, "Sale", kCredit, "02", kFixed, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kBalance, "Balance", kCredit, "31", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kZeroAuth, "ZeroAuth", kCredit, "38", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kDebitSale, "Sale", kDebit, "00", kCashBack, kYes, kDebitReversal, "", kNo, kNo},
    {TranCode::kDebitReturn, "Return", kDebit, "20", kFixed, kNo, kDebitReversal, "", kNo, kNo},
    {TranCode::kBatchSummary, "BatchSummary", kBatch, "A3", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kBatchClose, "BatchClose", kBatch, "A1", kFixed, kNo, kNoReversal, "", kNo, kNo},
    // A food stamp sale never carries cash back.
    {TranCode::kFoodstampSale, "Sale", kEbt, "00", kFixed, kYes, kDebitReversal, "", kNo, kNo},
    {TranCode::kFoodstampReturn, "Return", kEbt, "20", kFixed, kNo, kDebitReversal, "", kNo, kNo},
    {TranCode::kCashSale, "Sale", kEbt, "00", kCashBack, kYes, kDebitReversal, "", kNo, kNo},
    {TranCode::kCashReturn, "Return", kEbt, "20", kFixed, kNo, kDebitReversal, "", kNo, kNo},
    // Vouchers, voucher returns and balance inquiries are reversed under "00",
    // not under their own type.
    {TranCode::kVoucher, "Voucher", kEbt, "21", kFixed, kYes, kDebitReversal, "00", kNo, kNo},
    {TranCode::kVoucherReturn, "VoucherReturn", kEbt, "22", kFixed, kNo, kDebitReversal, "00", kNo, kNo},
    {TranCode::kEbtBalance, "Balance", kEbt, "31", kFixed, kNo, kDebitReversal, "00", kNo, kNo},
    // The reversal copy's own name is given by whoever makes the copy.
    {TranCode::kTimeoutReversal, "INVALID", kReversal, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kFsaSale, "FSASale", kCredit, "00", kAvsSale, kYes, kCreditReversal, "", kNo, kNo},
    {TranCode::kReverseFsaSale, "ReverseFSASale", kCredit, "A4", kReferenced, kNo, kNoReversal, "", kYes, kNo},
    {TranCode::kEmvParamDownload, "EMVParamDownload", kNoExchange, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kEmvSale, "EMVSale", kEmv, "00", kAvsSale, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvReturn, "EMVReturn", kEmv, "20", kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvVoidSale, "EMVVoidSale", kEmv, "A4", kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvVoidReturn, "EMVVoidReturn", kEmv, "A4", kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvVoiceAuth, "INVALID", kEmv, "02", kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvZeroAuth, "EMVZeroAuth", kEmv, "14", kFixed, kNo, kCreditReversal, "", kNo, kYes},
    // Reversed (by an EMV timeout reversal) as the sale it stands for.
    {TranCode::kEmvOfflineApprovedSale, "INVALID", kNone, "00", kAvsSale, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kEmvOfflineDeclinedSale, "INVALID", kNone, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    // An EMV sale sent again.
    {TranCode::kEmvChipOverrideSale, "EMVChipOverrideSale", kEmv, "00", kAvsSale, kNo, kNoReversal, "", kNo, kYes},
    {TranCode::kEmvTimeoutReversal, "EMVTimeoutReversal", kEmv, "", kFixed, kNo, kNoReversal, "", kNo, kYes},
    {TranCode::kServerVersion, "ServerVersion", kNone, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kGetQuillonParms, "GetQuillonParms", kNone, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
};

}  // namespace

const TranCodeInfo& TranCodeRow(TranCode code) {
  for (const TranCodeInfo& row : kRows) {
    if (row.code == code) return row;
  }
  return kRows[0];
}

bool IsReversible(TranCode code) { return TranCodeRow(code).reversible; }
