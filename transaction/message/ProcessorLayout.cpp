#include "message/ProcessorLayout.h"

#include <cstdio>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/Request.h"

namespace {

constexpr size_t kPaddedMerchantIdLength = 15;
constexpr size_t kPosDataCodeLength = 12;
constexpr size_t kCardFlagsLength = 6;

}  // namespace

std::string ProcessorMessageHeader(const CRequest& request, const CParamSet& params, bool merchantIdPadded) {
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "%06d%06d", request.SequenceId, request.SequenceId);

  const std::string bin = "000000" + params.ValueOf(paramnumbers::kAcquirerBin);
  std::string merchant = request.MerchantID;
  if (merchantIdPadded) merchant.resize(kPaddedMerchantIdLength, ' ');

  std::string text(ProcessorHeader::kMessageStart);
  text += sequence;
  text += ControlChar::kFS;
  text += bin.substr(bin.size() - 6);
  text += merchant;
  text += ControlChar::kFS;
  text += ProcessorHeader::kSegmentThreeStart;
  return text;
}

std::string CreditCardClass(const CRequest& request) {
  if (request.CardType == CardBrand::kJcb) return std::string(AccountType::kJcb);
  if (request.Amounts.Level2Present) return std::string(AccountType::kCreditLevelTwo);
  return std::string(AccountType::kCredit);
}

std::string DebitCardClass(const CRequest& request) {
  if (request.Amounts.AccountType.size() == 2) return request.Amounts.AccountType;
  // A record without a usable account type still gets a segment 3 of full
  // length: the class its card type implies.
  if (request.CardType == PaymentKind::kFoodstamp) return std::string(AccountType::kEbtFoodstamp);
  if (request.CardType == PaymentKind::kCash) return std::string(AccountType::kEbtCash);
  return std::string(AccountType::kUnselected);
}

std::string TransactionQualifier(const CRequest& request, const CParamSet& params) {
  if (params.ValueOf(paramnumbers::kDisableHostDuplicateCheck) == "Y") {
    return std::string(TranQualifier::kNoDuplicateCheck);
  }
  if (request.Amounts.DuplicateOverride) return std::string(TranQualifier::kDuplicateOverride);
  return std::string(TranQualifier::kPlain);
}

std::string PanAndExpiry(const CRequest& request) {
  const std::string& expiry = request.ExpDate;
  return request.AcctNo + ControlChar::kFS + SafeMidToEnd(expiry, static_cast<int>(expiry.size()) - 2) +
         SafeMid(expiry, 0, 2);
}

std::string AvsData(const CRequest& request) {
  if (!request.Amounts.ZipPresent) return "";
  return SafeMid(request.Zip, 0, 9) + SafeMid(request.Address, 0, 20);
}

std::string OriginalDateTimeField(const CRequest& request) {
  return SafeMid(request.Amounts.OriginalDate, 0, 6) + SafeMid(request.Amounts.OriginalTime, 0, 6);
}

std::string CashBackUnder(const CRequest& request, const std::string& tranType) {
  return tranType == ProcessorTranType::kSaleWithCashBack ? request.Amounts.CashBack : "";
}

std::string ProcessorTranTypeOf(const CRequest& request, TranCode tranCode) {
  const TranCodeInfo& row = TranCodeRow(tranCode);
  switch (row.typeRule) {
    case ProcessorTypeRule::kAvsSale:
      if (request.Amounts.ZipPresent) return std::string(ProcessorTranType::kSaleWithAvs);
      break;
    case ProcessorTypeRule::kCashBack:
      if (LeadingDecimal<int>(request.Amounts.CashBack) > 0) return std::string(ProcessorTranType::kSaleWithCashBack);
      break;
    case ProcessorTypeRule::kReferenced:
      // A void by reference repeats the voided transaction's type.
      if (request.AcqRefData.HasFullFlags()) return request.AcqRefData.SentCardFlags.substr(0, 2);
      break;
    case ProcessorTypeRule::kFixed:
      break;
  }
  return std::string(row.processorType);
}

std::string ReferencedTypeAndCardClass(const CRequest& request, TranCode originalTranCode) {
  const std::string& flags = request.AcqRefData.SentCardFlags;
  if (flags.size() == kCardFlagsLength) return flags.substr(0, 4);
  std::string type = ProcessorTranTypeOf(request, originalTranCode);
  if (type.size() != 2) type = ProcessorTranTypeOf(request, TranCode::kSale);
  return type + CreditCardClass(request);
}

std::string ReferencedPosDataCode(const CRequest& request, const CParamSet& params, CardEntry entry) {
  const std::string& code = request.AcqRefData.SentPosDataCode;
  return code.size() == kPosDataCodeLength ? code : BuildPosDataCode(request, params, entry);
}
