// Credit processor messages: the header and the bodies of tran codes 1 to 11,
// 101 and 150. The EMV builders reuse the Return, Void, Adjust and PreAuth
// bodies.

#include "message/CreditMessages.h"

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "message/MessageText.h"
#include "message/ProcessorLayout.h"
#include "parameters/ParamSettings.h"
#include "transaction/MerchantCategory.h"
#include "transaction/Request.h"

using messagetext::AppendCardFlags;
using messagetext::AppendEmptyFields;
using messagetext::AppendFields;
using messagetext::RemoveTrailingSeparators;
using messagetext::WithNinthChar;

namespace {

// The amount the lane asked for, sent by Capture and Adjust at merchant
// category 1 only.
std::string RequestedAmount(const CParamSet& params, const std::string& requested) {
  return MerchantCategory(params) == 1 && LeadingDecimal<int>(requested) > 0 ? requested : "";
}

// The body of Sale, ZeroAuth, PreAuth and AuthOnly: the same eleven fields
// under their own processor tran type and qualifier.
void AppendAuthorisationBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params,
                             const std::string& tranType, const std::string& qualifier) {
  std::string& text = message.Text;
  const std::string flags =
      AppendCardFlags(text, tranType, CreditCardClass(request), qualifier, RouteCode::kTransaction);
  text += ControlChar::kFS;

  std::string posDataCode = BuildPosDataCode(request, params);
  if (request.Amounts.PartialAuthAllowed) posDataCode = WithNinthChar(posDataCode, '1');
  AppendFields(text, {posDataCode, request.Track2, request.Amounts.Authorize, BuildTipOrTaxField(request, params),
                      BuildBrandDataField(request), AvsData(request), BuildCategoryDataField(request, params)});
  AppendEmptyFields(text, 3);
  AppendFields(text, {BuildCvvField(request)});
  message.Kind = ResponseKind::kCredit;
  message.Sent = CProcessorMessage::CSent{posDataCode, flags};
}

void AppendSaleBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  const bool zeroAuth = request.TranCode == TranCode::kZeroAuth;
  AppendAuthorisationBody(message, request, params,
                          ProcessorTranTypeOf(request, zeroAuth ? TranCode::kZeroAuth : TranCode::kSale),
                          zeroAuth ? std::string(TranQualifier::kPlain) : TransactionQualifier(request, params));
}

void AppendFsaSaleBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  const std::string flags = AppendCardFlags(text, ProcessorTranTypeOf(request, TranCode::kFsaSale),
                                            CreditCardClass(request), TransactionQualifier(request, params),
                                            RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode = WithNinthChar(BuildPosDataCode(request, params), '1');
  std::string markers = request.CardType == CardBrand::kVisa ? std::string(MessageMarker::kVisa) : "";
  markers += MessageMarker::kFsa;
  AppendFields(text, {posDataCode, request.Track2, request.Amounts.Authorize, BuildFsaAmountsField(request), markers,
                      AvsData(request), BuildCategoryDataField(request, params)});
  AppendEmptyFields(text, 3);
  AppendFields(text, {BuildCvvField(request)});
  message.Kind = ResponseKind::kCredit;
  message.Sent = CProcessorMessage::CSent{posDataCode, flags};
}

void AppendVoiceAuthBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kVoiceAuth, CreditCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode = WithNinthChar(BuildPosDataCode(request, params), '0');
  AppendFields(text, {posDataCode, request.Track2, request.Amounts.Authorize, BuildTipOrTaxField(request, params)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {request.AuthCode});
  AppendEmptyFields(text, 2);
  AppendFields(text, {OriginalDateTimeField(request)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(request, params)});
  AppendEmptyFields(text, 3);
  RemoveTrailingSeparators(text);
  message.Kind = ResponseKind::kCredit;
}

void AppendCaptureBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  const CAcqRefData& reference = request.AcqRefData;
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kCapture, CreditCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {reference.SentPosDataCode, PanAndExpiry(request), request.Amounts.Authorize,
                      BuildTipOrTaxField(request, params), RequestedAmount(params, request.Amounts.RequestedAuthorize),
                      OriginalDateTimeField(request), reference.ProcessorData,
                      BuildCategoryDataField(request, params)});
  AppendEmptyFields(text, 3);
  AppendFields(text, {request.AuthCode, reference.AvsResult, reference.CvvResult});
  AppendEmptyFields(text, 3);
  message.Kind = ResponseKind::kCredit;
}

void AppendBalanceBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kBalance, CreditCardClass(request), TranQualifier::kPlain,
                  RouteCode::kTransaction);
  text += ControlChar::kFS;
  AppendFields(text, {BuildPosDataCode(request, params), request.Track2, "000"});
  AppendEmptyFields(text, 6);
  message.Kind = ResponseKind::kCredit;
}

void AppendVoidByReferenceBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  const CAcqRefData& reference = request.AcqRefData;
  if (!reference.HasFullFlags()) {
    const std::string& sentPosDataCode = reference.SentPosDataCode;
    AppendVoidBody(message, request, params, sentPosDataCode.size() == 12 ? sentPosDataCode : "");
    return;
  }
  // The voided transaction's processor tran type and card class, as it was sent.
  std::string& text = message.Text;
  AppendCardFlags(text, reference.SentCardFlags.substr(0, 2), reference.SentCardFlags.substr(2, 2),
                  TranQualifier::kReversal, RouteCode::kTransaction);
  text += ControlChar::kFS;
  AppendFields(text, {reference.SentPosDataCode, PanAndExpiry(request), request.Amounts.Authorize});
  AppendEmptyFields(text, 1);
  AppendFields(text, {request.AuthCode, reference.ProcessorData});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(request, params), "4000"});
  AppendEmptyFields(text, 2);
  message.Kind = ResponseKind::kVoidOrReversal;
}

}  // namespace

std::optional<CProcessorMessage> BuildCreditMessage(const CRequest& request, const CParamSet& params) {
  if (TranCodeRow(request.TranCode).family != MessageFamily::kCredit) return std::nullopt;
  CProcessorMessage message;
  message.Text = ProcessorMessageHeader(request, params);
  switch (request.TranCode) {
    case TranCode::kSale:
    case TranCode::kZeroAuth:
      AppendSaleBody(message, request, params);
      break;
    case TranCode::kReturn:
      AppendReturnBody(message, request, params);
      break;
    case TranCode::kVoidSale:
      if (request.AcqRefData.Empty()) {
        AppendVoidBody(message, request, params, "");
      } else {
        AppendVoidByReferenceBody(message, request, params);
      }
      break;
    case TranCode::kVoidReturn:
      AppendVoidBody(message, request, params, "");
      break;
    case TranCode::kVoiceAuth:
      AppendVoiceAuthBody(message, request, params);
      break;
    case TranCode::kPreAuth:
    case TranCode::kAuthOnly:
      AppendPreAuthBody(message, request, params);
      break;
    case TranCode::kPreAuthCapture:
      AppendCaptureBody(message, request, params);
      break;
    case TranCode::kAdjust:
      AppendAdjustBody(message, request, params);
      break;
    case TranCode::kBalance:
      AppendBalanceBody(message, request, params);
      break;
    case TranCode::kFsaSale:
      AppendFsaSaleBody(message, request, params);
      break;
    case TranCode::kReverseFsaSale:
      AppendVoidByReferenceBody(message, request, params);
      break;
    default:
      return std::nullopt;
  }
  return message;
}

void AppendPreAuthBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  AppendAuthorisationBody(message, request, params, std::string(ProcessorTranType::kPreAuth),
                          TransactionQualifier(request, params));
}

void AppendReturnBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kReturn, CreditCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode = WithNinthChar(BuildPosDataCode(request, params), '0');
  AppendFields(text, {posDataCode, request.Track2, request.Amounts.Authorize, BuildTipOrTaxField(request, params)});
  AppendEmptyFields(text, 3);
  AppendFields(text, {OriginalDateTimeField(request)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(request, params)});
  AppendEmptyFields(text, 3);
  RemoveTrailingSeparators(text);
  message.Kind = ResponseKind::kCredit;
}

void AppendVoidBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params,
                    const std::string& posDataCode) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kVoid, CreditCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  // A void never repeats track data: a code built now is built as for a keyed card.
  std::string code = posDataCode.empty() ? BuildPosDataCode(request, params, CardEntry::kKeyed) : posDataCode;
  if (request.Amounts.PartialAuthAllowed) code = WithNinthChar(code, '1');
  AppendFields(text, {code, PanAndExpiry(request), request.Amounts.Authorize, BuildTipOrTaxField(request, params)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {request.RefNo, OriginalDateTimeField(request)});
  AppendEmptyFields(text, 3);
  message.Kind = ResponseKind::kCredit;
}

void AppendAdjustBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kAdjust, CreditCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  // Sent as keyed, like a void.
  AppendFields(text, {ReferencedPosDataCode(request, params, CardEntry::kKeyed), PanAndExpiry(request),
                      request.Amounts.Authorize, BuildTipOrTaxField(request, params),
                      RequestedAmount(params, request.Amounts.RequestedAuthorize)});
  AppendEmptyFields(text, 1);
  AppendFields(text, {request.RefNo});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildBrandDataField(request), BuildCategoryDataField(request, params)});
  AppendEmptyFields(text, 3);
  message.Kind = ResponseKind::kCredit;
}
