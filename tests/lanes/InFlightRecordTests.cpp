#include "lanes/InFlightRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lanes/ReversalJournal.h"
#include "lanes/ReversalQueue.h"
#include "support/CapturedLog.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"

namespace {

using Outcome = CReversalJournal::LoadOutcome;

// A sale as the request worker holds it before sending, with the secrets a
// lane request carries.
CRequest Sale(const std::string& acctNo, TranCode code = TranCode::kSale) {
  CRequest r = testsupport::ApprovedSaleRecord(acctNo);
  r.TranCode = code;
  r.TranCodeText = CRequest::TranCodeName(code);
  r.State = RequestState::kWithWorker;
  r.Reply = HostReply{};
  r.Track2 = acctNo + "=29121010000000000";
  r.PINBlock = "PINBLOCKSECRET01";
  r.CVVData = "CVVSECRET";
  r.RequestText = "REQUESTTEXTSECRET";
  return r;
}

// One host's run in the test's working folder: its reversal queue and
// in-flight record, loaded as at start-up.
struct CHostRun {
  CHostRun(const testsupport::TempDir& dir, CLogWriter* log,
           platform::IFileSystem& files = platform::DefaultFileSystem(), CInFlightRecordSettings settings = {})
      : reversals(CReversalJournal::JournalPath(dir.Path()), log, files),
        record(CInFlightRecord::RecordPath(dir.Path()), log, files, settings) {
    reversals.Load();
    loaded = record.Load(reversals);
  }
  std::vector<std::string> OwedAccounts() const {
    std::vector<CRequest> owed;
    reversals.Snapshot(owed);
    std::vector<std::string> accounts;
    for (const CRequest& r : owed) accounts.push_back(r.AcctNo);
    return accounts;
  }

  CReversalQueue reversals;
  CInFlightRecord record;
  Outcome loaded = Outcome::kMissing;
};

class InFlightRecordTest : public ::testing::Test {
 protected:
  std::string Path() const { return CInFlightRecord::RecordPath(dir_.Path()); }
  std::string FileText() const { return testsupport::ReadWholeFile(Path()); }

