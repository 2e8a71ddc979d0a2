#pragma once
// A file system for tests that works on the real disk and keeps, beside it,
// what a power cut would leave of the folders it is told to watch:
//  - per file, its bytes as of its last successful sync, and every write
//    made since (where and what);
//  - per folder, its names as of its last successful folder sync;
//  - per folder made (any, watched or not), whether it lasts a cut: only once
//    the folder above it was synced after it was made, and that one lasts.
// A sync makes durable only the writes made before it began: one made while
// it runs (its hook holding it) stays to be synced. A sync that fails loses
// every write not yet synced (the system drops those pages and would not
// report it again); they count again only when written again. Files, names
// and folders already there when it is made count as synced.
//
// The power fails ahead of a chosen call (CutAtCall) or now (Cut): that call
// and every later one fail with EIO and change nothing (a descriptor is
// still released by Close). WriteImage then writes what the disk holds after
// the cut into fresh folders, each file its synced bytes and, of each later
// write, what the test chooses (CutWrites: none, torn, whole), and each
// folder the names of its last sync (or, for a kill, the names it had); a
// watched folder a cut loses is not there at all (nor, for a kill, ever
// lost). A start on those folders is what the host finds after the power
// comes back.
//
// Hooks: BeforeEachCall runs ahead of each call (outside the lock, on the
// caller's thread) with the call's kind, number (1: the first call) and path,
// and may fail the call with a code of its choosing, or hold it (block)
// while other threads go on; AfterEachCall runs once a call has ended, with
// its result. Both are for tests that force one interleaving of threads.
//
// Test-only, header-only; thread-safe (the calls themselves are made one at
// a time). Below it the real syncs may be skipped (CNoSyncFileSystem): it
// keeps durability itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/Mutex.h"
#include "support/FaultyFileSystem.h"

namespace testsupport {

// What a cut leaves of the writes made to a file since its last good sync.
enum class CutWrites {
  kNone,      // none of them
  kWhole,     // every one, whole
  kTornLast,  // every one, the last cut in half
  kLastOnly,  // the last one only: the system wrote its pages before the others'
};

struct CCut {
  CutWrites writes = CutWrites::kNone;
  bool namesAsSynced = true;  // false: the names as they stood (a kill)
};

class CPowerCutFileSystem : public platform::IFileSystem {
 public:
  using Before = std::function<uint32_t(FileCall, size_t, const std::string&)>;
  using After = std::function<void(FileCall, size_t, const std::string&, uint32_t)>;

  // `folders`: the folders it watches, spelt as the code under test spells
  // them (a path's folder is FolderOf(path)).
  explicit CPowerCutFileSystem(std::vector<std::string> folders,
                               platform::IFileSystem& real = platform::DefaultFileSystem())
      : real_(real) {
    platform::CLock guard(lock_);
    for (const std::string& folder : folders) {
      CFolder watched;
      watched.path = folder;
      std::vector<std::string> names;
      real_.ListFolder(folder, names);
      for (const std::string& name : names) {
        platform::CFileInfo info;
        const std::string path = folder + "/" + name;
        if (real_.PathStatus(path, info) != 0 || info.Kind != platform::FileKind::kRegular) continue;
        std::string content;
        platform::ReadSmallFile(real_, path, 1u << 30, content);
        const uint64_t inode = NewInodeLocked();
        inodes_[inode].synced = content;
        watched.names[name] = inode;
      }
      watched.syncedNames = watched.names;
      folders_.push_back(std::move(watched));
    }
  }

  // The power fails ahead of call `number` (1: the first call).
  void CutAtCall(size_t number) {
    platform::CLock guard(lock_);
    cutAt_ = number;
  }
  // The power fails now.
  void Cut() {
    platform::CLock guard(lock_);
    CutLocked();
  }
  bool IsCut() const {
    platform::CLock guard(lock_);
    return cut_ != nullptr;
  }
  size_t Calls() const {
    platform::CLock guard(lock_);
    return calls_;
  }
  void BeforeEachCall(Before before) {
    platform::CLock guard(lock_);
    before_ = std::move(before);
  }
  void AfterEachCall(After after) {
    platform::CLock guard(lock_);
    after_ = std::move(after);
  }

