#pragma once
// Helpers for tests of the lane request parsers. Test-only, header-only.
//
// Request texts in tests are written with '|' in place of FS, so that a table
// row reads like the request it stands for.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "support/TempDir.h"
#include "support/TransactionPrinters.h"
#include "support/VisibleBytes.h"
#include "core/CryptoService.h"
#include "core/KeyedValueList.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "transaction/LaneResponse.h"
#include "transaction/ProcessorMessage.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"
#include "transaction/RequestParser.h"

namespace requesttest {

// '|' turned into FS.
inline std::string WithFS(std::string text) {
  std::ranges::replace(text, '|', ControlChar::kFS);
  return text;
}

// The field map of a '|'-separated request text, split the way the request
// parser splits: first '=' ends the key, pieces without '=' are dropped, a
// later key wins.
inline RequestFieldMap Fields(const std::string& text) { return SplitKeyValues('|', text); }

// Control characters shown as <XX>.
using testsupport::Visible;

// The merchant parameters the store holds now.
inline CParamSet StoredParameters() { return TheParameterStore.GetParameters().GetParamSet(); }

// What CRequest::ParseHostResponse and BuildErrorResponse use: the crypto
// service, the parameter store, and the report folder of the working
// directory on the real file system and clock.
inline CLaneResponseServices ResponseServices() {
  return {TheCryptoService, TheParameterStore, {platform::DefaultFileSystem(), platform::SystemClock()}};
}

// CRequest::BuildHostRequest with the given parameter snapshot and a list of
// EMV fallback states of its own.
inline bool BuildWith(CRequest& request, const CParamSet& params) {
  CKeyedValueList fallbackStates;
  return BuildHostRequestWith(request, params, fallbackStates);
}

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

// One row of a parser table: a request text and what the parse must give, a
// tran code (success) or a result code (failure, tran code kNone).
struct ParseCase {
  std::string text;
  std::variant<TranCode, ResultCode> expected;
};

// Runs a family parser over each row on a fresh record, the way the request
// parser calls it (ResultCode 1003 beforehand).
template <typename Parser>
void ExpectParses(const ParseCase* cases, size_t count, const std::string& prefix, Parser parser) {
  for (size_t i = 0; i < count; ++i) {
    const ParseCase& c = cases[i];
    SCOPED_TRACE(prefix + c.text);
    CRequest request;
    request.ResultCode = ResultCode::kInvalidCommandFormat;
    const bool ok = parser(request, Fields(prefix + c.text));
    if (const TranCode* tranCode = std::get_if<TranCode>(&c.expected)) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(request.TranCode, *tranCode);
      EXPECT_EQ(request.ResultCode, ResultCode::kInvalidCommandFormat);
      EXPECT_EQ(request.TranCodeText, CRequest::TranCodeName(*tranCode));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(request.TranCode, TranCode::kNone);
      EXPECT_EQ(request.ResultCode, std::get<ResultCode>(c.expected));
    }
  }
}

}  // namespace requesttest
