#pragma once
// The two texts by which the provisioning service knows this host: the
// device identifier (sent as "DEVID=") and the machine identifier (sent as
// "MACHINE_ID=").
//
// Where they come from: the file "DeviceIdentity.dat" in the working folder
// when it is there, with one line for each,
//   DEVID=<text>
//   MACHINE_ID=<text>
// (LF or CR LF line ends; other lines are ignored). An identifier the file
// does not give (no such file, no such line, an empty value, or a value with
// a control character, which would break the request's fields) is the first
// line of /etc/machine-id, the system's own identifier; "" when that cannot
// be read either.
//
// Stateless; any thread. Nothing is logged.

#include <string>

#include "platform/File.h"

struct CDeviceIdentity {
  static constexpr const char* kDefaultFile = "DeviceIdentity.dat";
  static constexpr const char* kSystemMachineIdFile = "/etc/machine-id";

  std::string DeviceId;
  std::string MachineId;
};

CDeviceIdentity ReadDeviceIdentity(platform::IFileSystem& files,
                                   const std::string& identityFile = CDeviceIdentity::kDefaultFile,
                                   const std::string& machineIdFile = CDeviceIdentity::kSystemMachineIdFile);
