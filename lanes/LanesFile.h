#pragma once
// CLanesFile: the lanes file "LanesInfo.dat" in the working folder, where the
// host keeps a free-text description for each of the merchant's lanes (the
// lanes themselves are named by merchant parameter 24 and come with the
// parameter download; only their descriptions are kept here). The lanes
// dialogs read and edit it; a successful parameter download empties it.
//
// The file, byte for byte: one line per lane, in the order of the map that
// was written (lane ids in byte order):
//   <lane id> FS (0x1C) <description> CR LF
// Descriptions are UTF-8. Reading takes a lone LF as a line end too, stops
// at the first empty line (the lines after it are not read), skips a line
// without FS, and splits a line at its first FS: the id before it, the
// description all after it (further FS characters included). A later line
// with the same id replaces an earlier one. Lines of lanes that parameter 24
// no longer names are kept by every edit; only ClearLanesFile drops them.
//
// Writing replaces the whole file in one step (platform/File.h
// WriteAtomically: a temporary file, synced, renamed over it; mode 0644), so
// the file holds the old lines or the new ones, never a part. The temporary
// copy a killed process left beside it is removed by the next read.
//
// Failures: a missing file reads as an empty one and is not logged. Any other
// failure to read logs "Exception Reading Lanes File <cause>", and any
// failure to write "Exception Writing Lanes File <cause>", and returns false;
// the cause is the number a person reading the log knows for it: 2 not
// found, 3 bad path, 4 too many open files, 5 access denied, 10 hardware
// I/O error, 13 disk full, 1 anything else. A map that would break the
// file's lines (an id that is empty or holds a control character, a
// description with CR or LF) is not written and logged.
//
// Threads: the lanes dialogs use it from the user-interface thread only; an
// object has no lock and is used by one thread at a time. The log writer and
// file system must outlive it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/File.h"

class CLogWriter;

// Lane id -> description.
using LaneDescriptions = std::map<std::string, std::string>;

// Why a description is refused; kAccepted when it is not.
enum class LaneDescriptionCheck {
  kAccepted,
  kTooLong,           // more than CLanesFile::kMaxDescriptionCharacters characters
  kControlCharacter,  // a byte below 0x20: CR, LF, FS, tab and the rest
  kNotUtf8,
};

// A description as the lane edit accepts it: valid UTF-8, no control
// character, at most 50 characters (characters, not bytes).
LaneDescriptionCheck CheckLaneDescription(std::string_view description);

// The number of characters (code points) of a valid UTF-8 text.
size_t Utf8CharacterCount(std::string_view text);

class CLanesFile {
 public:
  static constexpr const char* kFileName = "LanesInfo.dat";
  static constexpr size_t kMaxDescriptionCharacters = 50;
  // Far above what any merchant's lanes need; a larger file is not ours.
  static constexpr size_t kMaxFileBytes = 1024 * 1024;
  static constexpr uint32_t kFileMode = 0644;

  // The path is taken relative to the working folder at each call.
  explicit CLanesFile(CLogWriter* log, std::string path = kFileName,
                      platform::IFileSystem& files = platform::DefaultFileSystem());

  // Empties `lanes`, then fills it from the file. True also for a missing
  // file (no lanes); false, with `lanes` empty, when the file could not be
  // read (logged).
  bool LoadLanesFile(LaneDescriptions& lanes);
  // Replaces the file with the map's lines. False when it could not be
  // written (logged; the old file stays as it was).
  bool SaveLanesFile(const LaneDescriptions& lanes);
  // An empty file (SaveLanesFile of no lanes).
  bool ClearLanesFile();

  // One lane's description set (added when the lane has no line), the other
  // lines kept. Nothing is written when the file could not be read (so lines
  // after a read error are never lost) or when CheckLaneDescription refuses
  // the description; false then, as when the write fails.
  bool SetDescription(const std::string& laneId, const std::string& description);

  // The cause number logged for a file error code (the system error number).
  static int CauseOf(uint32_t code);

 private:
  CLogWriter* const log_;
  const std::string path_;
  platform::IFileSystem& files_;
};
