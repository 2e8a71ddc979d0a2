#include "platform/AddressCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Event.h"

namespace {

using platform::CAddressCache;
using platform::CEvent;
using platform::ResolveResult;

// A cache in front of a scripted resolver on a clock the test moves.
class AddressCacheTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kMaxAgeMs = 10000;

  CAddressCache Cache() {
    return CAddressCache(
        kMaxAgeMs,
        [this](const std::string& host, CEvent*, uint32_t& address, int& error, uint32_t) {
          looked.push_back(host);
          if (host == "gateway.example") {
            address = nextAddress;
            return ResolveResult::kResolved;
          }
          error = 11001;
          return ResolveResult::kFailed;
        },
        [this] { return now; });
  }

  ResolveResult Resolve(CAddressCache& cache, const std::string& host, CEvent* stop = nullptr) {
    address = 0;
    error = -1;
    return cache.Resolve(host, stop, address, error);
  }

  CAddressCache::Clock::time_point now{std::chrono::hours(1)};
  uint32_t nextAddress = 0x0A000001;
  std::vector<std::string> looked;
  uint32_t address = 0;
  int error = -1;
};

TEST_F(AddressCacheTest, ANameIsLookedUpOncePerAgeAndOnlyAnAnswerIsKept) {
  CAddressCache cache = Cache();
  ASSERT_EQ(Resolve(cache, "gateway.example"), ResolveResult::kResolved);
  EXPECT_EQ(address, 0x0A000001u);
  nextAddress = 0x0A000002;
  now += std::chrono::milliseconds(kMaxAgeMs - 1);
  ASSERT_EQ(Resolve(cache, "gateway.example"), ResolveResult::kResolved);
  EXPECT_EQ(address, 0x0A000001u) << "answered from the table";
  EXPECT_EQ(error, 0);
  EXPECT_EQ(looked.size(), 1u);

  now += std::chrono::milliseconds(1);
  ASSERT_EQ(Resolve(cache, "gateway.example"), ResolveResult::kResolved);
  EXPECT_EQ(address, 0x0A000002u) << "looked up again once the age has passed";
  EXPECT_EQ(looked.size(), 2u);

  // A failure is the resolver's, each time.
  EXPECT_EQ(Resolve(cache, "unknown.example"), ResolveResult::kFailed);
  EXPECT_EQ(error, 11001);
  EXPECT_EQ(Resolve(cache, "unknown.example"), ResolveResult::kFailed);
  EXPECT_EQ(looked.size(), 4u);

  // A stop already set wins over a remembered name.
  CEvent stop(true, true);
  EXPECT_EQ(Resolve(cache, "gateway.example", &stop), ResolveResult::kStopped);
  EXPECT_EQ(looked.size(), 4u);
}

TEST_F(AddressCacheTest, TheSystemResolverIsBehindTheDefaultCache) {
  CAddressCache cache;
  ASSERT_EQ(cache.Resolve("localhost", nullptr, address, error), ResolveResult::kResolved);
  EXPECT_EQ(address, 0x7F000001u);
  ASSERT_EQ(cache.Resolve("10.1.2.3", nullptr, address, error), ResolveResult::kResolved);
  EXPECT_EQ(address, 0x0A010203u);
}

}  // namespace
