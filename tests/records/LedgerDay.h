#pragma once
// The reversal ledger's scripted day and the judge of what the next start
// owes after it, for the crash tests: the host killed (LedgerCrashTests.cpp)
// and the power cut (LedgerPowerCutTests.cpp). Test-only.
//
// The day (sales approved, declined and stalled, Returns, a void whose answer
// does not reach its lane, an answer that cannot be encrypted, a dial retry,
// the reversal worker's passes with failures that went out and one that did
// not, a service restart, and transactions still out at the end) runs
// through the ledger's calls as the request workers, lane sessions and the
// reversal worker make them. After each step it may take the sync the
// writer's own thread would take then (nothing else is due), and tells the world's
// side of the day (what its lanes saw, what reached the processor) line by
// line as it happens.
//
// The judge starts a ledger on what the host left and holds the world's
// record against what it owes:
//  - a transaction is owed one reversal at most;
//  - an approval its lane saw and whose transaction was settled (the settle
//    on the disk, after a power cut) is never reversed, nor is a reversal
//    whose answer was recorded owed again;
//  - a transaction whose reversal the host had come to owe is owed;
//  - nothing is owed that was never due, except in the windows no file can
//    close: between a lane's receipt and the settle that follows it reaching
//    the file (and, after a power cut, the disk), between the processor's
//    answer to a reversal and its record, between an approval and its
//    record, (after a power cut) between a decline's settle and the disk,
//    and between an Open reaching the file and its request going out;
//  - an attempt is numbered by the attempts that went out before it.

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lanes/records/ReversalLedger.h"
#include "lanes/records/TimeoutReversal.h"
#include "support/NoSyncFileSystem.h"
#include "support/RequestBuilder.h"
#include "support/TestCompleter.h"
#include "transaction/ReversalVerdict.h"

namespace ledgerday {

using Attempt = CReversalLedger::AttemptOutcome;
using testsupport::CTestCompleter;
// Tells one line of the world's record.
using TellLine = std::function<void(const std::string&)>;

// What the day tells, one line each:
//   O <name> <id>   opened under ledger id <id>
//   P <name>        the processor approved it
//   N <name>        the host owes it a reversal from now on (in memory at least)
//   U <name>        ... no longer: its decline settled, or nothing is owed
//   L <name>        its lane received its approval
//   C <name>        ... and its transaction was settled after that
//   R <name> <n>    reversal attempt n may be reaching the processor
//   A <name>        the processor answered its reversal
//   E <name>        ... and the answer is on record
//   D <name>        what was said of it so far is on the disk (the sync
//                   after its step)
// A sale (or another `code`) of the day's kind, with the worker and sent.
inline CRequest Request(TranCode code, const std::string& invoice) {
  return testsupport::Sale().Tran(code).Invoice(invoice).State(RequestState::kWithWorker).Sent().Kind(
      ResponseKind::kCredit);
}

// A day's names carry its prefix (days run side by side tell apart so).
class CDay {
 public:
  // `syncs`: the day takes the writer's syncs after its steps (a power cut
  // needs them; a kill does not).
  // `over` (may be empty): the host is gone (the power failed), so the day's
  // steps after it are not taken.
  CDay(CReversalLedger& ledger, TellLine tell, bool syncs, std::string prefix = "", std::function<bool()> over = {})
      : ledger_(ledger), tell_(std::move(tell)), syncs_(syncs), prefix_(std::move(prefix)), over_(std::move(over)) {}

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
    if (!Over()) ledger_.RecoverOpen();
    // Out when the host ends.
    Sale("J", TranCode::kReturn, Outcome::kApprovedOnly);
    Sale("K", TranCode::kSale, Outcome::kLeftOut);
    Sale("Z", TranCode::kSale, Outcome::kDeclined);
    // An orderly stop: what a failed write left in memory reaches the file.
    if (!Over() && !ledger_.Flush()) ledger_.Flush();
  }

  // A lane's sales alone, for days run side by side.
  void RunSales() {
    Sale("A", TranCode::kSale, Outcome::kDelivered);
    Sale("B", TranCode::kSale, Outcome::kDeclined);
    Sale("D", TranCode::kReturn, Outcome::kDelivered);
    Sale("H", TranCode::kSale, Outcome::kNotEncrypted);
    Sale("J", TranCode::kReturn, Outcome::kApprovedOnly);
    Sale("K", TranCode::kSale, Outcome::kLeftOut);
  }

