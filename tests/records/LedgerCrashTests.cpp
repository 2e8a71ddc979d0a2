// The reversal ledger under a host that ends at any moment. A scripted day
// (sales approved, declined and stalled, Returns, a void whose answer does
// not reach its lane, an answer that cannot be encrypted, a dial retry, the
// reversal worker's passes with failures that went out and one that did not,
// a service restart, and transactions still out at the end) runs in a forked
// child through the ledger's calls, as the request workers, lane sessions and
// the reversal worker make them. The child tells the world's side of the day
// (what its lanes saw, what reached the processor) through a pipe as it
// happens.
//
// For every k the child is stopped ahead of its k-th file call and killed;
// then the next start loads the folder and the world's record is held
// against what it owes. Again for every k with that call failing (ENOSPC,
// EIO, EMFILE) and the day going on to its end. In every case:
//  - a transaction is owed one reversal at most;
//  - an approval its lane saw and whose transaction was settled is never
//    reversed, nor is a reversal whose answer was recorded owed again;
//  - a transaction whose reversal the host had come to owe is owed;
//  - nothing is owed that was never due, except in the two windows no file
//    can close: between a lane's send and the settle that follows it, and
//    between the processor's answer to a reversal and the line recording it;
//  - an attempt is numbered by the attempts that went out before it.

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lanes/records/ReversalLedger.h"
#include "lanes/records/TimeoutReversal.h"
#include "platform/DataKey.h"
#include "support/FaultyFileSystem.h"
#include "support/NoSyncFileSystem.h"
#include "support/RequestBuilder.h"
#include "support/TempDir.h"
#include "support/TestCompleter.h"
#include "transaction/ReversalVerdict.h"

namespace {

using Attempt = CReversalLedger::AttemptOutcome;
using testsupport::CTestCompleter;

// ---- The day, in the child ----

// What the child tells, one line each:
//   O <name> <id>   opened under ledger id <id>
//   P <name>        the processor approved it
//   N <name>        the host owes it a reversal from now on (in memory at least)
//   U <name>        ... no longer: its decline settled, or nothing is owed
//   L <name>        its lane received its approval
//   C <name>        ... and its transaction was settled after that
//   R <name> <n>    reversal attempt n may be reaching the processor
//   A <name>        the processor answered its reversal
//   E <name>        ... and the answer is on record
class CDay {
 public:
  CDay(CReversalLedger& ledger, int tell) : ledger_(ledger), tell_(tell) {}

  void Run() {
    Sale("A", TranCode::kSale, Outcome::kDelivered);
    Sale("B", TranCode::kSale, Outcome::kDeclined);
    Sale("C", TranCode::kSale, Outcome::kStalled);
    Sale("D", TranCode::kReturn, Outcome::kDelivered);
    Sale("E", TranCode::kReturn, Outcome::kStalled);
    Sale("F", TranCode::kVoidSale, Outcome::kSendFails);
    DialRetry();
    Sale("H", TranCode::kSale, Outcome::kNotEncrypted);
    // The reversal worker's first pass: C goes out unanswered, F is refused
    // at the host interface (never out), G1 and H are answered.
    ReversalPass({{"C", Attempt::kFailedSent}, {"F", Attempt::kFailedUnsent}, {"G1", Attempt::kAnswered},
                  {"H", Attempt::kAnswered}});
    // The second: C's second attempt answered, F out and unanswered.
    ReversalPass({{"C", Attempt::kAnswered}, {"F", Attempt::kFailedSent}});
    // A service restart while a sale is out: its record goes with the queue.
    Sale("I", TranCode::kSale, Outcome::kLeftOut);
    ledger_.RecoverOpen();
    // Out when the host ends.
    Sale("J", TranCode::kReturn, Outcome::kApprovedOnly);
    Sale("K", TranCode::kSale, Outcome::kLeftOut);
    Sale("Z", TranCode::kSale, Outcome::kDeclined);
    // An orderly stop: what a failed write left in memory reaches the file.
    if (!ledger_.Flush()) ledger_.Flush();
  }

 private:
  enum class Outcome { kDelivered, kDeclined, kStalled, kSendFails, kNotEncrypted, kApprovedOnly, kLeftOut };

  static CRequest Request(TranCode code, const std::string& name) {
    return testsupport::Sale().Tran(code).Invoice(name).State(RequestState::kWithWorker).Sent().Kind(
        ResponseKind::kCredit);
  }

