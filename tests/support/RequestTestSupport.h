#pragma once
// Helpers for tests that make lane requests and merchant parameters, in any
// subsystem. Test-only, header-only. The transaction library's own tests
// reach its steps through support/RequestTestPeer.h.
//
// Request texts in tests are written with '|' in place of FS, so that a table
// row reads like the request it stands for.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/ProtocolConstants.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "support/TempDir.h"
#include "support/TransactionPrinters.h"
#include "support/VisibleBytes.h"
#include "transaction/Request.h"

namespace requesttest {

// '|' turned into FS.
inline std::string WithFS(std::string text) {
  std::ranges::replace(text, '|', ControlChar::kFS);
  return text;
}

// Control characters shown as <XX>.
using testsupport::Visible;

// The merchant parameters the store holds now.
inline CParamSet StoredParameters() { return TheParameterStore.GetParameters().GetParamSet(); }

// Makes the default merchant parameters, with the given values in place,
// current and persisted. REQUIRES: the working directory is a test folder.
inline void StoreParameters(std::initializer_list<std::pair<int, std::string>> values) {
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet set = settings.GetParamSet();
  for (const auto& [number, value] : values) {
    ASSERT_TRUE(set.Entry(number).SetValue(value)) << "parameter " << number << " refused " << value;
  }
  settings.SetParamSet(set);
  ASSERT_TRUE(TheParameterStore.StoreParameters(settings));
}

// A fixture that works in a fresh folder with merchant category 1 (restaurant),
// a single merchant id "123456789012" and parameter 20 off.
class RequestParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreParameters({{4, "1"}, {20, "N"}, {2, "123456789012"}});
  }

  testsupport::TempDir dir_{true};
};

}  // namespace requesttest
