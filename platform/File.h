#pragma once
// The program's one file layer. Every file the host keeps or writes (the
// parameter file, the key container, the daily log, the EMV parameter report,
// the lanes file, the reversal journal) is read and written through it.
//
// Two levels:
//  - IFileSystem: the primitive calls, each one system call with its errno
//    turned into a code. DefaultFileSystem() is the real one. An object that
//    keeps a file takes an IFileSystem& (defaulting to DefaultFileSystem()) so
//    that its tests can hand it tests/support/FaultyFileSystem.h, which lets
//    chosen calls fail (ENOSPC, EIO, EACCES, ...) or write short.
//  - the operations below the interface (ReadSmallFile, WriteAll,
//    WriteAtomically, OpenForAppend, AppendToFile, EnsureFolder, ...): written
//    only in terms of the primitives, so the faults a test injects go through
//    the same code as the real ones.
//
// Codes: 0 for success, otherwise an errno value (1..4095, the SystemError
// numbering; platform::SystemErrorText gives its text). errno is read nowhere
// else in the program. An operation returns a CFileResult that also names the
// step that failed and the path it failed on.
//
// Paths are used as given (a relative one against the working directory at the
// time of the call). A final symbolic link is never followed when a file is
// opened (ELOOP). Modes are permission bits (0600, 0644, ...) and are applied
// exactly as given, whatever the process umask.
//
// Threads: DefaultFileSystem() and every function here may be called from any
// thread at any time. A CFileDescriptor is used by one thread at a time.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open file descriptor; closes it when the object dies (a close failure is
// then ignored: call IFileSystem::Close to learn of it). Move-only.
class CFileDescriptor {
 public:
  CFileDescriptor() = default;
  explicit CFileDescriptor(int fd) : fd_(fd) {}
  ~CFileDescriptor() { Reset(); }
  CFileDescriptor(CFileDescriptor&& other) noexcept : fd_(other.Release()) {}
  CFileDescriptor& operator=(CFileDescriptor&& other) noexcept;
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Gives up ownership: the caller closes the returned descriptor.
  int Release();
  // Closes the held descriptor (if any) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class FileKind { kRegular, kFolder, kSymbolicLink, kOther };

struct CFileInfo {
  FileKind Kind = FileKind::kOther;
  uint64_t Size = 0;
  uint32_t Mode = 0;            // permission bits only
  bool OwnedByUs = false;       // owned by the process's effective user
  // Which file it is: two infos with the same device and inode are one file.
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

// How IFileSystem::Open opens a path (always close-on-exec). kRead, kAppend
// and kUpdate refuse a final symbolic link and never wait (O_NONBLOCK), so a
// FIFO or device in a file's place cannot stall the caller.
enum class OpenHow {
  kRead,    // read-only; the path must exist (a folder opens too)
  kAppend,  // write-only at the end; created with `mode` when missing
  kUpdate,  // write-only in place, at the offsets WriteAt names; the path must exist
  kFolder,  // a folder (a link to one is followed), read-only, to Sync it
};

// The primitives. Every method returns 0 or an errno value and is thread-safe.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  virtual uint32_t Open(const std::string& path, OpenHow how, uint32_t mode,
                        CFileDescriptor& file) = 0;
  // Creates a new, empty file named `prefix` + "." + six characters chosen so
  // that the name did not exist before, with exactly `mode`; `name` receives
  // the whole name.
  virtual uint32_t CreateUnique(const std::string& prefix, uint32_t mode, CFileDescriptor& file,
                                std::string& name) = 0;
  // One read of at most `size` bytes; `got` 0 at the end of the file. May
  // return EINTR (nothing read).
  virtual uint32_t Read(const CFileDescriptor& file, char* buffer, size_t size, size_t& got) = 0;
  // One write: may put fewer than `size` bytes (`written` says how many). May
  // return EINTR (nothing written).
  virtual uint32_t Write(const CFileDescriptor& file, const char* data, size_t size,
                         size_t& written) = 0;
  // One write at `offset`, leaving the file's position alone (pwrite): as
  // Write otherwise. A file opened with kAppend takes it at its end instead,
  // so a file written in place is opened with kUpdate.
  virtual uint32_t WriteAt(const CFileDescriptor& file, const char* data, size_t size, uint64_t offset,
                           size_t& written) = 0;
  virtual uint32_t Sync(const CFileDescriptor& file) = 0;
  // Syncs the file's data, and of its metadata only what reading the data
  // back needs (its size): cheaper than Sync for a file that only grows.
  virtual uint32_t SyncData(const CFileDescriptor& file) = 0;
  // Closes the descriptor; it is closed afterwards whatever the result.
  virtual uint32_t Close(CFileDescriptor& file) = 0;
  virtual uint32_t Status(const CFileDescriptor& file, CFileInfo& info) = 0;
  // The status of the path itself: a symbolic link is reported as one.
  virtual uint32_t PathStatus(const std::string& path, CFileInfo& info) = 0;
  // Replaces `to` (a file) with `from` in one step.
  virtual uint32_t Rename(const std::string& from, const std::string& to) = 0;
  // Gives the file `from` the further name `to` in one step, never replacing
  // anything: EEXIST when something has that name. The default makes the
  // system call on the paths themselves, which is right for any file system
  // whose paths are the real ones.
  virtual uint32_t Link(const std::string& from, const std::string& to);
  // Removes a file (not a folder).
  virtual uint32_t Remove(const std::string& path) = 0;
  // Makes one folder with exactly `mode`; EEXIST when anything has the name.
  virtual uint32_t MakeFolder(const std::string& path, uint32_t mode) = 0;
  virtual uint32_t SetMode(const std::string& path, uint32_t mode) = 0;
  // The names in a folder, sorted, without "." and "..".
  virtual uint32_t ListFolder(const std::string& path, std::vector<std::string>& names) = 0;
  // An exclusive advisory lock on the whole file, without waiting:
  // EWOULDBLOCK when another open file holds one. Released by closing, or by
  // Unlock.
  virtual uint32_t TryLockExclusive(const CFileDescriptor& file) = 0;
  // Releases the lock TryLockExclusive took; the file stays open. The
  // default makes the system call on the descriptor itself, which is right
  // for any file system whose descriptors are the real ones.
  virtual uint32_t Unlock(const CFileDescriptor& file);
  // The bytes an unprivileged writer may still use in the file system that
  // holds `path` (statvfs). The default asks the system, which is right for
  // any file system whose paths are the real ones.
  virtual uint32_t FreeSpace(const std::string& path, uint64_t& freeBytes);
};

