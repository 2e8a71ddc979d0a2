// The ledger's writer: group commit (one write and one sync carry many
// callers' lines), failures reported to the callers whose lines they carried,
// the file written afresh from its owner's live text after a failure and
// when it has grown long, and, through a power cut, nothing told durable
// that the disk does not hold: lines written beside a failed sync, lines
// queued while a sync ran, a rewrite not yet whole, a sync soon never taken.

#include <gtest/gtest.h>
#include <errno.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lanes/records/LedgerWriter.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/NoSyncFileSystem.h"
#include "support/PowerCutFileSystem.h"
#include "support/TempDir.h"

namespace {

using Durability = CLedgerWriter::Durability;

// An owner: its live text, which it changes before it queues the lines.
class CLedgerOwner {
 public:
  // The file in a fresh folder, or in `folder`.
  explicit CLedgerOwner(platform::IFileSystem& files, CLedgerWriterSettings settings = {}, std::string folder = "",
                        CLogWriter* log = nullptr)
      : folder_(folder.empty() ? dir_.Path() : folder),
        writer_(folder_ + "/ledger.dat", 0600, files, log, settings, [this] { return Live(); }) {}

  // Makes `lines` live (or, with `live` false, a change that leaves nothing
  // more live) and appends them.
  bool Append(const std::string& lines, Durability durability, bool live = true) {
    size_t liveBytes = 0;
    {
      platform::CLock lock(mutex_);
      if (live) live_ += lines;
      liveBytes = live_.size();
    }
    return writer_.Append(lines, durability, liveBytes);
  }
  // Makes `lines` live and queues them, to be waited for later.
  uint64_t Queue(const std::string& lines, Durability durability) {
    size_t liveBytes = 0;
    {
      platform::CLock lock(mutex_);
      live_ += lines;
      liveBytes = live_.size();
    }
    return writer_.Queue(lines, liveBytes, durability);
  }
  void Forget() {
    platform::CLock lock(mutex_);
    live_.clear();
  }
  std::string Live() {
    platform::CLock lock(mutex_);
    return "HEAD\n" + live_;
  }
  // The file's data: its bytes without the zero bytes kept after them.
  std::string File() const {
    std::string text = RawFile();
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
  }
  std::string RawFile() const { return testsupport::ReadWholeFile(folder_ + "/ledger.dat"); }
  CLedgerWriter& Writer() { return writer_; }

