// The descriptor limit raised to the hard limit, and its log line.

#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>


namespace {

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 512) GTEST_SKIP() << "hard limit " << saved.rlim_max;
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const platform::CDescriptorLimit limit = platform::RaiseDescriptorLimit();
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  const platform::CDescriptorLimit again = platform::RaiseDescriptorLimit();  // raised already
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(limit.error, 0);
  EXPECT_EQ(limit.before, 256u);
  EXPECT_EQ(limit.soft, now.rlim_cur);
  EXPECT_EQ(limit.hard, saved.rlim_max);
  EXPECT_TRUE(saved.rlim_max == RLIM_INFINITY || now.rlim_cur == saved.rlim_max) << now.rlim_cur;
  EXPECT_EQ(platform::DescriptorLimitText(limit, 0),
            "Open descriptor limit " + std::to_string(limit.soft) + " (raised from 256)");
  EXPECT_EQ(again.before, limit.soft);
  EXPECT_EQ(again.soft, limit.soft);
}

TEST(DescriptorLimitTest, TheLineWarnsOfALimitBelowWhatTheHostNeeds) {
  const struct {
    platform::CDescriptorLimit limit;
    uint64_t needed;
    const char* line;
  } rows[] = {
      {{1024, 1024, 1024, 0}, 0, "Open descriptor limit 1024"},
      {{1024, 1024, 1024, 0}, 900, "Open descriptor limit 1024"},
      {{256, 256, 256, 0}, 900, "Open descriptor limit 256; the host needs about 900 with every lane busy"},
      {{256, 256, 4096, 1}, 0, "Open descriptor limit 256; it could not be raised to 4096: Operation not permitted"},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::DescriptorLimitText(row.limit, row.needed), row.line);
}

}  // namespace