  testsupport::TempDir dir_;
  testsupport::CCapturedLog log_;
};

TEST_F(InFlightRecordTest, AnEntryLeftOpenBecomesAReversalAtTheNextStartAndOnlyThere) {
  {
    CHostRun run(dir_, log_.Writer());
    EXPECT_EQ(run.loaded, Outcome::kMissing);
    CRequest delivered = Sale("4111111111111111");
    CRequest inFlight = Sale("5500000000000004", TranCode::kDebitSale);
    std::string failure;
    ASSERT_TRUE(run.record.Open(delivered, failure)) << failure;
    ASSERT_TRUE(run.record.Open(inFlight, failure)) << failure;
    EXPECT_NE(delivered.InFlightEntryId, 0u);
    EXPECT_NE(inFlight.InFlightEntryId, delivered.InFlightEntryId);
    run.record.Settle(delivered);
    EXPECT_EQ(delivered.InFlightEntryId, 0u);
    EXPECT_EQ(run.record.OpenCount(), 1u);

    // Only the kept fields reach the disk, and only the owner reads them.
    const std::string text = FileText();
    for (const char* secret : {"PINBLOCKSECRET01", "CVVSECRET", "REQUESTTEXTSECRET", "=29121010000000000"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    struct stat status {};
    ASSERT_EQ(::stat(Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(run.OwedAccounts().empty());
    // The host is killed here: nothing is closed or flushed.
  }
  {
    CHostRun next(dir_, log_.Writer());
    EXPECT_EQ(next.loaded, Outcome::kLoaded);
    std::vector<CRequest> owed;
    next.reversals.Snapshot(owed);
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].AcctNo, "5500000000000004");
    EXPECT_EQ(owed[0].TranCode, TranCode::kTimeoutReversal);
    EXPECT_EQ(owed[0].OriginalTranCode, TranCode::kDebitSale);
    EXPECT_EQ(owed[0].ReversalAttempts, 1);
    EXPECT_EQ(owed[0].Track2, "5500000000000004");
    EXPECT_EQ(owed[0].InFlightEntryId, 0u);
    EXPECT_EQ(next.record.OpenCount(), 0u);
  }
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...0004 PurchAmt:12.34 -- because 4021"),
            1u);
  {
    // The reversal is owed through its journal now, and only there.
    CHostRun third(dir_, log_.Writer());
    EXPECT_EQ(third.OwedAccounts(), std::vector<std::string>{"5500000000000004"});
  }
  EXPECT_EQ(log_.Count("Adding Reversal"), 1u);
}

TEST_F(InFlightRecordTest, OnlyFirstAttemptsThatCanBeReversedGetOneEntry) {
  CHostRun run(dir_, log_.Writer());
  CRequest reversal = Sale("4111111111111111", TranCode::kTimeoutReversal);
  reversal.OriginalTranCode = TranCode::kSale;
  reversal.ReversalAttempts = 1;
  const struct {
    const char* name;
    CRequest request;
  } noEntry[] = {
      {"a balance inquiry", Sale("4111111111111111", TranCode::kBalance)},
      {"a batch close", Sale("", TranCode::kBatchClose)},
      {"the EMV parameter download", Sale("", TranCode::kEmvParamDownload)},
      {"a timeout reversal", reversal},
  };
  std::string failure;
  for (const auto& c : noEntry) {
    SCOPED_TRACE(c.name);
    CRequest request = c.request;
    EXPECT_TRUE(run.record.Open(request, failure));
    EXPECT_EQ(request.InFlightEntryId, 0u);
  }
  EXPECT_EQ(run.record.OpenCount(), 0u);

  // A retry of the same record keeps its one entry.
  CRequest sale = Sale("4111111111111111", TranCode::kEmvSale);
  ASSERT_TRUE(run.record.Open(sale, failure));
  const uint64_t id = sale.InFlightEntryId;
  const std::string before = FileText();
  ASSERT_TRUE(run.record.Open(sale, failure));
  EXPECT_EQ(sale.InFlightEntryId, id);
  EXPECT_EQ(FileText(), before);
  // A second settle of the same outcome writes nothing.
  CRequest copy = sale;
  run.record.Settle(sale);
  const std::string settled = FileText();
  run.record.Settle(copy);
  EXPECT_EQ(FileText(), settled);
}

TEST_F(InFlightRecordTest, TheFileIsWrittenAfreshWhenNothingIsOpenOrItGrowsLong) {
  CInFlightRecordSettings settings;
  settings.compactIdleBytes = 4096;
  settings.compactBytes = 16384;
  CHostRun run(dir_, log_.Writer(), platform::DefaultFileSystem(), settings);
  std::string failure;
  // Two stay open throughout, so only the size bound can shorten the file.
  CRequest held[2] = {Sale("6011000000000004"), Sale("378282246310005")};
  for (CRequest& r : held) ASSERT_TRUE(run.record.Open(r, failure));
  size_t longest = 0;
  for (int i = 0; i < 200; ++i) {
    CRequest sale = Sale("4111111111111111");
    ASSERT_TRUE(run.record.Open(sale, failure));
    run.record.Settle(sale);
    longest = std::max<size_t>(longest, FileText().size());
  }
  EXPECT_LE(longest, settings.compactBytes + 2 * CInFlightRecord::OpenEntryText(1, held[0]).size());
  CInFlightRecord::CContent content;
  ASSERT_TRUE(CInFlightRecord::Decode(FileText(), content));
  EXPECT_EQ(content.DamagedEntries, 0u);
  EXPECT_EQ(content.Open.size(), 2u);

  // With nothing open, a file past the idle bound shrinks to its first line.
  for (CRequest& r : held) run.record.Settle(r);
  for (int i = 0; i < 20 && FileText().size() > 100; ++i) {
    CRequest sale = Sale("4111111111111111");
    ASSERT_TRUE(run.record.Open(sale, failure));
    run.record.Settle(sale);
  }
  EXPECT_EQ(FileText(), "InFlightRecord 1\n");
}

TEST_F(InFlightRecordTest, ADamagedFileIsKeptAsideAndItsGoodEntriesAreReversed) {
  const std::string header = "InFlightRecord 1\n";
  const std::string one = CInFlightRecord::OpenEntryText(1, Sale("4111111111111111"));
  const std::string two = CInFlightRecord::OpenEntryText(2, Sale("5500000000000004"));
  const std::string three = CInFlightRecord::OpenEntryText(3, Sale("6011000000000004"));
  const std::string settledTwo = CInFlightRecord::SettledEntryText(2);
  std::string flipped = two;
  flipped[flipped.find("5500000000000004")] = '6';
  std::string badSettle = settledTwo;
  badSettle[badSettle.find('2')] = '3';
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> reversed;
  } cases[] = {
      {"a changed byte", header + one + flipped + three, {"4111111111111111", "6011000000000004"}},
      {"cut inside the last entry", header + one + two + three.substr(0, 40), {"4111111111111111", "5500000000000004"}},
      {"cut before its last line break", header + one + three.substr(0, three.size() - 1), {"4111111111111111"}},
      {"a settle line that does not check", header + one + two + badSettle, {"4111111111111111", "5500000000000004"}},
      {"not a record", "garbage\n" + one, {}},
  };
  int kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(CReversalJournal::JournalPath(dir_.Path()));
    std::ofstream(Path(), std::ios::binary) << c.text;
    CHostRun run(dir_, log_.Writer());
    EXPECT_EQ(run.loaded, Outcome::kDamaged);
    EXPECT_EQ(run.OwedAccounts(), c.reversed);
    ++kept;
    const std::string keptAs = Path() + ".damaged" + (kept == 1 ? "" : std::to_string(kept));
    EXPECT_EQ(testsupport::ReadWholeFile(keptAs), c.text);
    EXPECT_EQ(FileText(), header);
  }
  EXPECT_EQ(log_.Count("In-flight record " + Path() + " is damaged (1 entries unreadable); kept as " + Path() +
                       ".damaged;"),
            1u);

