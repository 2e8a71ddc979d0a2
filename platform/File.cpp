#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/SystemError.h"

namespace platform {

namespace {

void FillInfo(const struct stat& status, CFileInfo& info) {
  if (S_ISREG(status.st_mode)) {
    info.Kind = FileKind::kRegular;
  } else if (S_ISDIR(status.st_mode)) {
    info.Kind = FileKind::kFolder;
  } else if (S_ISLNK(status.st_mode)) {
    info.Kind = FileKind::kSymbolicLink;
  } else {
    info.Kind = FileKind::kOther;
  }
  info.Size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
  info.Mode = static_cast<uint32_t>(status.st_mode & 07777);
  info.OwnedByUs = status.st_uid == ::geteuid();
  info.Device = static_cast<uint64_t>(status.st_dev);
  info.Inode = static_cast<uint64_t>(status.st_ino);
}

class CPosixFileSystem : public IFileSystem {
 public:
  uint32_t Open(const std::string& path, OpenHow how, uint32_t mode, CFileDescriptor& file) override {
    file.Reset();
    constexpr int kCommon = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    switch (how) {
      case OpenHow::kRead:
        return Adopt(::open(path.c_str(), O_RDONLY | kCommon), file);
      case OpenHow::kFolder:
        return Adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), file);
      case OpenHow::kUpdate:
        return Adopt(::open(path.c_str(), O_WRONLY | kCommon), file);
      case OpenHow::kAppend:
        break;
    }
    // Create it when missing (then the mode is set exactly, past the umask);
    // otherwise open what is there. A file removed in between is created.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int created = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | kCommon,
                                 static_cast<mode_t>(mode));
      if (created >= 0) {
        file.Reset(created);
        if (::fchmod(created, static_cast<mode_t>(mode)) != 0) {
          const uint32_t code = LastSystemError();
          file.Reset();
          return code;
        }
        return 0;
      }
      if (errno != EEXIST) return LastSystemError();
      const uint32_t code = Adopt(::open(path.c_str(), O_WRONLY | O_APPEND | kCommon), file);
      if (code != ENOENT) return code;
    }
    return ENOENT;
  }

  uint32_t CreateUnique(const std::string& prefix, uint32_t mode, CFileDescriptor& file,
                        std::string& name) override {
    file.Reset();
    std::string pattern = prefix + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return LastSystemError();
    file.Reset(fd);
    name = pattern;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      const uint32_t code = LastSystemError();
      file.Reset();
      ::unlink(pattern.c_str());
      return code;
    }
    return 0;
  }

  uint32_t Read(const CFileDescriptor& file, char* buffer, size_t size, size_t& got) override {
    got = 0;
    const ssize_t n = ::read(file.Get(), buffer, size);
    if (n < 0) return LastSystemError();
    got = static_cast<size_t>(n);
    return 0;
  }

  uint32_t Write(const CFileDescriptor& file, const char* data, size_t size,
                 size_t& written) override {
    written = 0;
    const ssize_t n = ::write(file.Get(), data, size);
    if (n < 0) return LastSystemError();
    written = static_cast<size_t>(n);
    return 0;
  }

  uint32_t WriteAt(const CFileDescriptor& file, const char* data, size_t size, uint64_t offset,
                   size_t& written) override {
    written = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    const ssize_t n = ::pwrite(file.Get(), data, size, static_cast<off_t>(offset));
    if (n < 0) return LastSystemError();
    written = static_cast<size_t>(n);
    return 0;
  }

  uint32_t Sync(const CFileDescriptor& file) override {
    return ::fsync(file.Get()) == 0 ? 0 : LastSystemError();
  }

  uint32_t SyncData(const CFileDescriptor& file) override {
    return ::fdatasync(file.Get()) == 0 ? 0 : LastSystemError();
  }

  uint32_t Close(CFileDescriptor& file) override {
    if (!file.IsOpen()) return EBADF;
    // Linux releases the descriptor even when close reports EINTR.
    if (::close(file.Release()) == 0 || errno == EINTR) return 0;
    return LastSystemError();
  }

  uint32_t Status(const CFileDescriptor& file, CFileInfo& info) override {
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) return LastSystemError();
    FillInfo(status, info);
    return 0;
  }

  uint32_t PathStatus(const std::string& path, CFileInfo& info) override {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return LastSystemError();
    FillInfo(status, info);
    return 0;
  }

  uint32_t Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastSystemError();
  }

  uint32_t Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : LastSystemError();
  }

  uint32_t MakeFolder(const std::string& path, uint32_t mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return LastSystemError();
    return SetMode(path, mode);
  }

  uint32_t SetMode(const std::string& path, uint32_t mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : LastSystemError();
  }

  uint32_t ListFolder(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return LastSystemError();
    uint32_t code = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (entry == nullptr) {
        if (errno != 0) code = LastSystemError();
        break;
      }
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    if (code != 0) names.clear();
    std::sort(names.begin(), names.end());
    return code;
  }

  uint32_t TryLockExclusive(const CFileDescriptor& file) override {
    return ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0 ? 0 : LastSystemError();
  }

 private:
  static uint32_t Adopt(int fd, CFileDescriptor& file) {
    if (fd < 0) return LastSystemError();
    file.Reset(fd);
    return 0;
  }
};

}  // namespace