// The real file system (lives until the process exits).
IFileSystem& DefaultFileSystem();

// The outcome of an operation: Code 0, or the errno value of the step that
// failed and the path that step worked on.
struct CFileResult {
  enum class Step { kNone, kOpen, kCreate, kRead, kWrite, kSync, kClose, kRename, kMakeFolder };

  uint32_t Code = 0;
  Step FailedStep = Step::kNone;
  std::string Path;

  bool Ok() const { return Code == 0; }
  bool NotFound() const { return Code == ENOENT; }
  // "" on success, otherwise e.g. "Unable to write MerchantParams.dat.Xa12Bc:
  // No space left on device" (a verb per step, the path, SystemErrorText).
  std::string Text() const;
};

// Reads a whole regular file of at most `maxBytes` bytes into `content`.
// Refused, with `content` empty: a missing file (NotFound), a symbolic link
// (ELOOP), a folder (EISDIR), anything else that is not a regular file, such
// as a FIFO (EINVAL, without waiting for a writer), a file longer than
// `maxBytes` (EFBIG). The buffer is sized once from the file's size, so an
// unchanging file leaves no copy of its bytes in released memory; on failure
// the bytes read are wiped before `content` is emptied.
CFileResult ReadSmallFile(IFileSystem& files, const std::string& path, size_t maxBytes,
                          std::string& content);

// Writes all of `data` at the file's position, looping over short writes and
// EINTR. `written` is how many bytes reached the file, also on failure, so a
// caller never writes a part twice.
CFileResult WriteAll(IFileSystem& files, const CFileDescriptor& file, std::string_view data,
                     size_t& written);

// WriteAll at `offset` (WriteAt): the file's bytes from `offset` on become
// `data`, looping over short writes and EINTR; `written` as for WriteAll.
CFileResult WriteAllAt(IFileSystem& files, const CFileDescriptor& file, std::string_view data, uint64_t offset,
                       size_t& written);

