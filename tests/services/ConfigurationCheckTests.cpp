// The configuration check that every start of the services goes through, over
// parameter files as a start finds them.

#include "services/ConfigurationCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "support/TempDir.h"

namespace {

// The stored text of a configured merchant: acquirer BIN 123456, merchant ID
// 4445556667, every other value its default.
CParamSettings Configured() {
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet set = settings.GetParamSet();
  EXPECT_TRUE(set.Entry(paramnumbers::kAcquirerBin).SetValue("123456"));
  EXPECT_TRUE(set.Entry(paramnumbers::kMerchantId).SetValue("4445556667"));
  settings.SetParamSet(set);
  return settings;
}

// `text` with the field of parameter `number` replaced by `field`.
std::string WithField(const std::string& text, int number, const std::string& field) {
  size_t start = 0;
  for (int n = -1; n < number; ++n) start = text.find(';', start) + 1;  // field n+1 follows the version
  return text.substr(0, start) + field + text.substr(text.find(';', start));
}

TEST(ConfigurationCheckTest, AMerchantIdentityThatDidNotLoadStopsTheStartAndOtherDamageDoesNot) {
  testsupport::TempDir dir;
  const std::string whole = Configured().Serialise();
  ASSERT_EQ(whole, "3;24;123456;4445556667;N;0;N;;N;N;Y;N;N;0;1;;18005550142;3;0;0; ;N;0;1;00;0;");
  CParamSettings defaults;
  defaults.BuildDefaults();
  const struct {
    const char* what;
    std::string text;
    const char* problem;
  } cases[] = {
      {"configured", whole, ""},
      {"never set up", defaults.Serialise(), kConfigurationNotSetText},
      {"another version", "2" + whole.substr(1), kConfigurationNotSetText},
      {"acquirer BIN refused", WithField(whole, 1, "12345X"), kConfigurationUnreadableText},
      {"merchant ID refused", WithField(whole, 2, "4445-556667"), kConfigurationUnreadableText},
      {"merchant ID empty", WithField(whole, 2, ""), kConfigurationUnreadableText},
      {"merchant ID refused, the rest defaults", WithField(defaults.Serialise(), 2, "x"),
       kConfigurationUnreadableText},
      {"cut inside the merchant ID", whole.substr(0, whole.find("556667")), kConfigurationUnreadableText},
      {"cut after the acquirer BIN", whole.substr(0, whole.find("4445")), kConfigurationUnreadableText},
      {"merchant category refused", WithField(whole, 4, "x"), ""},
      {"certificate check flag refused", WithField(whole, 9, "X"), ""},
      {"last value cut short", whole.substr(0, whole.size() - 1), ""},
      {"a field too many", whole + "7;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "MerchantParams.dat", std::ios::binary | std::ios::trunc) << c.text;
    CParameterStore store(std::make_unique<CParamFile>(dir / "MerchantParams.dat"));
    ASSERT_TRUE(store.LoadParameters(nullptr));
    EXPECT_EQ(ConfigurationProblem(store), c.problem);
    // Sound settings stored over a damaged load (a download) let it start.
    ASSERT_TRUE(store.StoreParameters(Configured()));
    EXPECT_EQ(ConfigurationProblem(store), "");
  }
}

}  // namespace
