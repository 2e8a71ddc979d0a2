// The host's service set started for real on 127.0.0.1, without a gateway:
// parameter 8 "Y" skips the start-up connection.

#include "services/HostServiceSet.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Socket.h"
#include "support/LogCapture.h"
#include "support/RequestTestSupport.h"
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

}  // namespace
