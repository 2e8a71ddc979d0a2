#include "response/AdminResponses.h"

#include <utility>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "emv/EmvParamReport.h"
#include "emv/EmvTables.h"
#include "parameters/ParamSettings.h"
#include "transaction/Request.h"
#include "transaction/XmlElement.h"

namespace {

// "\t\t<name>value</name>\r\n", or "" for an empty value.
std::string BodyLine(const char* name, const std::string& value) {
  return FormatXmlElement(name, value, 2, true);
}

std::string BatchContent(const HostReply& reply, bool close) {
  std::string content;
  content += BodyLine("TranDate", reply.AdminTranDate);
  content += BodyLine("TranTime", reply.AdminTranTime);
  content += BodyLine("BatchNo", reply.BatchNo);
  content += BodyLine("BatchItemCount", reply.BatchItemCount);
  content += BodyLine("NetBatchTotal", reply.NetBatchTotal);
  content += BodyLine("CreditPurchaseCount", reply.CreditPurchaseCount);
  content += BodyLine("CreditPurchaseAmount", reply.CreditPurchaseAmount);
  content += BodyLine("CreditReturnCount", reply.CreditReturnCount);
  content += BodyLine("CreditReturnAmount", reply.CreditReturnAmount);
  content += BodyLine("DebitPurchaseCount", reply.DebitPurchaseCount);
  content += BodyLine("DebitPurchaseAmount", reply.DebitPurchaseAmount);
  content += BodyLine("DebitReturnCount", reply.DebitReturnCount);
  content += BodyLine("DebitReturnAmount", reply.DebitReturnAmount);
  if (close) content += BodyLine("ControlNo", reply.ControlNo);
  return content;
}

// One line of elements (no line ends): six per CA key, then 23 per AID record,
// each run numbered from 1.
std::string EmvParameterElements(const CEmvParameterLists& lists) {
  std::string content;
  int n = 0;
  for (const CCaPublicKeyRecord& key : lists.CaKeys) {
    const std::string number = IntToText(++n);
    content += FormatXmlElement("PKeyRID" + number, key.Rid, 1, false);
    content += FormatXmlElement("PKeyINDEX" + number, key.KeyIndex, 1, false);
    content += FormatXmlElement("PKeyEXPONENT" + number, key.Exponent, 1, false);
    content += FormatXmlElement("PKeyCHECK" + number, key.CheckValue, 1, false);
    content += FormatXmlElement("PKeyEXPDATE" + number, key.ExpiryDate, 1, false);
    content += FormatXmlElement("PKeyMOD" + number, key.Modulus, 1, false);
  }
  n = 0;
  for (const CAidParameterRecord& r : lists.AidRecords) {
    const std::string number = IntToText(++n);
    for (const CAidRecordField& field : kAidFieldsForLanes) {
      content += FormatXmlElement(field.name + number, r.*field.member, 1, false);
    }
  }
  return content;
}

bool IsBatchRequest(const CRequest& request) {
  return request.TranCode == TranCode::kBatchSummary || request.TranCode == TranCode::kBatchClose;
}

}  // namespace

bool AnswersWithEmvParameters(const CRequest& request) {
  return request.TStream == StreamName::kAdmin && !IsBatchRequest(request) &&
         request.ResponseKind == ResponseKind::kNoExchange;
}

void LoadEmvParameterDownload(CRequest& request, const CParamSet& params, const CEmvReportPlace& report) {
  request.Reply.EmvParameters = BuiltInEmvParameters(TerminalCapabilitiesFor(params.ValueOf(paramnumbers::kEmvCvm)));
  WriteEmvParamReport(report, request.MerchantID, request.Reply.EmvParameters);
}

std::string BuildAdminResponseXml(const CRequest& request) {
  std::string header;
  if (request.TranCode == TranCode::kBatchClose || !request.MerchantID.empty()) {
    header += XmlElementLine("MerchantID", request.MerchantID, 2);
  }
  header += BodyLine("OperatorID", request.OperatorID);

  std::string container;
  std::string content;
  if (IsBatchRequest(request)) {
    const bool close = request.TranCode == TranCode::kBatchClose;
    container = close ? "BatchClose" : "BatchSummary";
    content = BatchContent(request.Reply, close);
  } else if (request.ResponseKind == ResponseKind::kNoExchange) {
    container = "EMVParamDownload";
    content = EmvParameterElements(request.Reply.EmvParameters);
    content += "\t\t<SequenceNo></SequenceNo>\r\n";
  } else {
    return header;
  }
  return "\t<" + container + ">\r\n" + header + content + "\t</" + container + ">\r\n";
}
