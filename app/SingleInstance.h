#pragma once
// The one-copy rule: the host listens on a system-wide port, so only one copy
// may run on the computer, whoever started it. The first copy holds the lock
// file "PellmoorTCPIP" in the run-lock folder (/run/lock) for its whole run;
// a copy that finds it held by a live process is refused. A lock left by a
// copy that died is taken over (the file names the process that holds it),
// however long ago it was made.
//
// Threads: the user-interface thread, at start-up and exit.

#include <memory>
#include <string>
#include <string_view>

class QLockFile;

class CSingleInstance {
 public:
  static constexpr std::string_view kLockName = "PellmoorTCPIP";
  static constexpr std::string_view kRunLockFolder = "/run/lock";

  // `folder` holds the lock file (tests pass their own folder).
  explicit CSingleInstance(std::string folder = std::string(kRunLockFolder));
  // Release.
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // True when this copy now holds the lock (also when it already did); false
  // when another live process holds it or the lock file cannot be made. A
  // refused copy holds nothing and leaves the other's lock alone.
  bool Acquire();

  // Gives the lock up when this object holds it; otherwise does nothing.
  void Release();

  bool Held() const { return held_; }
  // Why the last Acquire failed ("" after a success).
  std::string LastErrorText() const { return lastError_; }

 private:
  const std::string path_;
  std::unique_ptr<QLockFile> lock_;
  bool held_ = false;
  std::string lastError_;
};
