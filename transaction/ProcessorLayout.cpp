// The layout that every processor request shares (header segments, card
// class, qualifier, the common body fields) and the processor tran type each
// message builder sends under, which reversals repeat.

#include <cstdio>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/ProcessorFields.h"
#include "transaction/Request.h"

void CRequest::StartProcessorRequest(const CParamSet& params, bool merchantIdPadded) {
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "%06d%06d", SequenceId, SequenceId);

  const std::string bin = "000000" + params.ValueOf(paramnumbers::kAcquirerBin);
  const std::string merchant = merchantIdPadded ? (MerchantID + std::string(15, ' ')).substr(0, 15) : MerchantID;

  std::string text(ProcessorHeader::kMessageStart);
  text += sequence;
  text += ControlChar::kFS;
  text += bin.substr(bin.size() - 6);
  text += merchant;
  text += ControlChar::kFS;
  text += ProcessorHeader::kSegmentThreeStart;
  Reply.ProcessorRequest = text;
}

std::string CRequest::CreditCardClass() const {
  if (CardType == CardBrand::kJcb) return std::string(AccountType::kJcb);
  if (Amounts.Level2Present) return std::string(AccountType::kCreditLevelTwo);
  return std::string(AccountType::kCredit);
}

std::string CRequest::DebitCardClass() const {
  if (Amounts.AccountType.size() == 2) return Amounts.AccountType;
  // A record without a usable account type still gets a segment 3 of full
  // length: the class its card type implies.
  if (CardType == PaymentKind::kFoodstamp) return std::string(AccountType::kEbtFoodstamp);
  if (CardType == PaymentKind::kCash) return std::string(AccountType::kEbtCash);
  return std::string(AccountType::kUnselected);
}

std::string CRequest::TransactionQualifier(const CParamSet& params) const {
  if (params.ValueOf(paramnumbers::kDisableHostDuplicateCheck) == "Y")
    return std::string(TranQualifier::kNoDuplicateCheck);
  if (Amounts.DuplicateOverride) return std::string(TranQualifier::kDuplicateOverride);
  return std::string(TranQualifier::kPlain);
}

std::string CRequest::PanAndExpiry() const {
  return AcctNo + ControlChar::kFS + SafeMidToEnd(ExpDate, static_cast<int>(ExpDate.size()) - 2) +
         SafeMid(ExpDate, 0, 2);
}

std::string CRequest::BuildAvsData() {
  if (!Amounts.ZipPresent) return "";
  if (Zip.size() < 9) Zip.append(9 - Zip.size(), ' ');
  return SafeMid(Zip, 0, 9) + SafeMid(Address, 0, 20);
}

std::string CRequest::OriginalDateTimeField() const {
  return SafeMid(Amounts.OriginalDate, 0, 6) + SafeMid(Amounts.OriginalTime, 0, 6);
}

std::string CRequest::ProcessorTranTypeOf(::TranCode tranCode) const {
  const TranCodeInfo& row = TranCodeRow(tranCode);
  switch (row.typeRule) {
    case ProcessorTypeRule::kAvsSale:
      if (Amounts.ZipPresent) return std::string(ProcessorTranType::kSaleWithAvs);
      break;
    case ProcessorTypeRule::kCashBack:
      if (LeadingDecimal<int>(Amounts.CashBack) > 0) return std::string(ProcessorTranType::kSaleWithCashBack);
      break;
    case ProcessorTypeRule::kReferenced:
      // A void by reference repeats the voided transaction's type.
      if (AcqRefData.HasFullFlags()) return AcqRefData.SentCardFlags.substr(0, 2);
      break;
    case ProcessorTypeRule::kFixed:
      break;
  }
  return std::string(row.processorType);
}

std::string CRequest::ReferencedTypeAndCardClass(::TranCode originalTranCode) const {
  const std::string& flags = AcqRefData.SentCardFlags;
  if (flags.size() == 6) return flags.substr(0, 4);
  std::string type = ProcessorTranTypeOf(originalTranCode);
  if (type.size() != 2) type = ProcessorTranTypeOf(TranCode::kSale);
  return type + CreditCardClass();
}

std::string CRequest::ReferencedPosDataCode(const CParamSet& params) const {
  const std::string& code = AcqRefData.SentPosDataCode;
  return code.size() == 12 ? code : BuildPosDataCode(params);
}
