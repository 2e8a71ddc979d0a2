#pragma once
// A certificate authority made in memory when a test or a simulator starts,
// so no key or certificate is ever committed: a CA certificate, and server
// certificates signed by it (or self-signed) with the faults a TLS client
// must notice. Keys are ECDSA P-256; every certificate is new each run.
//
// For tests and the simulators in tools/ only. Threads: Issue and Make are
// const and may run on several threads at once.

#include <string>
#include <vector>

namespace testca {

struct CIssuedCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

struct CCertificateRequest {
  std::string commonName = "localhost";
  std::vector<std::string> dnsNames = {"localhost"};
  std::vector<std::string> ipAddresses = {"127.0.0.1"};
  // Validity in days from now (negative: in the past).
  int validFromDays = -1;
  int validToDays = 30;
  // Extended key usage: TLS server authentication, else client authentication only.
  bool serverAuthentication = true;
  // Signed with its own key instead of the CA's.
  bool selfSigned = false;
};

// The certificates a simulator can present.
enum class TestCertificate {
  kServer,      // localhost and 127.0.0.1, signed by the CA
  kSelfSigned,  // localhost and 127.0.0.1, signed by itself
  kExpired,     // localhost and 127.0.0.1, signed by the CA, expired yesterday
  kWrongName,   // "wrong-host.test", signed by the CA
  kWrongUsage,  // localhost and 127.0.0.1, signed by the CA, for client authentication only
};

class CTestCertificateAuthority {
 public:
  // Makes the CA's key and certificate; IsReady says whether that worked.
  explicit CTestCertificateAuthority(std::string commonName = "Host Test CA");
  bool IsReady() const { return !certificatePem_.empty(); }

  const std::string& CertificatePem() const { return certificatePem_; }

  // False when OpenSSL fails (then out is empty).
  bool Issue(const CCertificateRequest& request, CIssuedCertificate& out) const;
  bool Make(TestCertificate kind, CIssuedCertificate& out) const;

 private:
  std::string commonName_;
  std::string certificatePem_;
  std::string privateKeyPem_;
};

}  // namespace testca
