#pragma once
// What the libFuzzer programs share: the failure of an invariant, a scratch
// folder for the files a program must write, and the quiet log.
//
// Header-only; a fuzz program runs its inputs on one thread.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// Shuts the process-wide log writer down, so that lines are formatted and
// then dropped. Without this, a program run where no VEMORAL_LOGS folder
// exists keeps every line in memory, and libFuzzer's leak check scans that
// growing heap after every input that logged.
inline void QuietLog() { GetLogWriter()->Shutdown(); }

}  // namespace fuzzsupport
