// The reversal ledger under a host that ends at any moment (the day and the
// judge: LedgerDay.h). The day runs in a forked child, which tells the
// world's side of it through a pipe as it happens.
//
// For every k the child is stopped ahead of its k-th file call and killed;
// then the next start loads the folder and the world's record is held
// against what it owes. Again for every k with that call failing (ENOSPC,
// EIO, EMFILE) and the day going on to its end.

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lanes/records/ReversalLedger.h"
#include "platform/DataKey.h"
#include "records/LedgerDay.h"
#include "support/FaultyFileSystem.h"
#include "support/NoSyncFileSystem.h"
#include "support/TempDir.h"

namespace {

using ledgerday::CVerdict;
using ledgerday::CWorld;

CWorld ReadWorld(int from) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.ends_with("STOP\n") || text.ends_with("END\n")) break;
  }
  return ledgerday::ParseWorld(text);
}

enum class End { kKilled, kFailed };

// Runs the day in a child on `folder`: stopped ahead of file call `k` and
// killed (kKilled), or with call `k` failing with `code` and killed at the
// end of the day (kFailed).
CWorld RunDay(const std::string& folder, const std::string& keys, End end, size_t k, uint32_t code) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(pipeEnds[0]);
    const int tell = pipeEnds[1];
    testsupport::CNoSyncFileSystem real;
    testsupport::CFaultyFileSystem files(real);
    if (end == End::kKilled) {
      files.BeforeEachCall([tell, k](testsupport::FileCall, size_t number) {
        if (number != k) return;
        if (::write(tell, "STOP\n", 5) != 5) ::_exit(2);
        for (;;) ::pause();
      });
    } else {
      files.FailCallNumber(k, code);
    }
    CReversalLedgerSettings settings;
    settings.sentRetryPausesMs = {0};
    settings.unsentRetryPauseMs = 0;
    // Every call on this thread, so that call k is the same in every run.
    settings.writer.syncSoonMs = CLedgerWriterSettings::kNoSyncThread;
    settings.writer.notice = [](const std::string&) {};
    CReversalLedger ledger(folder, keys, nullptr, files, settings);
    ledger.Load();
    ledgerday::CDay(ledger, [tell](const std::string& line) {
      const std::string text = line + "\n";
      if (::write(tell, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
    }, false).Run();
    ::_exit(::write(tell, "END\n", 4) == 4 ? 0 : 2);
  }
  ::close(pipeEnds[1]);
  CWorld world = ReadWorld(pipeEnds[0]);
  ::close(pipeEnds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return world;
}

class LedgerCrashTest : public ::testing::Test {
 protected:
  LedgerCrashTest() {
    platform::CDataKey key;
    bool created = false;
    EXPECT_EQ(platform::LoadOrCreateDataKey(platform::DefaultFileSystem(), keys_.Path(), CReversalLedger::kKeyFileName,
                                            key, created),
              0u);
  }

  // One run on a fresh folder.
  CVerdict RunAndJudge(End end, size_t k, uint32_t code, CWorld& world) {
    const std::string folder = work_ / ("run" + std::to_string(++runs_));
    std::filesystem::create_directories(folder);
    world = RunDay(folder, keys_.Path(), end, k, code);
    CVerdict verdict = ledgerday::Judge(world, folder, keys_.Path(), ledgerday::Ending::kKill);
    std::filesystem::remove_all(folder);
    return verdict;
  }

  testsupport::TempDir work_;
  testsupport::TempDir keys_;
  int runs_ = 0;
};

TEST_F(LedgerCrashTest, TheWholeDayOwesWhatItShould) {
  CWorld world;
  const CVerdict verdict = RunAndJudge(End::kKilled, 0, 0, world);
  ASSERT_TRUE(world.finished);
  EXPECT_EQ(verdict.problems, "");
  EXPECT_TRUE(verdict.windows.empty());
  // The day's end as a start finds it: F's second attempt, I (out at the
  // service restart), J (a Return on record), K (still out).
  EXPECT_EQ(verdict.owed, "F,I,J,K");
}

TEST_F(LedgerCrashTest, AKillAfterAnyFileCallLosesNoReversalAndOwesNoneTwice) {
  int windows = 0;
  size_t k = 1;
  for (;; ++k) {
    CWorld world;
    const CVerdict verdict = RunAndJudge(End::kKilled, k, 0, world);
    ASSERT_TRUE(world.stopped || world.finished) << "the child was lost at call " << k;
    EXPECT_EQ(verdict.problems, "") << "killed ahead of call " << k;
    windows += static_cast<int>(verdict.windows.size());
    if (world.finished) break;
  }
  EXPECT_GT(k, 50u);  // the day makes many file calls: the loop saw them all
  std::printf("killed at %zu points; %d in a window no file closes\n", k - 1, windows);
}

TEST_F(LedgerCrashTest, AFileCallThatFailsLosesNoReversalAndOwesNoneTwice) {
  size_t calls = 0;
  {
    CWorld world;
    // How many calls the day makes.
    for (calls = 1;; ++calls) {
      RunAndJudge(End::kKilled, calls, 0, world);
      if (world.finished) break;
    }
  }
  for (const uint32_t code : {uint32_t{ENOSPC}, uint32_t{EIO}, uint32_t{EMFILE}}) {
    for (size_t k = 1; k < calls; ++k) {
      CWorld world;
      const CVerdict verdict = RunAndJudge(End::kFailed, k, code, world);
      ASSERT_TRUE(world.finished) << "code " << code << " at call " << k;
      EXPECT_EQ(verdict.problems, "") << "code " << code << " at call " << k;
      EXPECT_TRUE(verdict.windows.empty()) << "code " << code << " at call " << k;
    }
  }
}

}  // namespace
