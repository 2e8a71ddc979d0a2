// Which connections may wait for their login, and which one makes room:
// scripted admissions, answers, logins and ends, one script per rule.

#include "lanes/WaitingConnections.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using lanes::CWaitingConnections;
using Outcome = CWaitingConnections::Outcome;

constexpr uint32_t kA = 0x7F000002, kB = 0x7F000003, kC = 0x7F000004, kD = 0x7F000005, kE = 0x7F000006;

enum class Kind { kAdmit, kAnswer, kLogIn, kEnd };

struct CStep {
  Kind kind;
  uint64_t id;
  uint32_t address = 0;                // kAdmit
  Outcome outcome = Outcome::kAdmitted;  // kAdmit
  uint64_t evicts = 0;                 // kAdmit: the connection evicted for it
  bool ok = true;                      // kAnswer, kLogIn: the result; kAddressFull: the first refusal
};

CStep Admit(uint64_t id, uint32_t address, uint64_t evicts = 0) { return {Kind::kAdmit, id, address, Outcome::kAdmitted, evicts}; }
CStep Refuse(uint64_t id, uint32_t address, Outcome outcome, bool first = true) {
  return {Kind::kAdmit, id, address, outcome, 0, first};
}
CStep Answer(uint64_t id, bool ok = true) { return {Kind::kAnswer, id, 0, Outcome::kAdmitted, 0, ok}; }
CStep LogIn(uint64_t id, bool ok = true) { return {Kind::kLogIn, id, 0, Outcome::kAdmitted, 0, ok}; }
CStep End(uint64_t id) { return {Kind::kEnd, id}; }

struct CScript {
  const char* rule;
  int most;
  std::vector<CStep> steps;
};

// Plays a script as the server would: every admitted connection is held
// (and has its wake event) until its end.
void Play(const CScript& script) {
  SCOPED_TRACE(script.rule);
  CWaitingConnections waiting;
  std::set<uint64_t> held;
  std::set<uint64_t> answering;  // answered, and neither logged in nor ended
  std::map<uint64_t, std::shared_ptr<platform::CEvent>> wakes;
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const CStep& step = script.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ", connection " + std::to_string(step.id));
    switch (step.kind) {
      case Kind::kAdmit: {
        const CWaitingConnections::CAdmission admission =
            waiting.Admit(step.id, step.address, script.most, static_cast<int>(held.size()));
        EXPECT_EQ(admission.outcome, step.outcome);
        EXPECT_EQ(admission.evicted, step.evicts);
        if (step.evicts != 0) {
          EXPECT_EQ(admission.wakeEvicted, wakes[step.evicts]);
          EXPECT_TRUE(waiting.Evicted(step.evicts));
          EXPECT_FALSE(waiting.Waits(step.evicts));
        }
        if (step.outcome == Outcome::kAddressFull) {
          EXPECT_EQ(admission.firstRefusal, step.ok);
        }
        if (admission.outcome == Outcome::kAdmitted) {
          held.insert(step.id);
          wakes[step.id] = std::make_shared<platform::CEvent>(false, false);
          waiting.SetWake(step.id, wakes[step.id]);
        }
        break;
      }
      case Kind::kAnswer:
        EXPECT_EQ(waiting.Answered(step.id), step.ok);
        if (step.ok) answering.insert(step.id);
        break;
      case Kind::kLogIn:
        EXPECT_EQ(waiting.LoggedIn(step.id), step.ok);
        answering.erase(step.id);
        break;
      case Kind::kEnd:
        waiting.Ended(step.id);
        held.erase(step.id);
        answering.erase(step.id);
        break;
    }
    EXPECT_EQ(waiting.AnsweringCount(), static_cast<int>(answering.size()));
  }
}

TEST(WaitingConnectionsTest, EachRule) {
  const CScript scripts[] = {
      {"one address holds the maximum waiting; beyond it is a flood, and another address still comes in",
       3,
       {Admit(1, kA), Admit(2, kA), Admit(3, kA), Refuse(4, kA, Outcome::kAddressFull),
        Refuse(5, kA, Outcome::kAddressFull, false), Admit(6, kB, 1), Admit(7, kA, 2)}},
      {"with the maximum waiting, the oldest silent one of the address holding the most goes; among equals the "
       "oldest",
       3,
       {Admit(1, kA), Admit(2, kB), Admit(3, kB), Admit(4, kC, 2), Admit(5, kD, 1), Admit(6, kE, 3), End(1),
        End(2), End(3), LogIn(4), Admit(7, kA), Admit(8, kB, 5)}},
      {"one that has begun its answer never goes; with none that may go, the new one waits besides, up to twice "
       "the maximum held",
       2,
       {Admit(1, kA), Admit(2, kB), Answer(1), Admit(3, kC, 2), Answer(2, false), LogIn(2, false), Answer(3),
        Admit(4, kD), Refuse(5, kE, Outcome::kFlooded), End(2), Admit(6, kE, 4), LogIn(1), LogIn(3)}},
      {"a connection from an address lanes logged in from is never evicted for others",
       2,
       {Admit(1, kA), LogIn(1), End(1), Admit(2, kA), Admit(3, kB), Admit(4, kC, 3), End(3), Admit(5, kD, 4),
        End(4), Admit(6, kE, 5), LogIn(2)}},
      {"sheltered up to the maximum; beyond it, like any other",
       2,
       {Admit(1, kA), LogIn(1), Admit(2, kB), LogIn(2), End(1), End(2), Admit(3, kA), Admit(4, kB), Admit(5, kB),
        Admit(6, kC, 5), End(5), Admit(7, kD, 6)}},
      {"a sheltered connection comes in beyond the flood bound, within its address's share",
       1,
       {Admit(1, kA), LogIn(1), Admit(2, kB), Refuse(3, kC, Outcome::kFlooded), Admit(4, kA, 2),
        Refuse(5, kA, Outcome::kAddressFull)}},
      {"an ended connection makes room without an eviction",
       2,
       {Admit(1, kA), Admit(2, kB), End(1), Admit(3, kC), Admit(4, kD, 2), End(2), Admit(5, kE, 3)}},
  };
  for (const CScript& script : scripts) Play(script);
}

}  // namespace
