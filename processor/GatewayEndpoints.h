#pragma once
// The processor's production gateway: its two endpoints and the names its
// certificates carry. These are the only places the production values live;
// the program objects build the host selector and the gateway connections
// from them, and tests hand in their own (simulator endpoints on 127.0.0.1,
// the test CA's names) through the same constructor arguments.
//
// Threads: plain values, made on each call; any thread.

#include <string>

// One gateway endpoint: a host name and the decimal text of its port. Copied
// freely; compared as exact texts (letter case matters, nothing is trimmed).
struct CHostEndpoint {
  std::string host;
  std::string port;
};

// What the fallback name check of a gateway connection accepts in place of
// the certificate's host-name match: a subject name of at least
// kMinSubjectLength characters that begins with hostPrefix or with one of the
// two longer prefixes and ends with domainSuffix, issued by an issuer whose
// name (at least kMinIssuerLength characters) contains vendorName in any
// letter case.
struct CGatewayNameCheck {
  static constexpr size_t kMinSubjectLength = 19;
  static constexpr size_t kMinIssuerLength = 16;

  std::string hostPrefix;    // 4 characters
  std::string firstPrefix;   // 8 characters
  std::string secondPrefix;  // 8 characters
  std::string domainSuffix;  // 14 characters, beginning with '.'
  std::string vendorName;    // lower case
};

// "HOST:PORT" (the last colon splits them; neither may be empty): true with
// `endpoint` set, else false and `endpoint` unchanged.
bool ParseHostEndpoint(const std::string& text, CHostEndpoint& endpoint);

// The gateway's port in production.
constexpr int kGatewayPort = 443;

// The processor's first and second production endpoint, both on kGatewayPort.
CHostEndpoint FirstProductionEndpoint();
CHostEndpoint SecondProductionEndpoint();

// The names of the processor's production certificates.
CGatewayNameCheck ProductionNameCheck();
