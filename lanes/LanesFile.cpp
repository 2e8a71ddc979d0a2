#include "lanes/LanesFile.h"

#include <cerrno>
#include <utility>

#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "core/TextLines.h"
#include "core/TextRoutines.h"

namespace {

constexpr char kSeparator = ControlChar::kFS;
constexpr std::string_view kLineEnd = "\r\n";

// The causes a person reading the log knows for a file failure.
constexpr int kCauseGeneric = 1;
constexpr int kCauseNotFound = 2;
constexpr int kCauseBadPath = 3;
constexpr int kCauseTooManyOpenFiles = 4;
constexpr int kCauseAccessDenied = 5;
constexpr int kCauseHardIo = 10;
constexpr int kCauseDiskFull = 13;

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// What the file's lines would be broken by.
bool FitsOnItsLine(const std::string& laneId, const std::string& description) {
  if (laneId.empty()) return false;
  for (const char c : laneId) {
    if (IsControl(c)) return false;
  }
  return description.find_first_of(kLineEnd) == std::string::npos;
}

}  // namespace

LaneDescriptionCheck CheckLaneDescription(std::string_view description) {
  for (const char c : description) {
    if (IsControl(c)) return LaneDescriptionCheck::kControlCharacter;
  }
  if (!IsUtf8(description)) return LaneDescriptionCheck::kNotUtf8;
  if (Utf8CharacterCount(description) > CLanesFile::kMaxDescriptionCharacters) return LaneDescriptionCheck::kTooLong;
  return LaneDescriptionCheck::kAccepted;
}

size_t Utf8CharacterCount(std::string_view text) {
  size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // every byte but a continuation
  }
  return count;
}

CLanesFile::CLanesFile(CLogWriter* log, std::string path, platform::IFileSystem& files)
    : log_(log), path_(std::move(path)), files_(files) {}

int CLanesFile::CauseOf(uint32_t code) {
  switch (code) {
    case ENOENT:
      return kCauseNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kCauseBadPath;
    case EMFILE:
    case ENFILE:
      return kCauseTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
      return kCauseAccessDenied;
    case EIO:
      return kCauseHardIo;
    case ENOSPC:
    case EDQUOT:
      return kCauseDiskFull;
    default:
      return kCauseGeneric;
  }
}

bool CLanesFile::LoadLanesFile(LaneDescriptions& lanes) {
  lanes.clear();
  platform::RemoveLeftoverTemporaries(files_, path_);
  std::string content;
  const platform::CFileResult read = platform::ReadSmallFile(files_, path_, kMaxFileBytes, content);
  if (read.NotFound()) return true;
  if (!read.Ok()) {
    LogLine(log_, "Exception Reading Lanes File %d", CauseOf(read.Code));
    return false;
  }
  CTextLines walker(content);
  std::string_view line;
  while (walker.Next(line)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the first empty line ends the file
    const size_t separator = line.find(kSeparator);
    if (separator != std::string_view::npos) {
      lanes[std::string(line.substr(0, separator))] = std::string(line.substr(separator + 1));
    }
  }
  return true;
}

bool CLanesFile::SaveLanesFile(const LaneDescriptions& lanes) {
  std::string content;
  for (const auto& [laneId, description] : lanes) {
    if (!FitsOnItsLine(laneId, description)) {
      LogLine(log_, "Lanes File Not Written - a lane id or description would break its line");
      return false;
    }
    content += laneId;
    content += kSeparator;
    content += description;
    content += kLineEnd;
  }
  const platform::CFileResult written = platform::WriteAtomically(files_, path_, content, kFileMode);
  if (!written.Ok()) {
    LogLine(log_, "Exception Writing Lanes File %d", CauseOf(written.Code));
    return false;
  }
  return true;
}

bool CLanesFile::ClearLanesFile() { return SaveLanesFile({}); }

bool CLanesFile::SetDescription(const std::string& laneId, const std::string& description) {
  if (CheckLaneDescription(description) != LaneDescriptionCheck::kAccepted) return false;
  LaneDescriptions lanes;
  if (!LoadLanesFile(lanes)) return false;
  lanes[laneId] = description;
  return SaveLanesFile(lanes);
}
