// The host's service set started for real on 127.0.0.1, without a gateway:
// parameter 8 "Y" skips the start-up connection; and a start a reversal
// ledger it cannot use stops.

#include "services/HostServiceSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Socket.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/RequestTestSupport.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"

namespace {

class CQuietProgress : public IServiceProgress {
 public:
  void Step(std::string_view) override {}
  bool RetryHostInterface(const std::string&) override { return false; }
  void StartFailed(ServiceStep, const std::string& text, int) override { ADD_FAILURE() << text; }
  void AcceptThreadOverran() override {}
};

// Parameter 9 "N" is a documented setting: each start says so in one line.
TEST(HostServiceSetTest, EachStartLogsThatTheGatewayCertificateIsNotChecked) {
  const struct {
    const char* verify;
    size_t linesPerStart;
  } cases[] = {{"N", 1}, {"Y", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("parameter 9 ") + c.verify);
    testsupport::TempDir dir(true);
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {8, "Y"}, {9, c.verify}});
    testsupport::CLogCapture log;
    CProgramSettings settings;
    settings.WorkingFolder = dir.Path();
    settings.KeyFolder = dir / "keys";
    settings.Log = &log;
    settings.Gateways = std::make_pair(CHostEndpoint{"127.0.0.1", "1"}, CHostEndpoint{"127.0.0.1", "1"});
    CProgramObjects objects(settings);
    CHostServiceSetOptions options;
    options.lanePort = 0;
    options.laneServer.listenAddress = platform::kLoopbackAddress;
    CHostServiceSet services(objects, options);
    CQuietProgress progress;
    for (size_t start = 1; start <= 2; ++start) {
      ASSERT_TRUE(services.Start(progress));
      services.Stop(progress);
      EXPECT_EQ(log.Count(CHostServiceSet::kNoCertificateCheckText), start * c.linesPerStart) << log.Text();
    }
  }
}

// What a start or stop tells, kept.
class CRecordedProgress : public IServiceProgress {
 public:
  void Step(std::string_view) override {}
  bool RetryHostInterface(const std::string&) override { return false; }
  void StartFailed(ServiceStep step, const std::string& text, int) override {
    ++failures;
    failedStep = step;
    failedText = text;
  }
  void AcceptThreadOverran() override {}

  int failures = 0;
  ServiceStep failedStep = ServiceStep::kLaneListener;
  std::string failedText;
};

// A reversal ledger its load refused (here: the key that opens what it owes
// is gone) keeps every service from starting, and nothing writes it, the
// stop's flush included.
TEST(HostServiceSetTest, ALedgerTheStartCannotUseStopsTheStartAndIsLeftAsItIs) {
  testsupport::TempDir dir;
  const std::string keys = dir / "keys";
  const std::string ledgerPath = CReversalLedger::LedgerPath(dir.Path());
  ASSERT_TRUE(testsupport::LeaveOneReversalOwed(dir.Path(), keys));
  std::filesystem::remove(keys + "/" + CReversalLedger::kKeyFileName);
  const std::string before = testsupport::ReadWholeFile(ledgerPath);

  testsupport::CLogCapture log;
  CProgramSettings settings;
  settings.WorkingFolder = dir.Path();
  settings.KeyFolder = keys;
  settings.Log = &log;
  settings.Gateways = std::make_pair(CHostEndpoint{"127.0.0.1", "1"}, CHostEndpoint{"127.0.0.1", "2"});
  CProgramObjects objects(settings);
  CHostServiceSetOptions options;
  options.lanePort = 0;
  options.workingFolder = dir.Path();
  CHostServiceSet services(objects, options);
  CRecordedProgress progress;
  EXPECT_FALSE(services.Start(progress));
  EXPECT_EQ(progress.failures, 1);
  EXPECT_EQ(progress.failedStep, ServiceStep::kReversalWorker);
  EXPECT_EQ(progress.failedText, objects.ReversalLedger().RefusalText());
  EXPECT_NE(progress.failedText.find(keys + "/" + CReversalLedger::kKeyFileName + " is missing, and " + ledgerPath +
                                     " holds 1 transaction(s)"),
            std::string::npos)
      << progress.failedText;
  EXPECT_EQ(log.Count(progress.failedText), 1u);
  EXPECT_FALSE(services.HasListener());
  services.Stop(progress);
  EXPECT_EQ(testsupport::ReadWholeFile(ledgerPath), before);
  EXPECT_FALSE(std::filesystem::exists(keys + "/" + CReversalLedger::kKeyFileName));
}

}  // namespace
