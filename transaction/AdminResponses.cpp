// The Admin bodies of lane responses: batch totals for BatchSummary and
// BatchClose, and the EMV parameters of an EMV parameter download.

#include <utility>

#include "core/TextRoutines.h"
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
    const std::pair<const char*, const std::string*> fields[] = {
        {"EMVParamsRid", &r.EMVParamsRid},
        {"AidList", &r.AidList},
        {"FloorLimit", &r.FloorLimit},
        {"RSThreshold", &r.RSThreshold},
        {"TargetRSPercent", &r.TargetRSPercent},
        {"MaxTargetRSPercent", &r.MaxTargetRSPercent},
        {"FallBackIndicator", &r.FallBackIndicator},
        {"TACDefault", &r.TACDefault},
        {"TACDenial", &r.TACDenial},
        {"TACOnline", &r.TACOnline},
        {"DefaultDDOL", &r.DefaultDDOL},
        {"DefaultTDOL", &r.DefaultTDOL},
        {"TerminalCapabilities", &r.TerminalCapabilities},
        {"AdditionalCapabilities", &r.AdditionalCapabilities},
        {"CtlsAidList", &r.CtlsAidList},
        {"CtlsFloorLimit", &r.CtlsFloorLimit},
        {"CtlsTranLimit", &r.CtlsTranLimit},
        {"CtlsCVMLimit", &r.CtlsCVMLimit},
        {"CtlsTACDefault", &r.CtlsTACDefault},
        {"CtlsTACDenial", &r.CtlsTACDenial},
        {"CtlsTACOnline", &r.CtlsTACOnline},
        {"CtlsTerminalCapabilities", &r.CtlsTerminalCapabilities},
        {"CtlsAdditionalCapabilities", &r.CtlsAdditionalCapabilities},
    };
    for (const auto& [name, value] : fields) {
      content += FormatXmlElement(name + number, *value, 1, false);
    }
  }
  return content;
}

}  // namespace

std::string CRequest::BuildAdminResponseXml() {
  std::string header;
  if (TranCode == TranCode::kBatchClose || !MerchantID.empty()) {
    header += XmlElementLine("MerchantID", MerchantID, 2);
  }
  header += BodyLine("OperatorID", OperatorID);

  std::string container;
  std::string content;
  if (TranCode == TranCode::kBatchSummary || TranCode == TranCode::kBatchClose) {
    const bool close = TranCode == TranCode::kBatchClose;
    container = close ? "BatchClose" : "BatchSummary";
    content = BatchContent(Reply, close);
  } else if (ResponseKind == ResponseKind::kNoExchange) {
    container = "EMVParamDownload";
    LoadEmvCaKeys();
    content = EmvParameterElements(Reply.EmvParameters);
    WriteEmvParamReport();
    content += "\t\t<SequenceNo></SequenceNo>\r\n";
  } else {
    return header;
  }
  return "\t<" + container + ">\r\n" + header + content + "\t</" + container + ">\r\n";
}
