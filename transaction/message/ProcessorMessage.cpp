#include "message/ProcessorMessage.h"

#include <utility>

#include "core/LogWriter.h"
#include "transaction/Request.h"

std::optional<CProcessorMessage> BuildProcessorMessage(const CRequest& request, const CParamSet& params,
                                                       CKeyedValueList& emvFallbackStates) {
  switch (TranCodeRow(request.TranCode).family) {
    case MessageFamily::kNone:
      return std::nullopt;
    case MessageFamily::kNoExchange: {
      // The EMV parameter download is answered from the built-in tables.
      CProcessorMessage message;
      message.Kind = ResponseKind::kNoExchange;
      return message;
    }
    case MessageFamily::kCredit:
      return BuildCreditMessage(request, params);
    case MessageFamily::kDebit:
      return BuildDebitMessage(request, params);
    case MessageFamily::kBatch:
      return BuildBatchMessage(request, params);
    case MessageFamily::kEbt:
      return BuildEbtMessage(request, params);
    case MessageFamily::kReversal:
      return BuildReversalMessage(request, params);
    case MessageFamily::kEmv:
      return BuildEmvMessage(request, params, emvFallbackStates);
  }
  return std::nullopt;
}

bool BuildHostRequestWith(CRequest& request, const CParamSet& params, CKeyedValueList& emvFallbackStates,
                          CLogWriter* log) {
  std::optional<CProcessorMessage> message = BuildProcessorMessage(request, params, emvFallbackStates);
  if (!message) return false;
  if (message->Kind != ResponseKind::kNoExchange) request.Reply.ProcessorRequest = std::move(message->Text);
  request.ResponseKind = message->Kind;
  if (message->Sent) {
    request.Amounts.SentPosDataCode = message->Sent->PosDataCode;
    request.Amounts.SentCardFlags = message->Sent->CardFlags;
  }
  for (const DroppedTlvItem& item : message->DroppedTlvItems) {
    LogLine(log, "EMV tag %s dropped from the processor message of sequence %d: %s", item.tag.c_str(),
            request.SequenceId, item.reason.c_str());
  }
  return true;
}
