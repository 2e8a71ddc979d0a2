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

// Room for the usual documents, so that each is written into one buffer.
constexpr size_t kTranResponseBytes = 1024;
constexpr size_t kCmdResponseBytes = 512;

// Only blanks, unlike TrimTrailingWhiteSpace: any other byte at the end of a
// processor field stays as the processor sent it.
std::string TrimTrailingBlanks(const std::string& text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

// Appends "\t\t<name>value</name>\r\n", or nothing for an empty value.
void Line(std::string& xml, const char* name, std::string_view value) { AppendXmlElement(xml, name, value, 2, true); }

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
  std::string xml;
  xml.reserve(kTranResponseBytes);
  xml += "\t<TranResponse>\r\n";
  Line(xml, "MerchantID", request.MerchantID);
  Line(xml, "AcctNo", MaskedAccount(request.AcctNo));
  Line(xml, "ExpDate", std::string(request.ExpDate.size(), 'X'));
  Line(xml, "CardType", request.CardType);
  Line(xml, "Selection", AccountSelectionText(request));
  Line(xml, "TranCode", request.TranCodeText);

  using enum TranCode;
  const bool laneAuthCode = OneOf(tranCode, {kVoiceAuth, kPreAuthCapture, kVoucher, kVoucherReturn, kReverseFsaSale});
  const bool laneRefNo = OneOf(tranCode, {kPreAuth, kReverseFsaSale});
  Line(xml, "AuthCode",
       TrimTrailingBlanks(laneAuthCode ? OrWhenBlank(reply.AuthCode, request.AuthCode) : reply.AuthCode));

  if (OneOf(tranCode, {kVoucher, kVoucherReturn})) Line(xml, "VoucherNo", request.VoucherNo);
  if (reply.Approved && !OneOf(tranCode, {kPreAuth, kAuthOnly, kBalance, kZeroAuth})) {
    Line(xml, "CaptureStatus", reply.Captured ? "Captured" : "NotCaptured");
  }
  Line(xml, "TranDate", reply.TranDate);
  Line(xml, "TranTime", reply.TranTime);
  Line(xml, "RefNo", laneRefNo ? OrWhenBlank(reply.RefNo, request.RefNo) : reply.RefNo);
  Line(xml, "InvoiceNo", request.InvoiceNo);
  Line(xml, "AVSResult", TrimTrailingBlanks(reply.AVSResult));
  Line(xml, "CVVResult", reply.CVVResult);
  Line(xml, "EMVResult", reply.EMVResult);
  Line(xml, "OperatorID", request.OperatorID);
  Line(xml, "Memo", request.Memo);

  xml += "\t\t<Amount>\r\n";
  AppendXmlElement(xml, "Purchase", NormalizeAmount(amounts.Purchase), 3, true);
  AppendXmlElement(xml, "Authorize", NormalizeAmount(amounts.Authorize), 3, true);
  if (request.ResponseKind == ResponseKind::kCredit || request.ResponseKind == ResponseKind::kDebit) {
    AppendXmlElement(xml, "Gratuity", NormalizeAmount(amounts.Gratuity), 3, true);
  }
  AppendXmlElement(xml, "CashBack", NormalizeAmount(amounts.CashBack), 3, true);
  AppendXmlElement(xml, "Balance", reply.Balance, 3, true);
  if (tranCode == kBalance) {
    AppendXmlElement(xml, "Balance", NormalizeAmount(reply.AdditionalBalance), 3, true);
  }
  xml += "\t\t</Amount>\r\n";
  Line(xml, "AcqRefData", BlanksToUnderscores(reply.AcqRefData));
  xml += "\t</TranResponse>\r\n";
  return xml;
}

std::string BuildResponseXml(const CRequest& request) {
  const HostReply& reply = request.Reply;
  CCmdResponse response;
  response.ResponseOrigin = "Processor";
  std::string xml;
  xml.reserve(kTranResponseBytes + kCmdResponseBytes);
  xml += "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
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
