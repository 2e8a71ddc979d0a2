#pragma once
// What the setup dialog needs of a parameter download: one client that runs
// the whole download on a worker thread, may run it again after a failure,
// and is closed on the user-interface thread once that thread has ended.
// The program's downloader is the provisioning client; tests give a double.
//
// Threads: Download runs on the download's worker thread while no other
// thread uses the object; Disconnect, LastErrorText and the destructor run on
// the user-interface thread after that thread was joined.

#include <string>

class IParameterDownloader {
 public:
  virtual ~IParameterDownloader() = default;
  // The whole download; true only when the new parameters were stored.
  virtual bool Download() = 0;
  // Closes whatever the last download left open; harmless when nothing is.
  virtual void Disconnect() = 0;
  // Why the last download failed.
  virtual std::string LastErrorText() const = 0;
};