  // The disk as the cut left it (as it stands, without one): for each
  // watched folder, in order, its names and their bytes (none when the
  // folder is lost; `kept`, when given, says which are there).
  std::vector<std::map<std::string, std::string>> Image(CCut cut, std::vector<bool>* kept = nullptr) const {
    platform::CLock guard(lock_);
    const CState state = cut_ ? *cut_ : CState{folders_, inodes_, made_};
    std::vector<std::map<std::string, std::string>> image;
    if (kept != nullptr) kept->clear();
    for (const CFolder& folder : state.folders) {
      std::map<std::string, std::string>& files = image.emplace_back();
      const bool there = !cut.namesAsSynced || Lasts(state.made, folder.path);
      if (kept != nullptr) kept->push_back(there);
      if (!there) continue;
      for (const auto& [name, inode] : cut.namesAsSynced ? folder.syncedNames : folder.names) {
        files[name] = AfterCut(state.inodes.at(inode), cut.writes);
      }
    }
    return image;
  }

  // Writes Image(cut) into `into`, one folder for each watched one that is
  // there, each file with mode 0600.
  void WriteImage(const std::vector<std::string>& into, CCut cut) const {
    std::vector<bool> kept;
    const std::vector<std::map<std::string, std::string>> image = Image(cut, &kept);
    for (size_t n = 0; n < image.size() && n < into.size(); ++n) {
      if (!kept[n]) continue;
      std::filesystem::create_directories(into[n]);
      for (const auto& [name, content] : image[n]) {
        const std::string path = into[n] + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      }
    }
  }

  uint32_t Open(const std::string& path, platform::OpenHow how, uint32_t mode,
                platform::CFileDescriptor& file) override {
    return Modelled(
        FileCall::kOpen, path, [&] { return real_.Open(path, how, mode, file); },
        [&]() REQUIRES(lock_) { OpenedLocked(file, path, how); });
  }

  uint32_t CreateUnique(const std::string& prefix, uint32_t mode, platform::CFileDescriptor& file,
                        std::string& name) override {
    return Modelled(
        FileCall::kCreateUnique, prefix, [&] { return real_.CreateUnique(prefix, mode, file, name); },
        [&]() REQUIRES(lock_) { OpenedLocked(file, name, platform::OpenHow::kAppend, true); });
  }

  uint32_t Read(const platform::CFileDescriptor& file, char* buffer, size_t size, size_t& got) override {
    got = 0;
    return Passed(FileCall::kRead, PathOf(file), [&] { return real_.Read(file, buffer, size, got); });
  }

  uint32_t Write(const platform::CFileDescriptor& file, const char* data, size_t size, size_t& written) override {
    written = 0;
    return Modelled(
        FileCall::kWrite, PathOf(file), [&] { return real_.Write(file, data, size, written); },
        [&]() REQUIRES(lock_) { WrittenLocked(file, std::string(data, written), nullptr); });
  }

  uint32_t WriteAt(const platform::CFileDescriptor& file, const char* data, size_t size, uint64_t offset,
                   size_t& written) override {
    written = 0;
    return Modelled(
        FileCall::kWrite, PathOf(file), [&] { return real_.WriteAt(file, data, size, offset, written); },
        [&]() REQUIRES(lock_) { WrittenLocked(file, std::string(data, written), &offset); });
  }

  uint32_t Sync(const platform::CFileDescriptor& file) override { return SyncCall(file, false); }
  uint32_t SyncData(const platform::CFileDescriptor& file) override { return SyncCall(file, true); }

  uint32_t Close(platform::CFileDescriptor& file) override {
    const CEntry entry = Enter(FileCall::kClose, PathOf(file));
    uint32_t code = entry.code;
    {
      platform::CLock guard(lock_);
      paths_.erase(file.Get());
      if (ProceedsLocked(nullptr, code)) code = real_.Close(file);
    }
    if (file.IsOpen()) file.Reset();  // closed whatever the result
    return Leave(entry, code);
  }

  uint32_t Status(const platform::CFileDescriptor& file, platform::CFileInfo& info) override {
    return Passed(FileCall::kStatus, PathOf(file), [&] { return real_.Status(file, info); });
  }
  uint32_t PathStatus(const std::string& path, platform::CFileInfo& info) override {
    return Passed(FileCall::kPathStatus, path, [&] { return real_.PathStatus(path, info); });
  }

  uint32_t Rename(const std::string& from, const std::string& to) override {
    return Modelled(
        FileCall::kRename, from + " " + to, [&] { return real_.Rename(from, to); },
        [&]() REQUIRES(lock_) { NamedLocked(from, to, false); });
  }

