// PIN debit messages (tran codes 12, 13) and EBT messages (16 to 22).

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

// In the EBT bodies every field but the last is followed by FS.

void AppendEbtSaleBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  const std::string tranType = ProcessorTranTypeOf(request, request.TranCode);
  std::string& text = message.Text;
  AppendCardFlags(text, tranType, DebitCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {WithNinthChar(BuildPosDataCode(request, params), '0'), request.Track2,
                      request.Amounts.Authorize, CashBackUnder(request, tranType)});
  AppendEmptyFields(text, 2);
  AppendFields(text, {request.PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(request, params)});
  text += request.DervdKey;
}

void AppendEbtReturnBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kReturn, DebitCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {WithNinthChar(BuildPosDataCode(request, params), '0'), request.Track2,
                      request.Amounts.Authorize});
  AppendEmptyFields(text, 8);
  AppendFields(text, {request.PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(request, params)});
  text += request.DervdKey;
}

void AppendEbtVoucherBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranTypeOf(request, request.TranCode), DebitCardClass(request),
                  TransactionQualifier(request, params), RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {WithNinthChar(BuildPosDataCode(request, params), '0'), request.AcctNo});
  AppendEmptyFields(text, 1);
  AppendFields(text, {request.Amounts.Authorize});
  AppendEmptyFields(text, 3);
  AppendFields(text, {request.AuthCode});
  AppendEmptyFields(text, 1);
  text += BuildCategoryDataField(request, params) + "c" + request.VoucherNo;
}

void AppendEbtBalanceBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  AppendCardFlags(text, ProcessorTranType::kBalance, DebitCardClass(request), TranQualifier::kPlain,
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {WithNinthChar(BuildPosDataCode(request, params), '2'), request.Track2, "000"});
  AppendEmptyFields(text, 3);
  AppendFields(text, {request.PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(request, params)});
  text += request.DervdKey;
}

}  // namespace

CProcessorMessage BuildDebitMessage(const CRequest& request, const CParamSet& params) {
  CProcessorMessage message;
  std::string& text = message.Text;
  text = ProcessorMessageHeader(request, params);
  const bool sale = request.TranCode == TranCode::kDebitSale;
  const std::string tranType = ProcessorTranTypeOf(request, request.TranCode);
  AppendCardFlags(text, tranType, DebitCardClass(request), TransactionQualifier(request, params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode =
      WithNinthChar(BuildPosDataCode(request, params), sale && request.Amounts.PartialAuthAllowed ? '1' : '0');
  AppendFields(text, {posDataCode, request.Track2, request.Amounts.Authorize, CashBackUnder(request, tranType)});
  AppendEmptyFields(text, sale ? 2 : 7);
  AppendFields(text, {request.PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(request, params), request.DervdKey});
  AppendEmptyFields(text, 1);
  message.Kind = ResponseKind::kDebit;
  return message;
}

std::optional<CProcessorMessage> BuildEbtMessage(const CRequest& request, const CParamSet& params) {
  CProcessorMessage message;
  message.Text = ProcessorMessageHeader(request, params);
  switch (request.TranCode) {
    case TranCode::kFoodstampSale:
    case TranCode::kCashSale:
      AppendEbtSaleBody(message, request, params);
      break;
    case TranCode::kFoodstampReturn:
    case TranCode::kCashReturn:
      AppendEbtReturnBody(message, request, params);
      break;
    case TranCode::kVoucher:
    case TranCode::kVoucherReturn:
      AppendEbtVoucherBody(message, request, params);
      break;
    case TranCode::kEbtBalance:
      AppendEbtBalanceBody(message, request, params);
      break;
    default:
      return std::nullopt;  // not an EBT tran code
  }
  message.Kind = ResponseKind::kEbt;
  return message;
}
