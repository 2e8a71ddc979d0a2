// libFuzzer target over the lanes file LanesInfo.dat: CLanesFile reading
// it, writing it back and setting one lane's description, and the check of a
// description a person types.
//
// The input is the file's content, written to a scratch folder before each
// run. Checked: no lane read holds a line feed, and no id an FS; a file whose
// lanes all fit on their lines is written back byte for byte in the file's
// layout and reads back as the same lanes; setting a description the check
// accepts keeps every other lane as it was, and one the check refuses, or
// lanes that would still break their lines, leave the file untouched; an
// accepted description has no control byte and at most 50 characters.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "fuzz/FuzzSupport.h"
#include "lanes/LanesFile.h"

namespace {

using fuzzsupport::Fail;

std::string FileContent(const std::string& path) {
  std::string content;
  if (!fuzzsupport::ReadWholeFile(path, content)) Fail("cannot read the scratch file");
  return content;
}

bool Fits(const LaneDescriptions& lanes) {
  for (const auto& [id, description] : lanes) {
    if (id.empty() || description.find_first_of("\r\n") != std::string::npos) return false;
    for (char c : id) {
      if (static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  return true;
}

std::string Layout(const LaneDescriptions& lanes) {
  std::string text;
  for (const auto& [id, description] : lanes) text += id + ControlChar::kFS + description + "\r\n";
  return text;
}

// A description made of the input's last bytes (up to 60 of them).
std::string SomeDescription(std::string_view input) {
  return std::string(input.substr(input.size() > 60 ? input.size() - 60 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    fuzzsupport::QuietLog();
    return fuzzsupport::ScratchFolder("lanesfilefuzz") + "/" + CLanesFile::kFileName;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzzsupport::WriteWholeFile(path, input);
  CLanesFile file(GetLogWriter(), path);

  LaneDescriptions lanes;
  if (!file.LoadLanesFile(lanes)) Fail("a readable file did not load");
  for (const auto& [id, description] : lanes) {
    if (id.find(ControlChar::kFS) != std::string::npos || id.find('\n') != std::string::npos ||
        description.find('\n') != std::string::npos) {
      Fail("a lane read across its line");
    }
  }

  const std::string description = SomeDescription(input);
  const LaneDescriptionCheck check = CheckLaneDescription(description);
  if (check == LaneDescriptionCheck::kAccepted) {
    for (char c : description) {
      if (static_cast<unsigned char>(c) < 0x20) Fail("an accepted description holds a control byte");
    }
    if (Utf8CharacterCount(description) > CLanesFile::kMaxDescriptionCharacters) Fail("an accepted long description");
  }

  const bool fits = Fits(lanes);
  if (fits) {
    if (!file.SaveLanesFile(lanes)) Fail("lanes that fit were not written");
    if (FileContent(path) != Layout(lanes)) Fail("the file is not in its layout");
    LaneDescriptions again;
    if (!file.LoadLanesFile(again) || again != lanes) Fail("the written lanes read back otherwise");
  } else if (file.SaveLanesFile(lanes) || FileContent(path) != input) {
    Fail("lanes that break their lines were written");
  }

  // The new description replaces the lane's old one, which may have been
  // the only one to break its line.
  LaneDescriptions withSet = lanes;
  withSet["LANE-Z"] = description;
  const std::string before = FileContent(path);
  const bool set = file.SetDescription("LANE-Z", description);
  if (set != (check == LaneDescriptionCheck::kAccepted && Fits(withSet))) Fail("setting a description");
  if (!set) {
    if (FileContent(path) != before) Fail("a refused description changed the file");
    return 0;
  }
  LaneDescriptions after;
  if (!file.LoadLanesFile(after) || after["LANE-Z"] != description) Fail("the description was not set");
  after.erase("LANE-Z");
  LaneDescriptions others = lanes;
  others.erase("LANE-Z");
  if (after != others) Fail("setting a description changed another lane");
  return 0;
}
