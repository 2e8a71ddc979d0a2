// Chip-card (EMV) processor messages: the EMV sale with its chip-read POS data
// code and TLV data, the chip-override sale and the EMV timeout reversal; the
// other EMV tran codes reuse the credit bodies.

#include <string>

#include "core/KeyedValueList.h"
#include "core/ProtocolConstants.h"
#include "message/CreditMessages.h"
#include "message/EmvTlv.h"
#include "message/MessageText.h"
#include "message/ProcessorLayout.h"
#include "parameters/ParamSettings.h"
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
  std::string flags = ReferencedTypeAndCardClass(request, originalTranCode);
  flags.append(TranQualifier::kReversal).append(RouteCode::kTransaction);
  return flags;
}

// The EMV POS data code by entry source, with the merchant's fallback state
// read and written for contact chip reads and fallbacks to the stripe; an
// entry source without a code of its own gets the card's usual code.
std::string EmvPosDataCode(const CRequest& request, const CParamSet& params, CKeyedValueList& fallbackStates) {
  std::string code;
  const std::string& source = request.Amounts.EMVEntrySource;
  const bool contactless = request.Amounts.Contactless;
  if (source == EmvEntrySource::kChipRead) {
    if (contactless) {
      code = "512100A02000";
    } else {
      code = "512100502000";
      fallbackStates.SetOrAdd(CKeyValuePair(request.MerchantID, kFallbackAfterChipRead));
      code[9] = '0';
    }
  } else if (source == EmvEntrySource::kChipFallBackMag) {
    if (contactless) {
      code = "412100902000";
    } else {
      code = "512100B02000";
      if (fallbackStates.Find(request.MerchantID).Value == kFallbackAfterMagStripe) {
        code[9] = '2';
      } else {
        code[9] = '1';
        fallbackStates.SetOrAdd(CKeyValuePair(request.MerchantID, kFallbackAfterMagStripe));
      }
    }
  } else if (source == EmvEntrySource::kMagStripe) {
    code = contactless ? "412100902000" : "512100202000";
  } else if (source == EmvEntrySource::kChipFallBackMagStripeFallBackMan) {
    code = contactless ? "412100602000" : "512100C02000";
  } else if (source == EmvEntrySource::kMagStripeFallBackMan) {
    code = contactless ? "412100602000" : "512100602000";
  } else {
    code = BuildPosDataCode(request, params);
  }
  return request.Amounts.PartialAuthAllowed ? messagetext::WithNinthChar(code, '1') : code;
}

// The TLV text of the lane's EMV data; malformed items are left out and
// listed in the message for the caller to log.
std::string EmvTlv(CProcessorMessage& message, const CRequest& request) {
  return BuildTlvText(request.Amounts.EMVData, request.CardType == CardBrand::kAmex, &message.DroppedTlvItems);
}

void AppendEmvSaleBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params,
                       CKeyedValueList& fallbackStates) {
  std::string& text = message.Text;
  const std::string flags = messagetext::AppendCardFlags(
      text, ProcessorTranTypeOf(request, TranCode::kEmvSale), CreditCardClass(request),
      TransactionQualifier(request, params), RouteCode::kTransaction);
  text += ControlChar::kFS;
  const std::string posDataCode = EmvPosDataCode(request, params, fallbackStates);
  messagetext::AppendFields(text, {
                                      posDataCode,                              // 1
                                      request.Track2,                           // 2
                                      request.Amounts.Authorize,                // 3
                                      BuildTipOrTaxField(request, params),      // 4
                                      BuildBrandDataField(request),             // 5
                                      AvsData(request),                         // 6
                                      BuildCategoryDataField(request, params),  // 7
                                      "", "", "",                               // 8 to 10
                                      BuildCvvField(request),                   // 11
                                      "",                                       // 12
                                      EmvTlv(message, request),                 // 13
                                  });
  if (!request.PINBlock.empty()) messagetext::AppendFields(text, {request.PINBlock, request.DervdKey});
  message.Kind = ResponseKind::kCredit;
  message.Sent = CProcessorMessage::CSent{posDataCode, flags};
}

void AppendEmvChipOverrideBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  const bool visa = request.CardType == CardBrand::kVisa;
  const std::string& reference = request.AcqRefData.ProcessorData;
  std::string& text = message.Text;
  text += ReversalCardFlags(request, TranCode::kEmvSale);
  text += ControlChar::kFS;
  const std::string brandData = !reference.empty() ? reference : std::string(visa ? MessageMarker::kVisa : "");
  messagetext::AppendFields(text, {
                                      ReferencedPosDataCode(request, params),  // 1
                                      PanAndExpiry(request),                   // 2, 3
                                      request.Amounts.Authorize,               // 4
                                      "",                                      // 5
                                      request.AuthCode,                        // 6
                                      brandData,                               // 7
                                      "", "",                                  // 8, 9
                                      kChipOverrideMarker,                     // 10
                                      visa ? EmvTlv(message, request) : "",    // 11
                                      "",                                      // 12
                                  });
  message.Kind = ResponseKind::kVoidOrReversal;
}

void AppendEmvTimeoutReversalBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params) {
  std::string& text = message.Text;
  text += ReversalCardFlags(request, request.OriginalTranCode);
  text += ControlChar::kFS;
  messagetext::AppendFields(text, {
                                      ReferencedPosDataCode(request, params),                            // 1
                                      PanAndExpiry(request),                                             // 2, 3
                                      request.Amounts.Authorize,                                         // 4
                                      BuildTipOrTaxField(request, params),                               // 5
                                      "",                                                                // 6
                                      request.CardType == CardBrand::kVisa ? MessageMarker::kVisa : "",  // 7
                                      "", "",                                                            // 8, 9
                                      ReversalReason::kNoValidReply,                                     // 10
                                      "", "",                                                            // 11, 12
                                  });
  message.Kind = ResponseKind::kVoidOrReversal;
}

}  // namespace

std::optional<CProcessorMessage> BuildEmvMessage(const CRequest& request, const CParamSet& params,
                                                 CKeyedValueList& emvFallbackStates) {
  if (TranCodeRow(request.TranCode).family != MessageFamily::kEmv) return std::nullopt;
  CProcessorMessage message;
  message.Text = ProcessorMessageHeader(request, params);
  switch (request.TranCode) {
    case TranCode::kEmvSale:
      AppendEmvSaleBody(message, request, params, emvFallbackStates);
      break;
    case TranCode::kEmvReturn:
      AppendReturnBody(message, request, params);
      break;
    case TranCode::kEmvVoidSale:
    case TranCode::kEmvVoidReturn:
      AppendVoidBody(message, request, params, "");
      break;
    case TranCode::kEmvVoiceAuth:
      AppendAdjustBody(message, request, params);
      break;
    case TranCode::kEmvZeroAuth:
      AppendPreAuthBody(message, request, params);
      break;
    case TranCode::kEmvChipOverrideSale:
      AppendEmvChipOverrideBody(message, request, params);
      break;
    default:
      AppendEmvTimeoutReversalBody(message, request, params);
      break;
  }
  return message;
}
