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

bool CRequest::BuildReversalRequest(const CParamSet& params) {
  switch (TranCodeRow(OriginalTranCode).reversal) {
    case ReversalMessage::kCredit:
      return BuildCreditReversalBody(params);
    case ReversalMessage::kDebit:
      return BuildDebitReversalBody(params);
    case ReversalMessage::kNone:
      break;
  }
  return false;
}

bool CRequest::BuildCreditReversalBody(const CParamSet& params) {
  const ::TranCode original = OriginalTranCode;
  StartProcessorRequest(params);

  // The type and card class the original went out under: a void by reference
  // repeated those of the transaction it voided.
  std::string tranType = ProcessorTranTypeOf(original);
  std::string cardClass = CreditCardClass();
  if (original == TranCode::kVoidSale && AcqRefData.HasFullFlags()) cardClass = AcqRefData.SentCardFlags.substr(2, 2);

  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, tranType, cardClass, TranQualifier::kReversal, RouteCode::kTransaction);
  text += ControlChar::kFS;

  std::string posDataCode = BuildPosDataCode(params);
  if (original == TranCode::kFsaSale) posDataCode = WithNinthChar(posDataCode, '1');
  std::string markers(CardType == CardBrand::kVisa ? MessageMarker::kVisa : "");
  if (original == TranCode::kFsaSale) markers += MessageMarker::kFsa;

  AppendFields(text, {posDataCode, PanAndExpiry(), Amounts.Authorize, BuildTipOrTaxField(params)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {markers});
  AppendEmptyFields(text, 2);
  AppendFields(text, {ReversalReason::kNoValidReply});
  AppendEmptyFields(text, 2);
  ResponseKind = ResponseKind::kVoidOrReversal;
  return true;
}

bool CRequest::BuildDebitReversalBody(const CParamSet& params) {
  const ::TranCode original = OriginalTranCode;
  StartProcessorRequest(params, /*merchantIdPadded=*/true);

  // Sales and returns repeat the type they were sent with; vouchers, voucher
  // returns and balance inquiries have a reversal type of their own.
  const std::string_view reversalType = TranCodeRow(original).reversalType;
  const std::string tranType = reversalType.empty() ? ProcessorTranTypeOf(original) : std::string(reversalType);
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, tranType, DebitCardClass(), TranQualifier::kReversal, RouteCode::kTransaction);
  text += "000000000000";
  text += ControlChar::kFS;

  std::string posDataCode = BuildPosDataCode(params);
  if (TranCodeRow(original).family != MessageFamily::kDebit) posDataCode = WithNinthChar(posDataCode, '0');
  // The account number part of the track; a keyed card's whole text.
  const std::string account = Track2.substr(0, Track2.find('='));
  const std::string cashBack = tranType == ProcessorTranType::kSaleWithCashBack ? Amounts.CashBack : "";

  AppendFields(text, {posDataCode, account, Amounts.Authorize, cashBack});
  AppendEmptyFields(text, 1);
  text += ReversalReason::kUndelivered;
  ResponseKind = ResponseKind::kVoidOrReversal;
  return true;
}
