// The Admin family of lane requests: batch summary and close, the EMV
// parameter download, and the host's parameter and version queries.

#include "core/ProtocolConstants.h"
#include "request/RequestParser.h"
#include "transaction/Request.h"

using namespace requestrules;

namespace {

// Compared in this order.
const CodeText<TranCode> kAdminTranCodes[] = {
    {TranCode::kBatchSummary, AdminTranCode::kBatchSummary},
    {TranCode::kBatchClose, AdminTranCode::kBatchClose},
    {TranCode::kEmvParamDownload, AdminTranCode::kEMVParamDownload},
    {TranCode::kGetQuillonParms, AdminTranCode::kGetQuillonParms},
    {TranCode::kServerVersion, AdminTranCode::kServerVersion},
};

}  // namespace

bool ParseAdminRequest(CRequest& request, const RequestFieldMap& fields) {
  std::string value;
  const TranCode tranCode = CodeOfField(fields, FieldName::kTranCode, kAdminTranCodes);
  if (tranCode == TranCode::kNone) {
    request.ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }

  if (tranCode == TranCode::kBatchClose) {
    value.clear();
    if (FindField(fields, FieldName::kBatchNo, value)) request.BatchNo = value;
    if (value.empty()) {
      request.ResultCode = ResultCode::kInvalidBatchNo;
      return false;
    }
    value.clear();
    if (FindField(fields, FieldName::kBatchItemCount, value)) request.BatchItemCount = value;
    if (value.empty()) {
      request.ResultCode = ResultCode::kInvalidBatchItemCount;
      return false;
    }
    // Totals are stored as sent; amounts only lose '.', '-' and '+'.
    const struct {
      std::string_view key;
      std::string CRequest::*field;
      bool amount;
    } totals[] = {
        {FieldName::kCreditPurchaseCount, &CRequest::CreditPurchaseCount, false},
        {FieldName::kCreditPurchaseAmount, &CRequest::CreditPurchaseAmount, true},
        {FieldName::kCreditReturnCount, &CRequest::CreditReturnCount, false},
        {FieldName::kCreditReturnAmount, &CRequest::CreditReturnAmount, true},
        {FieldName::kDebitPurchaseCount, &CRequest::DebitPurchaseCount, false},
        {FieldName::kDebitPurchaseAmount, &CRequest::DebitPurchaseAmount, true},
        {FieldName::kDebitReturnCount, &CRequest::DebitReturnCount, false},
        {FieldName::kDebitReturnAmount, &CRequest::DebitReturnAmount, true},
    };
    for (const auto& total : totals) {
      if (FindField(fields, total.key, value)) request.*total.field = total.amount ? AmountToCentsText(value) : value;
    }
  }

  request.TranCode = tranCode;
  request.TranCodeText = CRequest::TranCodeName(tranCode);
  return true;
}
