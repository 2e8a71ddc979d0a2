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

}  // namespace

int MerchantCategory(const CParamSet& params) {
  return LeadingDecimal<int>(params.ValueOf(paramnumbers::kMerchantCategory));
}

bool IsUnionPayBin(const std::string& acctNo) {
  const int n = LeadingDecimal<int>(SafeMid(acctNo, 0, 6));
  return (n >= 622126 && n <= 622925) || (n >= 624000 && n <= 626999) || (n >= 628200 && n <= 628899);
}

std::string ZeroPadDigits(const std::string& digits, int width) {
  if (width <= 0) return "";
  const std::string text = LeadingDecimal<int>(digits) == 0 ? "0" : digits;
  return LastChars(std::string(static_cast<size_t>(width), '0') + text, static_cast<size_t>(width));
}

std::string ZeroPadDecimal(int value, int width) { return ZeroPadDigits(IntToText(value), width); }

std::string CRequest::BuildPosDataCode(const CParamSet& params) const {
  const int category = MerchantCategory(params);
  if (category == 3) return std::string(PosDataCode::kCategoryThree);

  std::string code(PosDataCode::kDefault);
  if (Amounts.Swiped && Amounts.Contactless) {
    code[6] = PosDataCode::kEntryContactless;
    code[0] = PosDataCode::kFirstContactless;
  } else if (Amounts.Swiped) {
    code[6] = PosDataCode::kEntrySwiped;
  } else {
    code[6] =
        (CardType == CardBrand::kVisa && category == 0) ? PosDataCode::kEntryKeyedVisaRetail : PosDataCode::kEntryKeyed;
  }

  const int emvSupport = LeadingDecimal<int>(params.ValueOf(paramnumbers::kEmvSupport));
  if (emvSupport != 0 && !Amounts.Contactless && CardType != PaymentKind::kFoodstamp &&
      CardType != PaymentKind::kCash && !IsUnionPayBin(AcctNo)) {
    code[0] = '5';
  }
  return code;
}

std::string CRequest::BuildCvvField() const {
  const bool visa = CardType == CardBrand::kVisa;
  const bool discover = CardType == CardBrand::kDiscover;
  const bool amexOrMc = CardType == CardBrand::kAmex || CardType == CardBrand::kMasterCard;
  if (Amounts.Swiped) return "";

  // The indicator VISA and Discover send when no value goes with it.
  auto indicator = [&](const char* visaCode, const char* discoverCode) -> std::string {
    if (visa) return visaCode;
    if (discover) return discoverCode;
    return "";
  };
  if (!Amounts.CvvPresent) return indicator("00", "0");
  if (CVVData == FieldValue::kCvvNone) return indicator("90", "9");
  if (CVVData == FieldValue::kCvvIllegible) return indicator("20", "2");
  if (!HasOnlyDigits(CVVData)) return indicator("00", "0");

  const std::string value = LastChars("    " + CVVData, 4);
  if (visa) return "11" + value;
  if (discover) return "1 " + value;
  if (amexOrMc) return "  " + value;
  return "";
}

std::string CRequest::BuildBrandDataField() const {
  const std::string& reference = AcqRefData.ProcessorData;
  if (CardType == CardBrand::kVisa) return reference.empty() ? std::string(MessageMarker::kVisa) : reference;
  if (CardType == CardBrand::kMasterCard || CardType == CardBrand::kAmex || CardType == CardBrand::kDiscover)
    return reference;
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
  if (CardType == CardBrand::kVisa) {
    first = "004S840C";
    second = "004U840C";
  } else if (CardType == CardBrand::kMasterCard) {
    first = "0010840C";
    second = "0011840C";
  } else {
    return "";
  }
  std::string field = first + ZeroPadDecimal(LeadingDecimal<int>(Amounts.Authorize), 12);
  if (!Amounts.FSAPrescription.empty()) {
    field += second + ZeroPadDecimal(LeadingDecimal<int>(Amounts.FSAPrescription), 12);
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

  const bool amex = CardType == CardBrand::kAmex;
  const bool visa = CardType == CardBrand::kVisa;
  const bool mc = CardType == CardBrand::kMasterCard;
  const bool discover = CardType == CardBrand::kDiscover;
  const bool debit = CardType == CardBrand::kDebit;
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
