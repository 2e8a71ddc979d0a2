// The reversal ledger through power cuts (the day and the judge: LedgerDay.h)
// on a file system that keeps what a cut leaves (support/PowerCutFileSystem.h):
// per file its bytes as of its last good sync, per folder its names as of
// its last folder sync, and a failed sync losing what it covered.
//
// The day runs in this process from each of the starting folders a host may
// find: none, a ledger with entries, the old files of the host before the
// ledger to carry, a damaged ledger, a ledger whose key is missing, and one
// whose key cannot be read. The power fails ahead of each file call in turn;
// and, again, each call fails in turn (EIO, ENOSPC) and the power fails
// after it, or at the day's end. Of every cut, each way the writes not yet
// synced may have landed (none, all, the last torn, the last alone) is
// judged, and a kill's (every write, the names as they stood). The same
// invariants as for a kill hold; a transaction is in a window no file closes
// no longer than until the next sync, and how many cases fall in one is
// counted. Two lanes' days side by side, with a sync failing while the
// other lane's write goes in beside it, are judged the same way.

#include <gtest/gtest.h>
#include <errno.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lanes/records/KeptFields.h"
#include "lanes/records/ReversalLedger.h"
#include "platform/DataKey.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "records/LedgerDay.h"
#include "support/FileText.h"
#include "support/NoSyncFileSystem.h"
#include "support/PowerCutFileSystem.h"
#include "support/RequestBuilder.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"

