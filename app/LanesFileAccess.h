#pragma once
// What the lanes dialogs need of the lanes file ("LanesInfo.dat": one line
// per lane, its id, FS and its description): read it into a map and write a
// map back. The dialogs hold no file code of their own; the program hands
// them the real file (app/DiskLanesFile.h), tests an in-memory one.
//
// Threads: the user-interface thread only (the file has no lock).

#include "lanes/LanesFile.h"  // LaneDescriptions: lane id to description (UTF-8)

class ILanesFile {
 public:
  virtual ~ILanesFile() = default;
  // Empties `lanes`, then fills it from the file; a missing file is an empty
  // one. False when the file could not be read whole (`lanes` may then hold
  // only a part of it, or nothing): such a map must not be written back.
  virtual bool Load(LaneDescriptions& lanes) = 0;
  // Replaces the file's contents with `lanes`; false when nothing could be
  // written (the file is then left as it was).
  virtual bool Save(const LaneDescriptions& lanes) = 0;
};
