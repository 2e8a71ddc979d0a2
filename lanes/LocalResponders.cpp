#include "lanes/LocalResponders.h"

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/CmdResponse.h"
#include "transaction/Request.h"
#include "transaction/XmlElement.h"

namespace {

constexpr int kServerVersionCode = 500000;
constexpr int kParamsCode = 500001;
constexpr int kOfflineDeclineCode = 500000;
constexpr const char* kSuccessLetter = "S";
constexpr size_t kRidLength = 10;
constexpr size_t kProductVersionLength = 7;

// The encrypted frame of the document made of the CmdResponse element and
// `body`, or the plain 4020 frame when it cannot be encrypted.
std::string EncryptedAnswer(const CRequest& request, int code, const std::string& text, const std::string& body) {
  CCmdResponse response;
  const std::string document = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n" +
                               response.BuildFragment(code, kSuccessLetter, text, request.EnvelopeHeader, "") +
                               body + "</RStream>\r\n";
  std::string encrypted;
  if (request.EncryptResponse(encrypted, document)) return BuildLaneFrame(encrypted, true);
  return request.BuildEncryptFailedFrame();
}

std::string PaymentTypesOf(const CParamSet& params) {
  switch (LeadingDecimal<int>(params.ValueOf(paramnumbers::kEmvSupport))) {
    case 1:
      return "Credit";
    case 2:
      return "Credit,Debit";
    default:
      return "None";
  }
}

}  // namespace

std::string BuildServerVersionResponse(const CRequest& request) {
  const std::string tag(ProductVersion::kTag);
  const std::string body = "\t<ServerVersion>\r\n"
                           "\t\t<ProductName>Quillon</ProductName>\r\n"
                           "\t\t<ProductClass>Host Based</ProductClass>\r\n"
                           "\t\t<Provider>GPS GlobalAdvantage</Provider>\r\n"
                           "\t\t<ProductVersion>" +
                           LastChars(tag, kProductVersionLength) +
                           "</ProductVersion>\r\n"
                           "\t</ServerVersion>\r\n";
  return EncryptedAnswer(request, kServerVersionCode, tag, body);
}

std::string BuildParamsResponse(const CRequest& request, const CParamSet& params) {
  const std::string body = "\t<GetQuillonParams>\r\n"
                           "\t<PaymentTypes>" +
                           PaymentTypesOf(params) +
                           "</PaymentTypes>\r\n"
                           "\t</GetQuillonParams>\r\n";
  return EncryptedAnswer(request, kParamsCode, "Success", body);
}

std::string BuildOfflineDeclineResponse(const CRequest& request) {
  CAidParameterRecord record;
  CRequest::LoadEmvAidParameters(record, FirstChars(request.EMVAppID, kRidLength));
  // One element after the other, each name with the suffix "1".
  std::string body = "\t<OfflineDecline>\r\n";
  for (const CAidRecordField& field : kAidFieldsForLanes) {
    body += FormatXmlElement(std::string(field.name) + "1", record.*field.member, 0, false);
  }
  body += "\t</OfflineDecline>\r\n";
  return EncryptedAnswer(request, kOfflineDeclineCode, std::string(ProductVersion::kTag), body);
}
