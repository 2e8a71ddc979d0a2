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
#include "parameters/ParameterStore.h"
#include "transaction/EmvTlv.h"
#include "transaction/Request.h"

namespace {

const std::string FS = "\x1C";

constexpr int kEmvSale = 153;
constexpr int kEmvReturn = 154;
constexpr int kEmvVoidSale = 155;
constexpr int kEmvVoidReturn = 156;
constexpr int kEmvVoiceAuth = 157;
constexpr int kEmvZeroAuth = 158;
constexpr int kEmvChipOverrideSale = 161;
constexpr int kEmvTimeoutReversal = 162;

// Merchant fallback states kept per merchant id.
const std::string kFallbackAfterChipRead = "0";
const std::string kFallbackAfterMagStripe = "2";

const std::string kChipOverrideMarker = "4002";

CParamSet MerchantParameters() { return TheParameterStore.GetParameters().GetParamSet(); }

// Segment 1, FS, segment 2, FS and "D1C", as every transaction message opens.
std::string MessageHeader(const CRequest& request, const CParamSet& params) {
  char sequence[32];
  snprintf(sequence, sizeof sequence, "%06d%06d", request.SequenceId, request.SequenceId);
  std::string bin = "000000" + params.ValueOf(paramnumbers::kAcquirerBin);
  return ProcMsgHeader::kStar02 + sequence + FS + bin.substr(bin.size() - 6) + request.MerchantID + FS +
         ProcMsgHeader::kD1C;
}

std::string CardClass(const CRequest& request) {
  if (request.CardType == CardBrand::kJCB) return AccountType::k91;
  if (request.Amounts.Level2Present) return AccountType::k40;
  return AccountType::k30;
}

std::string Qualifier(const CRequest& request, const CParamSet& params) {
  if (params.ValueOf(paramnumbers::kDisableHostDuplicateCheck) == "Y") return TranQualifier::k5;
  if (request.Amounts.DuplicateOverride) return TranQualifier::k1;
  return TranQualifier::k0;
}

std::string EmvSaleTranType(const CRequest& request) {
  return request.Amounts.ZipPresent ? ProcTranCode::k17 : ProcTranCode::k00;
}

// The processor tran type under which the original of an EMV timeout
// reversal was sent, as that original's builder chose it.
std::string OriginalTranType(const CRequest& request) {
  switch (request.OriginalTranCode) {
    case kEmvReturn:
      return ProcTranCode::k20;
    case kEmvVoidSale:
    case kEmvVoidReturn:
      return ProcTranCode::kA4;
    case kEmvVoiceAuth:
      return ProcTranCode::k02;
    case kEmvZeroAuth:
      return ProcTranCode::k14;
    default:  // the EMV sale, the offline-approved and the chip-override sale
      return EmvSaleTranType(request);
  }
}

// PAN, FS, expiry as YYMM (ExpDate is stored MMYY).
std::string PanAndExpiry(const CRequest& request) {
  const int length = static_cast<int>(request.ExpDate.size());
  return request.AcctNo + FS + SafeMidToEnd(request.ExpDate, length - 2) + SafeMid(request.ExpDate, 0, 2);
}

struct AcqRefTokens {
  std::string t1, t2, t3, t4, t5;
};

AcqRefTokens ReadAcqRefTokens(const std::string& acqRefData) {
  TokenMap tokens;
  SplitToMap('|', acqRefData, tokens);
  return {TokenAt(tokens, 1), TokenAt(tokens, 2), TokenAt(tokens, 3), TokenAt(tokens, 4), TokenAt(tokens, 5)};
}

// Segment 3 after "D1C" of a reversal-form message: the earlier transaction's
// tran type and card class from t5, qualifier "3", route "0". Pieces that t5
// lacks are derived as the earlier transaction's builder derived them, so the
// segment always has its full length.
std::string ReversalCardFlags(const CRequest& request, const std::string& t5, const std::string& tranType) {
  std::string type = t5.size() >= 2 ? t5.substr(0, 2) : tranType;
  std::string cardClass = t5.size() >= 4 ? t5.substr(2, 2) : CardClass(request);
  return type + cardClass + TranQualifier::k3 + RouteCode::k0;
}

// t2 when it is a whole POS data code, else one built now.
std::string EarlierPosDataCode(CRequest& request, const std::string& t2) {
  return t2.size() == 12 ? t2 : request.BuildPosDataCode();
}

// The EMV POS data code by entry source, with the merchant's fallback state
// read and written for contact chip reads and fallbacks to the stripe.
std::string EmvPosDataCode(CRequest& request) {
  std::string code = request.BuildPosDataCode();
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
  }
  if (request.Amounts.PartialAuthAllowed && code.size() > 8) code[8] = '1';
  return code;
}

std::string AvsData(CRequest& request) {
  if (!request.Amounts.ZipPresent) return "";
  if (request.Zip.size() < 9) request.Zip.append(9 - request.Zip.size(), ' ');
  return request.Zip.substr(0, 9) + SafeMid(request.Address, 0, 20);
}

}  // namespace

