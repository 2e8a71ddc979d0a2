#include "core/KeyedValueList.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/BoolFlag.h"

namespace {

TEST(KeyedValueListTest, SetOrAddAppendsNewKeysAndReplacesKnownOnes) {
  CKeyedValueList list;
  EXPECT_FALSE(list.SetOrAdd(CKeyValuePair("4445000001", "F")));
  EXPECT_EQ(list.Find("4445000001").Value, "F");
  EXPECT_TRUE(list.SetOrAdd(CKeyValuePair("4445000001", "N")));
  const CKeyValuePair found = list.Find("4445000001");
  EXPECT_EQ(found.Key, "4445000001");
  EXPECT_EQ(found.Value, "N");
  EXPECT_EQ(list.Count(), 1u);
}

TEST(KeyedValueListTest, KeysCompareExactly) {
  CKeyedValueList list;
  EXPECT_FALSE(list.SetOrAdd(CKeyValuePair("Merchant", "1")));
  EXPECT_FALSE(list.SetOrAdd(CKeyValuePair("MERCHANT", "2")));
  EXPECT_FALSE(list.SetOrAdd(CKeyValuePair("Merchant ", "3")));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Find("Merchant").Value, "1");
  EXPECT_EQ(list.Find("MERCHANT").Value, "2");
  EXPECT_EQ(list.Find("merchant").Key, "");
}

TEST(KeyedValueListTest, FindOfAMissingKeyGivesAnEmptyPair) {
  CKeyedValueList list;
  CKeyValuePair none = list.Find("anything");
  EXPECT_EQ(none.Key, "");
  EXPECT_EQ(none.Value, "");
  list.SetOrAdd(CKeyValuePair("a", "1"));
  none = list.Find("b");
  EXPECT_EQ(none.Key, "");
  EXPECT_EQ(none.Value, "");
}

TEST(KeyedValueListTest, FoundPairIsACopy) {
  CKeyedValueList list;
  list.SetOrAdd(CKeyValuePair("m", "old"));
  const CKeyValuePair found = list.Find("m");
  list.SetOrAdd(CKeyValuePair("m", "new"));
  EXPECT_EQ(found.Value, "old");
  CKeyValuePair given("k", "v");
  list.SetOrAdd(given);
  given.Value = "changed";
  EXPECT_EQ(list.Find("k").Value, "v");
}

TEST(KeyedValueListTest, FullListDropsThePairSetLongestAgo) {
  CKeyedValueList list(3);
  list.SetOrAdd(CKeyValuePair("a", "1"));
  list.SetOrAdd(CKeyValuePair("b", "2"));
  list.SetOrAdd(CKeyValuePair("c", "3"));
  EXPECT_TRUE(list.SetOrAdd(CKeyValuePair("a", "4")));  // "a" is now the latest
  EXPECT_FALSE(list.SetOrAdd(CKeyValuePair("d", "5")));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Find("b").Key, "") << "the pair set longest ago is dropped";
  EXPECT_EQ(list.Find("a").Value, "4");
  EXPECT_EQ(list.Find("c").Value, "3");
  EXPECT_EQ(list.Find("d").Value, "5");

  // Made-up keys by the thousand keep the default list at its bound.
  CKeyedValueList bounded;
  for (size_t i = 0; i < 3 * CKeyedValueList::kDefaultMaxPairs; ++i) {
    bounded.SetOrAdd(CKeyValuePair("merchant " + std::to_string(i), "2"));
  }
  EXPECT_EQ(bounded.Count(), CKeyedValueList::kDefaultMaxPairs);

  CKeyedValueList single(0);
  single.SetOrAdd(CKeyValuePair("x", "1"));
  single.SetOrAdd(CKeyValuePair("y", "2"));
  EXPECT_EQ(single.Count(), 1u);
  EXPECT_EQ(single.Find("y").Value, "2");
}

TEST(KeyedValueListTest, ManyThreadsSetAndFindAtOnce) {
  CKeyedValueList list;
  constexpr int kThreads = 8;
  constexpr int kKeys = 50;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kKeys; ++k) {
          const std::string key = "M" + std::to_string(k);
          list.SetOrAdd(CKeyValuePair(key, std::to_string(t)));
          const CKeyValuePair found = list.Find(key);
          EXPECT_EQ(found.Key, key);
          EXPECT_FALSE(found.Value.empty());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(list.Count(), static_cast<size_t>(kKeys));
}

TEST(KeyedValueListTest, ProcessWideListIsUsable) {
  TheKeyedValueList.SetOrAdd(CKeyValuePair("KeyedValueListTest.ProcessWide", "1"));
  EXPECT_EQ(TheKeyedValueList.Find("KeyedValueListTest.ProcessWide").Value, "1");
}

TEST(BoolFlagTest, StartsFalseAndCopiesByValue) {
  CBoolFlag flag;
  EXPECT_FALSE(flag.Value);
  flag.Value = true;
  CBoolFlag copy = flag;
  flag.Value = false;
  EXPECT_TRUE(copy.Value);
}

}  // namespace
