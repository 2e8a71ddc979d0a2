// Which connections may wait for their login, and which one makes room:
// scripted admissions, answers, logins, ends and the passing of time, one
// script per rule.

#include "lanes/WaitingConnections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using lanes::CWaitingConnections;
using Outcome = CWaitingConnections::Outcome;
using std::chrono::milliseconds;

constexpr uint32_t kA = 0x7F000002, kB = 0x7F000003, kC = 0x7F000004, kD = 0x7F000005, kE = 0x7F000006;
constexpr milliseconds kGrace{500};

enum class Kind { kAdmit, kAnswer, kLogIn, kEnd, kWait };

struct CStep {
  Kind kind;
  uint64_t id = 0;
  uint32_t address = 0;                  // kAdmit
  Outcome outcome = Outcome::kAdmitted;  // kAdmit
  uint64_t evicts = 0;                   // kAdmit: the connection evicted for it
  bool ok = true;                        // kAnswer, kLogIn: the result; kNoRoom: the first refusal
  milliseconds wait{0};                  // kWait
};

CStep Admit(uint64_t id, uint32_t address, uint64_t evicts = 0) {
  return {Kind::kAdmit, id, address, Outcome::kAdmitted, evicts};
}
CStep Refuse(uint64_t id, uint32_t address, Outcome outcome = Outcome::kNoRoom, bool first = false) {
  return {Kind::kAdmit, id, address, outcome, 0, first};
}
CStep Answer(uint64_t id, bool ok = true) { return {Kind::kAnswer, id, 0, Outcome::kAdmitted, 0, ok}; }
CStep LogIn(uint64_t id, bool ok = true) { return {Kind::kLogIn, id, 0, Outcome::kAdmitted, 0, ok}; }
CStep End(uint64_t id) { return {Kind::kEnd, id}; }
CStep Wait(milliseconds wait) { return {Kind::kWait, 0, 0, Outcome::kAdmitted, 0, true, wait}; }

struct CScript {
  const char* rule;
  int most;
  std::vector<CStep> steps;
};

// Plays a script as the server would: every admitted connection is held
// (and has its wake event) until its end; time moves only in kWait steps.
void Play(const CScript& script) {
  SCOPED_TRACE(script.rule);
  CWaitingConnections waiting(kGrace);
  auto now = CWaitingConnections::Clock::time_point() + std::chrono::hours(1);
  std::set<uint64_t> answering;  // answered, and neither logged in nor ended
  std::map<uint64_t, std::shared_ptr<platform::CEvent>> wakes;
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const CStep& step = script.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ", connection " + std::to_string(step.id));
    switch (step.kind) {
      case Kind::kAdmit: {
        const CWaitingConnections::CAdmission admission = waiting.Admit(step.id, step.address, script.most, now);
        EXPECT_EQ(admission.outcome, step.outcome);
        EXPECT_EQ(admission.evicted, step.evicts);
        if (step.evicts != 0) {
          EXPECT_EQ(admission.wakeEvicted, wakes[step.evicts]);
          EXPECT_TRUE(waiting.Evicted(step.evicts));
          EXPECT_FALSE(waiting.Waits(step.evicts));
          answering.erase(step.evicts);
        }
        if (step.outcome == Outcome::kNoRoom) {
          EXPECT_EQ(admission.firstRefusal, step.ok);
        }
        if (admission.outcome == Outcome::kAdmitted) {
          wakes[step.id] = std::make_shared<platform::CEvent>(false, false);
          waiting.SetWake(step.id, wakes[step.id]);
        }
        break;
      }
      case Kind::kAnswer:
        EXPECT_EQ(waiting.Answered(step.id, now), step.ok);
        if (step.ok) answering.insert(step.id);
        break;
      case Kind::kLogIn:
        EXPECT_EQ(waiting.LoggedIn(step.id), step.ok);
        answering.erase(step.id);
        break;
      case Kind::kEnd:
        waiting.Ended(step.id);
        answering.erase(step.id);
        break;
      case Kind::kWait:
        now += step.wait;
        break;
    }
    EXPECT_EQ(waiting.AnsweringCount(), static_cast<int>(answering.size()));
    EXPECT_LE(waiting.Count(), script.most);
  }
}

