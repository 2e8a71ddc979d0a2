// The Admin family of lane requests: batch summary and close, the EMV
// parameter download, and the host's parameter and version queries.

#include "core/ProtocolConstants.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"

using namespace requestrules;

namespace {

// Compared in this order.
const NamedCode kAdminTranCodes[] = {
    {ReversalAdminTranCode::kBatchSummary, 14},
    {ReversalAdminTranCode::kBatchClose, 15},
    {ReversalAdminTranCode::kEMVParamDownload, 151},
    {ReversalAdminTranCode::kGetQuillonParms, 901},
    {ReversalAdminTranCode::kServerVersion, 900},
};

constexpr int kBatchClose = 15;

}  // namespace

bool CRequest::ParseAdminRequest(const RequestFieldMap& fields) {
  std::string value;
  const int tranCode = CodeOfField(fields, FieldName::kTranCode, kAdminTranCodes);
  if (tranCode == 0) {
    ResultCode = 100219;
    return false;
  }

  if (tranCode == kBatchClose) {
    value.clear();
    if (FindField(fields, FieldName::kBatchNo, value)) BatchNo = value;
    if (value.empty()) {
      ResultCode = 100222;
      return false;
    }
    value.clear();
    if (FindField(fields, FieldName::kBatchItemCount, value)) BatchItemCount = value;
    if (value.empty()) {
      ResultCode = 100223;
      return false;
    }
    // Totals are stored as sent; amounts only lose '.', '-' and '+'.
    const struct {
      const std::string& key;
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
      if (FindField(fields, total.key, value)) this->*total.field = total.amount ? AmountToCentsText(value) : value;
    }
  }

  TranCode = tranCode;
  TranCodeText = TranCodeName(tranCode);
  return true;
}
