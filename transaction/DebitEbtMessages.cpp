// PIN debit messages (tran codes 12, 13) and EBT messages (16 to 22).

#include "core/ProtocolConstants.h"
#include "parameters/ParamSettings.h"
#include "transaction/MessageText.h"
#include "transaction/Request.h"

using messagetext::AppendCardFlags;
using messagetext::AppendEmptyFields;
using messagetext::AppendFields;
using messagetext::WithNinthChar;

bool CRequest::BuildDebitRequest(const CParamSet& params) {
  StartProcessorRequest(params);
  const bool sale = TranCode == TranCode::kDebitSale;
  const std::string tranType = ProcessorTranTypeOf(TranCode);
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, tranType, DebitCardClass(), TransactionQualifier(params), RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string posDataCode =
      WithNinthChar(BuildPosDataCode(params), sale && Amounts.PartialAuthAllowed ? '1' : '0');
  const std::string cashBack = tranType == ProcessorTranType::kSaleWithCashBack ? Amounts.CashBack : "";
  AppendFields(text, {posDataCode, Track2, Amounts.Authorize, cashBack});
  AppendEmptyFields(text, sale ? 2 : 7);
  AppendFields(text, {PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(params), DervdKey});
  AppendEmptyFields(text, 1);
  ResponseKind = ResponseKind::kDebit;
  return true;
}

bool CRequest::BuildEbtRequest(const CParamSet& params) {
  if (TranCodeRow(TranCode).family != MessageFamily::kEbt) return false;  // nothing is written
  StartProcessorRequest(params);
  switch (TranCode) {
    case TranCode::kFoodstampSale:
    case TranCode::kCashSale:
      return BuildEbtSaleBody(params);
    case TranCode::kFoodstampReturn:
    case TranCode::kCashReturn:
      return BuildEbtReturnBody(params);
    case TranCode::kVoucher:
    case TranCode::kVoucherReturn:
      return BuildEbtVoucherBody(params);
    case TranCode::kEbtBalance:
      return BuildEbtBalanceBody(params);
    default:
      return false;
  }
}

// In the EBT bodies every field but the last is followed by FS.

bool CRequest::BuildEbtSaleBody(const CParamSet& params) {
  const std::string tranType = ProcessorTranTypeOf(TranCode);
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, tranType, DebitCardClass(), TransactionQualifier(params), RouteCode::kTransaction);
  text += ControlChar::kFS;

  const std::string cashBack = tranType == ProcessorTranType::kSaleWithCashBack ? Amounts.CashBack : "";
  AppendFields(text, {WithNinthChar(BuildPosDataCode(params), '0'), Track2, Amounts.Authorize, cashBack});
  AppendEmptyFields(text, 2);
  AppendFields(text, {PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(params)});
  text += DervdKey;
  ResponseKind = ResponseKind::kEbt;
  return true;
}

bool CRequest::BuildEbtReturnBody(const CParamSet& params) {
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kReturn, DebitCardClass(), TransactionQualifier(params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {WithNinthChar(BuildPosDataCode(params), '0'), Track2, Amounts.Authorize});
  AppendEmptyFields(text, 8);
  AppendFields(text, {PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(params)});
  text += DervdKey;
  ResponseKind = ResponseKind::kEbt;
  return true;
}

bool CRequest::BuildEbtVoucherBody(const CParamSet& params) {
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranTypeOf(TranCode), DebitCardClass(), TransactionQualifier(params),
                  RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {WithNinthChar(BuildPosDataCode(params), '0'), AcctNo});
  AppendEmptyFields(text, 1);
  AppendFields(text, {Amounts.Authorize});
  AppendEmptyFields(text, 3);
  AppendFields(text, {AuthCode});
  AppendEmptyFields(text, 1);
  text += BuildCategoryDataField(params) + "c" + VoucherNo;
  ResponseKind = ResponseKind::kEbt;
  return true;
}

bool CRequest::BuildEbtBalanceBody(const CParamSet& params) {
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, ProcessorTranType::kBalance, DebitCardClass(), TranQualifier::kPlain, RouteCode::kTransaction);
  text += ControlChar::kFS;

  AppendFields(text, {WithNinthChar(BuildPosDataCode(params), '2'), Track2, "000"});
  AppendEmptyFields(text, 3);
  AppendFields(text, {PINBlock});
  AppendEmptyFields(text, 1);
  AppendFields(text, {BuildCategoryDataField(params)});
  text += DervdKey;
  ResponseKind = ResponseKind::kEbt;
  return true;
}
