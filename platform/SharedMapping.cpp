#include "platform/SharedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/File.h"
#include "platform/SystemError.h"

namespace platform {

uint32_t MapSharedFile(const std::string& path, size_t size, bool create, void*& mapped) {
  mapped = nullptr;
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  CFileDescriptor file(::open(path.c_str(), flags, 0600));
  if (!file.IsOpen()) return LastSystemError();
  if (create && ::ftruncate(file.Get(), static_cast<off_t>(size)) != 0) return LastSystemError();
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return LastSystemError();
  if (status.st_size != static_cast<off_t>(size)) return EINVAL;
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
  if (at == MAP_FAILED) return LastSystemError();
  mapped = at;
  return 0;
}

void UnmapSharedFile(void* mapped, size_t size) {
  if (mapped != nullptr) ::munmap(mapped, size);
}

}  // namespace platform
