#include "processor/PassTurn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Outcome = CPassTurn::Outcome;
using Taker = CPassTurn::Taker;

TEST(PassTurnTest, OneHolderAtATimeAndTheHolderLearnsThatAPassWasWanted) {
  CPassTurn turn;
  EXPECT_EQ(turn.Take(Taker::kAdder), Outcome::kClosed) << "adders wait for the processing thread to open it";
  EXPECT_EQ(turn.Take(Taker::kProcessingThread), Outcome::kTaken);
  EXPECT_FALSE(turn.Release());

  turn.Open();
  ASSERT_EQ(turn.Take(Taker::kAdder), Outcome::kTaken);
  EXPECT_EQ(turn.Take(Taker::kProcessingThread), Outcome::kBusy);
  EXPECT_EQ(turn.Take(Taker::kAdder), Outcome::kBusy);
  EXPECT_TRUE(turn.Release()) << "the passes it missed are owed";
  ASSERT_EQ(turn.Take(Taker::kProcessingThread), Outcome::kTaken);
  EXPECT_FALSE(turn.Release()) << "told once";

  turn.Close();
  EXPECT_EQ(turn.Take(Taker::kAdder), Outcome::kClosed);
  ASSERT_EQ(turn.Take(Taker::kProcessingThread), Outcome::kTaken) << "the processing thread passes to its end";
  EXPECT_FALSE(turn.Release());
}

TEST(PassTurnTest, CloseWaitsForTheTurnAnAdderHolds) {
  CPassTurn turn;
  turn.Open();
  ASSERT_EQ(turn.Take(Taker::kAdder), Outcome::kTaken);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    turn.Close();
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load()) << "an adder's pass still runs";
  EXPECT_EQ(turn.Take(Taker::kAdder), Outcome::kClosed);
  turn.Release();
  closer.join();
  EXPECT_TRUE(closed.load());
}

}  // namespace
