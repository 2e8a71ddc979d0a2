#pragma once
// The message the host sends the card processor for one request, as the
// message builders return it, and the one choice of builder by tran code.
// CRequest::BuildHostRequest takes one snapshot of the merchant parameters,
// calls BuildProcessorMessage and puts the result into the record.
//
// Every builder reads the record and the snapshot it is given and nothing
// else, and changes neither: a builder is a function of its inputs. The one
// exception is the EMV sale, which reads and writes its merchant's fallback
// state in the list it is given (thread-safe); that state decides one
// character of its POS data code. Any thread may call the builders.
//
// Layout of every message: segment 1 "*02" and SequenceId twice as six
// digits, FS, segment 2 the acquirer BIN and MerchantID, FS, segment 3 "D1C"
// with the processor tran type, card class, transaction qualifier and route
// character, then the body fields. The text carries card data: it goes to the
// processor and nowhere else, never to a log.

#include "transaction/LibraryStep.h"

#include <optional>
#include <string>
#include <vector>

#include "message/EmvTlv.h"
#include "transaction/ResponseKind.h"

class CKeyedValueList;
class CLogWriter;
class CParamSet;
class CRequest;

struct CProcessorMessage {
  // What an authorisation sends that a later void, capture, adjustment or
  // reversal must repeat (the lane gets it back in AcqRefData).
  struct CSent {
    std::string PosDataCode;  // the 12-character POS data code
    std::string CardFlags;    // the 6 characters of segment 3 after "D1C"
  };

  std::string Text;             // empty when Kind is kNoExchange
  ResponseKind Kind = ResponseKind::kNotSet;
  std::optional<CSent> Sent;    // Sale, ZeroAuth, PreAuth, AuthOnly, FSASale and the EMV sale only
  // EMV data items left out of the message for a malformed value; the caller
  // logs them by tag only.
  std::vector<DroppedTlvItem> DroppedTlvItems;
};

// The message of request.TranCode: 151 (the EMV parameter download) gets kind
// kNoExchange and no text. Nothing for a tran code without a message builder,
// or for a reversal of a tran code that has no reversal message.
std::optional<CProcessorMessage> BuildProcessorMessage(const CRequest& request, const CParamSet& params,
                                                       CKeyedValueList& emvFallbackStates);

// CRequest::BuildHostRequest with the parameter snapshot and the list of EMV
// fallback states given: the message of BuildProcessorMessage put into the
// record (Reply.ProcessorRequest unless the kind is kNoExchange,
// ResponseKind, Amounts.SentPosDataCode and SentCardFlags when it has them)
// and its dropped EMV items logged by tag to `log` (null: nowhere). False,
// with the record unchanged, when there is no message.
bool BuildHostRequestWith(CRequest& request, const CParamSet& params, CKeyedValueList& emvFallbackStates,
                          CLogWriter* log);

// The family builders BuildProcessorMessage chooses from; each gives nothing
// for a tran code outside its family (the debit builder excepted: it serves
// 12 and 13 only and is chosen only for them).
// CreditMessages.cpp: tran codes 1 to 11, 101 and 150.
std::optional<CProcessorMessage> BuildCreditMessage(const CRequest& request, const CParamSet& params);
// DebitEbtMessages.cpp: 12 and 13; 16 to 22.
CProcessorMessage BuildDebitMessage(const CRequest& request, const CParamSet& params);
std::optional<CProcessorMessage> BuildEbtMessage(const CRequest& request, const CParamSet& params);
// BatchMessages.cpp: 14 and 15.
CProcessorMessage BuildBatchMessage(const CRequest& request, const CParamSet& params);
// ReversalMessages.cpp: 25, by OriginalTranCode.
std::optional<CProcessorMessage> BuildReversalMessage(const CRequest& request, const CParamSet& params);
// EmvMessages.cpp: 153 to 158, 161 and 162.
std::optional<CProcessorMessage> BuildEmvMessage(const CRequest& request, const CParamSet& params,
                                                 CKeyedValueList& emvFallbackStates);