  // Whether a name is one of a day's own (with any prefix).
  static bool IsDayName(const std::string& name) {
    const std::string base = name.substr(name.find('.') == std::string::npos ? 0 : name.find('.') + 1);
    return base == "G1" || base == "G2" || (base.size() == 1 && base[0] >= 'A' && base[0] <= 'Z');
  }

 private:
  enum class Outcome { kDelivered, kDeclined, kStalled, kSendFails, kNotEncrypted, kApprovedOnly, kLeftOut };

  CRequest Request(TranCode code, const std::string& name) const { return ledgerday::Request(code, prefix_ + name); }

  void Tell(const std::string& what, const std::string& name, const std::string& more = "") {
    tell_(what + " " + prefix_ + name + (more.empty() ? "" : " " + more));
  }

  // The sync the writer's own thread takes once a step has left lines that
  // want one, and nothing else comes.
  void Durable(const std::vector<std::string>& names) {
    if (!syncs_ || !ledger_.Flush()) return;
    for (const std::string& name : names) Tell("D", name);
  }

  // Owes the reversal the verdict gives, as the components do.
  void Reverse(const CRequest& r, const std::string& name, ReversalVerdict verdict) {
    if (verdict == ReversalVerdict::kNone) return;
    Tell("N", name);
    AddTimeoutReversal(ledger_, r, std::string(ReversalReasonOf(verdict)));
  }

  // An approval that could not be put on record is reversed as undelivered:
  // a reversible one is owed from its Open on; another only once its
  // reversal is durable (until then it is an approval the host never
  // recorded, which a power cut may lose with it).
  void ReverseUnrecorded(const CRequest& r, const std::string& name) {
    if (IsReversible(r.TranCode)) {
      Reverse(r, name, ReversalVerdict::kUndelivered);
      return;
    }
    if (AddTimeoutReversal(ledger_, r, std::string(ReversalReasonOf(ReversalVerdict::kUndelivered)))) Tell("N", name);
  }

  // A request worker's and a lane session's part in one transaction.
  bool Over() const { return over_ && over_(); }

  void Sale(const std::string& name, TranCode code, Outcome outcome) {
    if (Over()) return;
    SaleSteps(name, code, outcome);
    Durable({name});
  }

  void SaleSteps(const std::string& name, TranCode code, Outcome outcome) {
    CRequest r = Request(code, name);
    std::string failure;
    if (!ledger_.Open(r, failure)) return;  // not sent: its lane gets 4003
    ids_[name] = r.LedgerId;
    Tell("O", name, std::to_string(r.LedgerId));
    // From here a kill leaves a reversible request owed.
    if (IsReversible(code)) Tell("N", name);
    if (outcome == Outcome::kLeftOut) return;
    if (outcome == Outcome::kStalled) {
      Reverse(r, name, JudgeReversal(code, TransactionFacts{true}));
      if (!IsReversible(code)) {
        ledger_.Settle(r);
        Tell("U", name);
      }
      return;
    }
    const bool approved = outcome != Outcome::kDeclined;
    if (approved) Tell("P", name);
    r.State = RequestState::kAnsweredOverIp;
    r.Reply.ProcessorReply = approved ? CTestCompleter::ApprovalReply() : CTestCompleter::DeclineReply();
    if (!ledger_.RecordAnswer(r)) {
      // Not on record, not delivered: reversed as undelivered.
      ReverseUnrecorded(r, name);
      return;
    }
    if (!approved) {
      Tell("U", name);
      return;
    }
    const bool needsRecord =
        JudgeReversal(code, TransactionFacts{true}) == ReversalVerdict::kNone;  // owed only once on record
    if (needsRecord) Tell("N", name);
    if (outcome == Outcome::kApprovedOnly) return;
    const bool delivered = outcome == Outcome::kDelivered;
    if (delivered) Tell("L", name);
    const ReversalVerdict verdict = JudgeReversal(code, TransactionFacts{true, true, true, delivered});
    if (verdict == ReversalVerdict::kNone) {
      ledger_.Settle(r);
      Tell("C", name);
    } else {
      Reverse(r, name, verdict);
    }
  }

  // G: taken by the dial link while a call was up, sent and unanswered
  // (reversed at once), then sent again under a new id and answered.
  void DialRetry() {
    if (Over()) return;
    DialRetrySteps();
    Durable({"G1", "G2"});
  }

