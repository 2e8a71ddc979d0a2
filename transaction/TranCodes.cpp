#include "transaction/TranCodes.h"

#include <algorithm>
#include <iterator>

#include "core/ProtocolConstants.h"

namespace {

namespace T = ProcessorTranType;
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
    {TranCode::kSale, "Sale", kCredit, T::kSale, kAvsSale, kYes, kCreditReversal, "", kNo, kNo},
    {TranCode::kReturn, "Return", kCredit, T::kReturn, kFixed, kNo, kCreditReversal, "", kNo, kNo},
    {TranCode::kVoidSale, "VoidSale", kCredit, T::kVoid, kReferenced, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kVoidReturn, "VoidReturn", kCredit, T::kVoid, kFixed, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kVoiceAuth, "VoiceAuth", kCredit, T::kVoiceAuth, kFixed, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kPreAuth, "PreAuth", kCredit, T::kPreAuth, kFixed, kNo, kCreditReversal, "", kNo, kNo},
    {TranCode::kAuthOnly, "AuthOnly", kCredit, T::kPreAuth, kFixed, kNo, kCreditReversal, "", kNo, kNo},
    {TranCode::kPreAuthCapture, "PreAuthCapture", kCredit, T::kCapture, kFixed, kNo, kCreditReversal, "", kYes, kNo},
    // The lane's "Adjust" is named "Sale" in its response.
    {TranCode::kAdjust, "Sale", kCredit, T::kAdjust, kFixed, kNo, kCreditReversal, "", kYes, kNo},
    {TranCode::kBalance, "Balance", kCredit, T::kBalance, kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kZeroAuth, "ZeroAuth", kCredit, T::kZeroAuth, kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kDebitSale, "Sale", kDebit, T::kSale, kCashBack, kYes, kDebitReversal, "", kNo, kNo},
    {TranCode::kDebitReturn, "Return", kDebit, T::kReturn, kFixed, kNo, kDebitReversal, "", kNo, kNo},
    {TranCode::kBatchSummary, "BatchSummary", kBatch, T::kBatchSummary, kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kBatchClose, "BatchClose", kBatch, T::kBatchClose, kFixed, kNo, kNoReversal, "", kNo, kNo},
    // A food stamp sale never carries cash back.
    {TranCode::kFoodstampSale, "Sale", kEbt, T::kSale, kFixed, kYes, kDebitReversal, "", kNo, kNo},
    {TranCode::kFoodstampReturn, "Return", kEbt, T::kReturn, kFixed, kNo, kDebitReversal, "", kNo, kNo},
    {TranCode::kCashSale, "Sale", kEbt, T::kSale, kCashBack, kYes, kDebitReversal, "", kNo, kNo},
    {TranCode::kCashReturn, "Return", kEbt, T::kReturn, kFixed, kNo, kDebitReversal, "", kNo, kNo},
    // Vouchers, voucher returns and balance inquiries are reversed under "00",
    // not under their own type.
    {TranCode::kVoucher, "Voucher", kEbt, T::kVoucher, kFixed, kYes, kDebitReversal, T::kSale, kNo, kNo},
    {TranCode::kVoucherReturn, "VoucherReturn", kEbt, T::kVoucherReturn, kFixed, kNo, kDebitReversal, T::kSale, kNo,
     kNo},
    {TranCode::kEbtBalance, "Balance", kEbt, T::kBalance, kFixed, kNo, kDebitReversal, T::kSale, kNo, kNo},
    // The reversal copy's own name is given by whoever makes the copy.
    {TranCode::kTimeoutReversal, "INVALID", kReversal, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kFsaSale, "FSASale", kCredit, T::kSale, kAvsSale, kYes, kCreditReversal, "", kNo, kNo},
    {TranCode::kReverseFsaSale, "ReverseFSASale", kCredit, T::kVoid, kReferenced, kNo, kNoReversal, "", kYes, kNo},
    {TranCode::kEmvParamDownload, "EMVParamDownload", kNoExchange, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kEmvSale, "EMVSale", kEmv, T::kSale, kAvsSale, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvReturn, "EMVReturn", kEmv, T::kReturn, kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvVoidSale, "EMVVoidSale", kEmv, T::kVoid, kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvVoidReturn, "EMVVoidReturn", kEmv, T::kVoid, kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvVoiceAuth, "INVALID", kEmv, T::kAdjust, kFixed, kNo, kCreditReversal, "", kNo, kYes},
    {TranCode::kEmvZeroAuth, "EMVZeroAuth", kEmv, T::kPreAuth, kFixed, kNo, kCreditReversal, "", kNo, kYes},
    // Reversed (by an EMV timeout reversal) as the sale it stands for.
    {TranCode::kEmvOfflineApprovedSale, "INVALID", kNone, T::kSale, kAvsSale, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kEmvOfflineDeclinedSale, "INVALID", kNone, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    // An EMV sale sent again.
    {TranCode::kEmvChipOverrideSale, "EMVChipOverrideSale", kEmv, T::kSale, kAvsSale, kNo, kNoReversal, "", kNo, kYes},
    {TranCode::kEmvTimeoutReversal, "EMVTimeoutReversal", kEmv, "", kFixed, kNo, kNoReversal, "", kNo, kYes},
    {TranCode::kServerVersion, "ServerVersion", kNone, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
    {TranCode::kGetQuillonParms, "GetQuillonParms", kNone, "", kFixed, kNo, kNoReversal, "", kNo, kNo},
};

}  // namespace

const TranCodeInfo& TranCodeRow(TranCode code) {
  const auto row = std::ranges::find(kRows, code, &TranCodeInfo::code);
  return row != std::end(kRows) ? *row : kRows[0];
}

bool IsReversible(TranCode code) { return TranCodeRow(code).reversible; }
