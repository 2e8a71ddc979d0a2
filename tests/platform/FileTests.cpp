#include "platform/File.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SystemError.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

using platform::CFileDescriptor;
using platform::CFileResult;
using testsupport::CFaultyFileSystem;
using testsupport::FileCall;
using testsupport::ReadWholeFile;
using Step = CFileResult::Step;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

uint32_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  EXPECT_EQ(platform::DefaultFileSystem().ListFolder(folder, names), 0u);
  return names;
}

// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A folder this user may pass through but not open (mode 0711, say, and
// another's): every open of it fails with EACCES, to read it or to sync what
// is in it; its status and what is in it are there for the user.
class CPassThroughOnly : public CFaultyFileSystem {
 public:
  explicit CPassThroughOnly(std::string folder) : folder_(std::move(folder)) {}
  uint32_t Open(const std::string& path, platform::OpenHow how, uint32_t mode, CFileDescriptor& file) override {
    if (path == folder_) return EACCES;
    return CFaultyFileSystem::Open(path, how, mode, file);
  }

 private:
  const std::string folder_;
};

class FileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{true};
  CFaultyFileSystem files_;
};

TEST_F(FileTest, FailedAtomicWriteLeavesTheOldWholeFileAndNoTemporary) {
  struct Case {
    const char* what;
    FileCall call;
    uint32_t code;
    size_t shortFirst;  // a short write before the failure (0: none)
    Step step;
  };
  const Case cases[] = {
      {"create refused", FileCall::kCreateUnique, EACCES, 0, Step::kCreate},
      {"disk full", FileCall::kWrite, ENOSPC, 0, Step::kWrite},
      {"short write, then an I/O error", FileCall::kWrite, EIO, 7, Step::kWrite},
      {"sync fails", FileCall::kSync, EIO, 0, Step::kSync},
      {"close fails", FileCall::kClose, EIO, 0, Step::kClose},
      {"rename refused", FileCall::kRename, EACCES, 0, Step::kRename},
  };
  const std::string newText(10000, 'n');
  for (bool oldExists : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (oldExists ? ", old file there" : ", no old file"));
      std::filesystem::remove("data.txt");
      if (oldExists) WriteFile("data.txt", "old text\r\n");
      CFaultyFileSystem files;
      if (c.shortFirst != 0) {
        files.ShortWrite(c.shortFirst);
        files.FailOn(c.call, c.code, "", 2);
      } else {
        files.FailOn(c.call, c.code);
      }

      const CFileResult result = platform::WriteAtomically(files, "data.txt", newText, 0600);
      EXPECT_EQ(result.Code, c.code);
      EXPECT_EQ(result.FailedStep, c.step);
      EXPECT_NE(result.Text().find(platform::SystemErrorText(c.code)), std::string::npos)
          << result.Text();
      if (oldExists) {
        EXPECT_EQ(ReadWholeFile("data.txt"), "old text\r\n");
        EXPECT_EQ(Names("."), std::vector<std::string>{"data.txt"});
      } else {
        EXPECT_EQ(Names("."), std::vector<std::string>{});
      }
    }
  }
}

TEST_F(FileTest, AtomicWriteReplacesTheWholeFileWithTheModeGivenAndSyncsFileAndFolder) {
  ASSERT_EQ(::mkdir("sub", 0700), 0);
  WriteFile("sub/data.txt", "old");
  files_.ShortWrite(3);  // a short write is carried on, not a failure
  files_.FailOn(FileCall::kWrite, EINTR);
  {
    ScopedUmask mask(077);
    EXPECT_TRUE(platform::WriteAtomically(files_, "sub/data.txt", "new\r\ntext", 0644).Ok());
  }
  EXPECT_EQ(ReadWholeFile("sub/data.txt"), "new\r\ntext");
  EXPECT_EQ(ModeOf("sub/data.txt"), 0644u);
  EXPECT_EQ(Names("sub"), std::vector<std::string>{"data.txt"});

  // The data is synced before the rename, the folder after it.
  std::vector<std::string> order;
  for (const std::string& entry : files_.Journal()) {
    if (entry.rfind("sync ", 0) == 0 || entry.rfind("rename ", 0) == 0) order.push_back(entry);
  }
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].rfind("sync sub/data.txt.", 0), 0u) << order[0];
  EXPECT_EQ(order[1].rfind("rename sub/data.txt.", 0), 0u) << order[1];
  EXPECT_EQ(order[2], "sync sub");

  ScopedUmask none(0);
  EXPECT_TRUE(platform::WriteAtomically(files_, "sub/data.txt", "", 0600).Ok());
  EXPECT_EQ(ReadWholeFile("sub/data.txt"), "");
  EXPECT_EQ(ModeOf("sub/data.txt"), 0600u);
}

