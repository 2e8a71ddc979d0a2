// Timeout reversals (tran code 25): a copy of an earlier request whose outcome
// was lost, with the earlier tran code in OriginalTranCode. The message
// repeats the original's card, amount and processor tran type so that the
// processor can undo it; it carries no PIN, track (credit), AVS or CVV data.

#include "core/ProtocolConstants.h"
#include "message/MessageText.h"
#include "message/ProcessorLayout.h"
#include "message/ProcessorMessage.h"
#include "parameters/ParamSettings.h"
#include "transaction/Request.h"

using messagetext::AppendCardFlags;
using messagetext::AppendEmptyFields;
using messagetext::AppendFields;
using messagetext::WithNinthChar;

namespace {

CProcessorMessage BuildCreditReversal(const CRequest& request, const CParamSet& params) {
  const TranCode original = request.OriginalTranCode;
  CProcessorMessage message;
  std::string& text = message.Text;
  text = ProcessorMessageHeader(request, params);

  // The type and card class the original went out under: a void by reference
  // repeated those of the transaction it voided.
  const std::string tranType = ProcessorTranTypeOf(request, original);
  std::string cardClass = CreditCardClass(request);
  if (original == TranCode::kVoidSale && request.AcqRefData.HasFullFlags()) {
    cardClass = request.AcqRefData.SentCardFlags.substr(2, 2);
  }
  AppendCardFlags(text, tranType, cardClass, TranQualifier::kReversal, RouteCode::kTransaction);
  text += ControlChar::kFS;

  std::string posDataCode = BuildPosDataCode(request, params);
  if (original == TranCode::kFsaSale) posDataCode = WithNinthChar(posDataCode, '1');
  std::string markers(request.CardType == CardBrand::kVisa ? MessageMarker::kVisa : "");
  if (original == TranCode::kFsaSale) markers += MessageMarker::kFsa;

  AppendFields(text, {posDataCode, PanAndExpiry(request), request.Amounts.Authorize,
                      BuildTipOrTaxField(request, params)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {markers});
  AppendEmptyFields(text, 2);
  AppendFields(text, {ReversalReason::kNoValidReply});
  AppendEmptyFields(text, 2);
  message.Kind = ResponseKind::kVoidOrReversal;
  return message;
}

CProcessorMessage BuildDebitReversal(const CRequest& request, const CParamSet& params) {
  const TranCode original = request.OriginalTranCode;
  CProcessorMessage message;
  std::string& text = message.Text;
  text = ProcessorMessageHeader(request, params, /*merchantIdPadded=*/true);

  // Sales and returns repeat the type they were sent with; vouchers, voucher
  // returns and balance inquiries have a reversal type of their own.
  const std::string_view reversalType = TranCodeRow(original).reversalType;
  const std::string tranType =
      reversalType.empty() ? ProcessorTranTypeOf(request, original) : std::string(reversalType);
  AppendCardFlags(text, tranType, DebitCardClass(request), TranQualifier::kReversal, RouteCode::kTransaction);
  text += "000000000000";
  text += ControlChar::kFS;

  std::string posDataCode = BuildPosDataCode(request, params);
  if (TranCodeRow(original).family != MessageFamily::kDebit) posDataCode = WithNinthChar(posDataCode, '0');
  // The account number part of the track; a keyed card's whole text.
  const std::string account = request.Track2.substr(0, request.Track2.find('='));

  AppendFields(text, {posDataCode, account, request.Amounts.Authorize, CashBackUnder(request, tranType)});
  AppendEmptyFields(text, 1);
  text += ReversalReason::kUndelivered;
  message.Kind = ResponseKind::kVoidOrReversal;
  return message;
}

}  // namespace

std::optional<CProcessorMessage> BuildReversalMessage(const CRequest& request, const CParamSet& params) {
  switch (TranCodeRow(request.OriginalTranCode).reversal) {
    case ReversalMessage::kCredit:
      return BuildCreditReversal(request, params);
    case ReversalMessage::kDebit:
      return BuildDebitReversal(request, params);
    case ReversalMessage::kNone:
      break;
  }
  return std::nullopt;
}