  // A settled entry is not reversed; an intact file is not kept aside.
  std::filesystem::remove(CReversalJournal::JournalPath(dir_.Path()));
  std::ofstream(Path(), std::ios::binary) << header + one + two + settledTwo;
  CHostRun intact(dir_, log_.Writer());
  EXPECT_EQ(intact.loaded, Outcome::kLoaded);
  EXPECT_EQ(intact.OwedAccounts(), std::vector<std::string>{"4111111111111111"});
  EXPECT_FALSE(std::filesystem::exists(Path() + ".damaged" + std::to_string(kept + 1)));
}

TEST_F(InFlightRecordTest, AFailedWriteOrSyncMeansNothingMayBeSent) {
  const struct {
    const char* name;
    void (*inject)(testsupport::CFaultyFileSystem&);
    const char* text;
  } cases[] = {
      {"a full disk", [](testsupport::CFaultyFileSystem& f) { f.FailOn(testsupport::FileCall::kWrite, ENOSPC); },
       "No space left on device"},
      {"a short write, then an I/O error",
       [](testsupport::CFaultyFileSystem& f) {
         f.ShortWrite(10);
         f.FailOn(testsupport::FileCall::kWrite, EIO, "", 2);
       },
       "Input/output error"},
      {"a failed sync", [](testsupport::CFaultyFileSystem& f) { f.FailOn(testsupport::FileCall::kSync, EIO); },
       "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::CFaultyFileSystem files;
    {
      CHostRun run(dir, log_.Writer(), files);
      c.inject(files);
      CRequest refused = Sale("4111111111111111");
      std::string failure;
      EXPECT_FALSE(run.record.Open(refused, failure));
      EXPECT_EQ(refused.InFlightEntryId, 0u);
      EXPECT_NE(failure.find(c.text), std::string::npos) << failure;
      EXPECT_EQ(run.record.OpenCount(), 0u);
      // The next one goes into a file written afresh, without the torn or
      // unsynced entry.
      CRequest next = Sale("5500000000000004");
      EXPECT_TRUE(run.record.Open(next, failure)) << failure;
    }
    CHostRun restart(dir, log_.Writer());
    EXPECT_EQ(restart.loaded, Outcome::kLoaded);
    EXPECT_EQ(restart.OwedAccounts(), std::vector<std::string>{"5500000000000004"});
  }
  EXPECT_GE(log_.Count("In-flight record could not be written: "), 3u);
}

TEST_F(InFlightRecordTest, WithoutTheSyncAnOpenIsOnlyWritten) {
  testsupport::CFaultyFileSystem files;
  CInFlightRecordSettings settings;
  settings.syncBeforeSend = false;
  CHostRun run(dir_, log_.Writer(), files, settings);
  const size_t syncsBefore = files.JournalOf(testsupport::FileCall::kSync).size();
  CRequest sale = Sale("4111111111111111");
  std::string failure;
  ASSERT_TRUE(run.record.Open(sale, failure));
  run.record.Settle(sale);
  EXPECT_EQ(files.JournalOf(testsupport::FileCall::kSync).size(), syncsBefore);
  EXPECT_EQ(files.JournalOf(testsupport::FileCall::kWrite).size(), 2u + 1u);  // the fresh file, open, settle
}

TEST_F(InFlightRecordTest, EntriesStayUntilTheReversalJournalHoldsTheirReversals) {
  {
    CHostRun run(dir_, log_.Writer());
    CRequest sale = Sale("4111111111111111");
    std::string failure;
    ASSERT_TRUE(run.record.Open(sale, failure));
  }
  {
    testsupport::CFaultyFileSystem files;
    files.FailOn(testsupport::FileCall::kCreateUnique, EIO, CReversalJournal::kFileName, 1, 100);
    CHostRun failing(dir_, log_.Writer(), files);
    EXPECT_EQ(failing.OwedAccounts(), std::vector<std::string>{"4111111111111111"});
    // This run sends the reversal from memory; the entry stays open.
    EXPECT_EQ(failing.record.OpenCount(), 1u);
  }
  CHostRun next(dir_, log_.Writer());
  EXPECT_EQ(next.OwedAccounts(), std::vector<std::string>{"4111111111111111"});
  EXPECT_EQ(next.record.OpenCount(), 0u);
}

TEST_F(InFlightRecordTest, ConcurrentOpensAndSettlesLeaveExactlyTheUnsettledOpen) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  CInFlightRecordSettings settings;
  settings.compactBytes = 32768;  // compactions happen while others append
  std::set<std::string> expected;
  {
    CHostRun run(dir_, log_.Writer(), platform::DefaultFileSystem(), settings);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&run, t] {
        for (int i = 0; i < kEach; ++i) {
          CRequest sale = Sale("41111111" + std::to_string(10000000 + t * 1000 + i));
          std::string failure;
          EXPECT_TRUE(run.record.Open(sale, failure)) << failure;
          if (i % 5 != 0) run.record.Settle(sale);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kEach; i += 5) expected.insert("41111111" + std::to_string(10000000 + t * 1000 + i));
    }
    EXPECT_EQ(run.record.OpenCount(), expected.size());
  }
  CHostRun next(dir_, log_.Writer());
  const std::vector<std::string> owed = next.OwedAccounts();
  EXPECT_EQ(std::set<std::string>(owed.begin(), owed.end()), expected);
  EXPECT_EQ(owed.size(), expected.size());
}

}  // namespace
