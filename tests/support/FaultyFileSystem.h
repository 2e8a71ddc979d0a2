#pragma once
// A file system for tests that works on the real disk (through
// platform::DefaultFileSystem) but lets chosen calls fail or write short, and
// keeps a journal of every call. Hand it to the object under test in place of
// the default file system. Test-only, header-only; thread-safe.
//
//   testsupport::CFaultyFileSystem files;
//   files.FailOn(testsupport::FileCall::kSync, EIO);          // the next sync
//   files.FailOn(testsupport::FileCall::kWrite, ENOSPC, ".bak"); // a write to a *.bak* file
//   files.ShortWrite(10);                                      // the next write puts 10 bytes
//
// A failed call does nothing on the disk (a failed Close still closes, as the
// real one does). A call on a descriptor matches by the path it was opened with.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Mutex.h"

namespace testsupport {

enum class FileCall {
  kOpen,
  kCreateUnique,
  kRead,
  kWrite,
  kSync,
  kClose,
  kStatus,
  kPathStatus,
  kRename,
  kRemove,
  kMakeFolder,
  kSetMode,
  kListFolder,
  kLock,
  kLink,
  kFreeSpace,
};

inline const char* FileCallName(FileCall call) {
  static const char* const kNames[] = {"open",   "create", "read",   "write", "sync",
                                       "close",  "fstat",  "lstat",  "rename", "remove",
                                       "mkdir",  "chmod",  "list",   "lock",  "link",  "statvfs"};
  return kNames[static_cast<int>(call)];
}

class CFaultyFileSystem : public platform::IFileSystem {
 public:
  explicit CFaultyFileSystem(platform::IFileSystem& real = platform::DefaultFileSystem())
      : real_(real) {}

  // From now on, the `nth` call (1: the next) of kind `call` whose path
  // contains `pathPart` fails with `code`, and so do the `times` - 1 matching
  // calls after it.
  void FailOn(FileCall call, uint32_t code, std::string pathPart = "", int nth = 1, int times = 1) {
    platform::CLock guard(lock_);
    rules_.push_back({call, std::move(pathPart), nth - 1, times, code, 0});
  }

  // The `nth` matching write from now puts only its first `bytes` (at least 1)
  // bytes and reports success, as a short write does.
  void ShortWrite(size_t bytes, std::string pathPart = "", int nth = 1) {
    platform::CLock guard(lock_);
    rules_.push_back({FileCall::kWrite, std::move(pathPart), nth - 1, 1, 0, bytes});
  }

  // The call numbered `number` (1: the first call after this), whatever its
  // kind, fails with `code`.
  void FailCallNumber(size_t number, uint32_t code) {
    platform::CLock guard(lock_);
    failNumber_ = calls_ + number;
    failCode_ = code;
  }

  // From now on FreeSpace answers `bytes` for every path (nullopt: the real
  // free space again), as a disk that fills or empties would.
  void SetFreeSpace(std::optional<uint64_t> bytes) {
    platform::CLock guard(lock_);
    freeSpace_ = bytes;
  }

  // Forgets every failure and short write still to come.
  void ClearFaults() {
    platform::CLock guard(lock_);
    rules_.clear();
    failNumber_ = 0;
  }

  // From now on `before` runs ahead of every call, outside the lock, with the
  // call's kind and its number (1: the first call after this). A test that
  // interrupts a write at each of its steps (a forked child stopped there and
  // killed) uses it.
  void BeforeEachCall(std::function<void(FileCall, size_t)> before) {
    platform::CLock guard(lock_);
    before_ = std::move(before);
    calls_ = 0;
  }

  // Every call so far, one entry each: "<call> <path>" ("rename <from> <to>").
  std::vector<std::string> Journal() const {
    platform::CLock guard(lock_);
    return journal_;
  }

  // The journal entries that start with `call`'s name.
  std::vector<std::string> JournalOf(FileCall call) const {
    const std::string name = std::string(FileCallName(call)) + " ";
    std::vector<std::string> picked;
    for (const std::string& entry : Journal()) {
      if (entry.compare(0, name.size(), name) == 0) picked.push_back(entry);
    }
    return picked;
  }

