#pragma once
// What the tests of the parameter download share: the test CA the
// provisioning simulator's certificate comes from, the client's settings for
// a simulator on 127.0.0.1, and the device identity file. Test-only.

#include <cstdint>
#include <fstream>

#include "processor/provisioning/ProvisioningClient.h"
#include "testca/TestCertificateAuthority.h"

namespace provisioningtest {

inline const testca::CTestCertificateAuthority& Authority() {
  static const testca::CTestCertificateAuthority authority("Provisioning Test CA");
  return authority;
}

// Both servers are the simulator on `port`; every wait is `waitMs`.
inline CProvisioningSettings SimulatorSettings(uint16_t port, uint32_t waitMs) {
  CProvisioningSettings settings;
  settings.primaryServer = "localhost";
  settings.secondaryServer = "localhost";
  settings.primaryPort = port;
  settings.secondaryPort = port;
  settings.connectTimeoutMs = waitMs;
  settings.handshakeReadTimeoutMs = waitMs;
  settings.messageBudgetMs = static_cast<int32_t>(waitMs);
  return settings;
}

// DeviceIdentity.dat in the working folder, so no test reads the machine's id.
inline void WriteDeviceIdentity() {
  std::ofstream("DeviceIdentity.dat") << "DEVID=dev-1\r\nMACHINE_ID=machine-1\r\n";
}

}  // namespace provisioningtest