bool CRequest::BuildEmvRequest() {
  switch (TranCode) {
    case kEmvSale:
    case kEmvReturn:
    case kEmvVoidSale:
    case kEmvVoidReturn:
    case kEmvVoiceAuth:
    case kEmvZeroAuth:
    case kEmvChipOverrideSale:
    case kEmvTimeoutReversal:
      break;
    default:
      return false;  // not an EMV tran code: nothing is written
  }
  Reply.ProcessorRequest = MessageHeader(*this, MerchantParameters());
  switch (TranCode) {
    case kEmvSale:
      return BuildEmvSaleBody();
    case kEmvReturn:
      return BuildReturnBody();
    case kEmvVoidSale:
    case kEmvVoidReturn:
      return BuildVoidBody(std::string());
    case kEmvVoiceAuth:
      return BuildAdjustBody();
    case kEmvZeroAuth:
      return BuildPreAuthBody();
    case kEmvChipOverrideSale:
      return BuildEmvChipOverrideBody();
    default:
      return BuildEmvTimeoutReversalBody();
  }
}

bool CRequest::BuildEmvSaleBody() {
  const CParamSet params = MerchantParameters();
  std::string& message = Reply.ProcessorRequest;
  message += EmvSaleTranType(*this) + CardClass(*this) + Qualifier(*this, params) + RouteCode::k0;
  Amounts.SentCardFlags = message.substr(message.size() - 6);
  message += FS;

  message += EmvPosDataCode(*this);
  Amounts.SentPosDataCode = message.substr(message.size() - 12);
  message += FS;

  const std::vector<std::string> fields = {
      Track2,                    // 2
      Amounts.Authorize,         // 3
      BuildTipOrTaxField(),      // 4
      BuildBrandDataField(),     // 5
      AvsData(*this),            // 6
      BuildCategoryDataField(),  // 7
      "",                        // 8
      "",                        // 9
      "",                        // 10
      BuildCvvField(),           // 11
      "",                        // 12
      BuildEmvTlv(),             // 13
  };
  for (const std::string& field : fields) message += field + FS;
  if (!PINBlock.empty()) message += PINBlock + FS + DervdKey + FS;
  ResponseKind = kResponseKindCredit;
  return true;
}

bool CRequest::BuildEmvChipOverrideBody() {
  const AcqRefTokens t = ReadAcqRefTokens(AcqRefData);
  const bool visa = CardType == CardBrand::kVISA;
  std::string& message = Reply.ProcessorRequest;
  message += ReversalCardFlags(*this, t.t5, EmvSaleTranType(*this)) + FS;
  std::string brand = !t.t1.empty() ? t.t1 : (visa ? MessageMarker::kaY : std::string());
  const std::vector<std::string> fields = {
      EarlierPosDataCode(*this, t.t2),  // 1
      PanAndExpiry(*this),              // 2, 3
      Amounts.Authorize,                // 4
      "",                               // 5
      AuthCode,                         // 6
      brand,                            // 7
      "",                               // 8
      "",                               // 9
      kChipOverrideMarker,              // 10
      visa ? BuildEmvTlv() : "",        // 11
      "",                               // 12
  };
  for (const std::string& field : fields) message += field + FS;
  ResponseKind = kResponseKindVoidOrReversal;
  return true;
}

bool CRequest::BuildEmvTimeoutReversalBody() {
  const AcqRefTokens t = ReadAcqRefTokens(AcqRefData);
  std::string message = MessageHeader(*this, MerchantParameters());
  message += ReversalCardFlags(*this, t.t5, OriginalTranType(*this)) + FS;
  const std::vector<std::string> fields = {
      EarlierPosDataCode(*this, t.t2),                                  // 1
      PanAndExpiry(*this),                                              // 2, 3
      Amounts.Authorize,                                                // 4
      BuildTipOrTaxField(),                                             // 5
      "",                                                               // 6
      CardType == CardBrand::kVISA ? MessageMarker::kaY : std::string(),  // 7
      "",                                                               // 8
      "",                                                               // 9
      MessageMarker::k4021,                                             // 10
      "",                                                               // 11
      "",                                                               // 12
  };
  for (const std::string& field : fields) message += field + FS;
  Reply.ProcessorRequest = message;
  ResponseKind = kResponseKindVoidOrReversal;
  return true;
}

std::string CRequest::BuildEmvTlv() {
  std::vector<DroppedTlvItem> dropped;
  std::string tlv = BuildTlvText(Amounts.EMVData, CardType == CardBrand::kAMEX, &dropped);
  for (const DroppedTlvItem& item : dropped) {
    LogLine(GetLogWriter(), "EMV tag %s dropped from the processor message of sequence %d: %s", item.tag.c_str(),
            SequenceId, item.reason.c_str());
  }
  return tlv;
}
