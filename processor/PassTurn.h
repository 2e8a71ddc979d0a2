#pragma once
// CPassTurn: whose turn it is to make the host interface's pass over the
// queue. The processing thread may take the turn while it runs; a thread that
// has just added work (through the queue's wake-ups) may take it too while
// the turn is open, and makes the pass itself instead of waking the
// processing thread for it. Taking the turn never waits: a thread that finds
// it taken notes that a pass is wanted, and the holder's Release says so,
// so the processing thread is woken for one more pass and no work is left
// behind for a whole pass interval.
//
//   switch (turn.Take(CPassTurn::Taker::kAdder)) {
//     case CPassTurn::Outcome::kTaken: Pass(); if (turn.Release()) Wake(); break;
//     case CPassTurn::Outcome::kClosed: Wake(); break;  // the processing thread's work
//     case CPassTurn::Outcome::kBusy: break;             // the holder's Release wakes it
//   }
//
// The turn orders the passes: everything one holder wrote before Release is
// seen by the next holder. Close shuts adders out and waits until a turn
// taken before it has been released, so nothing an adder's pass uses may go
// before Close returns.
//
// Threads: every method is thread-safe; Open and Close belong to the owner.

#include <atomic>
#include <cstdint>

#include "platform/Event.h"

class CPassTurn {
 public:
  enum class Taker { kProcessingThread, kAdder };
  enum class Outcome { kTaken, kBusy, kClosed };

  // kTaken: the caller holds the turn until it calls Release. kBusy: another
  // holds it, and will learn that a pass is wanted. kClosed: an adder while
  // the turn is closed.
  Outcome Take(Taker taker);
  // Gives the turn back; true when someone wanted a pass meanwhile.
  bool Release();
  // Adders may take the turn.
  void Open();
  // Adders may no longer take it; returns once no turn taken before is held.
  void Close();

 private:
  static constexpr uint32_t kOpen = 1;
  static constexpr uint32_t kHeld = 2;
  static constexpr uint32_t kWanted = 4;

  std::atomic<uint32_t> state_{0};
  platform::CEvent released_{false, false};  // set by a Release while closed
};
