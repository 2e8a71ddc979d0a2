#pragma once
// The one way the transaction library's tests reach its steps: the headers of
// request/, message/, reply/, response/ and emv/ (on the include path of the
// library and of transaction_tests only), and the entry points of CRequest
// with the services given instead of fetched. Test-only, header-only; other
// subsystems' tests use CRequest's public members and RequestTestSupport.h.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/CryptoService.h"
#include "core/KeyedValueList.h"
#include "core/TextRoutines.h"
#include "emv/EmvParamReport.h"
#include "emv/EmvTables.h"
#include "message/EmvTlv.h"
#include "message/ProcessorFields.h"
#include "message/ProcessorLayout.h"
#include "message/ProcessorMessage.h"
#include "parameters/ParameterStore.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "reply/ProcessorReply.h"
#include "request/RequestEnvelope.h"
#include "request/RequestFieldRules.h"
#include "request/RequestParser.h"
#include "response/AdminResponses.h"
#include "response/LaneResponse.h"
#include "response/ResponseDocuments.h"
#include "support/RequestTestSupport.h"
#include "transaction/Request.h"

namespace requesttest {

// The field map of a '|'-separated request text, split the way the request
// parser splits: first '=' ends the key, pieces without '=' are dropped, a
// later key wins.
inline RequestFieldMap Fields(const std::string& text) { return SplitKeyValues('|', text); }

// What CRequest::ParseHostResponse and BuildErrorResponse use: the crypto
// service, the parameter store, and the report folder of the working
// directory on the real file system and clock; `log` (null: nowhere).
inline CLaneResponseServices ResponseServices(CLogWriter* log = nullptr) {
  return {TheCryptoService, TheParameterStore,
          {platform::DefaultFileSystem(), platform::SystemClock(), kEmvParamReportFolder, log}, log};
}

// CRequest::BuildHostRequest with the given parameter snapshot and a list of
// EMV fallback states of its own; `log` (null: nowhere).
inline bool BuildWith(CRequest& request, const CParamSet& params, CLogWriter* log = nullptr) {
  CKeyedValueList fallbackStates;
  return BuildHostRequestWith(request, params, fallbackStates, log);
}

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
