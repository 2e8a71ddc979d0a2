// Chip-card (EMV) processor messages: the EMV sale with its chip-read POS data
// code and TLV data, the chip-override sale and the EMV timeout reversal; the
// other EMV tran codes reuse the credit bodies.

#include <cstdio>
#include <string>
#include <vector>

#include "core/KeyedValueList.h"
#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/EmvTlv.h"
#include "transaction/MessageText.h"
#include "transaction/ProcessorFields.h"
#include "transaction/Request.h"

namespace {

// Merchant fallback states kept per merchant id.
const std::string kFallbackAfterChipRead = "0";
const std::string kFallbackAfterMagStripe = "2";

const std::string kChipOverrideMarker = "4002";

// Segment 3 after "D1C" of a reversal-form message: the processor tran type
// and card class of the transaction that AcqRefData refers to (derived as its
// builder derives them when its sent card flags lack them), qualifier "3",
// route "0".
std::string ReversalCardFlags(const CRequest& request, TranCode originalTranCode) {
  std::string flags = request.ReferencedTypeAndCardClass(originalTranCode);
  flags.append(TranQualifier::kReversal).append(RouteCode::kTransaction);
  return flags;
}

// The EMV POS data code by entry source, with the merchant's fallback state
// read and written for contact chip reads and fallbacks to the stripe; an
// entry source without a code of its own gets the card's usual code.
std::string EmvPosDataCode(const CRequest& request, const CParamSet& params) {
  std::string code;
  const std::string& source = request.Amounts.EMVEntrySource;
  const bool contactless = request.Amounts.Contactless;
  if (source == EmvEntrySource::kChipRead) {
    if (contactless) {
      code = "512100A02000";
    } else {
      code = "512100502000";
      TheKeyedValueList.SetOrAdd(CKeyValuePair(request.MerchantID, kFallbackAfterChipRead));
      code[9] = '0';
    }
  } else if (source == EmvEntrySource::kChipFallBackMag) {
    if (contactless) {
      code = "412100902000";
    } else {
      code = "512100B02000";
      if (TheKeyedValueList.Find(request.MerchantID).Value == kFallbackAfterMagStripe) {
        code[9] = '2';
      } else {
        code[9] = '1';
        TheKeyedValueList.SetOrAdd(CKeyValuePair(request.MerchantID, kFallbackAfterMagStripe));
      }
    }
  } else if (source == EmvEntrySource::kMagStripe) {
    code = contactless ? "412100902000" : "512100202000";
  } else if (source == EmvEntrySource::kChipFallBackMagStripeFallBackMan) {
    code = contactless ? "412100602000" : "512100C02000";
  } else if (source == EmvEntrySource::kMagStripeFallBackMan) {
    code = contactless ? "412100602000" : "512100602000";
  } else {
    code = request.BuildPosDataCode(params);
  }
  return request.Amounts.PartialAuthAllowed ? messagetext::WithNinthChar(code, '1') : code;
}

}  // namespace

bool CRequest::BuildEmvRequest(const CParamSet& params) {
  if (TranCodeRow(TranCode).family != MessageFamily::kEmv) return false;  // nothing is written
  StartProcessorRequest(params);
  switch (TranCode) {
    case TranCode::kEmvSale:
      return BuildEmvSaleBody(params);
    case TranCode::kEmvReturn:
      return BuildReturnBody(params);
    case TranCode::kEmvVoidSale:
    case TranCode::kEmvVoidReturn:
      return BuildVoidBody(params, std::string());
    case TranCode::kEmvVoiceAuth:
      return BuildAdjustBody(params);
    case TranCode::kEmvZeroAuth:
      return BuildPreAuthBody(params);
    case TranCode::kEmvChipOverrideSale:
      return BuildEmvChipOverrideBody(params);
    default:
      return BuildEmvTimeoutReversalBody(params);
  }
}

bool CRequest::BuildEmvSaleBody(const CParamSet& params) {
  std::string& message = Reply.ProcessorRequest;
  Amounts.SentCardFlags =
      messagetext::AppendCardFlags(message, ProcessorTranTypeOf(TranCode::kEmvSale), CreditCardClass(),
                                   TransactionQualifier(params), RouteCode::kTransaction);
  message += ControlChar::kFS;
  Amounts.SentPosDataCode = EmvPosDataCode(*this, params);
  messagetext::AppendFields(message, {
                                         Amounts.SentPosDataCode,           // 1
                                         Track2,                            // 2
                                         Amounts.Authorize,                 // 3
                                         BuildTipOrTaxField(params),        // 4
                                         BuildBrandDataField(),             // 5
                                         BuildAvsData(),                    // 6
                                         BuildCategoryDataField(params),    // 7
                                         "", "", "",                        // 8 to 10
                                         BuildCvvField(),                   // 11
                                         "",                                // 12
                                         BuildEmvTlv(),                     // 13
                                     });
  if (!PINBlock.empty()) messagetext::AppendFields(message, {PINBlock, DervdKey});
  ResponseKind = ResponseKind::kCredit;
  return true;
}

bool CRequest::BuildEmvChipOverrideBody(const CParamSet& params) {
  const bool visa = CardType == CardBrand::kVisa;
  const std::string& t1 = AcqRefData.ProcessorData;
  std::string& message = Reply.ProcessorRequest;
  message += ReversalCardFlags(*this, TranCode::kEmvSale);
  message += ControlChar::kFS;
  messagetext::AppendFields(message, {
                                         ReferencedPosDataCode(params),                          // 1
                                         PanAndExpiry(),                                         // 2, 3
                                         Amounts.Authorize,                                      // 4
                                         "",                                                     // 5
                                         AuthCode,                                               // 6
                                         !t1.empty() ? t1 : (visa ? MessageMarker::kVisa : ""),  // 7
                                         "", "",                                                 // 8, 9
                                         kChipOverrideMarker,                                    // 10
                                         visa ? BuildEmvTlv() : "",                              // 11
                                         "",                                                     // 12
                                     });
  ResponseKind = ResponseKind::kVoidOrReversal;
  return true;
}

bool CRequest::BuildEmvTimeoutReversalBody(const CParamSet& params) {
  std::string& message = Reply.ProcessorRequest;
  message += ReversalCardFlags(*this, OriginalTranCode);
  message += ControlChar::kFS;
  messagetext::AppendFields(message, {
                                         ReferencedPosDataCode(params),                             // 1
                                         PanAndExpiry(),                                            // 2, 3
                                         Amounts.Authorize,                                         // 4
                                         BuildTipOrTaxField(params),                                // 5
                                         "",                                                        // 6
                                         CardType == CardBrand::kVisa ? MessageMarker::kVisa : "",  // 7
                                         "", "",                                                    // 8, 9
                                         ReversalReason::kNoValidReply,                             // 10
                                         "", "",                                                    // 11, 12
                                     });
  ResponseKind = ResponseKind::kVoidOrReversal;
  return true;
}

std::string CRequest::BuildEmvTlv() {
  std::vector<DroppedTlvItem> dropped;
  std::string tlv = BuildTlvText(Amounts.EMVData, CardType == CardBrand::kAmex, &dropped);
  for (const DroppedTlvItem& item : dropped) {
    LogLine(GetLogWriter(), "EMV tag %s dropped from the processor message of sequence %d: %s", item.tag.c_str(),
            SequenceId, item.reason.c_str());
  }
  return tlv;
}
