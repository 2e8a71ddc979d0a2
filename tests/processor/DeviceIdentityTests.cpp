// Where the provisioning request's DEVID and MACHINE_ID come from: the
// working folder's identity file, else the system's machine id.

#include "processor/provisioning/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace {

void Write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(DeviceIdentityTest, TheIdentityFileFirstThenTheMachineId) {
  const struct {
    const char* label;
    const char* identity;   // nullptr: no identity file
    const char* machineId;  // nullptr: no machine-id file
    std::string deviceId;
    std::string machine;
  } cases[] = {
      {"both in the file", "DEVID=dev-7\nMACHINE_ID=box-7\n", "0123abcd\n", "dev-7", "box-7"},
      {"CR LF lines, other lines ignored", "# host\r\nMACHINE_ID=box=7\r\nDEVID=dev 7\r\n", "0123abcd\n", "dev 7",
       "box=7"},
      {"only DEVID in the file", "DEVID=dev-7\n", "0123abcd\n", "dev-7", "0123abcd"},
      {"no file", nullptr, "0123abcd\n", "0123abcd", "0123abcd"},
      {"empty values", "DEVID=\nMACHINE_ID=\n", "0123abcd", "0123abcd", "0123abcd"},
      {"a control character would break the request", "DEVID=a\x1C" "b\nMACHINE_ID=c\td\n", "0123abcd\n",
       "0123abcd", "0123abcd"},
      {"nothing anywhere", nullptr, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::TempDir dir;
    const std::string identityPath = dir.Path() + "/DeviceIdentity.dat";
    const std::string machinePath = dir.Path() + "/machine-id";
    if (c.identity != nullptr) Write(identityPath, c.identity);
    if (c.machineId != nullptr) Write(machinePath, c.machineId);
    const CDeviceIdentity identity = ReadDeviceIdentity(platform::DefaultFileSystem(), identityPath, machinePath);
    EXPECT_EQ(identity.DeviceId, c.deviceId);
    EXPECT_EQ(identity.MachineId, c.machine);
  }
}

}  // namespace
