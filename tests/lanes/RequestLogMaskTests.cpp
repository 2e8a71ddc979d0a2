#include "lanes/RequestLogMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

// The fields joined by FS.
std::string Join(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? "\x1C" : "") + fields[i];
  return text;
}

std::string X(size_t n) { return std::string(n, 'X'); }

struct MaskCase {
  const char* name;
  std::vector<std::string> fields;
  std::vector<std::string> logged;
};

TEST(RequestLogMaskTest, MasksEveryCardFieldWhereverItStands) {
  const std::string track2 = ";4111111111111111=2512101?";
  const std::string track2Logged = X(13) + "1111=" + X(8);
  const std::vector<MaskCase> cases = {
      {"Track2 followed by a field", {"TranCode=Sale", "Track2=" + track2, "Purchase=1.00"},
       {"TranCode=Sale", "Track2=" + track2Logged, "Purchase=1.00"}},
      {"Track2 as the last field", {"TranCode=Sale", "Track2=" + track2}, {"TranCode=Sale", "Track2=" + track2Logged}},
      {"Track2 as the whole text", {"Track2=" + track2}, {"Track2=" + track2Logged}},
      {"Track2 keeps every '='", {"Track2=41111=22=33"}, {"Track2=X1111=XX=XX"}},
      {"Track2 without '=' keeps its last four", {"Track2=4111111111111111"}, {"Track2=" + X(12) + "1111"}},
      {"AcctNo as the last field", {"TranCode=Sale", "AcctNo=4111111111111111"},
       {"TranCode=Sale", "AcctNo=" + X(12) + "1111"}},
      {"AcctNo of four or fewer stays", {"AcctNo=1234", "AcctNo="}, {"AcctNo=1234", "AcctNo="}},
      {"every rule on its own",
       {"Track2=" + track2, "AcctNo=5500000000000004", "ExpDate=1225", "CVVData=123", "PINBlock=ABCDEF0123456789",
        "DervdKey=FFFF9876543210E00001"},
       {"Track2=" + track2Logged, "AcctNo=" + X(12) + "0004", "ExpDate=XXXX", "CVVData=XXX", "PINBlock=" + X(16),
        "DervdKey=FFFF98" + X(14)}},
      {"every occurrence", {"AcctNo=4111111111111111", "Memo=a", "AcctNo=5500000000000004", "ExpDate=1225",
                            "ExpDate=0126"},
       {"AcctNo=" + X(12) + "1111", "Memo=a", "AcctNo=" + X(12) + "0004", "ExpDate=XXXX", "ExpDate=XXXX"}},
      {"keys only where a field begins",
       {"FleetPINBlock=1234", "XAcctNo=4111", "Memo=CVVData=123", "PINBlock=99"},
       {"FleetPINBlock=1234", "XAcctNo=4111", "Memo=CVVData=123", "PINBlock=XX"}},
      {"keys are case-sensitive", {"acctno=4111111111111111"}, {"acctno=4111111111111111"}},
      {"Track1 keeps seven, the last four of the number and its '^'",
       {"Track1=%B4111111111111111^DOE/JOHN^2512101?", "Purchase=1.00"},
       {"Track1=%B41111" + X(7) + "1111^" + X(17), "Purchase=1.00"}},
      {"Track1 without '^' keeps its last four", {"Track1=%B4111111111111111"}, {"Track1=%B41111" + X(7) + "1111"}},
      {"Track1 of seven characters", {"Track1=%B41111"}, {"Track1=%B41111"}},
      {"EMVData items with card data",
       {"EMVData=5A:4111111111111111|9F02:000000001000|57:4111111111111111D2512|5f24:251231|"
        "5F20:DOE/JOHN|9F1F:3132|9F6B:4111D25|95:0000008000"},
       {"EMVData=5A:" + X(16) + "|9F02:000000001000|57:" + X(21) + "|5f24:" + X(6) + "|5F20:" + X(8) + "|9F1F:" +
        X(4) + "|9F6B:" + X(7) + "|95:0000008000"}},
      {"EMVData that does not split is masked whole", {"EMVData=4111111111111111|9F02:1"},
       {"EMVData=" + X(23)}},
      {"EMVData with an empty item", {"EMVData=5A:41||9F02:1|"}, {"EMVData=5A:XX||9F02:1|"}},
      {"nothing to mask", {"TStream=Transaction", "TranCode=Sale"}, {"TStream=Transaction", "TranCode=Sale"}},
      {"empty text", {""}, {""}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(MaskRequestForLog(Join(c.fields))), Visible(Join(c.logged)));
  }
}

TEST(RequestLogMaskTest, EscapesLineBreaksAfterMasking) {
  EXPECT_EQ(MaskRequestForLog("Memo=a\r\nb\x1C" "AcctNo=4111111111111111\n"),
            "Memo=a\\r\\nb\x1C" "AcctNo=XXXXXXXXXXXXX111\\n");
  EXPECT_EQ(MaskRequestForLog("\r\r\n"), "\\r\\r\\n");
}

}  // namespace
