// The files the host keeps (the merchant parameters, the key container, the
// reversal ledger written afresh at a start, and the lanes file) when the
// process is killed in the middle of writing one: a forked child writes the new file and is stopped,
// and killed, before each file call of the write in turn, its first data
// write left short so a kill also lands between two pieces of the data.
// After each kill the next start finds the old or the new whole file, and no
// temporary copy stays. And when a step of the write fails (a full disk, a
// short write then a full disk, a failed sync), the write reports it and the
// old whole file stays; each owner's own tests check the line it logs.

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "lanes/LanesFile.h"
#include "lanes/records/LedgerEntries.h"
#include "lanes/records/ReversalLedger.h"
#include "parameters/ParamFile.h"
#include "platform/Clock.h"
#include "platform/DataKey.h"
#include "platform/KeyContainer.h"
#include "platform/Mutex.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"

namespace {

using platform::IFileSystem;

// One kept file: its old content written in the test process, the new one
// written by the child (true when the write reported success), and what the
// next start reads.
struct CKeptFile {
  const char* name;
  std::string fileName;  // the file's name in the folder
  std::function<void(const std::string& folder)> writeOld;
  std::function<bool(const std::string& folder, IFileSystem& files)> writeNew;
  // "old", "new", or why it is neither.
  std::function<std::string(const std::string& folder)> readBack;
};

enum class ChildEnd { kStopped, kFinished, kLost };

// Forks a child that runs `write` through a file system that stops it ahead
// of its `stopAt`-th call; kills it there. kFinished when the write ended
// before that call.
ChildEnd WriteAndKill(const std::function<void(IFileSystem&)>& write, size_t stopAt) {
  int said[2];
  if (::pipe(said) != 0) return ChildEnd::kLost;
  const pid_t child = ::fork();
  if (child < 0) return ChildEnd::kLost;
  if (child == 0) {
    ::close(said[0]);
    testsupport::CFaultyFileSystem files;
    files.ShortWrite(7);
    files.BeforeEachCall([&](testsupport::FileCall, size_t number) {
      if (number != stopAt) return;
      const char stopped = 'S';
      if (::write(said[1], &stopped, 1) != 1) ::_exit(2);
      for (;;) ::pause();
    });
    write(files);
    const char finished = 'F';
    ::_exit(::write(said[1], &finished, 1) == 1 ? 0 : 2);
  }
  ::close(said[1]);
  char end = 0;
  const ssize_t got = ::read(said[0], &end, 1);
  ::close(said[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != 1) return ChildEnd::kLost;
  return end == 'S' ? ChildEnd::kStopped : ChildEnd::kFinished;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

std::string ParamText(char fill) { return std::string("Version 1\n") + std::string(3000, fill) + "\n"; }

CKeptFile ParameterFile() {
  return {"merchant parameters", "MerchantParams.dat",
          [](const std::string& folder) {
            CParamMediumError error;
            ASSERT_TRUE(CParamFile(folder + "/MerchantParams.dat").Write(ParamText('o'), error)) << error.Text;
          },
          [](const std::string& folder, IFileSystem& files) {
            CParamMediumError error;
            return CParamFile(folder + "/MerchantParams.dat", files).Write(ParamText('n'), error);
          },
          [](const std::string& folder) -> std::string {
            std::string text;
            CParamMediumError error;
            if (CParamFile(folder + "/MerchantParams.dat").Read(text, error) != CParamMedium::ReadOutcome::kRead) {
              return "unreadable: " + error.Text;
            }
            return text == ParamText('o') ? "old" : text == ParamText('n') ? "new" : "mixed";
          }};
}

// The public half of the container's pair, or why there is none.
std::string PublicKey(const std::string& folder, uint32_t flags = 0) {
  std::unique_ptr<platform::CKeyContainer> container;
  uint32_t code = platform::CKeyContainer::Acquire(folder, "HostKeys", flags, container);
  std::shared_ptr<const platform::CExchangeKeyPair> pair;
  if (code == 0) code = flags == 0 ? container->GetExchangeKey(pair) : container->GenerateExchangeKey(pair);
  std::vector<uint8_t> blob;
  if (code == 0) code = pair->ExportPublicKeyBlob(blob);
  return code == 0 ? std::string(blob.begin(), blob.end()) : "error " + std::to_string(code);
}

CKeptFile KeyContainer() {
  auto old = std::make_shared<std::string>();
  return {"key container", "HostKeys",
          [old](const std::string& folder) {
            std::filesystem::remove_all(folder);
            *old = PublicKey(folder, platform::CRYPT_NEWKEYSET);
            ASSERT_EQ(old->size(), 148u) << *old;
          },
          [](const std::string& folder, IFileSystem& files) {
            std::unique_ptr<platform::CKeyContainer> container;
            std::shared_ptr<const platform::CExchangeKeyPair> pair;
            return platform::CKeyContainer::Acquire(folder, "HostKeys", 0, container, files) == 0 &&
                   container->GenerateExchangeKey(pair) == 0;
          },
          [old](const std::string& folder) -> std::string {
            // The open checks the pair, so a valid key other than the old
            // one is the child's new one.
            const std::string key = PublicKey(folder);
            return key == *old ? "old" : key.size() == 148 ? "new" : key;
          }};
}

// The reversal ledger: the old file holds a sale still with the processor as
// the running host appended it; a start writes the file afresh, with the
// sale's reversal owed in its place. Its data key lives beside the folder.
CKeptFile Ledger() {
  auto old = std::make_shared<std::string>();
  const auto keys = [](const std::string& folder) { return folder + ".keys"; };
  const auto path = [](const std::string& folder) { return CReversalLedger::LedgerPath(folder); };
  return {"reversal ledger", CReversalLedger::kFileName,
          [old, keys, path](const std::string& folder) {
            std::filesystem::remove(path(folder));
            CReversalLedger ledger(folder, keys(folder), nullptr);
            ASSERT_NE(ledger.Load(), CReversalLedger::LoadOutcome::kUnreadable);
            CRequest sale = testsupport::ApprovedSaleRecord("4111111111111111");
            sale.State = RequestState::kWithWorker;
            std::string failure;
            ASSERT_TRUE(ledger.Open(sale, failure)) << failure;
            *old = testsupport::ReadWholeFile(path(folder));
          },
          [keys](const std::string& folder, IFileSystem& files) {
            testsupport::CLogCapture log;
            CReversalLedger ledger(folder, keys(folder), &log, files);
            return ledger.Load() == CReversalLedger::LoadOutcome::kLoaded &&
                   log.Text().find("could not be written") == std::string::npos;
          },
          [old, keys, path](const std::string& folder) -> std::string {
            const std::string text = testsupport::ReadWholeFile(path(folder));
            std::string found = "mixed";
            if (text == *old) {
              found = "old";
            } else {
              platform::CDataKey key;
              bool created = false;
              platform::LoadOrCreateDataKey(platform::DefaultFileSystem(), keys(folder), CReversalLedger::kKeyFileName,
                                            key, created);
              const ledger::CReplay replay = ledger::Replay(text, key);
              if (replay.HeaderFound && replay.DamagedEntries == 0 && !replay.TornTail &&
                  replay.Transactions.size() == 1 &&
                  ledger::StandingOf(replay.Transactions.begin()->second) == ledger::Standing::kOwed) {
                found = "new";
              }
            }
            // Either way the next start owes the sale's reversal, once.
            CReversalLedger next(folder, keys(folder), nullptr);
            if (next.Load() != CReversalLedger::LoadOutcome::kLoaded) return found + ", not loaded";
            if (next.GetOwedCount() != 1) return found + ", owing " + std::to_string(next.GetOwedCount());
            return found;
          }};
}

const LaneDescriptions kOldLanes = {{"1", "Front lane"}};
const LaneDescriptions kNewLanes = {{"1", "Front lane"}, {"2", std::string(3000, 'n')}};

CKeptFile LanesFile() {
  const auto path = [](const std::string& folder) { return folder + "/" + CLanesFile::kFileName; };
  return {"lanes file", CLanesFile::kFileName,
          [path](const std::string& folder) {
            ASSERT_TRUE(CLanesFile(nullptr, path(folder)).SaveLanesFile(kOldLanes));
          },
          [path](const std::string& folder, IFileSystem& files) {
            return CLanesFile(nullptr, path(folder), files).SaveLanesFile(kNewLanes);
          },
          [path](const std::string& folder) -> std::string {
            LaneDescriptions lanes;
            if (!CLanesFile(nullptr, path(folder)).LoadLanesFile(lanes)) return "unreadable";
            return lanes == kOldLanes ? "old" : lanes == kNewLanes ? "new" : "mixed";
          }};
}

std::vector<CKeptFile> KeptFiles() { return {ParameterFile(), KeyContainer(), Ledger(), LanesFile()}; }

bool IsKeptFileName(const std::string& name) {
  for (const CKeptFile& kept : KeptFiles()) {
    if (name == kept.fileName) return true;
  }
  return false;
}

TEST(InterruptedWriteTest, AKillAtAnyStepOfAWriteLeavesTheOldOrTheNewWholeFile) {
  for (const CKeptFile& kept : KeptFiles()) {
    SCOPED_TRACE(kept.name);
    testsupport::TempDir dir;
    const std::string folder = dir / "kept";
    std::filesystem::create_directory(folder);
    bool sawOld = false;
    bool finished = false;
    for (size_t stopAt = 1; stopAt < 64 && !finished; ++stopAt) {
      SCOPED_TRACE("killed ahead of file call " + std::to_string(stopAt));
      kept.writeOld(folder);
      if (testing::Test::HasFatalFailure()) return;
      const ChildEnd end = WriteAndKill([&](IFileSystem& files) { kept.writeNew(folder, files); }, stopAt);
      ASSERT_NE(end, ChildEnd::kLost);
      finished = end == ChildEnd::kFinished;
      const std::string found = kept.readBack(folder);
      EXPECT_TRUE(found == "old" || found == "new") << found;
      if (finished) {
        EXPECT_EQ(found, "new");
      }
      sawOld = sawOld || found == "old";
      // Reading at start-up removed what the interrupted write left beside it.
      for (const std::string& name : FolderNames(folder)) {
        EXPECT_TRUE(IsKeptFileName(name)) << "left behind: " << name;
      }
    }
    EXPECT_TRUE(finished) << "the write never ended";
    EXPECT_TRUE(sawOld);
  }
}

TEST(InterruptedWriteTest, AFailedStepOfAWriteIsReportedAndLeavesTheOldWholeFile) {
  const struct {
    const char* name;
    std::function<void(testsupport::CFaultyFileSystem&, const std::string& fileName)> fault;
  } faults[] = {
      {"disk full",
       [](testsupport::CFaultyFileSystem& files, const std::string& fileName) {
         files.FailOn(testsupport::FileCall::kWrite, ENOSPC, fileName);
       }},
      {"short write, then disk full",
       [](testsupport::CFaultyFileSystem& files, const std::string& fileName) {
         files.ShortWrite(7, fileName);
         files.FailOn(testsupport::FileCall::kWrite, ENOSPC, fileName, 2);
       }},
      {"sync fails",
       [](testsupport::CFaultyFileSystem& files, const std::string& fileName) {
         files.FailOn(testsupport::FileCall::kSync, EIO, fileName);
       }},
  };
  for (const CKeptFile& kept : KeptFiles()) {
    SCOPED_TRACE(kept.name);
    for (const auto& fault : faults) {
      SCOPED_TRACE(fault.name);
      testsupport::TempDir dir;
      const std::string folder = dir / "kept";
      std::filesystem::create_directory(folder);
      kept.writeOld(folder);
      if (testing::Test::HasFatalFailure()) return;
      testsupport::CFaultyFileSystem files;
      fault.fault(files, kept.fileName);
      EXPECT_FALSE(kept.writeNew(folder, files));
      EXPECT_EQ(kept.readBack(folder), "old");
      EXPECT_EQ(FolderNames(folder), std::vector<std::string>{kept.fileName}) << "the temporary copy stays";
    }
  }
}

}  // namespace