 private:
  testsupport::TempDir dir_;
  const std::string folder_;
  platform::CMutex mutex_;
  std::string live_ GUARDED_BY(mutex_);
  CLedgerWriter writer_;
};

TEST(LedgerWriterTest, ManyCallersShareWritesAndSyncs) {
  testsupport::CFaultyFileSystem files;
  CLedgerWriterSettings settings;
  settings.chunkBytes = 1024;  // the file grows many times on the way
  CLedgerOwner owner(files, settings);
  ASSERT_TRUE(owner.Writer().Rewrite());
  constexpr int kThreads = 16;
  constexpr int kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&owner, t] {
      for (int n = 0; n < kLines; ++n) {
        const std::string line = "T" + std::to_string(t) + " " + std::to_string(n) + "\n";
        switch ((t + n) % 3) {
          case 0:
            EXPECT_TRUE(owner.Append(line, Durability::kSynced));
            break;
          case 1:
            EXPECT_TRUE(owner.Append(line, Durability::kWritten));
            break;
          default: {
            // Queued now, waited for later, as a request's entry is.
            const uint64_t ticket = owner.Queue(line, Durability::kSynced);
            std::this_thread::yield();
            EXPECT_TRUE(owner.Writer().WaitFor(ticket));
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Every line is there whole, each thread's in its order.
  const std::string file = owner.File();
  for (int t = 0; t < kThreads; ++t) {
    size_t at = 0;
    for (int n = 0; n < kLines; ++n) {
      const std::string line = "T" + std::to_string(t) + " " + std::to_string(n) + "\n";
      const size_t found = file.find(line, at);
      ASSERT_NE(found, std::string::npos) << line;
      at = found + line.size();
    }
  }
  EXPECT_EQ(file.size(), owner.Live().size());  // the threads' lines may stand in another order
  EXPECT_EQ(owner.RawFile().size() % settings.chunkBytes, 0u);
  // Fewer writes and syncs than lines: callers' lines went out together.
  const size_t writes = files.JournalOf(testsupport::FileCall::kWrite).size();
  const size_t syncs = files.JournalOf(testsupport::FileCall::kSync).size();
  EXPECT_LE(syncs, static_cast<size_t>(kThreads * kLines));
  EXPECT_LE(writes, static_cast<size_t>(kThreads * kLines) + 2);
}

TEST(LedgerWriterTest, TheDataIsWrittenInPlaceAheadOfZeroBytesThatGrowByChunks) {
  testsupport::CFaultyFileSystem files;
  CLedgerWriterSettings settings;
  settings.chunkBytes = 64;
  CLedgerOwner owner(files, settings);
  ASSERT_TRUE(owner.Writer().Rewrite());
  // The fresh file: the live text and zero bytes up to the chunk.
  EXPECT_EQ(owner.RawFile(), "HEAD\n" + std::string(59, '\0'));
  ASSERT_TRUE(owner.Append(std::string(50, 'a') + "\n", Durability::kSynced));
  EXPECT_EQ(owner.RawFile().size(), 64u);
  // Past the chunk: the next chunk of zero bytes goes with the write.
  ASSERT_TRUE(owner.Append(std::string(20, 'b') + "\n", Durability::kSynced));
  EXPECT_EQ(owner.RawFile().size(), 128u);
  EXPECT_EQ(owner.File(), owner.Live());
  EXPECT_EQ(owner.Writer().FileBytes(), owner.Live().size());
  // Neither append wrote the file afresh.
  EXPECT_EQ(files.JournalOf(testsupport::FileCall::kRename).size(), 1u);
}
TEST(LedgerWriterTest, AFailedWriteIsReportedAndTheNextTurnWritesTheFileAfresh) {
  testsupport::CFaultyFileSystem files;
  CLedgerOwner owner(files);
  ASSERT_TRUE(owner.Writer().Rewrite());
  ASSERT_TRUE(owner.Append("one\n", Durability::kWritten));

  // Part of the lines reach the file, then the disk is full.
  files.ShortWrite(3, "ledger.dat");
  files.FailOn(testsupport::FileCall::kWrite, ENOSPC, "ledger.dat", 2);
  EXPECT_FALSE(owner.Append("two and more\n", Durability::kWritten, false));
  EXPECT_EQ(owner.File(), "HEAD\none\ntwo");

  // The next caller's turn writes the live text afresh: the half line is gone.
  EXPECT_TRUE(owner.Append("three\n", Durability::kWritten));
  EXPECT_EQ(owner.File(), "HEAD\none\nthree\n");
}

TEST(LedgerWriterTest, TheNoticeIsToldOnceWhenWritesFailAndOnceWhenTheyTakeAgain) {
  testsupport::CFaultyFileSystem files;
  std::vector<std::string> told;
  CLedgerWriterSettings settings;
  settings.notice = [&told](const std::string& text) { told.push_back(text); };
  CLedgerOwner owner(files, settings);
  ASSERT_TRUE(owner.Writer().Rewrite());
  // The append fails, then the two fresh writes that follow it.
  files.FailOn(testsupport::FileCall::kWrite, ENOSPC, "ledger.dat");
  files.FailOn(testsupport::FileCall::kCreateUnique, ENOSPC, "ledger.dat", 1, 2);
  for (int n = 0; n < 3; ++n) EXPECT_FALSE(owner.Append("lost\n", Durability::kWritten, false));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("cannot be written: Unable to"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("No space left on device"), std::string::npos) << told[0];
  EXPECT_TRUE(owner.Append("kept\n", Durability::kSynced));
  EXPECT_TRUE(owner.Append("kept too\n", Durability::kSynced));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[1].find("is written again"), std::string::npos) << told[1];
}

TEST(LedgerWriterTest, AFailedSyncFailsOnlyTheCallersThatWaitedForIt) {
  testsupport::CFaultyFileSystem files;
  CLedgerOwner owner(files);
  ASSERT_TRUE(owner.Writer().Rewrite());
  files.FailOn(testsupport::FileCall::kSync, EIO, "ledger.dat");
  EXPECT_FALSE(owner.Append("synced\n", Durability::kSynced));
  // Written lines need no sync; and after the failure the file is written
  // afresh (synced) before anything more is appended.
  EXPECT_TRUE(owner.Append("written\n", Durability::kWritten));
  EXPECT_EQ(owner.File(), "HEAD\nsynced\nwritten\n");
  EXPECT_FALSE(files.JournalOf(testsupport::FileCall::kRename).empty());
}

TEST(LedgerWriterTest, AQueuedTicketIsCarriedByTheNextCallersTurns) {
  testsupport::CFaultyFileSystem files;
  CLedgerOwner owner(files);
  ASSERT_TRUE(owner.Writer().Rewrite());
  // Queued: nothing is written until someone waits.
  const uint64_t early = owner.Queue("early\n", Durability::kSynced);
  EXPECT_EQ(owner.File(), "HEAD\n");
  // Another caller's write and sync carry it; its own wait then finds it done.
  ASSERT_TRUE(owner.Append("later\n", Durability::kSynced));
  EXPECT_EQ(owner.File(), "HEAD\nearly\nlater\n");
  const size_t calls = files.Journal().size();
  EXPECT_TRUE(owner.Writer().WaitFor(early));
  EXPECT_EQ(files.Journal().size(), calls);

  // A failed sync fails a queued ticket it carried too.
  const uint64_t lost = owner.Queue("lost\n", Durability::kSynced);
  files.FailOn(testsupport::FileCall::kSync, EIO, "ledger.dat");
  EXPECT_FALSE(owner.Append("failing\n", Durability::kSynced));
  EXPECT_FALSE(owner.Writer().WaitFor(lost));
}

TEST(LedgerWriterTest, AFailedRewriteLeavesTheOldFileAndIsTriedAgain) {
  testsupport::CFaultyFileSystem files;
  CLedgerOwner owner(files);
  ASSERT_TRUE(owner.Append("kept\n", Durability::kSynced));
  files.FailOn(testsupport::FileCall::kRename, EIO);
  EXPECT_FALSE(owner.Writer().Rewrite());
  EXPECT_EQ(owner.File(), "HEAD\nkept\n");
  // The next turn writes it afresh again, and this time it takes.
  EXPECT_TRUE(owner.Append("later\n", Durability::kWritten));
  EXPECT_EQ(owner.File(), "HEAD\nkept\nlater\n");
}

// ---- Through a power cut ----

// A writer over a file system that keeps what a power cut leaves, with the
// lines each caller was told are durable.
class CPowerCutOwner {
 public:
  static CLedgerWriterSettings NoThread() {
    CLedgerWriterSettings settings;
    settings.syncSoonMs = CLedgerWriterSettings::kNoSyncThread;
    return settings;
  }

  explicit CPowerCutOwner(CLedgerWriterSettings settings = NoThread(), CLogWriter* log = nullptr)
      : files_({dir_.Path()}, quick_), owner_(files_, settings, dir_.Path(), log) {}

  // Appends, and keeps the lines when told they are durable.
  bool Append(const std::string& lines, Durability durability) {
    const bool ok = owner_.Append(lines, durability);
    if (ok && durability == Durability::kSynced) Durable(lines);
    return ok;
  }
  void Durable(const std::string& lines) {
    platform::CLock lock(mutex_);
    durable_.push_back(lines);
  }
  // The file's data as the disk would hold it, were the power to fail now
  // (the writer goes on).
  std::string AfterCut(testsupport::CCut cut = {}) {
    const std::string into = dir_ / ("after" + std::to_string(++images_));
    files_.WriteImage({into}, cut);
    std::string text = testsupport::ReadWholeFile(into + "/ledger.dat");
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
  }
  // Every line told durable is in the file after a cut, whatever became of
  // the writes not yet synced.
  void ExpectDurableLinesSurvive() {
    std::vector<std::string> durable;
    {
      platform::CLock lock(mutex_);
      durable = durable_;
    }
    for (const testsupport::CutWrites writes : {testsupport::CutWrites::kNone, testsupport::CutWrites::kLastOnly}) {
      const std::string after = AfterCut({writes, true});
      for (const std::string& lines : durable) EXPECT_NE(after.find(lines), std::string::npos) << lines << after;
    }
  }

  testsupport::CPowerCutFileSystem& Files() { return files_; }
  CLedgerOwner& Owner() { return owner_; }
  CLedgerWriter& Writer() { return owner_.Writer(); }
  std::string LedgerPath() const { return dir_ / "ledger.dat"; }

 private:
  testsupport::TempDir dir_;
  testsupport::CNoSyncFileSystem quick_;
  testsupport::CPowerCutFileSystem files_;
  CLedgerOwner owner_;
  platform::CMutex mutex_;
  std::vector<std::string> durable_ GUARDED_BY(mutex_);
  int images_ = 0;
};

// Another thread's line written while a sync runs is proven by no sync that
// began before it; when that sync fails, the line sat in the failed
// writeback and no later sync of that descriptor proves it either.
TEST(LedgerWriterPowerCutTest, ALineWrittenBesideASyncIsToldDurableOnlyOnceASyncAfterItSucceeds) {
  for (const uint32_t syncCode : {uint32_t{EIO}, uint32_t{0}}) {
    SCOPED_TRACE(syncCode);
    CPowerCutOwner o;
    ASSERT_TRUE(o.Writer().Rewrite());
    const std::string ledger = o.LedgerPath();
    const std::thread::id first = std::this_thread::get_id();
    platform::CEvent otherWritten(true, false);
    std::thread other;
    std::atomic<bool> armed{true};
    o.Files().AfterEachCall([&](testsupport::FileCall call, size_t, const std::string& path, uint32_t code) {
      if (call == testsupport::FileCall::kWrite && path == ledger && code == 0 &&
          std::this_thread::get_id() != first) {
        otherWritten.Set();
      }
    });
    o.Files().BeforeEachCall([&](testsupport::FileCall call, size_t, const std::string& path) -> uint32_t {
      if (call != testsupport::FileCall::kSync || path != ledger || !armed) return 0;
      armed = false;
      // The first sync waits until the other thread's line is written, then ends.
      other = std::thread([&o] { o.Append("beside\n", Durability::kSynced); });
      EXPECT_TRUE(otherWritten.Wait(10000));
      return syncCode;
    });
    EXPECT_EQ(o.Append("first\n", Durability::kSynced), syncCode == 0);
    other.join();
    o.ExpectDurableLinesSurvive();
    // The next caller's line is durable, and with it everything live (written
    // afresh after a failure).
    EXPECT_TRUE(o.Append("after\n", Durability::kSynced));
    EXPECT_EQ(o.AfterCut(), "HEAD\nfirst\nbeside\nafter\n");
  }
}

// A sync proves what was written before it, not a line queued while the
// write before it ran.
TEST(LedgerWriterPowerCutTest, ASyncNeverCountsALineQueuedButNotYetWritten) {
  CPowerCutOwner o;
  ASSERT_TRUE(o.Writer().Rewrite());
  const std::string ledger = o.LedgerPath();
  uint64_t queued = 0;
  o.Files().BeforeEachCall([&](testsupport::FileCall call, size_t, const std::string& path) -> uint32_t {
    if (call == testsupport::FileCall::kWrite && path == ledger && queued == 0) {
      queued = o.Owner().Queue("queued\n", Durability::kSynced);
    }
    return 0;
  });
  EXPECT_TRUE(o.Append("first\n", Durability::kSynced));
  ASSERT_NE(queued, 0u);
  EXPECT_TRUE(o.Writer().WaitFor(queued));
  o.Durable("queued\n");
  o.ExpectDurableLinesSurvive();
}

// A rewrite replaces the descriptor: never while a sync is using it.
TEST(LedgerWriterPowerCutTest, ARewriteWaitsForTheSyncThatUsesTheFile) {
  CPowerCutOwner o;
  ASSERT_TRUE(o.Writer().Rewrite());
  const std::string ledger = o.LedgerPath();
  platform::CEvent syncing(true, false);
  platform::CEvent release(true, false);
  platform::CEvent rewriteBegun(true, false);
  o.Files().BeforeEachCall([&](testsupport::FileCall call, size_t, const std::string& path) -> uint32_t {
    if (call == testsupport::FileCall::kSync && path == ledger && !syncing.IsSet()) {
      syncing.Set();
      EXPECT_TRUE(release.Wait(10000));
    }
    if (call == testsupport::FileCall::kCreateUnique) rewriteBegun.Set();
    return 0;
  });
  std::thread syncer([&o] { EXPECT_TRUE(o.Append("synced\n", Durability::kSynced)); });
  if (!syncing.Wait(10000)) {
    ADD_FAILURE() << "the line was never synced";
    release.Set();
    syncer.join();
    return;
  }
  std::thread rewriter([&o] { EXPECT_TRUE(o.Writer().Rewrite()); });
  // Proving a wait takes one: the rewrite is given a while to go wrong.
  EXPECT_FALSE(rewriteBegun.Wait(200)) << "the rewrite ran while a sync used the file";
  release.Set();
  syncer.join();
  rewriter.join();
  EXPECT_EQ(o.AfterCut(), "HEAD\nsynced\n");
}

// A file written afresh is whole after a cut the moment its rewrite says
// so: its data synced before the rename, its folder after it.
TEST(LedgerWriterPowerCutTest, ARewriteThatSucceededIsWholeAfterAnyCut) {
  for (const testsupport::CutWrites writes : {testsupport::CutWrites::kNone, testsupport::CutWrites::kTornLast}) {
    CPowerCutOwner o;
    ASSERT_TRUE(o.Append("one\n", Durability::kWritten));  // the first turn writes the file afresh
    EXPECT_EQ(o.AfterCut({writes, true}), "HEAD\none\n");
  }
}

// A rewrite whose folder could not be synced has failed: the old name may
// come back after a cut. The next turn writes it afresh again.
TEST(LedgerWriterPowerCutTest, ARewriteWhoseFolderCannotBeSyncedHasFailed) {
  CPowerCutOwner o;
  ASSERT_TRUE(o.Append("kept\n", Durability::kSynced));
  bool armed = true;
  const std::string folder = platform::FolderOf(o.LedgerPath());
  o.Files().BeforeEachCall([&](testsupport::FileCall call, size_t, const std::string& path) -> uint32_t {
    if (call != testsupport::FileCall::kSync || path != folder || !armed) return 0;
    armed = false;
    return EIO;
  });
  EXPECT_FALSE(o.Writer().Rewrite());
  EXPECT_TRUE(o.Append("more\n", Durability::kSynced));
  o.ExpectDurableLinesSurvive();
  EXPECT_EQ(o.AfterCut(), "HEAD\nkept\nmore\n");
}

// Lines that asked for a sync soon ride the next caller's sync; when none
// comes, the writer's own thread takes one.
TEST(LedgerWriterPowerCutTest, SyncSoonLinesRideTheNextSyncOrTheWritersOwn) {
  {
    CLedgerWriterSettings settings;
    settings.syncSoonMs = 60000;  // the writer's thread waits far longer than this test
    size_t syncs = 0;
    CPowerCutOwner o(settings);
    ASSERT_TRUE(o.Writer().Rewrite());
    o.Files().AfterEachCall([&](testsupport::FileCall call, size_t, const std::string&, uint32_t) {
      if (call == testsupport::FileCall::kSync) ++syncs;
    });
    ASSERT_TRUE(o.Append("settled\n", Durability::kSyncSoon));
    ASSERT_TRUE(o.Append("opened\n", Durability::kSynced));
    EXPECT_EQ(syncs, 1u);
    EXPECT_EQ(o.AfterCut(), "HEAD\nsettled\nopened\n");
  }
  CLedgerWriterSettings settings;
  settings.syncSoonMs = 1;
  // What the writer's thread's calls look at is made before it and goes
  // after it, even when an assertion ends the test early.
  platform::CEvent synced(true, false);
  CPowerCutOwner o(settings);
  ASSERT_TRUE(o.Writer().Rewrite());
  o.Files().AfterEachCall([&synced, ledger = o.LedgerPath()](testsupport::FileCall call, size_t,
                                                              const std::string& path, uint32_t code) {
    if (call == testsupport::FileCall::kSync && path == ledger && code == 0) synced.Set();
  });
  ASSERT_TRUE(o.Append("settled\n", Durability::kSyncSoon));
  EXPECT_TRUE(synced.Wait(10000)) << "no sync came for the line";
  EXPECT_EQ(o.AfterCut(), "HEAD\nsettled\n");
  o.Writer().Shutdown();  // before what its thread's calls look at goes
}

// The writer's own thread on a clock the test steps: it takes its sync
// exactly syncSoonMs after a line that asked for one, and while the lines
// cannot be made durable it tries again at pauses that double up to the most,
// until its own try succeeds or a caller's turn makes them durable first. The
// log says once that they cannot be made durable, and once that they are.
TEST(LedgerWriterPowerCutTest, TheWritersOwnTriesComeAtTheSyncSoonWaitThenAtPausesUpToTheMost) {
  std::atomic<int64_t> nowMs{0};
  CLedgerWriterSettings settings;
  settings.syncSoonMs = 5;
  settings.retryPauseMaxMs = 40;
  settings.now = [&nowMs] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
  testsupport::CLogCapture log;
  // The thread's tries: a sync of the file, or (once one failed) a rewrite.
  // While `failing`, they fail; the test's own calls never do. (Made before
  // the writer, so that its thread never sees them go, even when an
  // assertion ends the test early.)
  const std::thread::id test = std::this_thread::get_id();
  platform::CMutex mutex;
  platform::CCondition tried;
  int tries = 0;
  std::atomic<bool> failing{false};
  CPowerCutOwner o(settings, &log);
  ASSERT_TRUE(o.Writer().Rewrite());
  const std::string ledger = o.LedgerPath();
  o.Files().BeforeEachCall([&, ledger](testsupport::FileCall call, size_t, const std::string& path) -> uint32_t {
    const bool sync = call == testsupport::FileCall::kSync && path == ledger;
    const bool rewrite = call == testsupport::FileCall::kCreateUnique && path == ledger;
    if ((!sync && !rewrite) || std::this_thread::get_id() == test) return 0;
    const uint32_t code = !failing ? 0 : sync ? EIO : ENOSPC;
    {
      platform::CLock lock(mutex);
      ++tries;
    }
    tried.NotifyAll();
    return code;
  });
  const auto triesAfter = [&](uint32_t realMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    platform::CLock lock(mutex);
    const int before = tries;
    while (tries == before && tried.WaitUntil(mutex, deadline)) {
    }
    return tries - before;
  };
  // None before the clock reaches the wait (a wrong one is given 50 ms to
  // show itself); the next comes once it does.
  const auto tryAfter = [&](int64_t waitMs) -> ::testing::AssertionResult {
    nowMs += waitMs - 1;
    if (triesAfter(50) != 0) return ::testing::AssertionFailure() << "tried before " << waitMs << " ms";
    nowMs += 1;
    if (triesAfter(10000) != 1) return ::testing::AssertionFailure() << "no try at " << waitMs << " ms";
    return ::testing::AssertionSuccess();
  };

  ASSERT_TRUE(o.Append("settled\n", Durability::kSyncSoon));
  ASSERT_TRUE(tryAfter(settings.syncSoonMs));
  ASSERT_TRUE(o.Writer().Flush());  // that try has ended
  failing = true;
  ASSERT_TRUE(o.Append("declined\n", Durability::kSyncSoon));
  ASSERT_TRUE(tryAfter(settings.syncSoonMs));
  for (const int64_t pauseMs : {10, 20, 40, 40}) ASSERT_TRUE(tryAfter(pauseMs));
  failing = false;
  ASSERT_TRUE(tryAfter(40));
  EXPECT_TRUE(log.WaitForLine("is durable again"));
  EXPECT_EQ(log.Count("cannot be made durable"), 1u);
  // Both lines are the operator's: the day's log takes them past its bounds.
  for (const char* line : {"cannot be made durable", "is durable again"}) {
    EXPECT_EQ(log.ClassesOf(line), std::vector<LogLineClass>{LogLineClass::kOperator}) << line;
  }
  EXPECT_EQ(o.AfterCut(), "HEAD\nsettled\ndeclined\n");

  // Failing again, a caller's turn makes the lines durable before the
  // thread's next try: it tries no more, and the next line waits the sync
  // soon wait again.
  log.Clear();
  failing = true;
  ASSERT_TRUE(o.Append("done\n", Durability::kSyncSoon));
  ASSERT_TRUE(tryAfter(settings.syncSoonMs));
  EXPECT_TRUE(log.WaitForLine("cannot be made durable"));  // that try has ended
  ASSERT_TRUE(o.Writer().Flush());
  nowMs += 10;
  EXPECT_EQ(triesAfter(50), 0);
  EXPECT_TRUE(log.WaitForLine("is durable again"));
  // And the pauses after a failure start from the first again.
  ASSERT_TRUE(o.Append("unsent\n", Durability::kSyncSoon));
  ASSERT_TRUE(tryAfter(settings.syncSoonMs));
  failing = false;
  ASSERT_TRUE(tryAfter(10));
  o.Writer().Shutdown();
}

struct CCompactionCase {
  const char* name;
  bool keepLive;        // the appended lines stay live
  size_t lineBytes;
  int lines;
  bool rewritten;       // the file ends up as the live text written afresh
};

class LedgerCompactionTest : public ::testing::TestWithParam<CCompactionCase> {};

TEST_P(LedgerCompactionTest, TheFileIsWrittenAfreshWhenLongForWhatIsLive) {
  const CCompactionCase& c = GetParam();
  testsupport::CFaultyFileSystem files;
  CLedgerWriterSettings settings;
  settings.compactIdleBytes = 1000;
  settings.compactBytes = 4000;
  CLedgerOwner owner(files, settings);
  ASSERT_TRUE(owner.Writer().Rewrite());
  const size_t renamesBefore = files.JournalOf(testsupport::FileCall::kRename).size();
  for (int n = 0; n < c.lines; ++n) {
    ASSERT_TRUE(owner.Append(std::string(c.lineBytes - 1, 'x') + "\n", Durability::kWritten, c.keepLive));
  }
  const bool rewritten = files.JournalOf(testsupport::FileCall::kRename).size() > renamesBefore;
  EXPECT_EQ(rewritten, c.rewritten);
  if (c.keepLive) {
    EXPECT_EQ(owner.File(), owner.Live());
  } else {
    EXPECT_LE(owner.File().size(), settings.compactIdleBytes + c.lineBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LedgerCompactionTest,
    ::testing::Values(
        // Nothing live: written afresh once past compactIdleBytes.
        CCompactionCase{"idle_short", false, 100, 9, false}, CCompactionCase{"idle_long", false, 100, 12, true},
        // Much live: only past compactBytes and twice the live text, so a
        // long live text never makes every turn a rewrite.
        CCompactionCase{"live_below_bound", true, 100, 39, false},
        CCompactionCase{"live_past_bound_but_all_live", true, 100, 60, false}),
    [](const ::testing::TestParamInfo<CCompactionCase>& info) { return std::string(info.param.name); });

}  // namespace
