// Credit processor messages: the header and the bodies of tran codes 1 to 11,
// 101 and 150. The EMV builders reuse the Return, Void, Adjust and PreAuth
// bodies.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/MessageText.h"
#include "transaction/ProcessorFields.h"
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

}  // namespace

bool CRequest::BuildCreditRequest(const CParamSet& params) {
  if (TranCodeRow(TranCode).family != MessageFamily::kCredit) return false;  // nothing is written
  StartProcessorRequest(params);
  switch (TranCode) {
    case TranCode::kSale:
    case TranCode::kZeroAuth:
      return BuildSaleBody(params);
    case TranCode::kReturn:
      return BuildReturnBody(params);
    case TranCode::kVoidSale:
      return AcqRefData.Empty() ? BuildVoidBody(params, "") : BuildVoidByReferenceBody(params);
    case TranCode::kVoidReturn:
      return BuildVoidBody(params, "");
    case TranCode::kVoiceAuth:
      return BuildVoiceAuthBody(params);
    case TranCode::kPreAuth:
    case TranCode::kAuthOnly:
      return BuildPreAuthBody(params);
    case TranCode::kPreAuthCapture:
      return BuildCaptureBody(params);
    case TranCode::kAdjust:
      return BuildAdjustBody(params);
    case TranCode::kBalance:
      return BuildBalanceBody(params);
    case TranCode::kFsaSale:
      return BuildFsaSaleBody(params);
    case TranCode::kReverseFsaSale:
      return BuildVoidByReferenceBody(params);
    default:
      return false;
  }
}

namespace {

struct AuthorisationLayout {
  std::string tranType;
  std::string qualifier;
};

// The body of Sale, ZeroAuth, PreAuth and AuthOnly: the same eleven fields
// under their own processor tran type and qualifier.
bool BuildAuthorisation(CRequest& request, const CParamSet& params, const AuthorisationLayout& layout) {
  std::string& text = request.Reply.ProcessorRequest;
  request.Amounts.SentCardFlags =
      AppendCardFlags(text, layout.tranType, request.CreditCardClass(), layout.qualifier, RouteCode::kTransaction);
  text += ControlChar::kFS;

  std::string posDataCode = request.BuildPosDataCode(params);
  if (request.Amounts.PartialAuthAllowed) posDataCode = WithNinthChar(posDataCode, '1');
  request.Amounts.SentPosDataCode = posDataCode;

  const std::string tipOrTax = request.BuildTipOrTaxField(params);
  const std::string brandData = request.BuildBrandDataField();
  const std::string avsData = request.BuildAvsData();
  const std::string categoryData = request.BuildCategoryDataField(params);
  AppendFields(text, {posDataCode, request.Track2, request.Amounts.Authorize, tipOrTax, brandData, avsData,
                      categoryData});
  AppendEmptyFields(text, 3);
  AppendFields(text, {request.BuildCvvField()});
  request.ResponseKind = ResponseKind::kCredit;
  return true;
}

}  // namespace

bool CRequest::BuildSaleBody(const CParamSet& params) {
  const bool zeroAuth = TranCode == TranCode::kZeroAuth;
  return BuildAuthorisation(*this, params,
                            {ProcessorTranTypeOf(zeroAuth ? TranCode::kZeroAuth : TranCode::kSale),
                             zeroAuth ? std::string(TranQualifier::kPlain) : TransactionQualifier(params)});
}

bool CRequest::BuildPreAuthBody(const CParamSet& params) {
  return BuildAuthorisation(*this, params, {std::string(ProcessorTranType::kPreAuth), TransactionQualifier(params)});
}