namespace {

using ledgerday::CVerdict;
using ledgerday::CWorld;
using testsupport::CCut;
using testsupport::CPowerCutFileSystem;
using testsupport::CutWrites;
using testsupport::FileCall;

// What a cut may leave of the writes not yet synced; the last, a kill.
const CCut kCuts[] = {{CutWrites::kNone, true},
                      {CutWrites::kTornLast, true},
                      {CutWrites::kLastOnly, true},
                      {CutWrites::kWhole, true},
                      {CutWrites::kWhole, false}};

// The folders a start may find.
enum class Found { kNothing, kEntries, kOldFiles, kDamaged, kKeyMissing, kKeyUnreadable };

const char* NameOf(Found found) {
  switch (found) {
    case Found::kNothing: return "nothing";
    case Found::kEntries: return "entries";
    case Found::kOldFiles: return "old_files";
    case Found::kDamaged: return "damaged";
    case Found::kKeyMissing: return "key_missing";
    case Found::kKeyUnreadable: return "key_unreadable";
  }
  return "?";
}

CReversalLedgerSettings DaySettings() {
  CReversalLedgerSettings settings;
  settings.sentRetryPausesMs = {0};
  settings.unsentRetryPauseMs = 0;
  // The day takes the syncs the writer's thread would: every call in order.
  settings.writer.syncSoonMs = CLedgerWriterSettings::kNoSyncThread;
  settings.writer.notice = [](const std::string&) {};
  settings.writer.chunkBytes = 4096;  // the file grows by chunks in the day too, and every image stays small
  return settings;
}

using ledgerday::Request;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class LedgerPowerCutTest : public ::testing::TestWithParam<Found> {
 protected:
  LedgerPowerCutTest() { Prepare(GetParam()); }

  // The starting folders and the world's record of what they hold.
  void Prepare(Found found) {
    std::filesystem::create_directories(startWork_);
    platform::CDataKey key;
    bool created = false;
    ASSERT_EQ(platform::LoadOrCreateDataKey(platform::DefaultFileSystem(), startKeys_, CReversalLedger::kKeyFileName,
                                            key, created),
              0u);
    keyBytes_ = testsupport::ReadWholeFile(startKeys_ + "/" + CReversalLedger::kKeyFileName);
    if (found == Found::kOldFiles) {
      testsupport::WriteOldReversalFiles(startWork_, Request(TranCode::kSale, ""));
      for (const char* line : {"N OLD-1", "R OLD-1 1", "N OLD-2", "O OLD-OPEN 0", "N OLD-OPEN"}) prelude_.Add(line);
      return;
    }
    // An unreadable key with no ledger: only the key itself can refuse the start.
    if (found == Found::kNothing || found == Found::kKeyUnreadable) return;
    // A ledger an earlier run left: a reversal owed, a sale out, a Return
    // approved on record, a reversal attempt out, a sale settled.
    {
      testsupport::CNoSyncFileSystem quick;
      CReversalLedger earlier(startWork_, startKeys_, nullptr, quick, DaySettings());
      earlier.Load();
      const auto tell = [this](const std::string& line) { prelude_.Add(line); };
      std::string failure;
      CRequest p1 = Request(TranCode::kSale, "P1");
      CRequest p2 = Request(TranCode::kSale, "P2");
      CRequest p3 = Request(TranCode::kReturn, "P3");
      CRequest p4 = Request(TranCode::kSale, "P4");
      CRequest p5 = Request(TranCode::kSale, "P5");
      for (CRequest* r : {&p1, &p2, &p3, &p4, &p5}) {
        ASSERT_TRUE(earlier.Open(*r, failure));
        tell("O " + r->InvoiceNo + " " + std::to_string(r->LedgerId));
      }
      for (const char* line : {"N P1", "N P2", "P P3", "N P3", "N P4", "N P5", "P P5", "L P5", "C P5", "D P5"}) {
        tell(line);
      }
      ASSERT_EQ(earlier.OweReversal(p1, "4021"), CReversalLedger::OweResult::kOwed);
      CRequest answer = p3;
      answer.State = RequestState::kAnsweredOverIp;
      answer.Reply.ProcessorReply = ledgerday::CTestCompleter::ApprovalReply();
      ASSERT_TRUE(earlier.RecordAnswer(answer));
      ASSERT_EQ(earlier.OweReversal(p4, "4021"), CReversalLedger::OweResult::kOwed);
      earlier.Settle(p5);
      if (found == Found::kDamaged) {
        ASSERT_EQ(earlier.OweReversal(Request(TranCode::kSale, "DMG"), "4021"), CReversalLedger::OweResult::kOwed);
      }
      std::vector<CRequest> taken;
      earlier.TakeReady(taken);
      for (CRequest& reversal : taken) {
        if (reversal.InvoiceNo != "P4") continue;
        ASSERT_TRUE(earlier.Open(reversal, failure));
        tell("R P4 1");
      }
      ASSERT_TRUE(earlier.Flush());
    }
    const std::string ledger = startWork_ + "/" + CReversalLedger::kFileName;
    if (found == Found::kDamaged) {
      std::string text = testsupport::ReadWholeFile(ledger);
      text[text.find("InvoiceNo=DMG") + 10] = 'X';
      WriteFile(ledger, text);
    }
    startLedger_ = testsupport::ReadWholeFile(ledger);
    if (found == Found::kKeyMissing) std::filesystem::remove(startKeys_ + "/" + CReversalLedger::kKeyFileName);
  }

  // One day from the starting folders, call `failAt` failing with `code` (0:
  // none). The power fails, in thought, ahead of each call `cutAhead` picks
  // and at the day's end: what each cut leaves is judged against the world
  // as it stood then. The day's file calls: how many it made (`loadCalls`:
  // of them, its start's).
  size_t RunAndJudge(size_t failAt, uint32_t code, const std::function<bool(size_t)>& cutAhead,
                     size_t* loadCalls = nullptr) {
    const std::string run = base_ / ("run" + std::to_string(++runs_));
    const std::string work = run + "/work";
    const std::string keys = run + "/keys";
    std::filesystem::create_directories(run);
    std::filesystem::copy(startWork_, work, std::filesystem::copy_options::recursive);
    std::filesystem::copy(startKeys_, keys, std::filesystem::copy_options::recursive);
    const std::string ledgerPath = work + "/" + CReversalLedger::kFileName;
    const std::string keyPath = keys + "/" + CReversalLedger::kKeyFileName;
    testsupport::CNoSyncFileSystem quick;
    CPowerCutFileSystem files({work, keys}, quick);
    std::vector<size_t> durableAt;  // the calls whose success made the ledger durable
    CWorld world = prelude_;
    const Found found = GetParam();
    std::string where = failAt == 0 ? "" : ", call " + std::to_string(failAt) + " failing with " + std::to_string(code);
    files.BeforeEachCall([&](FileCall call, size_t number, const std::string& path) -> uint32_t {
      if (cutAhead(number)) JudgeCut(files, world, durableAt, number, run, "cut ahead of call " + std::to_string(number) + where);
      if (found == Found::kKeyUnreadable && call == FileCall::kOpen && path == keyPath) return EACCES;
      return number == failAt ? code : 0;
    });
    files.AfterEachCall([&](FileCall call, size_t number, const std::string& path, uint32_t result) {
      if (call == FileCall::kSync && result == 0 && (path == ledgerPath || path == work)) durableAt.push_back(number);
    });
    {
      CReversalLedger ledger(work, keys, nullptr, files, DaySettings());
      ledger.Load();
      if (loadCalls != nullptr) *loadCalls = files.Calls();
      ledgerday::CDay(ledger, [&](const std::string& line) { world.Add(line, files.Calls()); }, true).Run();
    }
    const size_t calls = files.Calls();
    JudgeCut(files, world, durableAt, calls + 1, run, "cut at the day's end" + where);
    if (!testing::Test::HasFailure()) std::filesystem::remove_all(run);
    return calls;
  }

  // Judges what a power cut ahead of call `cutCall` leaves, each way the
  // writes not yet synced may have landed (an image seen before is not
  // judged again), against the world as it then stands.
  void JudgeCut(const CPowerCutFileSystem& files, const CWorld& world, const std::vector<size_t>& durableAt,
                size_t cutCall, const std::string& run, const std::string& where) {
    for (const CCut& cut : kCuts) {
      const std::vector<std::map<std::string, std::string>> image = files.Image(cut);
      if (!judged_.insert({image, world.told}).second) continue;
      const std::string folder = run + "/image" + std::to_string(judged_.size());
      files.WriteImage({folder + "/work", folder + "/keys"}, cut);
      const std::string what = where + ", writes " + std::to_string(static_cast<int>(cut.writes)) +
                               (cut.namesAsSynced ? "" : ", a kill");
      CheckImage(folder, what);
      if (GetParam() == Found::kKeyMissing) WriteFile(folder + "/keys/" + CReversalLedger::kKeyFileName, keyBytes_);
      const CVerdict verdict = ledgerday::Judge(world, folder + "/work", folder + "/keys", ledgerday::Ending::kPowerCut);
      EXPECT_EQ(verdict.problems, "") << what;
      for (const auto& [name, letter] : verdict.windows) {
        windows_.insert({name, cutCall});
        if (letter == 0) continue;
        const size_t opened = world.At(name, letter);
        for (const size_t at : durableAt) {
          EXPECT_FALSE(at > opened && at < cutCall)
              << name << " stayed in its window ('" << letter << "' at " << opened << ") past the sync at " << at
              << ": " << what;
        }
      }
      if (!testing::Test::HasFailure()) std::filesystem::remove_all(folder);
    }
  }

  // What must hold of the disk itself, whatever the day did.
  void CheckImage(const std::string& image, const std::string& what) {
    const std::string ledger = testsupport::ReadWholeFile(image + "/work/" + CReversalLedger::kFileName);
    const std::string key = testsupport::ReadWholeFile(image + "/keys/" + CReversalLedger::kKeyFileName);
    switch (GetParam()) {
      case Found::kDamaged: {
        // The damaged file is never lost: still in place, or kept aside.
        bool kept = ledger == startLedger_;
        for (const auto& entry : std::filesystem::directory_iterator(image + "/work")) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("ReversalLedger.dat.damaged")) {
            kept = kept || testsupport::ReadWholeFile(entry.path().string()) == startLedger_;
          }
        }
        EXPECT_TRUE(kept) << what;
        break;
      }
      case Found::kKeyMissing:
      case Found::kKeyUnreadable:
        // Refused: neither the ledger nor the key is touched.
        EXPECT_EQ(ledger, startLedger_) << what;
        EXPECT_EQ(key, GetParam() == Found::kKeyMissing ? "" : keyBytes_) << what;
        break;
      default:
        break;
    }
  }

  testsupport::TempDir base_;
  const std::string startWork_ = base_ / "start/work";
  const std::string startKeys_ = base_ / "start/keys";
  std::string keyBytes_;
  std::string startLedger_;
  CWorld prelude_;
  int runs_ = 0;
  // The transactions found in a window no file closes, with the call the
  // power failed ahead of.
  std::set<std::pair<std::string, size_t>> windows_;
  // The cuts judged so far: the disk's image beside what the world had heard.
  std::set<std::pair<std::vector<std::map<std::string, std::string>>, std::map<std::string, std::map<char, size_t>>>>
      judged_;
};

