// The one entry through which the processor link turns a queued request into
// the text it sends to the card processor: the message builder is chosen by
// tran code.

#include "parameters/ParameterStore.h"
#include "transaction/Request.h"

bool CRequest::BuildHostRequest() {
  const MessageFamily family = TranCodeRow(TranCode).family;
  if (family == MessageFamily::kNone) return false;
  // The EMV parameter download is answered from the built-in tables.
  if (family == MessageFamily::kNoExchange) return MarkNoHostExchange();

  // One snapshot of the merchant parameters for the whole message.
  const CParamSet params = TheParameterStore.GetParameters().GetParamSet();
  switch (family) {
    case MessageFamily::kCredit:
      return BuildCreditRequest(params);
    case MessageFamily::kDebit:
      return BuildDebitRequest(params);
    case MessageFamily::kBatch:
      return BuildBatchRequest(params);
    case MessageFamily::kEbt:
      return BuildEbtRequest(params);
    case MessageFamily::kReversal:
      return BuildReversalRequest(params);
    case MessageFamily::kEmv:
      return BuildEmvRequest(params);
    case MessageFamily::kNone:
    case MessageFamily::kNoExchange:
      break;
  }
  return false;
}