  uint32_t Link(const std::string& from, const std::string& to) override {
    return Modelled(
        FileCall::kLink, from + " " + to, [&] { return real_.Link(from, to); },
        [&]() REQUIRES(lock_) { NamedLocked(from, to, true); });
  }

  uint32_t Remove(const std::string& path) override {
    return Modelled(FileCall::kRemove, path, [&] { return real_.Remove(path); }, [&]() REQUIRES(lock_) {
      if (CFolder* folder = FolderOfLocked(path)) folder->names.erase(NameOf(path));
    });
  }

  uint32_t MakeFolder(const std::string& path, uint32_t mode) override {
    return Modelled(
        FileCall::kMakeFolder, path, [&] { return real_.MakeFolder(path, mode); },
        [&]() REQUIRES(lock_) { made_[path] = CMadeFolder{++foldersMade_, false}; });
  }
  uint32_t SetMode(const std::string& path, uint32_t mode) override {
    return Passed(FileCall::kSetMode, path, [&] { return real_.SetMode(path, mode); });
  }
  uint32_t ListFolder(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    return Passed(FileCall::kListFolder, path, [&] { return real_.ListFolder(path, names); });
  }
  uint32_t TryLockExclusive(const platform::CFileDescriptor& file) override {
    return Passed(FileCall::kLock, PathOf(file), [&] { return real_.TryLockExclusive(file); });
  }
  uint32_t FreeSpace(const std::string& path, uint64_t& freeBytes) override {
    return Passed(FileCall::kFreeSpace, path, [&] { return real_.FreeSpace(path, freeBytes); });
  }

 private:
  struct CWrite {
    uint64_t at;
    std::string bytes;
    uint64_t number = 0;  // the inode's count of writes when it was made
  };
  struct CInode {
    std::string synced;
    std::vector<CWrite> writes;  // since the last good sync, in order
    uint64_t written = 0;        // writes ever made
  };
  struct CFolder {
    std::string path;
    std::map<std::string, uint64_t> names;
    std::map<std::string, uint64_t> syncedNames;
  };
  // A folder made while the model watched.
  struct CMadeFolder {
    uint64_t number = 0;  // the model's count of folders made when it was made
    bool synced = false;  // the folder above it was synced after it was made
  };
  struct CState {
    std::vector<CFolder> folders;
    std::map<uint64_t, CInode> inodes;
    std::map<std::string, CMadeFolder> made;  // by path
  };
  struct CDescriptor {
    uint64_t inode = 0;  // 0: not in a watched folder
    int folder = -1;     // a watched folder opened to be synced
    bool isFolder = false;  // any folder opened to be synced
    bool append = false;
    uint64_t position = 0;
  };

  // A call as it begins: its number, and what the hook before it said (a
  // code other than 0: it fails with that, doing nothing).
  struct CEntry {
    FileCall call;
    size_t number = 0;
    std::string path;
    uint32_t code = 0;
    After after;
  };

  CEntry Enter(FileCall call, const std::string& path) {
    CEntry entry{call, 0, path, 0, nullptr};
    Before before;
    {
      platform::CLock guard(lock_);
      entry.number = ++calls_;
      if (entry.number == cutAt_) CutLocked();
      if (cut_) {
        entry.code = EIO;
        return entry;
      }
      before = before_;
      entry.after = after_;
    }
    if (before) entry.code = before(call, entry.number, path);
    return entry;
  }

  // Whether the call is made: not after a cut, nor when its hook failed it
  // (a failed sync then loses what it covered).
  bool ProceedsLocked(const platform::CFileDescriptor* synced, uint32_t& code)
      REQUIRES(lock_) {
    if (cut_) {
      code = EIO;
      return false;
    }
    if (code != 0 && synced != nullptr) SyncedLocked(*synced, code, 0);
    return code == 0;
  }

  // A call the model follows: made, unless cut or failed; once it succeeded,
  // `made` records what it changed (under the lock).
  template <typename Real, typename Made>
  uint32_t Modelled(FileCall call, const std::string& path, Real real, Made made) {
    const CEntry entry = Enter(call, path);
    uint32_t code = entry.code;
    {
      platform::CLock guard(lock_);
      if (ProceedsLocked(nullptr, code)) {
        code = real();
        if (code == 0) made();
      }
    }
    return Leave(entry, code);
  }
  // A call that changes nothing the model keeps.
  template <typename Real>
  uint32_t Passed(FileCall call, const std::string& path, Real real) {
    return Modelled(call, path, real, [] {});
  }