TEST_P(LedgerPowerCutTest, APowerCutAheadOfAnyFileCallLosesNoReversalAndOwesNoneTwice) {
  const bool refused = GetParam() == Found::kKeyMissing || GetParam() == Found::kKeyUnreadable;
  const size_t calls = RunAndJudge(0, 0, [](size_t) { return true; });
  EXPECT_GT(calls, refused ? 2u : 60u);
  // The day's windows: a sale, a Return and the dial retry's second sale
  // delivered and settled, two declines settled, the reversals answered,
  // and requests written before they went out; each lasts until the next
  // sync, one to five calls. A refused start sends nothing.
  EXPECT_EQ(windows_.size(), refused ? 0u : 31u);
}

// The day after its start is the same whatever the start found: every call
// of it fails in turn from no ledger and from one with entries; from the
// others, the calls of the start and a few after.
TEST_P(LedgerPowerCutTest, AFileCallThatFailsAndThenAPowerCutLoseNoReversalAndOweNoneTwice) {
  size_t loadCalls = 0;
  size_t calls = RunAndJudge(0, 0, [](size_t) { return false; }, &loadCalls);
  if (GetParam() == Found::kOldFiles || GetParam() == Found::kDamaged) calls = std::min(calls, loadCalls + 10);
  for (const uint32_t code : {uint32_t{EIO}, uint32_t{ENOSPC}}) {
    for (size_t k = 1; k <= calls && !HasFailure(); ++k) {
      RunAndJudge(k, code, [k](size_t number) { return number == k + 1; });
    }
  }
}

