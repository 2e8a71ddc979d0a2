#include "message/ProcessorFields.h"

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/MerchantCategory.h"
#include "transaction/Request.h"

namespace {

// True for the empty text too, unlike IsDigitText (an empty CVV then goes out
// as four blanks).
bool HasOnlyDigits(const std::string& text) { return text.empty() || IsDigitText(text); }

}  // namespace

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

std::string BuildPosDataCode(const CRequest& request, const CParamSet& params, CardEntry entry) {
  const int category = MerchantCategory(params);
  if (category == 3) return std::string(PosDataCode::kCategoryThree);

  const RequestAmounts& amounts = request.Amounts;
  const std::string& cardType = request.CardType;
  const bool swiped = entry == CardEntry::kAsRead && amounts.Swiped;
  std::string code(PosDataCode::kDefault);
  if (swiped && amounts.Contactless) {
    code[6] = PosDataCode::kEntryContactless;
    code[0] = PosDataCode::kFirstContactless;
  } else if (swiped) {
    code[6] = PosDataCode::kEntrySwiped;
  } else {
    code[6] =
        (cardType == CardBrand::kVisa && category == 0) ? PosDataCode::kEntryKeyedVisaRetail : PosDataCode::kEntryKeyed;
  }

  const int emvSupport = LeadingDecimal<int>(params.ValueOf(paramnumbers::kEmvSupport));
  if (emvSupport != 0 && !amounts.Contactless && cardType != PaymentKind::kFoodstamp &&
      cardType != PaymentKind::kCash && !IsUnionPayBin(request.AcctNo)) {
    code[0] = '5';
  }
  return code;
}

std::string BuildCvvField(const CRequest& request) {
  const std::string& cardType = request.CardType;
  const std::string& cvv = request.CVVData;
  const bool visa = cardType == CardBrand::kVisa;
  const bool discover = cardType == CardBrand::kDiscover;
  const bool amexOrMc = cardType == CardBrand::kAmex || cardType == CardBrand::kMasterCard;
  if (request.Amounts.Swiped) return "";

  // The indicator VISA and Discover send when no value goes with it.
  auto indicator = [&](const char* visaCode, const char* discoverCode) -> std::string {
    if (visa) return visaCode;
    if (discover) return discoverCode;
    return "";
  };
  if (!request.Amounts.CvvPresent) return indicator("00", "0");
  if (cvv == FieldValue::kCvvNone) return indicator("90", "9");
  if (cvv == FieldValue::kCvvIllegible) return indicator("20", "2");
  if (!HasOnlyDigits(cvv)) return indicator("00", "0");

  const std::string value = LastChars("    " + cvv, 4);
  if (visa) return "11" + value;
  if (discover) return "1 " + value;
  if (amexOrMc) return "  " + value;
  return "";
}

std::string BuildBrandDataField(const CRequest& request) {
  const std::string& reference = request.AcqRefData.ProcessorData;
  const std::string& cardType = request.CardType;
  if (cardType == CardBrand::kVisa) return reference.empty() ? std::string(MessageMarker::kVisa) : reference;
  if (cardType == CardBrand::kMasterCard || cardType == CardBrand::kAmex || cardType == CardBrand::kDiscover) {
    return reference;
  }
  return "";
}

std::string BuildTipOrTaxField(const CRequest& request, const CParamSet& params) {
  const RequestAmounts& amounts = request.Amounts;
  if (!amounts.Gratuity.empty()) return amounts.Gratuity;
  if (MerchantCategory(params) != 1 && amounts.Level2Present) return amounts.Tax;
  return "";
}

std::string BuildFsaAmountsField(const CRequest& request) {
  const RequestAmounts& amounts = request.Amounts;
  std::string first;
  std::string second;
  if (request.CardType == CardBrand::kVisa) {
    first = "004S840C";
    second = "004U840C";
  } else if (request.CardType == CardBrand::kMasterCard) {
    first = "0010840C";
    second = "0011840C";
  } else {
    return "";
  }
  std::string field = first + ZeroPadDecimal(LeadingDecimal<int>(amounts.Authorize), 12);
  if (!amounts.FSAPrescription.empty()) {
    field += second + ZeroPadDecimal(LeadingDecimal<int>(amounts.FSAPrescription), 12);
  }
  return field;
}

std::string BuildCategoryDataField(const CRequest& request, const CParamSet& params) {
  const int category = MerchantCategory(params);
  const std::string& authorize = request.Amounts.Authorize;

  const std::string customer =
      (request.Amounts.Level2Present && !request.CustomerCode.empty()) ? "m" + request.CustomerCode : "";
  const std::string invoice6 = LastChars(request.InvoiceNo, 6);
  const std::string invoice25 = LastChars(request.InvoiceNo, 25);

  const std::string& cardType = request.CardType;
  const bool amex = cardType == CardBrand::kAmex;
  const bool visa = cardType == CardBrand::kVisa;
  const bool mc = cardType == CardBrand::kMasterCard;
  const bool discover = cardType == CardBrand::kDiscover;
  const bool debit = cardType == CardBrand::kDebit;
  const bool ebt = cardType == PaymentKind::kFoodstamp || cardType == PaymentKind::kCash;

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
      if (visa || discover) return "aDc" + invoice25 + "k" + authorize + customer;
      if (mc) return "aDk" + authorize + customer;
      return "";
    default:
      return "";
  }
}
