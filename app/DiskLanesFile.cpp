#include "app/DiskLanesFile.h"

#include <utility>

CDiskLanesFile::CDiskLanesFile(CLogWriter* log, std::string path, platform::IFileSystem& files)
    : file_(log, std::move(path), files) {}

bool CDiskLanesFile::Load(LaneDescriptions& lanes) { return file_.LoadLanesFile(lanes); }

bool CDiskLanesFile::Save(const LaneDescriptions& lanes) { return file_.SaveLanesFile(lanes); }
