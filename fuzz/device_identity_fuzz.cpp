// libFuzzer target over ReadDeviceIdentity: the identity file
// DeviceIdentity.dat and the system's machine-id file, either of which may
// be missing, unreadable, over-long or hold anything at all.
//
// The first input byte chooses what exists (bit 0: the identity file, bit 1:
// the machine-id file) and what fails (bit 2: reading the identity file,
// bit 3: reading the machine-id file, each with EIO); the rest, split at its
// first 0xFF byte, is the identity file's content and then the machine-id
// file's. Checked against a reading of the files' contract: each identifier
// is "" or a text without control bytes; DEVID and MACHINE_ID are each the
// value of the last line of exactly that key (LF or CR LF line ends) with a
// usable value; an identifier the file does not give is the machine-id
// file's first line without its white space, when that is usable, else "".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "processor/provisioning/DeviceIdentity.h"
#include "support/FaultyFileSystem.h"

namespace {

using fuzzsupport::Fail;

// Anything longer is not one of these files (and is not read).
constexpr size_t kLongestFile = 4096;

bool Usable(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return false;
  }
  return true;
}

// The lines of a file as read: none when it is missing, unreadable or too long.
std::vector<std::string> LinesOf(bool readable, std::string_view content) {
  std::vector<std::string> lines;
  if (!readable || content.size() > kLongestFile) return lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = std::min(content.find('\n', start), content.size());
    std::string line(content.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Trimmed(std::string_view text) {
  const char* const blanks = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string LastValueOf(const std::vector<std::string>& lines, std::string_view key) {
  std::string value;
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || std::string_view(line).substr(0, equals) != key) continue;
    if (Usable(std::string_view(line).substr(equals + 1))) value = line.substr(equals + 1);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    fuzzsupport::QuietLog();
    return fuzzsupport::ScratchFolder("deviceidentityfuzz");
  }();
  if (size < 1) return 0;
  const bool identityExists = data[0] & 1;
  const bool machineExists = data[0] & 2;
  const bool identityFails = data[0] & 4;
  const bool machineFails = data[0] & 8;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = std::min(rest.find('\xFF'), rest.size());
  const std::string_view identityText = rest.substr(0, split);
  const std::string_view machineText = split < rest.size() ? rest.substr(split + 1) : std::string_view();

  const std::string identityPath = folder + "/" + CDeviceIdentity::kDefaultFile;
  const std::string machinePath = folder + "/machine-id";
  std::error_code ignored;
  std::filesystem::remove(identityPath, ignored);
  std::filesystem::remove(machinePath, ignored);
  if (identityExists) fuzzsupport::WriteWholeFile(identityPath, identityText);
  if (machineExists) fuzzsupport::WriteWholeFile(machinePath, machineText);

  testsupport::CFaultyFileSystem files;
  if (identityFails) files.FailOn(testsupport::FileCall::kRead, EIO, CDeviceIdentity::kDefaultFile, 1, 1000);
  if (machineFails) files.FailOn(testsupport::FileCall::kRead, EIO, "machine-id", 1, 1000);
  const CDeviceIdentity identity = ReadDeviceIdentity(files, identityPath, machinePath);

  for (const std::string* value : {&identity.DeviceId, &identity.MachineId}) {
    if (!value->empty() && !Usable(*value)) Fail("an identifier holds a control byte");
  }
  const std::vector<std::string> identityLines = LinesOf(identityExists && !identityFails, identityText);
  const std::vector<std::string> machineLines = LinesOf(machineExists && !machineFails, machineText);
  const std::string system = machineLines.empty() ? std::string() : Trimmed(machineLines.front());
  const std::string fallback = Usable(system) ? system : std::string();
  std::string deviceId = LastValueOf(identityLines, "DEVID");
  std::string machineId = LastValueOf(identityLines, "MACHINE_ID");
  if (deviceId.empty()) deviceId = fallback;
  if (machineId.empty()) machineId = fallback;
  if (identity.DeviceId != deviceId) Fail("DEVID is not what the files give");
  if (identity.MachineId != machineId) Fail("MACHINE_ID is not what the files give");
  return 0;
}
