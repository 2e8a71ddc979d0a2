#include "response/ResponseDocuments.h"

#include <algorithm>
#include <string>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "response/AdminResponses.h"
#include "transaction/CmdResponse.h"
#include "transaction/Request.h"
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

// `field`, or `fallback` when it holds nothing but blanks.
const std::string& OrWhenBlank(const std::string& field, const std::string& fallback) {
  return TrimTrailingBlanks(field).empty() ? fallback : field;
}

}  // namespace

std::string AccountSelectionText(const CRequest& request) {
  const std::string& accountType = request.Amounts.AccountType;
  if (accountType == AccountType::kChecking) return std::string(AccountSelection::kChecking);
  if (accountType == AccountType::kSavings) return std::string(AccountSelection::kSavings);
  return std::string();
}

std::string BuildTranResponseXml(const CRequest& request) {
  const HostReply& reply = request.Reply;
  const RequestAmounts& amounts = request.Amounts;
  const TranCode tranCode = request.TranCode;
  std::string xml = "\t<TranResponse>\r\n";
  xml += Line("MerchantID", request.MerchantID);
  xml += Line("AcctNo", MaskedAccount(request.AcctNo));
  xml += Line("ExpDate", std::string(request.ExpDate.size(), 'X'));
  xml += Line("CardType", request.CardType);
  xml += Line("Selection", AccountSelectionText(request));
  xml += Line("TranCode", request.TranCodeText);

  using enum TranCode;
  const bool laneAuthCode = OneOf(tranCode, {kVoiceAuth, kPreAuthCapture, kVoucher, kVoucherReturn, kReverseFsaSale});
  const bool laneRefNo = OneOf(tranCode, {kPreAuth, kReverseFsaSale});
  xml += Line("AuthCode", TrimTrailingBlanks(laneAuthCode ? OrWhenBlank(reply.AuthCode, request.AuthCode)
                                                          : reply.AuthCode));

  if (OneOf(tranCode, {kVoucher, kVoucherReturn})) xml += Line("VoucherNo", request.VoucherNo);
  if (reply.Approved && !OneOf(tranCode, {kPreAuth, kAuthOnly, kBalance, kZeroAuth})) {
    xml += Line("CaptureStatus", reply.Captured ? "Captured" : "NotCaptured");
  }
  xml += Line("TranDate", reply.TranDate);
  xml += Line("TranTime", reply.TranTime);
  xml += Line("RefNo", laneRefNo ? OrWhenBlank(reply.RefNo, request.RefNo) : reply.RefNo);
  xml += Line("InvoiceNo", request.InvoiceNo);
  xml += Line("AVSResult", TrimTrailingBlanks(reply.AVSResult));
  xml += Line("CVVResult", reply.CVVResult);
  xml += Line("EMVResult", reply.EMVResult);
  xml += Line("OperatorID", request.OperatorID);
  xml += Line("Memo", request.Memo);

  xml += "\t\t<Amount>\r\n";
  xml += FormatXmlElement("Purchase", NormalizeAmount(amounts.Purchase), 3, true);
  xml += FormatXmlElement("Authorize", NormalizeAmount(amounts.Authorize), 3, true);
  if (request.ResponseKind == ResponseKind::kCredit || request.ResponseKind == ResponseKind::kDebit) {
    xml += FormatXmlElement("Gratuity", NormalizeAmount(amounts.Gratuity), 3, true);
  }
  xml += FormatXmlElement("CashBack", NormalizeAmount(amounts.CashBack), 3, true);
  xml += FormatXmlElement("Balance", reply.Balance, 3, true);
  if (tranCode == kBalance) {
    xml += FormatXmlElement("Balance", NormalizeAmount(reply.AdditionalBalance), 3, true);
  }
  xml += "\t\t</Amount>\r\n";
  xml += Line("AcqRefData", BlanksToUnderscores(reply.AcqRefData));
  xml += "\t</TranResponse>\r\n";
  return xml;
}

std::string BuildResponseXml(const CRequest& request) {
  const HostReply& reply = request.Reply;
  CCmdResponse response;
  response.ResponseOrigin = "Processor";
  std::string xml = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
  if (request.TStream == StreamName::kAdmin) {
    xml += response.BuildFragment(0, reply.AdminSuccess ? "S" : "E", reply.AdminText, request.EnvelopeHeader,
                                  std::string());
    xml += BuildAdminResponseXml(request);
  } else {
    xml += response.BuildFragment(0, reply.Approved ? "A" : "D", reply.TextResponse, request.EnvelopeHeader,
                                  std::string());
    xml += BuildTranResponseXml(request);
  }
  xml += "</RStream>\r\n";
  return xml;
}
