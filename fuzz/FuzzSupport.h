#pragma once
// What the libFuzzer programs share: the failure of an invariant, a scratch
// folder for the files a program must write, plain reads and writes of those
// files (a harness's own, apart from the file layer under test), and the
// quiet log.
//
// Header-only; a fuzz program runs its inputs on one thread.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/LogWriter.h"

namespace fuzzsupport {

// Reports the broken invariant and aborts, which libFuzzer records as a
// crash with the input that caused it.
[[noreturn]] inline void Fail(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

// A new folder for the program's files, in memory (/dev/shm) where the
// machine has it, else in /tmp: loads that sync files then cost nothing. It
// is removed when the program ends normally; a crash keeps it, with the
// files of the failing input. One per program.
inline const std::string& ScratchFolder(const char* prefix) {
  static std::string folder;
  if (!folder.empty()) return folder;
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string pattern = std::string(base) + "/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      folder = pattern;
      break;
    }
  }
  if (folder.empty()) Fail("no scratch folder");
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}

// Writes `content` as the whole file at `path` (no sync: the scratch folder
// lives for one run).
inline void WriteWholeFile(const std::string& path, std::string_view content) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write a scratch file");
  if (!content.empty() && fwrite(content.data(), 1, content.size(), file) != content.size()) Fail("short write");
  fclose(file);
}

// The whole file at `path`; false when it cannot be opened (it is missing).
inline bool ReadWholeFile(const std::string& path, std::string& content) {
  content.clear();
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  fclose(file);
  return true;
}

// Shuts the process-wide log writer down, so that lines are formatted and
// then dropped. Without this, a program run where no VEMORAL_LOGS folder
// exists keeps every line in memory, and libFuzzer's leak check scans that
// growing heap after every input that logged.
inline void QuietLog() { GetLogWriter()->Shutdown(); }

}  // namespace fuzzsupport
