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

std::string CRequest::ProcessorTranTypeOf(int tranCode) const {
  const bool cashBack = LeadingDecimalNumber(Amounts.CashBack) > 0;
  const std::string& sale = Amounts.ZipPresent ? ProcTranCode::k17 : ProcTranCode::k00;
  switch (tranCode) {
    case 1:     // Sale
    case 101:   // FSASale
    case 153:   // EMVSale
    case 159:   // EMVOfflineApprovedSale: reversed as the sale it stands for
    case 161:   // EMVChipOverrideSale: an EMV sale sent again
      return sale;
    case 11:    // ZeroAuth
      return ProcTranCode::k38;
    case 2:     // Return
    case 154:   // EMVReturn
    case 13:    // debit Return
    case 17:    // EBT Returns
    case 19:
      return ProcTranCode::k20;
    case 3:     // VoidSale: by reference it repeats the voided transaction's type
    case 150:   // ReverseFSASale
      if (HasFullAcqRefFlags()) return AcqRefToken(5).substr(0, 2);
      return ProcTranCode::kA4;
    case 4:     // VoidReturn
    case 155:   // EMVVoidSale
    case 156:   // EMVVoidReturn
      return ProcTranCode::kA4;
    case 5:     // VoiceAuth
      return ProcTranCode::k18;
    case 6:     // PreAuth
    case 7:     // AuthOnly
    case 158:   // EMVZeroAuth
      return ProcTranCode::k14;
    case 8:     // PreAuthCapture
      return ProcTranCode::k15;
    case 9:     // Adjust
    case 157:   // EMVVoiceAuth
      return ProcTranCode::k02;
    case 10:    // Balance
    case 22:    // EBT Balance
      return ProcTranCode::k31;
    case 12:    // debit Sale
    case 18:    // EBT Cash Sale
      return cashBack ? ProcTranCode::k09 : ProcTranCode::k00;
    case 16:    // EBT Foodstamp Sale: never with cash back
      return ProcTranCode::k00;
    case 20:    // Voucher
      return ProcTranCode::k21;
    case 21:    // VoucherReturn
      return ProcTranCode::k22;
    case 14:    // BatchSummary
      return ProcTranCode::kA3;
    case 15:    // BatchClose
      return ProcTranCode::kA1;
    default:
      return "";
  }
}

std::string CRequest::ReferencedTypeAndCardClass(int originalTranCode) const {
  const std::string flags = AcqRefToken(5);
  if (flags.size() == 6) return flags.substr(0, 4);
  std::string type = ProcessorTranTypeOf(originalTranCode);
  if (type.size() != 2) type = ProcessorTranTypeOf(1);
  return type + CreditCardClass();
}

std::string CRequest::ReferencedPosDataCode(const CParamSet& params) const {
  const std::string code = AcqRefToken(2);
  return code.size() == 12 ? code : BuildPosDataCode(params);
}
