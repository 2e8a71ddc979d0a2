// The one entry through which the processor link turns a queued request into
// the text it sends to the card processor: the message builder is chosen by
// tran code.

#include "parameters/ParameterStore.h"
#include "transaction/Request.h"

namespace {

enum class MessageFamily { kNone, kCredit, kDebit, kBatch, kEbt, kReversal, kNoExchange, kEmv };

MessageFamily FamilyOf(int tranCode) {
  if ((tranCode >= 1 && tranCode <= 11) || tranCode == 101 || tranCode == 150) return MessageFamily::kCredit;
  if (tranCode == 12 || tranCode == 13) return MessageFamily::kDebit;
  if (tranCode == 14 || tranCode == 15) return MessageFamily::kBatch;
  if (tranCode >= 16 && tranCode <= 22) return MessageFamily::kEbt;
  if (tranCode == 25) return MessageFamily::kReversal;
  if (tranCode == 151) return MessageFamily::kNoExchange;
  if ((tranCode >= 153 && tranCode <= 158) || tranCode == 161 || tranCode == 162) return MessageFamily::kEmv;
  return MessageFamily::kNone;
}

}  // namespace

bool CRequest::BuildHostRequest() {
  const MessageFamily family = FamilyOf(TranCode);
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