  uint32_t Open(const std::string& path, platform::OpenHow how, uint32_t mode,
                platform::CFileDescriptor& file) override {
    if (const Fault fault = Take(FileCall::kOpen, path); fault.code != 0) return fault.code;
    const uint32_t code = real_.Open(path, how, mode, file);
    if (code == 0) Remember(file, path);
    return code;
  }

  uint32_t CreateUnique(const std::string& prefix, uint32_t mode, platform::CFileDescriptor& file,
                        std::string& name) override {
    if (const Fault fault = Take(FileCall::kCreateUnique, prefix); fault.code != 0) return fault.code;
    const uint32_t code = real_.CreateUnique(prefix, mode, file, name);
    if (code == 0) Remember(file, name);
    return code;
  }

  uint32_t Read(const platform::CFileDescriptor& file, char* buffer, size_t size,
                size_t& got) override {
    got = 0;
    if (const Fault fault = Take(FileCall::kRead, PathOf(file)); fault.code != 0) return fault.code;
    return real_.Read(file, buffer, size, got);
  }

  uint32_t Write(const platform::CFileDescriptor& file, const char* data, size_t size,
                 size_t& written) override {
    written = 0;
    const Fault fault = Take(FileCall::kWrite, PathOf(file));
    if (fault.code != 0) return fault.code;
    if (fault.shortBytes != 0) size = std::min(size, fault.shortBytes);
    return real_.Write(file, data, size, written);
  }

  // Counted and faulted as a write (FileCall::kWrite), short writes included.
  uint32_t WriteAt(const platform::CFileDescriptor& file, const char* data, size_t size, uint64_t offset,
                   size_t& written) override {
    written = 0;
    const Fault fault = Take(FileCall::kWrite, PathOf(file));
    if (fault.code != 0) return fault.code;
    if (fault.shortBytes != 0) size = std::min(size, fault.shortBytes);
    return real_.WriteAt(file, data, size, offset, written);
  }

  uint32_t Sync(const platform::CFileDescriptor& file) override {
    if (const Fault fault = Take(FileCall::kSync, PathOf(file)); fault.code != 0) return fault.code;
    return real_.Sync(file);
  }

  // Counted and faulted as a sync (FileCall::kSync).
  uint32_t SyncData(const platform::CFileDescriptor& file) override {
    if (const Fault fault = Take(FileCall::kSync, PathOf(file)); fault.code != 0) return fault.code;
    return real_.SyncData(file);
  }

  uint32_t Close(platform::CFileDescriptor& file) override {
    const std::string path = PathOf(file);
    Forget(file);
    const Fault fault = Take(FileCall::kClose, path);
    const uint32_t code = real_.Close(file);
    return fault.code != 0 ? fault.code : code;
  }

  uint32_t Status(const platform::CFileDescriptor& file, platform::CFileInfo& info) override {
    if (const Fault fault = Take(FileCall::kStatus, PathOf(file)); fault.code != 0) return fault.code;
    return real_.Status(file, info);
  }

  uint32_t PathStatus(const std::string& path, platform::CFileInfo& info) override {
    if (const Fault fault = Take(FileCall::kPathStatus, path); fault.code != 0) return fault.code;
    return real_.PathStatus(path, info);
  }

  uint32_t Rename(const std::string& from, const std::string& to) override {
    if (const Fault fault = Take(FileCall::kRename, from + " " + to); fault.code != 0) {
      return fault.code;
    }
    return real_.Rename(from, to);
  }

  uint32_t Link(const std::string& from, const std::string& to) override {
    if (const Fault fault = Take(FileCall::kLink, from + " " + to); fault.code != 0) return fault.code;
    return real_.Link(from, to);
  }

  uint32_t Remove(const std::string& path) override {
    if (const Fault fault = Take(FileCall::kRemove, path); fault.code != 0) return fault.code;
    return real_.Remove(path);
  }

