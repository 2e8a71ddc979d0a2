// The computed fields that the credit, debit, EBT, reversal and EMV messages
// share. Each builder returns one field's text; none appends to the message.

#include "transaction/ProcessorFields.h"

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/Request.h"

namespace {

// True for the empty text too, unlike IsDigitText (an empty CVV then goes out
// as four blanks).
bool HasOnlyDigits(const std::string& text) { return text.empty() || IsDigitText(text); }

std::string UpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

int MerchantCategory(const CParamSet& params) {
  return LeadingDecimalNumber(params.ValueOf(paramnumbers::kMerchantCategory));
}

bool IsUnionPayBin(const std::string& acctNo) {
  const int n = LeadingDecimalNumber(SafeMid(acctNo, 0, 6));
  return (n >= 622126 && n <= 622925) || (n >= 624000 && n <= 626999) || (n >= 628200 && n <= 628899);
}

std::string ZeroPadDigits(const std::string& digits, int width) {
  if (width <= 0) return "";
  const std::string text = LeadingDecimalNumber(digits) == 0 ? "0" : digits;
  return LastChars(std::string(static_cast<size_t>(width), '0') + text, static_cast<size_t>(width));
}

std::string ZeroPadDecimal(int value, int width) { return ZeroPadDigits(IntToText(value), width); }

std::string CRequest::BuildPosDataCode(const CParamSet& params) const {
  const int category = MerchantCategory(params);
  if (category == 3) return PosDataCode::k602110612000;

  std::string code = PosDataCode::k212100002000;
  if (Amounts.Swiped && Amounts.Contactless) {
    code[6] = PosDataCode::EntryChar::k9[0];
    code[0] = PosDataCode::FirstChar::k4[0];
  } else if (Amounts.Swiped) {
    code[6] = PosDataCode::EntryChar::k2[0];
  } else {
    code[6] = (CardType == CardBrand::kVISA && category == 0) ? PosDataCode::EntryChar::k7[0]
                                                              : PosDataCode::EntryChar::k6[0];
  }

  const int emvSupport = LeadingDecimalNumber(params.ValueOf(paramnumbers::kEmvSupport));
  if (emvSupport != 0 && !Amounts.Contactless && CardType != PaymentKind::kFoodstamp &&
      CardType != PaymentKind::kCash && !IsUnionPayBin(AcctNo)) {
    code[0] = '5';
  }
  return code;
}

std::string CRequest::BuildCvvField() const {
  const bool visa = CardType == CardBrand::kVISA;
  const bool discover = CardType == CardBrand::kDCVR;
  const bool amexOrMc = CardType == CardBrand::kAMEX || CardType == CardBrand::kMC;
  if (Amounts.Swiped) return "";

  // The indicator VISA and Discover send when no value goes with it.
  auto indicator = [&](const char* visaCode, const char* discoverCode) -> std::string {
    if (visa) return visaCode;
    if (discover) return discoverCode;
    return "";
  };
  if (!Amounts.CvvPresent) return indicator("00", "0");
  if (CVVData == TranCodeName::kNone) return indicator("90", "9");
  if (CVVData == TranCodeName::kIllegible) return indicator("20", "2");
  if (!HasOnlyDigits(CVVData)) return indicator("00", "0");

  const std::string value = LastChars("    " + CVVData, 4);
  if (visa) return "11" + value;
  if (discover) return "1 " + value;
  if (amexOrMc) return "  " + value;
  return "";
}

std::string CRequest::BuildBrandDataField() const {
  TokenMap tokens;
  SplitToMap('|', AcqRefData, tokens);
  const std::string reference = TokenAt(tokens, 1);
  if (CardType == CardBrand::kVISA) return reference.empty() ? MessageMarker::kaY : reference;
  if (CardType == CardBrand::kMC || CardType == CardBrand::kAMEX || CardType == CardBrand::kDCVR) return reference;
  return "";
}

std::string CRequest::BuildTipOrTaxField(const CParamSet& params) const {
  if (!Amounts.Gratuity.empty()) return Amounts.Gratuity;
  if (MerchantCategory(params) != 1 && Amounts.Level2Present) return Amounts.Tax;
  return "";
}

std::string CRequest::BuildFsaAmountsField() const {
  std::string first;
  std::string second;
  if (CardType == CardBrand::kVISA) {
    first = "004S840C";
    second = "004U840C";
  } else if (CardType == CardBrand::kMC) {
    first = "0010840C";
    second = "0011840C";
  } else {
    return "";
  }
  std::string field = first + ZeroPadDecimal(LeadingDecimalNumber(Amounts.Authorize), 12);
  if (!Amounts.FSAPrescription.empty()) {
    field += second + ZeroPadDecimal(LeadingDecimalNumber(Amounts.FSAPrescription), 12);
  }
  return field;
}

std::string CRequest::BuildCategoryDataField(const CParamSet& params) {
  InvoiceNo = UpperCased(InvoiceNo);
  CustomerCode = UpperCased(CustomerCode);
  const int category = MerchantCategory(params);

  const std::string customer = (Amounts.Level2Present && !CustomerCode.empty()) ? "m" + CustomerCode : "";
  const std::string invoice6 = LastChars(InvoiceNo, 6);
  const std::string invoice25 = LastChars(InvoiceNo, 25);

  const bool amex = CardType == CardBrand::kAMEX;
  const bool visa = CardType == CardBrand::kVISA;
  const bool mc = CardType == CardBrand::kMC;
  const bool discover = CardType == CardBrand::kDCVR;
  const bool debit = CardType == CardBrand::kDEBIT;
  const bool ebt = CardType == PaymentKind::kFoodstamp || CardType == PaymentKind::kCash;

  switch (category) {
    case 0:
      if (amex) return "aRd" + invoice6;
      if (visa || mc || discover || debit || ebt) return "aR" + customer;
      return "";
    case 1:
      if (amex) return "aFd" + invoice6;
      if (visa || mc || discover || debit) return "aF" + customer;
      return "";
    case 3:
      if (amex) return "aDd" + invoice6;
      if (visa || discover) return "aDc" + invoice25 + "k" + Amounts.Authorize + customer;
      if (mc) return "aDk" + Amounts.Authorize + customer;
      return "";
    default:
      return "";
  }
}
