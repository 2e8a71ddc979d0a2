// Timeout reversals (tran code 25): a copy of an earlier request whose outcome
// was lost, with the earlier tran code in OriginalTranCode. The message
// repeats the original's card, amount and processor tran type so that the
// processor can undo it; it carries no PIN, track (credit), AVS or CVV data.

#include "core/ProtocolConstants.h"
#include "parameters/ParamSettings.h"
#include "transaction/MessageText.h"
#include "transaction/Request.h"

using messagetext::AppendCardFlags;
using messagetext::AppendEmptyFields;
using messagetext::AppendFields;
using messagetext::WithNinthChar;

namespace {

bool IsCreditOrEmvOriginal(int tranCode) {
  return (tranCode >= 1 && tranCode <= 9) || tranCode == 101 || (tranCode >= 153 && tranCode <= 158);
}

bool IsDebitOrEbtOriginal(int tranCode) {
  return tranCode == 12 || tranCode == 13 || (tranCode >= 16 && tranCode <= 22);
}

}  // namespace

bool CRequest::BuildReversalRequest(const CParamSet& params) {
  if (IsCreditOrEmvOriginal(OriginalTranCode)) return BuildCreditReversalBody(params);
  if (IsDebitOrEbtOriginal(OriginalTranCode)) return BuildDebitReversalBody(params);
  return false;
}

bool CRequest::BuildCreditReversalBody(const CParamSet& params) {
  const int original = OriginalTranCode;
  StartProcessorRequest(params);

  // The type and card class the original went out under: a void by reference
  // repeated those of the transaction it voided.
  std::string tranType = ProcessorTranTypeOf(original);
  std::string cardClass = CreditCardClass();
  if (original == 3 && HasFullAcqRefFlags()) cardClass = AcqRefToken(5).substr(2, 2);

  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, tranType, cardClass, TranQualifier::k3, RouteCode::k0);
  text += kProcessorFieldSeparator;

  std::string posDataCode = BuildPosDataCode(params);
  if (original == 101) posDataCode = WithNinthChar(posDataCode, '1');
  std::string markers = CardType == CardBrand::kVISA ? MessageMarker::kaY : "";
  if (original == 101) markers += MessageMarker::kfM;

  AppendFields(text, {posDataCode, PanAndExpiry(), Amounts.Authorize, BuildTipOrTaxField(params)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {markers});
  AppendEmptyFields(text, 2);
  AppendFields(text, {MessageMarker::k4021});
  AppendEmptyFields(text, 2);
  ResponseKind = kResponseKindVoidOrReversal;
  return true;
}

bool CRequest::BuildDebitReversalBody(const CParamSet& params) {
  const int original = OriginalTranCode;
  StartProcessorRequest(params, /*merchantIdPadded=*/true);

  // Sales and returns repeat the type they were sent with; vouchers, voucher
  // returns and balance inquiries are reversed under "00", not under their own
  // type ("21", "22", "31").
  const bool reversedAsSale = original == 20 || original == 21 || original == 22;
  const std::string tranType = reversedAsSale ? ProcTranCode::k00 : ProcessorTranTypeOf(original);
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, tranType, DebitCardClass(), TranQualifier::k3, RouteCode::k0);
  text += "000000000000";
  text += kProcessorFieldSeparator;

  std::string posDataCode = BuildPosDataCode(params);
  if (original != 12 && original != 13) posDataCode = WithNinthChar(posDataCode, '0');
  // The account number part of the track; a keyed card's whole text.
  const std::string account = Track2.substr(0, Track2.find('='));
  const std::string cashBack = tranType == ProcTranCode::k09 ? Amounts.CashBack : "";

  AppendFields(text, {posDataCode, account, Amounts.Authorize, cashBack});
  AppendEmptyFields(text, 1);
  text += MessageMarker::k4013;
  ResponseKind = kResponseKindVoidOrReversal;
  return true;
}