TEST(WaitingConnectionsTest, EachRule) {
  const CScript scripts[] = {
      {"below the maximum every one comes in, one address holding all; once full, that address's further ones are "
       "refused (logged once while it holds any) and another address's take its places",
       3,
       {Admit(1, kA), Admit(2, kA), Admit(3, kA), Refuse(4, kA, Outcome::kNoRoom, true), Refuse(5, kA),
        Admit(6, kB, 1), End(1), Refuse(7, kA), Admit(8, kC, 2), End(2), Admit(9, kD, 3), End(3), Admit(10, kA, 6),
        Refuse(11, kA, Outcome::kNoRoom, true)}},
      {"the address holding the most loses its oldest, never to an address whose share would pass its own; among "
       "equal shares the silent go in turn",
       4,
       {Admit(1, kA), Admit(2, kA), Admit(3, kA), Admit(4, kB), Admit(5, kB, 1), Refuse(6, kB, Outcome::kNoRoom, true),
        Admit(7, kC, 2), Admit(8, kA, 4), Admit(9, kD, 3)}},
      {"one that has begun its answer keeps its place for the grace; then it counts as silent: it goes to an "
       "address holding fewer, or as many once the newcomer is in",
       2,
       {Admit(1, kA), Answer(1), Admit(2, kA), Answer(2), Refuse(3, kB), Wait(kGrace - milliseconds(1)),
        Refuse(4, kB), Wait(milliseconds(1)), Admit(5, kB, 1), End(1), Answer(5), Admit(6, kC, 2), End(2), Answer(6),
        Refuse(7, kD), Wait(kGrace), Admit(8, kD, 5), Answer(5, false), Answer(1, false), LogIn(6), Admit(9, kE),
        Answer(8), Answer(9), Refuse(10, kA)}},
      {"a silent one goes before one that has answered, at the same share",
       3,
       {Admit(1, kA), Answer(1), Admit(2, kB), Admit(3, kC), Wait(kGrace), Admit(4, kD, 2), End(2), Admit(5, kE, 3),
        End(3), Admit(6, kB, 4), End(4), Admit(7, kC, 5), End(5), Admit(8, kD, 6),
        Refuse(9, kD, Outcome::kNoRoom, true)}},
      {"login history decides between equal shares: a lane's address keeps its place against a newcomer without "
       "history, and takes one from an address without it",
       2,
       {Admit(1, kA), LogIn(1), Admit(2, kB), LogIn(2), End(1), End(2), Admit(3, kA), Admit(4, kC), Admit(5, kD, 4),
        Answer(5), Refuse(6, kE), Wait(kGrace), Admit(7, kE, 5), Admit(8, kB, 7), Refuse(9, kE)}},
      {"a login gives its address's waiting connections their history at once",
       2,
       {Admit(1, kA), Admit(2, kA), LogIn(2), Admit(3, kB), Admit(4, kC, 3)}},
      {"login history never shelters more than an address's share",
       3,
       {Admit(1, kA), LogIn(1), Admit(2, kA), Answer(2), Admit(3, kA), Answer(3), Admit(4, kB), Wait(kGrace),
        Admit(5, kC, 2), Admit(6, kD, 4), Admit(7, kE, 5)}},
      {"while the maximum taken for room are still ending the turn among equals waits; at twice that, every "
       "eviction",
       3,
       {Admit(1, kA), Admit(2, kA), Admit(3, kA), Admit(4, kB, 1), Admit(5, kC, 2), Admit(6, kD, 3),
        Refuse(7, kE, Outcome::kFlooded), End(4), Admit(8, kC), Admit(9, kE, 5), End(6), Admit(10, kE),
        Admit(11, kB, 9), End(8), Admit(12, kB), Admit(13, kD, 11), End(10), Admit(14, kD),
        Refuse(15, kA, Outcome::kFlooded), End(1), Admit(16, kA, 13)}},
      {"a lane's address comes in by its history while a flood's turn waits",
       1,
       {Admit(1, kA), LogIn(1), Admit(2, kB), Admit(3, kC, 2), Refuse(4, kD, Outcome::kFlooded), Admit(5, kA, 3)}},
      {"a login or an end makes room without an eviction; what left never counts again",
       2,
       {Admit(1, kA), Admit(2, kB), End(1), Admit(3, kC), Answer(3), LogIn(3), LogIn(3, false), Answer(3, false),
        Admit(4, kD), Admit(5, kE, 2), Answer(2, false), LogIn(2, false), End(2), Admit(6, kA, 4)}},
  };
  for (const CScript& script : scripts) Play(script);
}

// The addresses with login history are the most recent ones: a login again
// makes an address the most recent, and one forgotten is like any other at
// equal shares.
TEST(WaitingConnectionsTest, LoginHistoryKeepsTheMostRecentAddresses) {
  constexpr int kMost = 2;
  CWaitingConnections waiting(kGrace, 2);
  const auto now = CWaitingConnections::Clock::time_point();
  uint64_t id = 0;
  // Admits one, ending the one evicted for it at once, as the server does.
  const auto admit = [&](uint32_t address) {
    const CWaitingConnections::CAdmission admission = waiting.Admit(++id, address, kMost, now);
    EXPECT_EQ(admission.outcome, Outcome::kAdmitted);
    if (admission.evicted != 0) waiting.Ended(admission.evicted);
    return admission.evicted;
  };
  const auto logIn = [&](uint32_t address) {
    admit(address);
    ASSERT_TRUE(waiting.LoggedIn(id));
  };
  logIn(kA);
  logIn(kB);
  logIn(kA);
  logIn(kC);
  EXPECT_TRUE(waiting.HasHistory(kA));
  EXPECT_FALSE(waiting.HasHistory(kB)) << "the least recent is forgotten";
  EXPECT_TRUE(waiting.HasHistory(kC));
  EXPECT_EQ(waiting.RememberedCount(), 2u);

  // Waiting: one from A (history), one from B (none); a newcomer takes B's.
  admit(kA);
  const uint64_t fromA = id;
  admit(kB);
  const uint64_t fromB = id;
  EXPECT_EQ(admit(kD), fromB);
  // A login from B (in D's place) leaves A the least recent of three: its
  // waiting connection stands as any other from now on.
  logIn(kB);
  EXPECT_FALSE(waiting.HasHistory(kA));
  ASSERT_TRUE(waiting.Waits(fromA));
  admit(kD);
  EXPECT_EQ(admit(kE), fromA);
}

}  // namespace