uint32_t IFileSystem::Unlock(const CFileDescriptor& file) {
  return ::flock(file.Get(), LOCK_UN) == 0 ? 0 : LastSystemError();
}

uint32_t IFileSystem::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : LastSystemError();
}

uint32_t IFileSystem::FreeSpace(const std::string& path, uint64_t& freeBytes) {
  freeBytes = 0;
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) return LastSystemError();
  freeBytes = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
  return 0;
}

namespace {

CFileResult Failure(uint32_t code, CFileResult::Step step, std::string path) {
  CFileResult result;
  result.Code = code;
  result.FailedStep = step;
  result.Path = std::move(path);
  return result;
}

const char* VerbOf(CFileResult::Step step) {
  switch (step) {
    case CFileResult::Step::kNone:
      break;
    case CFileResult::Step::kOpen:
      return "Unable to open";
    case CFileResult::Step::kCreate:
      return "Unable to create";
    case CFileResult::Step::kRead:
      return "Unable to read";
    case CFileResult::Step::kWrite:
      return "Unable to write";
    case CFileResult::Step::kSync:
      return "Unable to flush";
    case CFileResult::Step::kClose:
      return "Unable to close";
    case CFileResult::Step::kRename:
      return "Unable to replace";
    case CFileResult::Step::kMakeFolder:
      return "Unable to create folder";
  }
  return "Unable to use";
}

// The last part of a path.
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Empties a buffer that may hold a secret's bytes.
void WipeAndClear(std::string& content) {
  OPENSSL_cleanse(content.data(), content.size());
  content.clear();
}

// Whether the path names a folder, following a final symbolic link. One this
// user may pass through but not open (mode 0711, say) is a folder too.
bool IsFolder(IFileSystem& files, const std::string& path) {
  CFileDescriptor folder;
  const uint32_t code = files.Open(path, OpenHow::kFolder, 0, folder);
  if (code != EACCES) return code == 0;
  CFileInfo info;
  return files.PathStatus(path, info) == 0 && info.Kind == FileKind::kFolder;
}

}  // namespace