  void Tell(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(tell_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
  }

  // Owes the reversal the verdict gives, as the components do.
  void Reverse(const CRequest& r, const std::string& name, ReversalVerdict verdict) {
    if (verdict == ReversalVerdict::kNone) return;
    Tell("N " + name);
    AddTimeoutReversal(ledger_, r, std::string(ReversalReasonOf(verdict)));
  }

  // A request worker's and a lane session's part in one transaction.
  void Sale(const std::string& name, TranCode code, Outcome outcome) {
    CRequest r = Request(code, name);
    std::string failure;
    if (!ledger_.Open(r, failure)) return;  // not sent: its lane gets 4003
    ids_[name] = r.LedgerId;
    Tell("O " + name + " " + std::to_string(r.LedgerId));
    // From here a kill leaves a reversible request owed.
    if (IsReversible(code)) Tell("N " + name);
    if (outcome == Outcome::kLeftOut) return;
    if (outcome == Outcome::kStalled) {
      Reverse(r, name, JudgeReversal(code, TransactionFacts{true}));
      if (!IsReversible(code)) {
        ledger_.Settle(r);
        Tell("U " + name);
      }
      return;
    }
    const bool approved = outcome != Outcome::kDeclined;
    if (approved) Tell("P " + name);
    r.State = RequestState::kAnsweredOverIp;
    r.Reply.ProcessorReply = approved ? CTestCompleter::ApprovalReply() : CTestCompleter::DeclineReply();
    if (!ledger_.RecordAnswer(r)) {
      // Not on record, not delivered: reversed as undelivered.
      Reverse(r, name, ReversalVerdict::kUndelivered);
      return;
    }
    if (!approved) {
      Tell("U " + name);
      return;
    }
    const bool needsRecord =
        JudgeReversal(code, TransactionFacts{true}) == ReversalVerdict::kNone;  // owed only once on record
    if (needsRecord) Tell("N " + name);
    if (outcome == Outcome::kApprovedOnly) return;
    const bool delivered = outcome == Outcome::kDelivered;
    if (delivered) Tell("L " + name);
    const ReversalVerdict verdict = JudgeReversal(code, TransactionFacts{true, true, true, delivered});
    if (verdict == ReversalVerdict::kNone) {
      ledger_.Settle(r);
      Tell("C " + name);
    } else {
      Reverse(r, name, verdict);
    }
  }

  // G: taken by the dial link while a call was up, sent and unanswered
  // (reversed at once), then sent again under a new id and answered.
  void DialRetry() {
    CRequest r = Request(TranCode::kSale, "G");
    std::string failure;
    if (!ledger_.Open(r, failure)) return;
    ids_["G1"] = r.LedgerId;
    Tell("O G1 " + std::to_string(r.LedgerId));
    Tell("N G1");
    r.State = RequestState::kDialFailedAfterSending;
    Reverse(r, "G1", JudgeReversal(r.TranCode, TransactionFacts{true}));
    r.State = RequestState::kWaitingForDial;
    if (!ledger_.Open(r, failure)) return;
    ids_["G2"] = r.LedgerId;
    Tell("O G2 " + std::to_string(r.LedgerId));
    Tell("N G2");
    r.State = RequestState::kAnsweredOverDial;
    r.Reply.ProcessorReply = CTestCompleter::ApprovalReply();
    Tell("P G2");
    if (!ledger_.RecordAnswer(r)) {
      Reverse(r, "G2", ReversalVerdict::kUndelivered);
      return;
    }
    Tell("L G2");
    ledger_.Settle(r);
    Tell("C G2");
  }

  std::string NameOf(uint64_t id) const {
    for (const auto& [name, known] : ids_) {
      if (known == id) return name;
    }
    return "?";
  }

  void ReversalPass(const std::vector<std::pair<std::string, Attempt>>& outcomes) {
    std::vector<CRequest> taken;
    ledger_.TakeReady(taken);
    std::vector<CReversalLedger::CAttempt> judged;
    for (CRequest& reversal : taken) {
      const std::string name = NameOf(reversal.LedgerId);
      Attempt outcome = Attempt::kFailedUnsent;
      for (const auto& [who, what] : outcomes) {
        if (who == name) outcome = what;
      }
      std::string failure;
      if (outcome != Attempt::kFailedUnsent) {
        ledger_.Open(reversal, failure);
        Tell("R " + name + " " + std::to_string(reversal.ReversalAttempts));
      }
      if (outcome == Attempt::kAnswered) {
        // The request worker puts the answer on record as it comes.
        Tell("A " + name);
        reversal.Reply.ProcessorReply = CTestCompleter::ApprovalReply();
        ledger_.RecordAnswer(reversal);
        Tell("E " + name);
      }
      judged.push_back({reversal.LedgerId, outcome, outcome == Attempt::kFailedUnsent ? "refused" : ""});
    }
    ledger_.Judge(judged);
  }

  CReversalLedger& ledger_;
  const int tell_;
  std::map<std::string, uint64_t> ids_;
};

// ---- The parent ----

struct CWorld {
  std::map<std::string, uint64_t> ids;
  std::map<std::string, std::set<char>> told;  // by name: the letters told of it
  std::map<std::string, int> attemptsOut;      // R lines by name
  bool stopped = false;
  bool finished = false;

