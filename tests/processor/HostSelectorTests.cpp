#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "processor/HostSelector.h"

namespace {

const CHostEndpoint kFirst{"gw-one.test", "443"};
const CHostEndpoint kSecond{"gw-two.test", "443"};

::testing::AssertionResult Is(const CHostEndpoint& actual, const CHostEndpoint& expected) {
  if (actual.host == expected.host && actual.port == expected.port) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.host << ":" << actual.port << " instead of " << expected.host << ":"
                                       << expected.port;
}

TEST(HostSelectorTest, ProductionEndpointsAreTheDefaultOnPort443) {
  CHostSelector selector;
  EXPECT_TRUE(Is(selector.Current(), FirstProductionEndpoint()));
  EXPECT_EQ(FirstProductionEndpoint().port, "443");
  EXPECT_EQ(SecondProductionEndpoint().port, "443");
  EXPECT_NE(FirstProductionEndpoint().host, SecondProductionEndpoint().host);
  selector.Reset(false);
  EXPECT_TRUE(Is(selector.Current(), SecondProductionEndpoint()));
}

TEST(HostSelectorTest, ResetOrdersTheEndpointsAndUndoesAFailover) {
  CHostSelector selector(kFirst, kSecond);
  EXPECT_TRUE(Is(selector.Current(), kFirst));

  selector.Reset(false);
  EXPECT_TRUE(Is(selector.Current(), kSecond));
  EXPECT_TRUE(Is(selector.ReportFailed(kSecond), kFirst));
  selector.Reset(false);
  EXPECT_TRUE(Is(selector.Current(), kSecond));

  EXPECT_TRUE(Is(selector.ReportFailed(kSecond), kFirst));
  selector.Reset(true);
  EXPECT_TRUE(Is(selector.Current(), kFirst));
}

TEST(HostSelectorTest, OnlyAReportOfTheEndpointInUseSwitches) {
  CHostSelector selector(kFirst, kSecond);
  // The endpoint in use fails: the other one; the same (now old) report
  // again changes nothing; the other one failing switches back.
  EXPECT_TRUE(Is(selector.ReportFailed(kFirst), kSecond));
  EXPECT_TRUE(Is(selector.ReportFailed(kFirst), kSecond));
  EXPECT_TRUE(Is(selector.Current(), kSecond));
  EXPECT_TRUE(Is(selector.ReportFailed(kSecond), kFirst));

  // Texts are compared exactly.
  const std::vector<CHostEndpoint> notInUse = {
      {"gw-one.test", "0443"}, {"GW-ONE.test", "443"}, {"gw-one.test ", "443"}, {"", ""}, {"other.test", "443"}};
  for (const CHostEndpoint& report : notInUse) {
    SCOPED_TRACE(report.host + ":" + report.port);
    EXPECT_TRUE(Is(selector.ReportFailed(report), kFirst));
  }
}

TEST(HostSelectorTest, ManyWorkersReportingTheSameFailureSwitchOnce) {
  CHostSelector selector(kFirst, kSecond);
  std::vector<std::thread> workers;
  std::vector<CHostEndpoint> answers(16);
  for (size_t i = 0; i < answers.size(); ++i) {
    workers.emplace_back([&selector, &answers, i] { answers[i] = selector.ReportFailed(kFirst); });
  }
  for (std::thread& worker : workers) worker.join();
  for (const CHostEndpoint& answer : answers) EXPECT_TRUE(Is(answer, kSecond));
  EXPECT_TRUE(Is(selector.Current(), kSecond));
}

}  // namespace