// Syncs the folder that holds `path`, so that a name given there lasts
// through a power cut: a folder that cannot be opened (kOpen) or synced
// (kSync) fails, with the folder's path.
CFileResult SyncFolderOf(IFileSystem& files, const std::string& path);

// Replaces the file at `path` with exactly `data` and permissions `mode`, so
// that the path holds the old whole file or the new whole file at every moment
// and after a crash: the data goes to a new file "<path>.XXXXXX" in the same
// folder, is synced, closed and renamed over `path`; then the folder is synced.
// A failure before the rename removes the temporary file and leaves the old
// file untouched. A folder that cannot be opened or synced after the rename
// is reported too (kOpen or kSync, with the folder's path): the new file is
// then in place and readable, but it has not been made to last, and a power
// cut may bring back the old whole file; a caller that must know the new one
// lasts takes that as a failure. Concurrent calls for one path are safe (each
// has its own temporary file; the last rename wins), and so is a
// RemoveLeftoverTemporaries of the path at any moment: the temporary is locked
// while it is written, and one a clean-up takes in the moments it is not is
// written again (at most three times in all).
CFileResult WriteAtomically(IFileSystem& files, const std::string& path, std::string_view data,
                            uint32_t mode);

// Makes the file `path` with exactly `data` and permissions `mode` when
// nothing has that name, whole or not at all: the data goes to a temporary
// file as for WriteAtomically, which is then linked to `path` (never over
// anything) and removed, and the folder is synced. When something has the
// name, EEXIST (step kCreate, the path): it is left as it is, for the caller
// to read; another maker was first. Otherwise, on failure, nothing is left
// (a failed folder sync is reported, with the file in place). Concurrent
// makers of one path are safe: exactly one of them makes it.
CFileResult CreateExclusively(IFileSystem& files, const std::string& path, std::string_view data,
                              uint32_t mode);

// Opens a regular file for appending, creating it with `mode` when missing.
// Refused as ReadSmallFile refuses (a FIFO without a reader gives ENXIO, with
// one EINVAL), without waiting.
CFileResult OpenForAppend(IFileSystem& files, const std::string& path, uint32_t mode,
                          CFileDescriptor& file);

// Opens an existing regular file to be written in place (OpenHow::kUpdate,
// for WriteAt). A missing file is NotFound; the rest is refused as by
// OpenForAppend.
CFileResult OpenForUpdate(IFileSystem& files, const std::string& path, CFileDescriptor& file);

// OpenForAppend, WriteAll, close. `written` as for WriteAll (0 when the open
// failed); a failed close is reported with `written` equal to the whole size.
CFileResult AppendToFile(IFileSystem& files, const std::string& path, std::string_view data,
                         uint32_t mode, size_t& written);

// Which folders EnsureFolder syncs into the folder above them.
enum class FolderSync {
  kMade,   // those it makes
  // every folder of the path, made now or found: one an earlier maker made
  // may not yet last a power cut (its sync failed, or it was killed first)
  kEvery,
};

// Makes the folder, and every missing folder above it, each with `mode`, and
// syncs the folder above each one `sync` names, so that the folder lasts a
// power cut (a folder made is a name in the one above it). An existing folder
// is fine and keeps its mode; EEXIST when a non-folder has the name (or one
// of the names above it); a failed sync fails (kOpen or kSync, with the path
// of the folder above), but for a folder found in one this user may not open
// (EACCES) or whose file system cannot sync a folder (EINVAL), which is left
// to the system.
CFileResult EnsureFolder(IFileSystem& files, const std::string& path, uint32_t mode,
                         FolderSync sync = FolderSync::kMade);

// The folder that holds `path`: "." for a bare name, "/" for a top-level one.
std::string FolderOf(const std::string& path);

// Removes "<path>.XXXXXX" files that an interrupted WriteAtomically or
// CreateExclusively left in the folder of `path`; returns how many. Only the
// abandoned ones go, those no open file holds locked: a maker that was killed
// or lost its power holds none, one still writing (in this process or
// another) does. Safe at any moment (see WriteAtomically).
size_t RemoveLeftoverTemporaries(IFileSystem& files, const std::string& path);

}  // namespace platform