  uint32_t Leave(const CEntry& entry, uint32_t code) {
    if (entry.after) entry.after(entry.call, entry.number, entry.path, code);
    return code;
  }

  uint32_t SyncCall(const platform::CFileDescriptor& file, bool dataOnly) {
    uint64_t before = 0;  // the writes (or, a folder's, the folders made) this sync can prove
    {
      platform::CLock guard(lock_);
      if (const CInode* inode = InodeOfLocked(file)) before = inode->written;
      const auto descriptor = descriptors_.find(file.Get());
      if (descriptor != descriptors_.end() && descriptor->second.isFolder) before = foldersMade_;
    }
    const CEntry entry = Enter(FileCall::kSync, PathOf(file));
    uint32_t code = entry.code;
    {
      platform::CLock guard(lock_);
      if (ProceedsLocked(&file, code)) {
        code = dataOnly ? real_.SyncData(file) : real_.Sync(file);
        SyncedLocked(file, code, before);
      }
    }
    return Leave(entry, code);
  }

  // Whether the folder at `path` lasts a cut: made before the model watched,
  // or synced into a folder above it that lasts.
  static bool Lasts(const std::map<std::string, CMadeFolder>& made, const std::string& path) {
    const auto found = made.find(path);
    if (found == made.end()) return true;
    const std::string above = platform::FolderOf(path);
    return found->second.synced && (above == path || Lasts(made, above));
  }

  static std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  int FolderIndexLocked(const std::string& path) const REQUIRES(lock_) {
    for (size_t n = 0; n < folders_.size(); ++n) {
      if (folders_[n].path == path) return static_cast<int>(n);
    }
    return -1;
  }
  CFolder* FolderOfLocked(const std::string& path) REQUIRES(lock_) {
    const int n = FolderIndexLocked(platform::FolderOf(path));
    return n < 0 ? nullptr : &folders_[static_cast<size_t>(n)];
  }
  uint64_t NewInodeLocked() REQUIRES(lock_) {
    const uint64_t inode = ++lastInode_;
    inodes_[inode];
    return inode;
  }
  static uint64_t SizeOf(const CInode& inode) {
    uint64_t size = inode.synced.size();
    for (const CWrite& write : inode.writes) size = std::max<uint64_t>(size, write.at + write.bytes.size());
    return size;
  }
  static void Apply(std::string& content, uint64_t at, std::string_view bytes) {
    if (content.size() < at + bytes.size()) content.resize(static_cast<size_t>(at + bytes.size()), '\0');
    content.replace(static_cast<size_t>(at), bytes.size(), bytes);
  }
  static std::string AfterCut(const CInode& inode, CutWrites writes) {
    std::string content = inode.synced;
    for (size_t n = 0; n < inode.writes.size(); ++n) {
      const CWrite& write = inode.writes[n];
      const bool last = n + 1 == inode.writes.size();
      std::string_view bytes = write.bytes;
      if (writes == CutWrites::kNone || (writes == CutWrites::kLastOnly && !last)) continue;
      if (writes == CutWrites::kTornLast && last) bytes = bytes.substr(0, bytes.size() / 2);
      Apply(content, write.at, bytes);
    }
    return content;
  }

  void OpenedLocked(const platform::CFileDescriptor& file, const std::string& path, platform::OpenHow how,
                    bool created = false) REQUIRES(lock_) {
    paths_[file.Get()] = path;
    CDescriptor& descriptor = descriptors_[file.Get()];
    descriptor = CDescriptor{};
    if (how == platform::OpenHow::kFolder) {
      descriptor.folder = FolderIndexLocked(path);
      descriptor.isFolder = true;
      return;
    }
    CFolder* folder = FolderOfLocked(path);
    if (folder == nullptr) return;
    const std::string name = NameOf(path);
    if (created || folder->names.count(name) == 0) folder->names[name] = NewInodeLocked();
    descriptor.inode = folder->names[name];
    descriptor.append = how == platform::OpenHow::kAppend && !created;
  }

  // `offset`: a positioned write's; null: at the descriptor's position, or
  // the end of a file opened to append.
  void WrittenLocked(const platform::CFileDescriptor& file, std::string bytes, const uint64_t* offset)
      REQUIRES(lock_) {
    const auto descriptor = descriptors_.find(file.Get());
    if (descriptor == descriptors_.end() || descriptor->second.inode == 0) return;
    CInode& inode = inodes_[descriptor->second.inode];
    uint64_t at = descriptor->second.append ? SizeOf(inode) : descriptor->second.position;
    if (offset != nullptr && !descriptor->second.append) at = *offset;
    if (offset == nullptr) descriptor->second.position = at + bytes.size();
    inode.writes.push_back({at, std::move(bytes), inode.written++});
  }

