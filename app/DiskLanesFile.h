#pragma once
// CDiskLanesFile: the lanes dialogs' lanes file in the program, the real
// "LanesInfo.dat" (lanes/LanesFile.h, which logs its own failures).
//
// Threads: as ILanesFile, the user-interface thread only. The log writer and
// the file system given must outlive the object.

#include <string>

#include "app/LanesFileAccess.h"

class CDiskLanesFile : public ILanesFile {
 public:
  // `path`: the file, relative to the working folder unless absolute.
  explicit CDiskLanesFile(CLogWriter* log, std::string path = CLanesFile::kFileName,
                          platform::IFileSystem& files = platform::DefaultFileSystem());

  bool Load(LaneDescriptions& lanes) override;
  bool Save(const LaneDescriptions& lanes) override;

 private:
  CLanesFile file_;
};
