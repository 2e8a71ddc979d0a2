#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

#include "support/TempDir.h"

namespace {

using testsupport::TempDir;

TEST(SingleInstanceTest, ASecondCopyIsRefusedAndLeavesTheFirstCopysLockAlone) {
  TempDir folder;
  const std::string lockFile = folder / "PellmoorTCPIP";
  CSingleInstance first(folder.Path());
  ASSERT_TRUE(first.Acquire());
  EXPECT_TRUE(std::filesystem::exists(lockFile));
  {
    CSingleInstance second(folder.Path());
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.LastErrorText(), "held by another process");
    second.Release();  // holds nothing: must not free the first copy's lock
  }
  EXPECT_TRUE(std::filesystem::exists(lockFile));
  CSingleInstance third(folder.Path());
  EXPECT_FALSE(third.Acquire());

  first.Release();
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  EXPECT_TRUE(third.Acquire());
}

TEST(SingleInstanceTest, ALongRunningCopyIsNeverTakenForAStaleOne) {
  TempDir folder;
  CSingleInstance running(folder.Path());
  ASSERT_TRUE(running.Acquire());
  // As if the first copy had been running for a day.
  const time_t dayAgo = std::time(nullptr) - 24 * 3600;
  const utimbuf times{dayAgo, dayAgo};
  ASSERT_EQ(utime((folder / "PellmoorTCPIP").c_str(), &times), 0);

  CSingleInstance late(folder.Path());
  EXPECT_FALSE(late.Acquire());
}

TEST(SingleInstanceTest, AFolderWhereNoLockCanBeMadeRefusesTheStart) {
  TempDir folder;
  CSingleInstance nowhere(folder / "missing");
  EXPECT_FALSE(nowhere.Acquire());
  EXPECT_FALSE(nowhere.LastErrorText().empty());
}

}  // namespace