  // The model's file behind `file`; null for a folder or a file outside the
  // watched folders.
  CInode* InodeOfLocked(const platform::CFileDescriptor& file) REQUIRES(lock_) {
    const auto descriptor = descriptors_.find(file.Get());
    if (descriptor == descriptors_.end() || descriptor->second.inode == 0) return nullptr;
    return &inodes_[descriptor->second.inode];
  }

  // A sync's outcome: a good one makes the first `before` writes of the file
  // (or, a folder's, the names) durable; a failed one loses every write not
  // yet synced.
  void SyncedLocked(const platform::CFileDescriptor& file, uint32_t code, uint64_t before) REQUIRES(lock_) {
    const auto descriptor = descriptors_.find(file.Get());
    if (descriptor == descriptors_.end()) return;
    if (descriptor->second.isFolder) {
      if (code != 0) return;
      if (descriptor->second.folder >= 0) {
        CFolder& folder = folders_[static_cast<size_t>(descriptor->second.folder)];
        folder.syncedNames = folder.names;
      }
      // The folders made in it before the sync began.
      const std::string synced = paths_[file.Get()];
      for (auto& [path, made] : made_) {
        if (made.number <= before && platform::FolderOf(path) == synced) made.synced = true;
      }
      return;
    }
    CInode* inode = InodeOfLocked(file);
    if (inode == nullptr) return;
    if (code != 0) {
      inode->writes.clear();
      return;
    }
    size_t proven = 0;
    while (proven < inode->writes.size() && inode->writes[proven].number < before) {
      Apply(inode->synced, inode->writes[proven].at, inode->writes[proven].bytes);
      ++proven;
    }
    inode->writes.erase(inode->writes.begin(), inode->writes.begin() + static_cast<std::ptrdiff_t>(proven));
  }

  // `to` names the file `from` names; `from` goes unless `kept` (a link).
  void NamedLocked(const std::string& from, const std::string& to, bool kept) REQUIRES(lock_) {
    CFolder* source = FolderOfLocked(from);
    CFolder* target = FolderOfLocked(to);
    uint64_t inode = 0;
    if (source != nullptr) {
      const auto found = source->names.find(NameOf(from));
      if (found != source->names.end()) inode = found->second;
      if (!kept) source->names.erase(NameOf(from));
    }
    if (target == nullptr) return;
    if (inode == 0) {
      // From outside the watched folders: none of it synced here.
      inode = NewInodeLocked();
      std::string content;
      platform::ReadSmallFile(real_, to, 1u << 30, content);
      CInode& made = inodes_[inode];
      made.writes.push_back({0, content, made.written++});
    }
    target->names[NameOf(to)] = inode;
  }

  std::string PathOf(const platform::CFileDescriptor& file) const {
    platform::CLock guard(lock_);
    const auto path = paths_.find(file.Get());
    return path == paths_.end() ? std::string() : path->second;
  }

  void CutLocked() REQUIRES(lock_) {
    if (cut_) return;
    cut_ = std::make_unique<CState>(CState{folders_, inodes_, made_});
  }

  platform::IFileSystem& real_;
  mutable platform::CMutex lock_;
  std::vector<CFolder> folders_ GUARDED_BY(lock_);
  std::map<uint64_t, CInode> inodes_ GUARDED_BY(lock_);
  std::unique_ptr<CState> cut_ GUARDED_BY(lock_);  // the disk as the cut left it
  std::map<int, CDescriptor> descriptors_ GUARDED_BY(lock_);
  std::map<int, std::string> paths_ GUARDED_BY(lock_);
  std::map<std::string, CMadeFolder> made_ GUARDED_BY(lock_);
  uint64_t foldersMade_ GUARDED_BY(lock_) = 0;
  uint64_t lastInode_ GUARDED_BY(lock_) = 0;
  size_t calls_ GUARDED_BY(lock_) = 0;
  size_t cutAt_ GUARDED_BY(lock_) = 0;
  Before before_ GUARDED_BY(lock_);
  After after_ GUARDED_BY(lock_);
};

}  // namespace testsupport
