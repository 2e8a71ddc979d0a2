#include "transaction/CmdResponse.h"

#include <cstdio>

#include "transaction/XmlElement.h"

CCmdResponse::CCmdResponse()
    : ResponseOrigin("Server"),
      ReturnCode("999999"),
      CmdStatus("Error"),
      TextResponse("Unknown Error") {}

CCmdResponse::~CCmdResponse() = default;

std::string CCmdResponse::StatusWord(const std::string& status) {
  if (status == "A") return "Approved";
  if (status == "D") return "Declined";
  if (status == "S") return "Success";
  return "Error";
}

void CCmdResponse::SetFields(int code, const std::string& status, const std::string& text,
                             const std::string& trace) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", code);
  ReturnCode = digits;
  CmdStatus = StatusWord(status);
  TextResponse = text;
  UserTraceData = trace;
}

std::string CCmdResponse::Fragment(const std::string& extra) const {
  std::string xml;
  xml.reserve(256 + TextResponse.size() + UserTraceData.size() + extra.size());
  xml += "\t<CmdResponse>\r\n";
  AppendXmlElementLine(xml, "ResponseOrigin", ResponseOrigin, 2);
  AppendXmlElementLine(xml, "VyrXReturnCode", ReturnCode, 2);
  AppendXmlElementLine(xml, "CmdStatus", CmdStatus, 2);
  AppendXmlElementLine(xml, "TextResponse", TextResponse, 2);
  AppendXmlElementLine(xml, "UserTraceData", UserTraceData, 2);
  xml += extra;
  xml += "\t</CmdResponse>\r\n";
  return xml;
}

std::string CCmdResponse::BuildDocument(int code, const std::string& status,
                                        const std::string& text, const std::string& trace,
                                        const std::string& extra) {
  SetFields(code, status, text, trace);
  return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n" + Fragment(extra) + "</RStream>\r\n";
}

std::string CCmdResponse::BuildFragment(int code, const std::string& status,
                                        const std::string& text, const std::string& trace,
                                        const std::string& extra) {
  SetFields(code, status, text, trace);
  return Fragment(extra);
}
