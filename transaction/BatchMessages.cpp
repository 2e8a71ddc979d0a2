// Batch messages: BatchSummary (14) asks the processor for its totals of the
// open batch, BatchClose (15) sends the lane's totals and closes the batch.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/MessageText.h"
#include "transaction/ProcessorFields.h"
#include "transaction/Request.h"

using messagetext::AppendCardFlags;
using messagetext::AppendEmptyFields;
using messagetext::AppendFields;

namespace {

// `value` right-aligned in 4 characters with zeros; a longer value keeps its
// last 4 characters.
std::string LastFourWithZeros(const std::string& value) { return LastChars("0000" + value, 4); }

}  // namespace

bool CRequest::BuildBatchRequest(const CParamSet& params) {
  StartProcessorRequest(params);
  const bool close = TranCode == TranCode::kBatchClose;
  std::string& text = Reply.ProcessorRequest;
  AppendCardFlags(text, close ? ProcessorTranType::kBatchClose : ProcessorTranType::kBatchSummary,
                  AccountType::kUnselected, TranQualifier::kPlain, RouteCode::kBatchOrDial);
  ResponseKind = close ? ResponseKind::kBatchClose : ResponseKind::kBatchSummary;
  AppendEmptyFields(text, 3);

  const int category = MerchantCategory(params);
  const char* letter = category == 1 ? "F" : category == 3 ? "D" : "R";
  AppendFields(text, {std::string("6") + letter + "******", "QUILLON "});

  if (close) {
    AppendFields(text, {CreditPurchaseCount, CreditPurchaseAmount, CreditReturnCount, CreditReturnAmount,
                        DebitPurchaseCount, DebitPurchaseAmount, DebitReturnCount, DebitReturnAmount,
                        LastFourWithZeros(BatchItemCount), LastFourWithZeros(BatchNo)});
  } else {
    text += "0BA0A00000000";
  }
  return true;
}
