// The scanner the tests run over every log they write (support/LogScan.h):
// it must see what may never be logged, and let what the host's masking
// leaves through.

#include "support/LogScan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogScanTest, FindsCardDataAndLetsMaskedTextThrough) {
  const struct {
    const char* text;
    bool forbidden;
  } cases[] = {
      {"Request ->[AcctNo=4111111111111111] from C1", true},
      {"Request ->[AcctNo=XXXXXXXXXXXX1111] from C1", false},
      {"Track2=;4111111111111112=2512101?", true},
      {"Track2=XXXXXXXXXXXXX1112=XXXXXXXX", false},
      {"57:4111111111111112D2512101", true},
      {"Track1=%B411111111111^DOE/JOHN^2512", true},
      {"PINBlock=C0FFEE0123456789", true},
      {"pin block: c0ffee01", true},
      {"PINBlock=XXXXXXXXXXXXXXXX", false},
      {"PIN block failed", false},
      {"cvvdata=123", true},
      {"CVV2 : 456", true},
      {"CVVData=XXX", false},
      {"<CVVResult>M</CVVResult>", false},
      {"expdate=1230", true},
      {"ExpirationDate: 12/30", true},
      {"ExpDate=XXXX", false},
      {"Acct:XXX...0004 PurchAmt:4321 MerchantID=123456789012 Invoice 20240305140307", false},
      {"-----BEGIN PRIVATE KEY-----", true},
      {"the password hunter2 went by", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(testsupport::ForbiddenInLog(c.text, {"hunter2"}).size(), c.forbidden ? 1u : 0u);
  }
}

}  // namespace