// After the rename only the folder's sync makes the new file last through a
// power cut: a folder that cannot be opened or synced is a failure, though
// the new file is in place.
TEST_F(FileTest, AtomicWriteReportsAFolderItCouldNotSync) {
  const struct {
    const char* what;
    FileCall call;
    int nth;
    uint32_t code;
    Step step;
  } cases[] = {
      {"folder not opened", FileCall::kOpen, 1, EACCES, Step::kOpen},
      {"folder sync fails", FileCall::kSync, 2, EIO, Step::kSync},
  };
  ASSERT_EQ(::mkdir("sub", 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("sub/data.txt", "old");
    CFaultyFileSystem files;
    files.FailOn(c.call, c.code, "", c.nth);
    const CFileResult result = platform::WriteAtomically(files, "sub/data.txt", "new", 0600);
    EXPECT_EQ(result.Code, c.code);
    EXPECT_EQ(result.FailedStep, c.step);
    EXPECT_EQ(result.Path, "sub");
    EXPECT_EQ(ReadWholeFile("sub/data.txt"), "new");
    EXPECT_EQ(Names("sub"), std::vector<std::string>{"data.txt"});
  }
}

TEST_F(FileTest, ReadSmallFileRefusesWhatIsNotASmallRegularFileWithoutBlocking) {
  WriteFile("exact", std::string(100, 'e'));
  WriteFile("big", std::string(101, 'b'));
  WriteFile("empty", "");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);  // no writer: a blocking open would hang here
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  ASSERT_EQ(::symlink("exact", "link"), 0);
  struct Case {
    const char* path;
    uint32_t code;
    size_t size;
  };
  const Case cases[] = {
      {"exact", 0, 100}, {"empty", 0, 0},      {"big", EFBIG, 0},    {"missing", ENOENT, 0},
      {"fifo", EINVAL, 0}, {"folder", EISDIR, 0}, {"link", ELOOP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string content = "stale";
    const CFileResult result = platform::ReadSmallFile(files_, c.path, 100, content);
    EXPECT_EQ(result.Code, c.code);
    EXPECT_EQ(result.NotFound(), c.code == ENOENT);
    EXPECT_EQ(content.size(), c.size);
    if (c.code != 0) {
      EXPECT_EQ(result.Path, c.path);
    }
  }
}

TEST_F(FileTest, ReadSmallFileRetriesAnInterruptionAndReportsAReadError) {
  WriteFile("data", "all of it");
  std::string content;
  files_.FailOn(FileCall::kRead, EINTR);
  EXPECT_TRUE(platform::ReadSmallFile(files_, "data", 4096, content).Ok());
  EXPECT_EQ(content, "all of it");

  files_.FailOn(FileCall::kRead, EIO);
  const CFileResult result = platform::ReadSmallFile(files_, "data", 4096, content);
  EXPECT_EQ(result.Code, static_cast<uint32_t>(EIO));
  EXPECT_EQ(result.Text(), "Unable to read data: Input/output error");
  EXPECT_EQ(content, "");
}

TEST_F(FileTest, AppendReportsHowMuchReachedTheFile) {
  {
    ScopedUmask mask(077);
    size_t written = 0;
    EXPECT_TRUE(platform::AppendToFile(files_, "log.txt", "first\r\n", 0644, written).Ok());
    EXPECT_EQ(written, 7u);
  }
  EXPECT_EQ(ModeOf("log.txt"), 0644u);

  // The disk fills up in the middle of the next batch.
  files_.ShortWrite(4);
  files_.FailOn(FileCall::kWrite, ENOSPC, "", 2);
  size_t written = 99;
  const CFileResult result = platform::AppendToFile(files_, "log.txt", "second\r\n", 0600, written);
  EXPECT_EQ(result.Code, static_cast<uint32_t>(ENOSPC));
  EXPECT_EQ(result.FailedStep, Step::kWrite);
  EXPECT_EQ(result.Path, "log.txt");
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(ReadWholeFile("log.txt"), "first\r\nseco");
  EXPECT_EQ(ModeOf("log.txt"), 0644u);  // an existing file keeps its mode

  // The rest goes after the part that got there.
  EXPECT_TRUE(platform::AppendToFile(files_, "log.txt", std::string("second\r\n").substr(written), 0600,
                                     written)
                  .Ok());
  EXPECT_EQ(ReadWholeFile("log.txt"), "first\r\nsecond\r\n");
}

TEST_F(FileTest, AppendAndUpdateRefuseWhatIsNotARegularFileWithoutBlocking) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  WriteFile("target", "kept");
  ASSERT_EQ(::symlink("target", "link"), 0);
  struct Case {
    const char* path;
    uint32_t code;
  };
  const Case cases[] = {{"fifo", ENXIO}, {"folder", EISDIR}, {"link", ELOOP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    size_t written = 1;
    const CFileResult appended = platform::AppendToFile(files_, c.path, "x", 0600, written);
    EXPECT_EQ(appended.Code, c.code);
    EXPECT_EQ(appended.FailedStep, Step::kOpen);
    EXPECT_EQ(written, 0u);
    CFileDescriptor file;
    const CFileResult opened = platform::OpenForUpdate(files_, c.path, file);
    EXPECT_EQ(opened.Code, c.code);
    EXPECT_EQ(opened.FailedStep, Step::kOpen);
    EXPECT_FALSE(file.IsOpen());
  }
  // An update never makes the file it is given.
  CFileDescriptor file;
  EXPECT_EQ(platform::OpenForUpdate(files_, "missing", file).Code, static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(std::filesystem::exists("missing"));
  EXPECT_EQ(ReadWholeFile("target"), "kept");
}

TEST_F(FileTest, AWriteInPlaceChangesOnlyItsBytesAndReportsHowManyGotThere) {
  WriteFile("data", std::string(16, '\0'));
  CFileDescriptor file;
  ASSERT_TRUE(platform::OpenForUpdate(files_, "data", file).Ok());
  size_t written = 0;
  EXPECT_TRUE(platform::WriteAllAt(files_, file, "abcd", 4, written).Ok());
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(ReadWholeFile("data"), std::string(4, '\0') + "abcd" + std::string(8, '\0'));

  // The disk fills up in the middle: what got there is said, the rest is untouched.
  files_.ShortWrite(2);
  files_.FailOn(FileCall::kWrite, ENOSPC, "", 2);
  const CFileResult result = platform::WriteAllAt(files_, file, "wxyz", 8, written);
  EXPECT_EQ(result.Code, static_cast<uint32_t>(ENOSPC));
  EXPECT_EQ(result.FailedStep, Step::kWrite);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(ReadWholeFile("data"), std::string(4, '\0') + "abcdwx" + std::string(6, '\0'));

  // Past the end the file grows.
  EXPECT_TRUE(platform::WriteAllAt(files_, file, "end", 16, written).Ok());
  EXPECT_EQ(ReadWholeFile("data").size(), 19u);
}

TEST_F(FileTest, AnExclusiveLockIsRefusedToASecondOpeningUntilUnlockedOrClosed) {
  CFileDescriptor first;
  CFileDescriptor second;
  ASSERT_TRUE(platform::OpenForAppend(files_, "locked", 0600, first).Ok());
  ASSERT_TRUE(platform::OpenForAppend(files_, "locked", 0600, second).Ok());
  EXPECT_EQ(files_.TryLockExclusive(first), 0u);
  EXPECT_EQ(files_.TryLockExclusive(second), static_cast<uint32_t>(EWOULDBLOCK));
  EXPECT_EQ(files_.Unlock(first), 0u);
  EXPECT_TRUE(first.IsOpen());
  EXPECT_EQ(files_.TryLockExclusive(second), 0u);
  EXPECT_EQ(files_.TryLockExclusive(first), static_cast<uint32_t>(EWOULDBLOCK));
  EXPECT_EQ(files_.Close(second), 0u);
  EXPECT_EQ(files_.TryLockExclusive(first), 0u);
}

// Device and inode name a file: an open file and its name agree until the
// name is given to another file.
TEST_F(FileTest, StatusNamesTheFileByDeviceAndInode) {
  CFileDescriptor file;
  ASSERT_TRUE(platform::OpenForAppend(files_, "named", 0600, file).Ok());
  platform::CFileInfo open;
  platform::CFileInfo named;
  ASSERT_EQ(files_.Status(file, open), 0u);
  ASSERT_EQ(files_.PathStatus("named", named), 0u);
  EXPECT_NE(open.Inode, 0u);
  EXPECT_EQ(open.Device, named.Device);
  EXPECT_EQ(open.Inode, named.Inode);

  WriteFile("other", "another file");
  ASSERT_EQ(files_.Rename("other", "named"), 0u);
  ASSERT_EQ(files_.PathStatus("named", named), 0u);
  EXPECT_NE(open.Inode, named.Inode);
}

TEST_F(FileTest, EnsureFolderMakesEveryMissingFolderWithItsMode) {
  ScopedUmask mask(077);
  EXPECT_TRUE(platform::EnsureFolder(files_, "a/b/c", 0755).Ok());
  EXPECT_EQ(ModeOf("a"), 0755u);
  EXPECT_EQ(ModeOf("a/b/c"), 0755u);

  ASSERT_EQ(::chmod("a/b", 0700), 0);
  EXPECT_TRUE(platform::EnsureFolder(files_, "a/b", 0755).Ok());
  EXPECT_EQ(ModeOf("a/b"), 0700u);  // an existing folder is left as it is

  WriteFile("a/file", "x");
  const CFileResult taken = platform::EnsureFolder(files_, "a/file/d", 0755);
  EXPECT_EQ(taken.Code, static_cast<uint32_t>(EEXIST));
  EXPECT_EQ(taken.Path, "a/file");

  files_.FailOn(FileCall::kMakeFolder, EACCES);
  EXPECT_EQ(platform::EnsureFolder(files_, "x", 0700).Code, static_cast<uint32_t>(EACCES));
  EXPECT_FALSE(std::filesystem::exists("x"));
}

// A folder made is a name in the folder above it, which lasts through a power
// cut only once that folder is synced; a folder already there needs nothing,
// unless every folder of the path is to last (an earlier maker's sync may
// have failed).
TEST_F(FileTest, EnsureFolderSyncsTheFolderAboveEachOneItMakes) {
  ASSERT_EQ(::mkdir("a", 0700), 0);
  {
    CFaultyFileSystem files;
    ASSERT_TRUE(platform::EnsureFolder(files, "a/b/c", 0700).Ok());
    EXPECT_EQ(files.JournalOf(FileCall::kSync), (std::vector<std::string>{"sync a", "sync a/b"}));
  }
  {
    CFaultyFileSystem files;
    ASSERT_TRUE(platform::EnsureFolder(files, "a/b/c", 0700, platform::FolderSync::kEvery).Ok());
    EXPECT_EQ(files.JournalOf(FileCall::kSync), (std::vector<std::string>{"sync .", "sync a", "sync a/b"}));
  }
  {
    // A folder found in one this user may only pass through ("a") is the
    // system's; one made there is not.
    CPassThroughOnly files("a");
    ASSERT_TRUE(platform::EnsureFolder(files, "a/b/c", 0700, platform::FolderSync::kEvery).Ok());
    EXPECT_EQ(files.JournalOf(FileCall::kSync), (std::vector<std::string>{"sync .", "sync a/b"}));
    const CFileResult made = platform::EnsureFolder(files, "a/new", 0700, platform::FolderSync::kEvery);
    EXPECT_EQ(made.Code, static_cast<uint32_t>(EACCES));
    EXPECT_EQ(made.Path, "a");
  }
  {
    // So is one found in a folder whose file system cannot sync a folder (a
    // read-only image); one made there is not.
    CFaultyFileSystem files;
    files.FailOn(FileCall::kSync, EINVAL, ".");
    EXPECT_TRUE(platform::EnsureFolder(files, "a/b/c", 0700, platform::FolderSync::kEvery).Ok());
    files.FailOn(FileCall::kSync, EINVAL, "a");
    const CFileResult made = platform::EnsureFolder(files, "a/new2", 0700, platform::FolderSync::kEvery);
    EXPECT_EQ(made.Code, static_cast<uint32_t>(EINVAL));
    EXPECT_EQ(made.Path, "a");
  }
  {
    // Any other failure to open or sync the folder above fails. (The opens
    // of "a": to see it is a folder, to see "a/b" is, to sync it.)
    CFaultyFileSystem files;
    files.FailOn(FileCall::kOpen, EIO, "a", 3);
    EXPECT_EQ(platform::EnsureFolder(files, "a/b/c", 0700, platform::FolderSync::kEvery).Code,
              static_cast<uint32_t>(EIO));
    files.FailOn(FileCall::kSync, EIO, ".");
    EXPECT_EQ(platform::EnsureFolder(files, "a/b/c", 0700, platform::FolderSync::kEvery).Code,
              static_cast<uint32_t>(EIO));
  }
  CFaultyFileSystem files;
  files.FailOn(FileCall::kSync, EIO);
  const CFileResult result = platform::EnsureFolder(files, "a/d", 0700);
  EXPECT_EQ(result.Code, static_cast<uint32_t>(EIO));
  EXPECT_EQ(result.FailedStep, CFileResult::Step::kSync);
  EXPECT_EQ(result.Path, "a");
}

TEST_F(FileTest, LeftoverTemporariesOfOnePathAreRemovedAndNothingElse) {
  ASSERT_EQ(::mkdir("keys", 0700), 0);
  for (const char* name : {"box", "box.Ab12Cd", "box.zzzzzz", "box.tmp", "box.Ab12Cde", "other.Ab12Cd",
                           "box.bak"}) {
    WriteFile(std::string("keys/") + name, "x");
  }
  ASSERT_EQ(::mkdir("keys/box.folder", 0700), 0);
  EXPECT_EQ(platform::RemoveLeftoverTemporaries(files_, "keys/box"), 2u);
  EXPECT_EQ(Names("keys"), (std::vector<std::string>{"box", "box.Ab12Cde", "box.bak", "box.folder",
                                                     "box.tmp", "other.Ab12Cd"}));
}

// Makers of one path: WriteAtomically replaces it, CreateExclusively makes
// it only where nothing has the name.
using Maker = CFileResult (*)(platform::IFileSystem&, const std::string&, std::string_view, uint32_t);
struct NamedMaker {
  const char* what;
  Maker make;
  FileCall naming;  // the call that gives the temporary its name
};
const NamedMaker kMakers[] = {
    {"replace", platform::WriteAtomically, FileCall::kRename},
    {"create", platform::CreateExclusively, FileCall::kLink},
};

// Another start's clean-up of leftovers may run at any moment of a write of
// the same path (two programs sharing the user's key folder). The write ends
// whole all the same: while its temporary is written it is locked and left
// alone, and one the clean-up takes in the moments it is not (before the
// lock, once closed) is written again.
TEST_F(FileTest, ACleanUpAtAnyMomentOfAWriteLeavesItWhole) {
  for (const NamedMaker& maker : kMakers) {
    for (const FileCall at : {FileCall::kLock, FileCall::kSync, maker.naming}) {
      SCOPED_TRACE(std::string(maker.what) + ", clean-up before " + testsupport::FileCallName(at));
      std::filesystem::remove("data.txt");
      CFaultyFileSystem files;
      bool cleanedUp = false;
      size_t removed = 0;
      files.BeforeEachCall([&](FileCall call, size_t) {
        if (call != at || cleanedUp) return;
        cleanedUp = true;
        removed = platform::RemoveLeftoverTemporaries(platform::DefaultFileSystem(), "data.txt");
      });
      EXPECT_TRUE(maker.make(files, "data.txt", "new text", 0600).Ok());
      EXPECT_TRUE(cleanedUp);
      EXPECT_EQ(removed, at == FileCall::kSync ? 0u : 1u);
      EXPECT_EQ(ReadWholeFile("data.txt"), "new text");
      EXPECT_EQ(Names("."), std::vector<std::string>{"data.txt"});
    }
  }
}

// What a maker killed in the middle of its write left behind is removed; a
// temporary another maker is still writing is not, and that write ends whole.
TEST_F(FileTest, ALeftoverOfAKilledMakerIsRemovedAndOneStillWrittenIsNot) {
  int stopped[2];
  ASSERT_EQ(::pipe(stopped), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CFaultyFileSystem files;
    files.BeforeEachCall([&](FileCall call, size_t) {
      if (call != FileCall::kSync) return;
      const char at = 's';
      if (::write(stopped[1], &at, 1) != 1) ::_exit(2);
      for (;;) ::pause();
    });
    platform::WriteAtomically(files, "data.txt", "the killed maker's", 0600);
    ::_exit(1);
  }
  char at = 0;
  const ssize_t got = ::read(stopped[0], &at, 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(stopped[0]);
  ::close(stopped[1]);
  ASSERT_EQ(got, 1);

  // A live maker in this process, held before its sync.
  std::promise<void> atSync;
  std::promise<void> goOn;
  CFaultyFileSystem files;
  files.BeforeEachCall([&](FileCall call, size_t) {
    if (call != FileCall::kSync) return;
    atSync.set_value();
    goOn.get_future().wait();
  });
  std::thread live([&] { EXPECT_TRUE(platform::WriteAtomically(files, "data.txt", "the live maker's", 0600).Ok()); });
  atSync.get_future().wait();
  ASSERT_EQ(Names(".").size(), 2u) << "both temporaries";
  EXPECT_EQ(platform::RemoveLeftoverTemporaries(files_, "data.txt"), 1u);
  EXPECT_EQ(Names(".").size(), 1u) << "the live maker's";
  files.BeforeEachCall(nullptr);
  goOn.set_value();
  live.join();
  EXPECT_EQ(ReadWholeFile("data.txt"), "the live maker's");
  EXPECT_EQ(Names("."), std::vector<std::string>{"data.txt"});
}

TEST_F(FileTest, AnExclusiveCreateMakesTheFileOnlyWhereNoneIsAndLeavesNoTemporary) {
  struct Case {
    const char* what;
    bool taken;     // another maker's file has the name
    FileCall call;  // fails with `code` at its `nth` call (none when code is 0)
    uint32_t code;
    int nth;
    Step step;
    std::string path;  // of the failure ("*": the temporary)
    bool made;         // the new file has the name
  };
  const Case cases[] = {
      {"made", false, FileCall::kOpen, 0, 1, Step::kNone, "", true},
      {"taken", true, FileCall::kOpen, 0, 1, Step::kCreate, "data.txt", false},
      {"create refused", false, FileCall::kCreateUnique, EACCES, 1, Step::kCreate, "data.txt.XXXXXX", false},
      {"disk full", false, FileCall::kWrite, ENOSPC, 1, Step::kWrite, "*", false},
      {"sync fails", false, FileCall::kSync, EIO, 1, Step::kSync, "*", false},
      {"close fails", false, FileCall::kClose, EIO, 1, Step::kClose, "*", false},
      {"link refused", false, FileCall::kLink, EACCES, 1, Step::kCreate, "data.txt", false},
      {"folder sync fails", false, FileCall::kSync, EIO, 2, Step::kSync, ".", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("data.txt");
    if (c.taken) WriteFile("data.txt", "the first maker's");
    CFaultyFileSystem files;
    if (c.code != 0) files.FailOn(c.call, c.code, "", c.nth);
    ScopedUmask mask(077);
    const CFileResult result = platform::CreateExclusively(files, "data.txt", "new", 0640);
    EXPECT_EQ(result.Code, c.taken ? static_cast<uint32_t>(EEXIST) : c.code);
    EXPECT_EQ(result.FailedStep, c.step);
    if (c.path == "*") {
      EXPECT_EQ(result.Path.rfind("data.txt.", 0), 0u) << result.Path;
    } else {
      EXPECT_EQ(result.Path, c.path);
    }
    if (c.taken) {
      EXPECT_EQ(ReadWholeFile("data.txt"), "the first maker's");
    }
    if (c.made) {
      EXPECT_EQ(ReadWholeFile("data.txt"), "new");
      EXPECT_EQ(ModeOf("data.txt"), 0640u);
    }
    EXPECT_EQ(Names("."), c.taken || c.made ? std::vector<std::string>{"data.txt"} : std::vector<std::string>{});
  }
}

TEST(FileFolderOfTest, FolderOfAPath) {
  EXPECT_EQ(platform::FolderOf("name"), ".");
  EXPECT_EQ(platform::FolderOf("/name"), "/");
  EXPECT_EQ(platform::FolderOf("a/b/name"), "a/b");
}

}  // namespace