  bool Has(const std::string& name, char what) const {
    const auto found = told.find(name);
    return found != told.end() && found->second.count(what) != 0;
  }
};

CWorld ReadWorld(int from) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.ends_with("STOP\n") || text.ends_with("END\n")) break;
  }
  CWorld world;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "STOP") world.stopped = true;
    if (line == "END") world.finished = true;
    if (line.size() < 3 || line[1] != ' ') continue;
    std::istringstream fields(line.substr(2));
    std::string name;
    fields >> name;
    world.told[name].insert(line[0]);
    if (line[0] == 'O') fields >> world.ids[name];
    if (line[0] == 'R') ++world.attemptsOut[name];
  }
  return world;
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
    CReversalLedger ledger(folder, keys, nullptr, files, settings);
    ledger.Load();
    CDay(ledger, tell).Run();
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

// What the next start owes, by name; the problems found, as text.
struct CVerdict {
  std::string problems;
  std::string owed;  // the names owed, in order
  int windows = 0;   // owed within a window no file closes
};

// The tran code of each of the day's transactions.
bool IsReversibleName(const std::string& name) { return name != "D" && name != "E" && name != "F" && name != "J"; }

CVerdict Judge(const CWorld& world, const std::string& folder, const std::string& keys) {
  CVerdict verdict;
  CReversalLedger next(folder, keys, nullptr);
  next.Load();
  std::vector<CRequest> owed;
  next.Snapshot(owed);
  std::map<std::string, const CRequest*> owedByName;
  const auto problem = [&](const std::string& text) { verdict.problems += text + "\n"; };
  for (const CRequest& reversal : owed) {
    // A transaction whose Open was written, the kill coming before the world
    // heard of it, is known by its invoice (G's second attempt by its first).
    std::string name = reversal.InvoiceNo == "G" ? (world.ids.count("G1") != 0 ? "G2" : "G1") : reversal.InvoiceNo;
    for (const auto& [who, id] : world.ids) {
      if (id == reversal.LedgerId) name = who;
    }
    if (owedByName.count(name) != 0) problem("owed twice: " + name);
    owedByName[name] = &reversal;
  }
  for (const auto& [name, reversal] : owedByName) {
    verdict.owed += (verdict.owed.empty() ? "" : ",") + name;
    const auto out = world.attemptsOut.find(name);
    const int wentOut = out == world.attemptsOut.end() ? 0 : out->second;
    if (reversal->ReversalAttempts < 1 || reversal->ReversalAttempts > wentOut + 1) {
      problem("attempt " + std::to_string(reversal->ReversalAttempts) + " owed for " + name + " after " +
              std::to_string(wentOut) + " went out");
    }
    // Owed by its name for what the world knows of it, below; unheard of:
    const bool heard = world.told.count(name) != 0;
    if (!heard && !IsReversibleName(name)) problem("owed though never out: " + name);
    if (!heard) ++verdict.windows;  // written, not yet sent: a reversal of nothing
  }
  for (const auto& [name, told] : world.told) {
    const auto has = [&world, &name = name](char what) { return world.Has(name, what); };
    const bool isOwed = owedByName.count(name) != 0;
    // Owed from the moment the host decided so, until the decision was
    // undone (settled), the lane had it, or the reversal was answered.
    const bool required = has('N') && !has('U') && !has('L') && !has('A');
    // Owed without being required only inside a window no file can close:
    // the lane's send before its settle, the processor's answer to a
    // reversal before its record, an approval before its record, a request
    // written as open before it went out.
    const bool laneWindow = has('L') && !has('C');
    const bool answerWindow = has('A') && !has('E');
    const bool approvalWindow = has('P') && !has('N') && !has('L');
    if (isOwed && has('L') && has('C')) problem("reversed after its lane saw it and it was settled: " + name);
    if (isOwed && has('E')) problem("owed again after its reversal was answered: " + name);
    if (!isOwed && required) problem("not owed though due: " + name);
    if (isOwed && !required && !(has('L') && has('C')) && !has('E')) {
      if (laneWindow || answerWindow || approvalWindow) {
        ++verdict.windows;
      } else {
        problem("owed though never due: " + name);
      }
    }
  }
  return verdict;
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
    CVerdict verdict = Judge(world, folder, keys_.Path());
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
  EXPECT_EQ(verdict.windows, 0);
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
    windows += verdict.windows;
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
      EXPECT_EQ(verdict.windows, 0) << "code " << code << " at call " << k;
    }
  }
}

}  // namespace
