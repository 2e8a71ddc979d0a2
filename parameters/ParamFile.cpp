#include "parameters/ParamFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/SystemError.h"

namespace {

CParamMediumError MakeError(int code, const std::string& what, const std::string& path) {
  CParamMediumError error;
  error.Code = code;
  error.Text = what + " " + path + ": " + platform::SystemErrorText(static_cast<uint32_t>(code));
  return error;
}

// Closes the descriptor on every path out of a function.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return fd_; }
  // Closes now and reports the close's errno (0 when it worked).
  int Close() {
    int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& text, int& failure) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder that holds the path, for syncing the rename.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

CParamFile::CParamFile(std::string path) : path_(std::move(path)) {}

CParamMedium::ReadOutcome CParamFile::Read(std::string& text, CParamMediumError& error) {
  text.clear();
  // Non-blocking, so that a pipe in the file's place cannot stall start-up.
  FileHandle file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) {
    int code = errno;
    if (code == ENOENT) return ReadOutcome::kMissing;
    error = MakeError(code, "Unable to open", path_);
    return ReadOutcome::kUnreadable;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    error = MakeError(errno, "Unable to read", path_);
    return ReadOutcome::kUnreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    error = MakeError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "Unable to read", path_);
    return ReadOutcome::kUnreadable;
  }
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = MakeError(errno, "Unable to read", path_);
      text.clear();
      return ReadOutcome::kUnreadable;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxFileBytes) {
      error = MakeError(EFBIG, "Unable to read", path_);
      text.clear();
      return ReadOutcome::kUnreadable;
    }
  }
  return ReadOutcome::kRead;
}

bool CParamFile::Write(const std::string& text, CParamMediumError& error) {
  const std::string temporary = path_ + ".tmp";
  FileHandle file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.Get() < 0) {
    error = MakeError(errno, "Unable to create", temporary);
    return false;
  }
  int failure = 0;
  if (!WriteAll(file.Get(), text, failure)) {
    error = MakeError(failure, "Unable to write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::fsync(file.Get()) != 0) {
    error = MakeError(errno, "Unable to flush", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if ((failure = file.Close()) != 0) {
    error = MakeError(failure, "Unable to close", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    error = MakeError(errno, "Unable to replace", path_);
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; the text is already in place, so a
  // failure here is not reported.
  FileHandle folder(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) ::fsync(folder.Get());
  return true;
}