CFileDescriptor& CFileDescriptor::operator=(CFileDescriptor&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int CFileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void CFileDescriptor::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

IFileSystem& DefaultFileSystem() {
  static CPosixFileSystem* files = new CPosixFileSystem();  // never destroyed: used until exit
  return *files;
}

std::string CFileResult::Text() const {
  if (Code == 0) return "";
  std::string text = VerbOf(FailedStep);
  if (!Path.empty()) text += " " + Path;
  return text + ": " + SystemErrorText(Code);
}

CFileResult ReadSmallFile(IFileSystem& files, const std::string& path, size_t maxBytes,
                          std::string& content) {
  using Step = CFileResult::Step;
  content.clear();
  CFileDescriptor file;
  uint32_t code = files.Open(path, OpenHow::kRead, 0, file);
  if (code != 0) return Failure(code, Step::kOpen, path);
  CFileInfo info;
  code = files.Status(file, info);
  if (code == 0 && info.Kind == FileKind::kFolder) code = EISDIR;
  if (code == 0 && info.Kind != FileKind::kRegular) code = EINVAL;
  if (code == 0 && info.Size > maxBytes) code = EFBIG;
  if (code != 0) return Failure(code, Step::kRead, path);

  // One byte more than the file holds, to see its end in the same buffer.
  content.resize(static_cast<size_t>(info.Size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      // The file grew while it was read.
      if (filled > maxBytes) {
        WipeAndClear(content);
        return Failure(EFBIG, Step::kRead, path);
      }
      content.resize(std::min(maxBytes + 1, std::max<size_t>(2 * filled, 512)));
    }
    size_t got = 0;
    code = files.Read(file, content.data() + filled, content.size() - filled, got);
    if (code == EINTR) continue;
    if (code != 0) {
      WipeAndClear(content);
      return Failure(code, Step::kRead, path);
    }
    if (got == 0) break;
    filled += got;
  }
  if (filled > maxBytes) {
    WipeAndClear(content);
    return Failure(EFBIG, Step::kRead, path);
  }
  content.resize(filled);
  return {};
}

CFileResult WriteAll(IFileSystem& files, const CFileDescriptor& file, std::string_view data,
                     size_t& written) {
  written = 0;
  while (written < data.size()) {
    size_t put = 0;
    const uint32_t code = files.Write(file, data.data() + written, data.size() - written, put);
    if (code == EINTR) continue;
    if (code != 0) return Failure(code, CFileResult::Step::kWrite, "");
    // A write that neither fails nor makes progress would loop for ever.
    if (put == 0) return Failure(EIO, CFileResult::Step::kWrite, "");
    written += put;
  }
  return {};
}

CFileResult WriteAllAt(IFileSystem& files, const CFileDescriptor& file, std::string_view data, uint64_t offset,
                       size_t& written) {
  written = 0;
  while (written < data.size()) {
    size_t put = 0;
    const uint32_t code = files.WriteAt(file, data.data() + written, data.size() - written, offset + written, put);
    if (code == EINTR) continue;
    if (code != 0) return Failure(code, CFileResult::Step::kWrite, "");
    if (put == 0) return Failure(EIO, CFileResult::Step::kWrite, "");
    written += put;
  }
  return {};
}

namespace {

// How many times a temporary file is written in all when a clean-up takes it
// before it has its name (see WriteTemporary).
constexpr int kTemporaryTries = 3;

// Writes `data` to a new file "<path>.XXXXXX" (`temporary`) with `mode`,
// synced and closed; on failure it is removed. While it is open it is locked,
// which tells RemoveLeftoverTemporaries, of this process or another, that it
// is no leftover. A clean-up can still take it in the moment before the lock
// and once it is closed: the caller then finds no file of that name (ENOENT)
// and writes it again.
CFileResult WriteTemporary(IFileSystem& files, const std::string& path, std::string_view data, uint32_t mode,
                           std::string& temporary) {
  using Step = CFileResult::Step;
  CFileDescriptor file;
  uint32_t code = files.CreateUnique(path, mode, file, temporary);
  if (code != 0) return Failure(code, Step::kCreate, path + ".XXXXXX");
  // Without the lock (a file system without locks) the write goes on all the
  // same: a clean-up then costs it another try.
  files.TryLockExclusive(file);

  size_t written = 0;
  CFileResult result = WriteAll(files, file, data, written);
  if (!result.Ok()) {
    result.Path = temporary;
  } else if ((code = files.Sync(file)) != 0) {
    result = Failure(code, Step::kSync, temporary);
  }
  // Closed in every case, so the temporary file can go.
  const uint32_t closed = files.Close(file);
  if (result.Ok() && closed != 0) result = Failure(closed, Step::kClose, temporary);
  if (!result.Ok()) files.Remove(temporary);
  return result;
}

// WriteTemporary, then `giveName` gives the temporary the name `path` (and
// removes it when it failed): its code, reported as `step` on `path`.
template <typename GiveName>
CFileResult WriteAndName(IFileSystem& files, const std::string& path, std::string_view data, uint32_t mode,
                         CFileResult::Step step, GiveName giveName) {
  for (int tries = 1;; ++tries) {
    std::string temporary;
    const CFileResult written = WriteTemporary(files, path, data, mode, temporary);
    if (!written.Ok()) return written;
    const uint32_t code = giveName(temporary);
    if (code == 0) return {};
    // ENOENT: a clean-up took the temporary (see WriteTemporary).
    if (code != ENOENT || tries == kTemporaryTries) return Failure(code, step, path);
  }
}

}  // namespace

CFileResult SyncFolderOf(IFileSystem& files, const std::string& path) {
  const std::string folderPath = FolderOf(path);
  CFileDescriptor folder;
  uint32_t code = files.Open(folderPath, OpenHow::kFolder, 0, folder);
  if (code != 0) return Failure(code, CFileResult::Step::kOpen, folderPath);
  code = files.Sync(folder);
  files.Close(folder);
  if (code != 0) return Failure(code, CFileResult::Step::kSync, folderPath);
  return {};
}

CFileResult WriteAtomically(IFileSystem& files, const std::string& path, std::string_view data,
                            uint32_t mode) {
  const CFileResult named =
      WriteAndName(files, path, data, mode, CFileResult::Step::kRename, [&](const std::string& temporary) {
        const uint32_t code = files.Rename(temporary, path);
        if (code != 0) files.Remove(temporary);
        return code;
      });
  if (!named.Ok()) return named;
  // The rename lasts through a power cut only once the folder is synced.
  return SyncFolderOf(files, path);
}

namespace {

// Opens `path` the given way and refuses anything but a regular file.
CFileResult OpenRegular(IFileSystem& files, const std::string& path, OpenHow how, uint32_t mode,
                        CFileDescriptor& file) {
  uint32_t code = files.Open(path, how, mode, file);
  if (code != 0) return Failure(code, CFileResult::Step::kOpen, path);
  CFileInfo info;
  code = files.Status(file, info);
  if (code == 0 && info.Kind == FileKind::kFolder) code = EISDIR;
  if (code == 0 && info.Kind != FileKind::kRegular) code = EINVAL;
  if (code != 0) {
    file.Reset();
    return Failure(code, CFileResult::Step::kOpen, path);
  }
  return {};
}

}  // namespace

CFileResult OpenForAppend(IFileSystem& files, const std::string& path, uint32_t mode,
                          CFileDescriptor& file) {
  return OpenRegular(files, path, OpenHow::kAppend, mode, file);
}

CFileResult OpenForUpdate(IFileSystem& files, const std::string& path, CFileDescriptor& file) {
  return OpenRegular(files, path, OpenHow::kUpdate, 0, file);
}

CFileResult AppendToFile(IFileSystem& files, const std::string& path, std::string_view data,
                         uint32_t mode, size_t& written) {
  written = 0;
  CFileDescriptor file;
  CFileResult result = OpenForAppend(files, path, mode, file);
  if (!result.Ok()) return result;
  result = WriteAll(files, file, data, written);
  result.Path = result.Ok() ? "" : path;
  const uint32_t closed = files.Close(file);
  if (result.Ok() && closed != 0) return Failure(closed, CFileResult::Step::kClose, path);
  return result;
}

CFileResult EnsureFolder(IFileSystem& files, const std::string& path, uint32_t mode, FolderSync sync) {
  if (path.empty()) return Failure(ENOENT, CFileResult::Step::kMakeFolder, path);
  // Each folder from the top down; a leading '/' starts no folder of its own.
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    const uint32_t code = files.MakeFolder(part, mode);
    const bool found = code == EEXIST && IsFolder(files, part);
    if (code != 0 && !found) return Failure(code, CFileResult::Step::kMakeFolder, part);
    if (found && sync == FolderSync::kMade) continue;
    // A folder made lasts through a power cut once the one above it is synced.
    const CFileResult synced = SyncFolderOf(files, part);
    // A folder above that this user may only pass through (mode 0711, say),
    // or on a file system that cannot sync a folder (a read-only image such
    // as squashfs), cannot be synced by it; a folder found there is the
    // system's, as such folders do not let it make one either.
    const bool notOurs = found && ((synced.FailedStep == CFileResult::Step::kOpen && synced.Code == EACCES) ||
                                   (synced.FailedStep == CFileResult::Step::kSync && synced.Code == EINVAL));
    if (!synced.Ok() && !notOurs) return synced;
  }
  return {};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

CFileResult CreateExclusively(IFileSystem& files, const std::string& path, std::string_view data,
                              uint32_t mode) {
  const CFileResult named =
      WriteAndName(files, path, data, mode, CFileResult::Step::kCreate, [&](const std::string& temporary) {
        const uint32_t code = files.Link(temporary, path);
        // Named or not, the temporary name goes: once linked it is a second
        // name of the file.
        files.Remove(temporary);
        return code;
      });
  if (!named.Ok()) return named;
  return SyncFolderOf(files, path);
}

size_t RemoveLeftoverTemporaries(IFileSystem& files, const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = NameOf(path) + ".";
  std::vector<std::string> names;
  if (files.ListFolder(folder, names) != 0) return 0;
  size_t removed = 0;
  for (const std::string& name : names) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     IsLetterOrDigit)) {
      continue;
    }
    std::string full = name;
    if (path.find('/') != std::string::npos) full = (folder == "/" ? "/" : folder + "/") + name;
    CFileInfo info;
    if (files.PathStatus(full, info) != 0 || info.Kind != FileKind::kRegular) continue;
    // A maker still writing it holds it locked (WriteTemporary); the lock is
    // held until this one is closed, after the removal.
    CFileDescriptor file;
    if (files.Open(full, OpenHow::kRead, 0, file) != 0 || files.TryLockExclusive(file) != 0) continue;
    if (files.Remove(full) == 0) ++removed;
  }
  return removed;
}

}  // namespace platform
