#include "services/ProgramObjects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/LogCapture.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"

namespace {

TEST(ProgramObjectsTest, BuildsTheSharedObjectsAndReloadsTheReversalsOwed) {
  testsupport::TempDir dir;
  testsupport::CLogCapture log;
  const std::string keys = dir / "keys";
  ASSERT_TRUE(testsupport::LeaveOneReversalOwed(dir.Path(), keys));

  CProgramSettings settings;
  settings.WorkingFolder = dir.Path();
  settings.KeyFolder = keys;
  settings.Log = &log;
  settings.Gateways = std::make_pair(CHostEndpoint{"127.0.0.1", "1"}, CHostEndpoint{"127.0.0.1", "2"});
  CProgramObjects objects(settings);

  EXPECT_EQ(objects.ReversalLedger().GetCount(), 1);
  // The ledger's data key stays in the key folder, apart from the ledger.
  EXPECT_TRUE(std::filesystem::exists(keys + "/" + CReversalLedger::kKeyFileName));
  EXPECT_FALSE(std::filesystem::exists(dir / CReversalLedger::kKeyFileName));
  EXPECT_FALSE(objects.HostStopEvent().IsSet());
  EXPECT_FALSE(objects.DialLineUpEvent().IsSet());
  EXPECT_TRUE(objects.HostStopEvent().IsManualReset());
  EXPECT_TRUE(objects.DialLineUpEvent().IsManualReset());
  EXPECT_EQ(objects.HostSelector().Current().port, "1");
  EXPECT_EQ(&objects.CryptoService(), &TheCryptoService);
  EXPECT_EQ(&objects.ParameterStore(), &TheParameterStore);

  // InFlightRequests tells its wake-ups from the first call on.
  auto newWork = std::make_shared<platform::CEvent>(false, false);
  CRequestWakeups::CWatch watch = objects.InFlightWakeups().WatchNewWork(newWork);
  CRequest request;
  request.State = RequestState::kQueued;
  objects.InFlightRequests().Add(request);
  EXPECT_TRUE(newWork->IsSet());
}

}  // namespace