// Two lanes' sales side by side on one ledger, each lane taking the writer's
// sync after its steps. The n-th sync of the ledger waits a moment for the
// other lane's write to go in beside it, and fails; the power fails at the
// next call, or at the days' end. Each n is judged as above.
TEST(LedgerPowerCutLanesTest, ASyncThatFailsBesideAnotherLanesWriteLosesNoReversal) {
  size_t failedSyncs = 0;
  size_t besides = 0;  // failed syncs another lane's write went in beside
  for (size_t n = 1;; ++n) {
    bool synced = false;
    for (const bool cutAfter : {true, false}) {
      testsupport::TempDir dir;
      const std::string work = dir / "work";
      const std::string keys = dir / "keys";
      std::filesystem::create_directories(work);
      platform::CDataKey key;
      bool created = false;
      ASSERT_EQ(platform::LoadOrCreateDataKey(platform::DefaultFileSystem(), keys, CReversalLedger::kKeyFileName, key,
                                              created),
                0u);
      const std::string ledgerPath = work + "/" + CReversalLedger::kFileName;
      testsupport::CNoSyncFileSystem quick;
      CPowerCutFileSystem files({work, keys}, quick);
      platform::CMutex mutex;
      CWorld world;
      size_t syncs = 0;
      std::thread::id syncing;
      bool besideThisOne = false;
      platform::CEvent written(true, false);
      files.AfterEachCall([&](FileCall call, size_t, const std::string& path, uint32_t result) {
        platform::CLock lock(mutex);
        if (call == FileCall::kWrite && path == ledgerPath && result == 0 && std::this_thread::get_id() != syncing &&
            syncing != std::thread::id()) {
          besideThisOne = true;
          written.Set();
        }
      });
      files.BeforeEachCall([&](FileCall call, size_t number, const std::string& path) -> uint32_t {
        {
          platform::CLock lock(mutex);
          if (call != FileCall::kSync || path != ledgerPath || ++syncs != n) return 0;
          syncing = std::this_thread::get_id();
        }
        written.Wait(50);
        if (cutAfter) files.CutAtCall(number + 1);
        return EIO;
      });
      {
        CReversalLedger ledger(work, keys, nullptr, files, DaySettings());
        ledger.Load();
        const auto tell = [&](const std::string& line) {
          platform::CLock lock(mutex);
          if (!files.IsCut()) world.Add(line, files.Calls());
        };
        std::thread x([&] { ledgerday::CDay(ledger, tell, true, "x.").RunSales(); });
        std::thread y([&] { ledgerday::CDay(ledger, tell, true, "y.").RunSales(); });
        x.join();
        y.join();
      }
      files.Cut();
      {
        platform::CLock lock(mutex);
        synced = syncs >= n;
        if (synced && !cutAfter) ++failedSyncs;
        if (besideThisOne && !cutAfter) ++besides;
      }
      for (const CCut& cut : kCuts) {
        const std::string image = dir / ("image" + std::to_string(static_cast<int>(cut.writes)) +
                                         (cut.namesAsSynced ? "" : "kill"));
        files.WriteImage({image + "/work", image + "/keys"}, cut);
        const CVerdict verdict = ledgerday::Judge(world, image + "/work", image + "/keys", ledgerday::Ending::kPowerCut);
        EXPECT_EQ(verdict.problems, "") << "sync " << n << " failed" << (cutAfter ? ", then the power" : "")
                                        << "; writes " << static_cast<int>(cut.writes)
                                        << (cut.namesAsSynced ? "" : ", a kill");
      }
    }
    if (!synced || HasFailure()) break;
  }
  EXPECT_GT(failedSyncs, 5u);
  EXPECT_GT(besides, 0u) << "no sync failed while another lane's write went in";
}

INSTANTIATE_TEST_SUITE_P(Starts, LedgerPowerCutTest,
                         ::testing::Values(Found::kNothing, Found::kEntries, Found::kOldFiles, Found::kDamaged,
                                           Found::kKeyMissing, Found::kKeyUnreadable),
                         [](const ::testing::TestParamInfo<Found>& info) { return std::string(NameOf(info.param)); });

}  // namespace