  void DialRetrySteps() {
    CRequest r = Request(TranCode::kSale, "G");
    std::string failure;
    if (!ledger_.Open(r, failure)) return;
    ids_["G1"] = r.LedgerId;
    Tell("O", "G1", std::to_string(r.LedgerId));
    Tell("N", "G1");
    r.State = RequestState::kDialFailedAfterSending;
    Reverse(r, "G1", JudgeReversal(r.TranCode, TransactionFacts{true}));
    r.State = RequestState::kWaitingForDial;
    if (!ledger_.Open(r, failure)) return;
    ids_["G2"] = r.LedgerId;
    Tell("O", "G2", std::to_string(r.LedgerId));
    Tell("N", "G2");
    r.State = RequestState::kAnsweredOverDial;
    r.Reply.ProcessorReply = CTestCompleter::ApprovalReply();
    Tell("P", "G2");
    if (!ledger_.RecordAnswer(r)) {
      ReverseUnrecorded(r, "G2");
      return;
    }
    Tell("L", "G2");
    ledger_.Settle(r);
    Tell("C", "G2");
  }

  std::string NameOf(uint64_t id) const {
    for (const auto& [name, known] : ids_) {
      if (known == id) return name;
    }
    return "?";
  }

  void ReversalPass(const std::vector<std::pair<std::string, Attempt>>& outcomes) {
    if (Over()) return;
    std::vector<CRequest> taken;
    ledger_.TakeReady(taken);
    std::vector<CReversalLedger::CAttempt> judged;
    std::vector<std::string> names;
    for (CRequest& reversal : taken) {
      const std::string name = NameOf(reversal.LedgerId);
      Attempt outcome = Attempt::kFailedUnsent;
      for (const auto& [who, what] : outcomes) {
        if (who == name) outcome = what;
      }
      std::string failure;
      if (outcome != Attempt::kFailedUnsent) {
        ledger_.Open(reversal, failure);
        Tell("R", name, std::to_string(reversal.ReversalAttempts));
      }
      if (outcome == Attempt::kAnswered) {
        // The request worker puts the answer on record as it comes.
        Tell("A", name);
        reversal.Reply.ProcessorReply = CTestCompleter::ApprovalReply();
        ledger_.RecordAnswer(reversal);
        Tell("E", name);
      }
      judged.push_back({reversal.LedgerId, outcome, outcome == Attempt::kFailedUnsent ? "refused" : ""});
      if (name != "?") names.push_back(name);
    }
    ledger_.Judge(judged);
    Durable(names);
  }

  CReversalLedger& ledger_;
  const TellLine tell_;
  const bool syncs_;
  const std::string prefix_;
  const std::function<bool()> over_;
  std::map<std::string, uint64_t> ids_;
};

// The world's record of a day: what was told, and when (the number of file
// calls made before it was told; 0 when not counted).
struct CWorld {
  std::map<std::string, uint64_t> ids;
  std::map<std::string, std::map<char, size_t>> told;  // by name: each letter told of it, first told at
  std::map<std::string, int> attemptsOut;              // R lines by name
  bool stopped = false;
  bool finished = false;

  bool Has(const std::string& name, char what) const {
    const auto found = told.find(name);
    return found != told.end() && found->second.count(what) != 0;
  }
  size_t At(const std::string& name, char what) const { return Has(name, what) ? told.at(name).at(what) : 0; }

  void Add(const std::string& line, size_t calls = 0) {
    if (line == "STOP") stopped = true;
    if (line == "END") finished = true;
    if (line.size() < 3 || line[1] != ' ') return;
    std::istringstream fields(line.substr(2));
    std::string name;
    fields >> name;
    // The last D counts (it covers what was told before it), the first of the rest.
    if (line[0] == 'D') {
      told[name][line[0]] = calls;
    } else {
      told[name].emplace(line[0], calls);
    }
    if (line[0] == 'O') fields >> ids[name];
    if (line[0] == 'R') ++attemptsOut[name];
  }
};

inline CWorld ParseWorld(const std::string& text) {
  CWorld world;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) world.Add(line);
  return world;
}

enum class Ending { kKill, kPowerCut };

// What the next start owes, by name; the problems found, as text; the cases
// in a window no file closes, each with the letter told when it opened (0:
// an Open written before the world heard of it).
struct CVerdict {
  std::string problems;
  std::string owed;  // the names owed, in order
  std::vector<std::pair<std::string, char>> windows;
};