bool CRequest::BuildFsaSaleBody(const CParamSet& params) {
  std::string& text = Reply.ProcessorRequest;
  Amounts.SentCardFlags = AppendCardFlags(text, ProcessorTranTypeOf(TranCode::kFsaSale), CreditCardClass(),
                                          TransactionQualifier(params), RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode = WithNinthChar(BuildPosDataCode(params), '1');
  Amounts.SentPosDataCode = posDataCode;
  const std::string fsaAmounts = BuildFsaAmountsField();
  std::string markers = CardType == CardBrand::kVisa ? std::string(MessageMarker::kVisa) : "";
  markers += MessageMarker::kFsa;
  const std::string avsData = BuildAvsData();
  const std::string categoryData = BuildCategoryDataField(params);
  AppendFields(text, {posDataCode, Track2, Amounts.Authorize, fsaAmounts, markers, avsData, categoryData});
  AppendEmptyFields(text, 3);
  AppendFields(text, {BuildCvvField()});
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildReturnBody(const CParamSet& params) {
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kReturn, CreditCardClass(), TransactionQualifier(params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode = WithNinthChar(BuildPosDataCode(params), '0');
  const std::string tipOrTax = BuildTipOrTaxField(params);
  AppendFields(text, {posDataCode, Track2, Amounts.Authorize, tipOrTax});
  AppendEmptyFields(text, 3);
  AppendFields(text, {OriginalDateTimeField()});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(params)});
  AppendEmptyFields(text, 3);
  RemoveTrailingSeparators(text);
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildVoiceAuthBody(const CParamSet& params) {
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kVoiceAuth, CreditCardClass(), TransactionQualifier(params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode = WithNinthChar(BuildPosDataCode(params), '0');
  const std::string tipOrTax = BuildTipOrTaxField(params);
  AppendFields(text, {posDataCode, Track2, Amounts.Authorize, tipOrTax});
  AppendEmptyFields(text, 1);
  AppendFields(text, {AuthCode});
  AppendEmptyFields(text, 2);
  AppendFields(text, {OriginalDateTimeField()});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(params)});
  AppendEmptyFields(text, 3);
  RemoveTrailingSeparators(text);
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildVoidBody(const CParamSet& params, const std::string& posDataCode) {
  // A void never repeats track data: its POS data code is built as for a
  // keyed card.
  Amounts.Swiped = false;
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kVoid, CreditCardClass(), TransactionQualifier(params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  std::string code = posDataCode.empty() ? BuildPosDataCode(params) : posDataCode;
  if (Amounts.PartialAuthAllowed) code = WithNinthChar(code, '1');
  const std::string tipOrTax = BuildTipOrTaxField(params);
  AppendFields(text, {code, PanAndExpiry(), Amounts.Authorize, tipOrTax});
  AppendEmptyFields(text, 1);
  AppendFields(text, {RefNo, OriginalDateTimeField()});
  AppendEmptyFields(text, 3);
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildCaptureBody(const CParamSet& params) {

  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kCapture, CreditCardClass(), TransactionQualifier(params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string tipOrTax = BuildTipOrTaxField(params);
  const std::string requested = RequestedAmount(params, Amounts.RequestedAuthorize);
  AppendFields(text, {AcqRefData.SentPosDataCode, PanAndExpiry(), Amounts.Authorize, tipOrTax, requested,
                      OriginalDateTimeField(), AcqRefData.ProcessorData, BuildCategoryDataField(params)});
  AppendEmptyFields(text, 3);
  AppendFields(text, {AuthCode, AcqRefData.AvsResult, AcqRefData.CvvResult});
  AppendEmptyFields(text, 3);
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildAdjustBody(const CParamSet& params) {
  Amounts.Swiped = false;
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kAdjust, CreditCardClass(), TransactionQualifier(params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode = ReferencedPosDataCode(params);
  const std::string tipOrTax = BuildTipOrTaxField(params);
  const std::string requested = RequestedAmount(params, Amounts.RequestedAuthorize);
  AppendFields(text, {posDataCode, PanAndExpiry(), Amounts.Authorize, tipOrTax, requested});
  AppendEmptyFields(text, 1);
  AppendFields(text, {RefNo});
  AppendEmptyFields(text, 1);
  const std::string brandData = BuildBrandDataField();
  AppendFields(text, {brandData, BuildCategoryDataField(params)});
  AppendEmptyFields(text, 3);
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildBalanceBody(const CParamSet& params) {
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kBalance, CreditCardClass(), TranQualifier::kPlain, RouteCode::kTransaction);
  text += ControlChar::kFS;
  AppendFields(text, {BuildPosDataCode(params), Track2, "000"});
  AppendEmptyFields(text, 6);
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildVoidByReferenceBody(const CParamSet& params) {
  if (!AcqRefData.HasFullFlags()) {
    const std::string& sentPosDataCode = AcqRefData.SentPosDataCode;
    return BuildVoidBody(params, sentPosDataCode.size() == 12 ? sentPosDataCode : "");
  }
  const std::string& sentFlags = AcqRefData.SentCardFlags;

  // The voided transaction's processor tran type and card class, as it was sent.
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, sentFlags.substr(0, 2), sentFlags.substr(2, 2), TranQualifier::kReversal,
                  RouteCode::kTransaction);
  text += ControlChar::kFS;
  AppendFields(text, {AcqRefData.SentPosDataCode, PanAndExpiry(), Amounts.Authorize});
  AppendEmptyFields(text, 1);
  AppendFields(text, {AuthCode, AcqRefData.ProcessorData});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(params), "4000"});
  AppendEmptyFields(text, 2);
  ResponseKind = ResponseKind::kVoidOrReversal;
  return true;
}
