#include "processor/provisioning/DeviceIdentity.h"

#include <string_view>

#include "core/TextRoutines.h"

namespace {

// Either file is a few lines; anything larger is not one of them.
constexpr size_t kMaxIdentityFileBytes = 4096;

bool IsUsable(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return false;
  }
  return true;
}

// The file's lines without their line ends; empty when it cannot be read.
std::vector<std::string> ReadLines(platform::IFileSystem& files, const std::string& path) {
  std::string content;
  if (!platform::ReadSmallFile(files, path, kMaxIdentityFileBytes, content).Ok()) return {};
  std::vector<std::string> lines = SplitFields(content, "\n");
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

}  // namespace

CDeviceIdentity ReadDeviceIdentity(platform::IFileSystem& files, const std::string& identityFile,
                                   const std::string& machineIdFile) {
  CDeviceIdentity identity;
  for (const std::string& line : ReadLines(files, identityFile)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (!IsUsable(value)) continue;
    if (key == "DEVID") identity.DeviceId = value;
    if (key == "MACHINE_ID") identity.MachineId = value;
  }
  if (identity.DeviceId.empty() || identity.MachineId.empty()) {
    const std::vector<std::string> lines = ReadLines(files, machineIdFile);
    const std::string system = lines.empty() ? std::string() : TrimWhiteSpace(lines.front());
    if (IsUsable(system)) {
      if (identity.DeviceId.empty()) identity.DeviceId = system;
      if (identity.MachineId.empty()) identity.MachineId = system;
    }
  }
  return identity;
}