// The tran code of each of the day's transactions (names as in Run, a
// prelude's by what the test says).
inline bool IsReversibleName(const std::string& name) {
  const std::string base = name.substr(name.find('.') == std::string::npos ? 0 : name.find('.') + 1);
  return base != "D" && base != "E" && base != "F" && base != "J";
}

// Judges a start on `folder` and `keys` (written over by it) against the world.
inline CVerdict Judge(const CWorld& world, const std::string& folder, const std::string& keys, Ending ending) {
  CVerdict verdict;
  testsupport::CNoSyncFileSystem files;  // what a start writes needs no disk flush here
  CReversalLedgerSettings settings;
  settings.writer.syncSoonMs = CLedgerWriterSettings::kNoSyncThread;
  settings.writer.chunkBytes = 4096;
  CReversalLedger next(folder, keys, nullptr, files, settings);
  next.Load();
  std::vector<CRequest> owed;
  next.Snapshot(owed);
  std::map<std::string, const CRequest*> owedByName;
  const auto problem = [&](const std::string& text) { verdict.problems += text + "\n"; };
  if (!next.Usable()) problem("the next start refused the ledger: " + next.RefusalText());
  for (const CRequest& reversal : owed) {
    // A transaction whose Open was written, the end coming before the world
    // heard of it, is known by its invoice (G's second attempt by its first).
    std::string name = reversal.InvoiceNo;
    if (name.size() >= 1 && name.back() == 'G' && CDay::IsDayName(name)) {
      name += world.ids.count(name + "1") != 0 ? "2" : "1";
    }
    for (const auto& [who, id] : world.ids) {
      if (id != 0 && id == reversal.LedgerId) name = who;
    }
    if (owedByName.count(name) != 0) problem("owed twice: " + name);
    owedByName[name] = &reversal;
  }
  const bool power = ending == Ending::kPowerCut;
  for (const auto& [name, reversal] : owedByName) {
    verdict.owed += (verdict.owed.empty() ? "" : ",") + name;
    const auto out = world.attemptsOut.find(name);
    const int wentOut = out == world.attemptsOut.end() ? 0 : out->second;
    if (reversal->ReversalAttempts < 1 || reversal->ReversalAttempts > wentOut + 1) {
      problem("attempt " + std::to_string(reversal->ReversalAttempts) + " owed for " + name + " after " +
              std::to_string(wentOut) + " went out");
    }
    // Owed by its name for what the world knows of it, below; unheard of, a
    // day's reversible request written but not yet sent: a reversal of nothing.
    if (world.told.count(name) != 0) continue;
    if (CDay::IsDayName(name) && IsReversibleName(name)) {
      verdict.windows.push_back({name, 0});
    } else {
      problem("owed though never out: " + name);
    }
  }
  for (const auto& [name, told] : world.told) {
    const auto has = [&world, &name = name](char what) { return world.Has(name, what); };
    const bool isOwed = owedByName.count(name) != 0;
    // Settled, or its reversal's answer on record, for good: on the disk
    // after a power cut, in the file after a kill.
    const auto durableAfter = [&world, &name = name, &has](char what) {
      return has('D') && world.At(name, 'D') > world.At(name, what);
    };
    const bool settled = has('C') && (!power || durableAfter('C'));
    const bool answered = has('E') && (!power || durableAfter('E'));
    // Owed from the moment the host decided so, until the decision was
    // undone (settled), the lane had it, or the reversal was answered.
    const bool required = has('N') && !has('U') && !has('L') && !has('A');
    if (isOwed && has('L') && settled) problem("reversed after its lane saw it and it was settled: " + name);
    if (isOwed && answered) problem("owed again after its reversal was answered: " + name);
    if (!isOwed && required) problem("not owed though due: " + name);
    if (!isOwed || required || (has('L') && settled) || answered) continue;
    // Owed without being required: only inside a window no file can close.
    if (has('L') && !settled) {
      verdict.windows.push_back({name, 'L'});
    } else if (has('A') && !answered) {
      verdict.windows.push_back({name, 'A'});
    } else if (has('P') && !has('N') && !has('L')) {
      verdict.windows.push_back({name, 'P'});
    } else if (power && has('U') && !durableAfter('U')) {
      verdict.windows.push_back({name, 'U'});
    } else {
      problem("owed though never due: " + name);
    }
  }
  return verdict;
}

}  // namespace ledgerday