  uint32_t MakeFolder(const std::string& path, uint32_t mode) override {
    if (const Fault fault = Take(FileCall::kMakeFolder, path); fault.code != 0) return fault.code;
    return real_.MakeFolder(path, mode);
  }

  uint32_t SetMode(const std::string& path, uint32_t mode) override {
    if (const Fault fault = Take(FileCall::kSetMode, path); fault.code != 0) return fault.code;
    return real_.SetMode(path, mode);
  }

  uint32_t ListFolder(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    if (const Fault fault = Take(FileCall::kListFolder, path); fault.code != 0) return fault.code;
    return real_.ListFolder(path, names);
  }

  uint32_t TryLockExclusive(const platform::CFileDescriptor& file) override {
    if (const Fault fault = Take(FileCall::kLock, PathOf(file)); fault.code != 0) return fault.code;
    return real_.TryLockExclusive(file);
  }

  uint32_t FreeSpace(const std::string& path, uint64_t& freeBytes) override {
    freeBytes = 0;
    if (const Fault fault = Take(FileCall::kFreeSpace, path); fault.code != 0) return fault.code;
    {
      platform::CLock guard(lock_);
      if (freeSpace_) {
        freeBytes = *freeSpace_;
        return 0;
      }
    }
    return real_.FreeSpace(path, freeBytes);
  }

 private:
  struct Rule {
    FileCall call;
    std::string pathPart;
    int skip;        // matching calls still to let through
    int remaining;   // matching calls still to fault after those
    uint32_t code;
    size_t shortBytes;
  };
  struct Fault {
    uint32_t code = 0;
    size_t shortBytes = 0;
  };

  // Journals the call and takes the fault of the first rule that applies.
  Fault Take(FileCall call, const std::string& path) {
    std::function<void(FileCall, size_t)> before;
    size_t number = 0;
    {
      platform::CLock guard(lock_);
      before = before_;
      number = ++calls_;
    }
    if (before) before(call, number);
    platform::CLock guard(lock_);
    journal_.push_back(std::string(FileCallName(call)) + " " + path);
    // Every rule counts every matching call; when two are due at once, the
    // first one added fires now and the other at the next matching call.
    Fault fault;
    bool fired = false;
    if (number == failNumber_) {
      fault.code = failCode_;
      fired = true;
    }
    for (Rule& rule : rules_) {
      if (rule.call != call || rule.remaining == 0) continue;
      if (path.find(rule.pathPart) == std::string::npos) continue;
      if (rule.skip > 0) {
        --rule.skip;
      } else if (!fired) {
        --rule.remaining;
        fault = {rule.code, rule.shortBytes};
        fired = true;
      }
    }
    return fault;
  }

  void Remember(const platform::CFileDescriptor& file, const std::string& path) {
    platform::CLock guard(lock_);
    paths_[file.Get()] = path;
  }
  void Forget(const platform::CFileDescriptor& file) {
    platform::CLock guard(lock_);
    paths_.erase(file.Get());
  }
  std::string PathOf(const platform::CFileDescriptor& file) const {
    platform::CLock guard(lock_);
    const auto it = paths_.find(file.Get());
    return it == paths_.end() ? std::string() : it->second;
  }

  platform::IFileSystem& real_;
  mutable platform::CMutex lock_;
  std::vector<Rule> rules_ GUARDED_BY(lock_);
  std::vector<std::string> journal_ GUARDED_BY(lock_);
  std::map<int, std::string> paths_ GUARDED_BY(lock_);  // descriptor -> the path it was opened with
  std::function<void(FileCall, size_t)> before_ GUARDED_BY(lock_);
  size_t calls_ GUARDED_BY(lock_) = 0;
  size_t failNumber_ GUARDED_BY(lock_) = 0;  // FailCallNumber's call (0: none)
  uint32_t failCode_ GUARDED_BY(lock_) = 0;
  std::optional<uint64_t> freeSpace_ GUARDED_BY(lock_);  // SetFreeSpace's answer
};

}  // namespace testsupport
