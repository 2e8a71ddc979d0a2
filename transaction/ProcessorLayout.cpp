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

  std::string text = ProcMsgHeader::kStar02;
  text += sequence;
  text += kProcessorFieldSeparator;
  text += bin.substr(bin.size() - 6);
  text += merchant;
  text += kProcessorFieldSeparator;
  text += ProcMsgHeader::kD1C;
  Reply.ProcessorRequest = text;
}

std::string CRequest::CreditCardClass() const {
  if (CardType == CardBrand::kJCB) return AccountType::k91;
  if (Amounts.Level2Present) return AccountType::k40;
  return AccountType::k30;
}

std::string CRequest::DebitCardClass() const {
  if (Amounts.AccountType.size() == 2) return Amounts.AccountType;
  // A record without a usable account type still gets a segment 3 of full
  // length: the class its card type implies.
  if (CardType == PaymentKind::kFoodstamp) return AccountType::k98;
  if (CardType == PaymentKind::kCash) return AccountType::k96;
  return AccountType::k00;
}

std::string CRequest::TransactionQualifier(const CParamSet& params) const {
  if (params.ValueOf(paramnumbers::kDisableHostDuplicateCheck) == "Y") return TranQualifier::k5;
  if (Amounts.DuplicateOverride) return TranQualifier::k1;
  return TranQualifier::k0;
}

std::string CRequest::PanAndExpiry() const {
  return AcctNo + kProcessorFieldSeparator + SafeMidToEnd(ExpDate, static_cast<int>(ExpDate.size()) - 2) +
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

std::string CRequest::AcqRefToken(unsigned number) const {
  TokenMap tokens;
  SplitToMap('|', AcqRefData, tokens);
  return TokenAt(tokens, number);
}

bool CRequest::HasFullAcqRefFlags() const { return AcqRefToken(2).size() == 12 && AcqRefToken(5).size() == 6; }

std::string CRequest::ProcessorTranTypeOf(::TranCode tranCode) const {
  const TranCodeInfo& row = TranCodeRow(tranCode);
  switch (row.typeRule) {
    case ProcessorTypeRule::kAvsSale:
      if (Amounts.ZipPresent) return ProcTranCode::k17;
      break;
    case ProcessorTypeRule::kCashBack:
      if (LeadingDecimalNumber(Amounts.CashBack) > 0) return ProcTranCode::k09;
      break;
    case ProcessorTypeRule::kReferenced:
      // A void by reference repeats the voided transaction's type.
      if (HasFullAcqRefFlags()) return AcqRefToken(5).substr(0, 2);
      break;
    case ProcessorTypeRule::kFixed:
      break;
  }
  return std::string(row.processorType);
}

std::string CRequest::ReferencedTypeAndCardClass(::TranCode originalTranCode) const {
  const std::string flags = AcqRefToken(5);
  if (flags.size() == 6) return flags.substr(0, 4);
  std::string type = ProcessorTranTypeOf(originalTranCode);
  if (type.size() != 2) type = ProcessorTranTypeOf(TranCode::kSale);
  return type + CreditCardClass();
}

std::string CRequest::ReferencedPosDataCode(const CParamSet& params) const {
  const std::string code = AcqRefToken(2);
  return code.size() == 12 ? code : BuildPosDataCode(params);
}
