#pragma once
// The real file system whose syncs do nothing: for tests and benchmarks that
// kill a process (which needs only the writes) or fill a file quickly, and
// must not wait for the disk hundreds of times. Test-only, header-only.

#include <string>
#include <vector>

#include "platform/File.h"

namespace testsupport {

class CNoSyncFileSystem : public platform::IFileSystem {
 public:
  uint32_t Open(const std::string& p, platform::OpenHow h, uint32_t m, platform::CFileDescriptor& f) override {
    return real_.Open(p, h, m, f);
  }
  uint32_t CreateUnique(const std::string& p, uint32_t m, platform::CFileDescriptor& f, std::string& n) override {
    return real_.CreateUnique(p, m, f, n);
  }
  uint32_t Read(const platform::CFileDescriptor& f, char* b, size_t s, size_t& g) override {
    return real_.Read(f, b, s, g);
  }
  uint32_t Write(const platform::CFileDescriptor& f, const char* d, size_t s, size_t& w) override {
    return real_.Write(f, d, s, w);
  }
  uint32_t WriteAt(const platform::CFileDescriptor& f, const char* d, size_t s, uint64_t o, size_t& w) override {
    return real_.WriteAt(f, d, s, o, w);
  }
  uint32_t Sync(const platform::CFileDescriptor&) override { return 0; }
  uint32_t SyncData(const platform::CFileDescriptor&) override { return 0; }
  uint32_t Close(platform::CFileDescriptor& f) override { return real_.Close(f); }
  uint32_t Status(const platform::CFileDescriptor& f, platform::CFileInfo& i) override { return real_.Status(f, i); }
  uint32_t PathStatus(const std::string& p, platform::CFileInfo& i) override { return real_.PathStatus(p, i); }
  uint32_t Rename(const std::string& f, const std::string& t) override { return real_.Rename(f, t); }
  uint32_t Remove(const std::string& p) override { return real_.Remove(p); }
  uint32_t MakeFolder(const std::string& p, uint32_t m) override { return real_.MakeFolder(p, m); }
  uint32_t SetMode(const std::string& p, uint32_t m) override { return real_.SetMode(p, m); }
  uint32_t ListFolder(const std::string& p, std::vector<std::string>& n) override { return real_.ListFolder(p, n); }
  uint32_t TryLockExclusive(const platform::CFileDescriptor& f) override { return real_.TryLockExclusive(f); }

 private:
  platform::IFileSystem& real_ = platform::DefaultFileSystem();
};

}  // namespace testsupport
