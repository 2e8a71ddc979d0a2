// Batch messages: BatchSummary (14) asks the processor for its totals of the
// open batch, BatchClose (15) sends the lane's totals and closes the batch.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "message/MessageText.h"
#include "message/ProcessorLayout.h"
#include "message/ProcessorMessage.h"
#include "parameters/ParamSettings.h"
#include "transaction/MerchantCategory.h"
#include "transaction/Request.h"

using messagetext::AppendCardFlags;
using messagetext::AppendEmptyFields;
using messagetext::AppendFields;

namespace {

// `value` right-aligned in 4 characters with zeros; a longer value keeps its
// last 4 characters.
std::string LastFourWithZeros(const std::string& value) { return LastChars("0000" + value, 4); }

}  // namespace

CProcessorMessage BuildBatchMessage(const CRequest& request, const CParamSet& params) {
  CProcessorMessage message;
  std::string& text = message.Text;
  text = ProcessorMessageHeader(request, params);
  const bool close = request.TranCode == TranCode::kBatchClose;
  AppendCardFlags(text, close ? ProcessorTranType::kBatchClose : ProcessorTranType::kBatchSummary,
                  AccountType::kUnselected, TranQualifier::kPlain, RouteCode::kBatchOrDial);
  message.Kind = close ? ResponseKind::kBatchClose : ResponseKind::kBatchSummary;
  AppendEmptyFields(text, 3);

  const int category = MerchantCategory(params);
  const char* letter = category == 1 ? "F" : category == 3 ? "D" : "R";
  AppendFields(text, {std::string("6") + letter + "******", "QUILLON "});

  if (close) {
    AppendFields(text, {request.CreditPurchaseCount, request.CreditPurchaseAmount, request.CreditReturnCount,
                        request.CreditReturnAmount, request.DebitPurchaseCount, request.DebitPurchaseAmount,
                        request.DebitReturnCount, request.DebitReturnAmount,
                        LastFourWithZeros(request.BatchItemCount), LastFourWithZeros(request.BatchNo)});
  } else {
    text += "0BA0A00000000";
  }
  return message;
}
