#include "processor/GatewayEndpoints.h"

#include "core/TextRoutines.h"

namespace {

// The processor's published production gateway hosts. These two names (and
// the certificate names below, which follow them) must be set to the
// endpoints the processor publishes before the host is put into service; the
// values here are reserved names that resolve nowhere.
constexpr const char* kFirstProductionHost = "primary.paygw.invalid";
constexpr const char* kSecondProductionHost = "secondary.paygw.invalid";

// The names in the processor's certificates: host-name prefixes, the domain
// the hosts live in (14 characters) and the certificate vendor.
constexpr const char* kCertHostPrefix = "gate";
constexpr const char* kCertFirstPrefix = "primary.";
constexpr const char* kCertSecondPrefix = "secondar";
constexpr const char* kCertDomainSuffix = ".paygw.invalid";
constexpr const char* kCertVendorName = "gateway certificate vendor";

}  // namespace

CHostEndpoint FirstProductionEndpoint() { return {kFirstProductionHost, IntToText(kGatewayPort)}; }

CHostEndpoint SecondProductionEndpoint() { return {kSecondProductionHost, IntToText(kGatewayPort)}; }

CGatewayNameCheck ProductionNameCheck() {
  return {kCertHostPrefix, kCertFirstPrefix, kCertSecondPrefix, kCertDomainSuffix, kCertVendorName};
}

bool ParseHostEndpoint(const std::string& text, CHostEndpoint& endpoint) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  endpoint = {text.substr(0, colon), text.substr(colon + 1)};
  return true;
}
