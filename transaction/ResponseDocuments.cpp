// The RStream response of a processed request: the CmdResponse element, the
// TranResponse or Admin body, encryption with the lane's session key and the
// lane frame.

#include <algorithm>
#include <string>

#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "transaction/CmdResponse.h"
#include "transaction/Request.h"
#include "transaction/ResultCodes.h"
#include "transaction/XmlElement.h"

namespace {

// Only blanks, unlike TrimTrailingWhiteSpace: any other byte at the end of a
// processor field stays as the processor sent it.
std::string TrimTrailingBlanks(const std::string& text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

// "\t\t<name>value</name>\r\n", or "" for an empty value.
std::string Line(const char* name, const std::string& value) {
  return FormatXmlElement(name, value, 2, true);
}

std::string MaskedAccount(const std::string& acctNo) {
  if (acctNo.size() <= 4) return acctNo;
  return std::string(acctNo.size() - 4, 'X') + acctNo.substr(acctNo.size() - 4);
}

std::string BlanksToUnderscores(std::string text) {
  std::ranges::replace(text, ' ', '_');
  return text;
}

bool OneOf(TranCode value, std::initializer_list<TranCode> set) { return std::ranges::find(set, value) != set.end(); }

// `field` takes `fallback` when it holds nothing but blanks.
void FallBackWhenBlank(std::string& field, const std::string& fallback) {
  if (TrimTrailingBlanks(field).empty()) field = fallback;
}

}  // namespace

std::string CRequest::AccountSelectionText() const {
  if (Amounts.AccountType == AccountType::kChecking) return std::string(AccountSelection::kChecking);
  if (Amounts.AccountType == AccountType::kSavings) return std::string(AccountSelection::kSavings);
  return std::string();
}

std::string CRequest::BuildTranResponseXml() {
  std::string xml = "\t<TranResponse>\r\n";
  xml += Line("MerchantID", MerchantID);
  xml += Line("AcctNo", MaskedAccount(AcctNo));
  xml += Line("ExpDate", std::string(ExpDate.size(), 'X'));
  xml += Line("CardType", CardType);
  xml += Line("Selection", AccountSelectionText());
  xml += Line("TranCode", TranCodeText);

  using enum ::TranCode;
  if (OneOf(TranCode, {kVoiceAuth, kPreAuthCapture, kVoucher, kVoucherReturn, kReverseFsaSale})) {
    FallBackWhenBlank(Reply.AuthCode, AuthCode);
  }
  if (OneOf(TranCode, {kPreAuth, kReverseFsaSale})) FallBackWhenBlank(Reply.RefNo, RefNo);
  Reply.AuthCode = TrimTrailingBlanks(Reply.AuthCode);
  xml += Line("AuthCode", Reply.AuthCode);

  if (OneOf(TranCode, {kVoucher, kVoucherReturn})) xml += Line("VoucherNo", VoucherNo);
  if (Reply.Approved && !OneOf(TranCode, {kPreAuth, kAuthOnly, kBalance, kZeroAuth})) {
    xml += Line("CaptureStatus", Reply.Captured ? "Captured" : "NotCaptured");
  }
  xml += Line("TranDate", Reply.TranDate);
  xml += Line("TranTime", Reply.TranTime);
  xml += Line("RefNo", Reply.RefNo);
  xml += Line("InvoiceNo", InvoiceNo);
  Reply.AVSResult = TrimTrailingBlanks(Reply.AVSResult);
  xml += Line("AVSResult", Reply.AVSResult);
  xml += Line("CVVResult", Reply.CVVResult);
  xml += Line("EMVResult", Reply.EMVResult);
  xml += Line("OperatorID", OperatorID);
  xml += Line("Memo", Memo);

  xml += "\t\t<Amount>\r\n";
  xml += FormatXmlElement("Purchase", NormalizeAmount(Amounts.Purchase), 3, true);
  xml += FormatXmlElement("Authorize", NormalizeAmount(Amounts.Authorize), 3, true);
  if (ResponseKind == ResponseKind::kCredit || ResponseKind == ResponseKind::kDebit) {
    xml += FormatXmlElement("Gratuity", NormalizeAmount(Amounts.Gratuity), 3, true);
  }
  xml += FormatXmlElement("CashBack", NormalizeAmount(Amounts.CashBack), 3, true);
  xml += FormatXmlElement("Balance", Reply.Balance, 3, true);
  if (TranCode == kBalance) {
    xml += FormatXmlElement("Balance", NormalizeAmount(Reply.AdditionalBalance), 3, true);
  }
  xml += "\t\t</Amount>\r\n";
  xml += Line("AcqRefData", BlanksToUnderscores(Reply.AcqRefData));
  xml += "\t</TranResponse>\r\n";
  return xml;
}

std::string CRequest::BuildResponseXml() {
  CCmdResponse response;
  response.ResponseOrigin = "Processor";
  std::string xml = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
  if (TStream == StreamName::kAdmin) {
    xml += response.BuildFragment(0, Reply.AdminSuccess ? "S" : "E", Reply.AdminText,
                                  EnvelopeHeader, std::string());
    xml += BuildAdminResponseXml();
  } else {
    xml += response.BuildFragment(0, Reply.Approved ? "A" : "D", Reply.TextResponse,
                                  EnvelopeHeader, std::string());
    xml += BuildTranResponseXml();
  }
  xml += "</RStream>\r\n";
  return xml;
}

std::string CRequest::BuildResponse(const std::string& document) {
  if (EnvelopeMode == kModeAnswer) {
    ResponseText = BuildLaneFrame(document, false);
  } else if (EnvelopeMode == kModeProcess) {
    const std::string xml = BuildResponseXml();
    LogLine(GetLogWriter(), "Response Built [%s] for %s", xml.c_str(), ClientName.c_str());
    std::string encrypted;
    if (EncryptResponse(encrypted, xml)) {
      ResponseText = BuildLaneFrame(encrypted, true);
    } else {
      EnvelopeMode = kModeAnswer;
      std::string text;
      LookUpResultText(ResultCode::kEncryptFailed, text);
      CCmdResponse failure;
      ResponseText = BuildLaneFrame(
          failure.BuildDocument(ResultCodeNumber(ResultCode::kEncryptFailed), "E", text, EnvelopeHeader, std::string()),
          false);
    }
  }
  return ResponseText;
}
