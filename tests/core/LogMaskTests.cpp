#include "core/LogMask.h"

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

TEST(LaneTextMaskTest, MasksEveryCardFieldWhereverItStands) {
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
      {"keys inside other fields",
       {"FleetPINBlock=1234", "XAcctNo=4111", "Memo=CVVData=123", "PINBlock=99"},
       {"FleetPINBlock=XXXX", "XAcctNo=4111", "Memo=CVVData=XXX", "PINBlock=XX"}},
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
    EXPECT_EQ(Visible(MaskLaneTextForLog(Join(c.fields))), Visible(Join(c.logged)));
  }
}

// However a lane spells or runs together its fields, no value of a sensitive
// key reaches the log: the texts are logged before the host refuses them.
TEST(LaneTextMaskTest, MasksEverySpellingOfASensitiveKey) {
  const std::string pin = "C0FFEE0123456789";
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"lower case", "pinblock=" + pin, "pinblock=" + X(16)},
      {"two blanks inside the name", "PIN  Block=" + pin, "PIN  Block=" + X(16)},
      {"a dot inside the name", "Pin.Block=" + pin, "Pin.Block=" + X(16)},
      {"the short name", "PINBLK=" + pin, "PINBLK=" + X(16)},
      {"punctuation inside the names and before the '='",
       "Exp_Date:=1225\x1C" "C.V.V. Data=123\x1C" "acct-no=4111111111111111\x1C" "Track 2=;4111111111111111=2512?",
       "Exp_Date:=XXXX\x1C" "C.V.V. Data=XXX\x1C" "acct-no=" + X(12) + "1111\x1C" "Track 2=" + X(13) + "1111=" +
           X(5)},
      {"a track 2 with a chip card's separator in either case",
       "Track2=;4111111111111111d2512101123?\x1C" "Track2=4111111111111111D25121",
       "Track2=" + X(13) + "1111d" + X(11) + "\x1C" "Track2=" + X(12) + "1111D" + X(5)},
      {"upper case", "PINBLOCK=" + pin + "\x1C" "TRACK2=;4111111111111111=2512101?",
       "PINBLOCK=" + X(16) + "\x1C" "TRACK2=" + X(13) + "1111=" + X(8)},
      {"blank before the name", "TranCode=Sale\x1C PINBlock=" + pin, "TranCode=Sale\x1C PINBlock=" + X(16)},
      {"blanks around the '='", "PINBlock = " + pin + " \x1C" "acctno\t=4111111111111111",
       "PINBlock =" + X(17) + " \x1C" "acctno\t=" + X(12) + "1111"},
      {"fields run together", "expdate=1230cvvdata=123", "expdate=XXXXcvvdata=XXX"},
      {"no FS, blanks between the fields",
       "TranCode=Sale AcctNo=4111111111111111 ExpDate=1225 CVVData=123 PINBlock=" + pin + " Purchase=1.00",
       "TranCode=Sale AcctNo=" + X(12) + "1111 ExpDate=XXXX CVVData=XXX PINBlock=" + X(30)},
      {"no FS, '|' between the fields", "TranCode=Sale|Track2=;4111111111111111=2512101?|PINBlock=" + pin,
       "TranCode=Sale|Track2=" + X(13) + "1111=" + X(7) + "?|PINBlock=" + X(16)},
      {"line breaks between the fields", "AcctNo=4111111111111111\r\nExpDate=1225\nCVVData=123",
       "AcctNo=" + X(12) + "1111\\r\\nExpDate=XXXX\\nCVVData=XXX"},
      {"clear-text frame", "LANE1\x1C" "0\x02" "AcctNo=4111111111111111\x1C" "ExpDate=1225",
       "LANE1\x1C" "0\x02" "AcctNo=" + X(12) + "1111\x1C" "ExpDate=XXXX"},
      {"frame that could not be decrypted", "LANE1\x1C" "2\x11" "0A1B\x12\x02" "9F8E7D6C",
       "LANE1\x1C" "2\x11" "XXXX\x12\x02" + X(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(MaskLaneTextForLog(c.text)), Visible(c.logged));
  }
}

TEST(LaneTextMaskTest, EscapesLineBreaksAfterMasking) {
  EXPECT_EQ(MaskLaneTextForLog("Memo=a\r\nb\x1C" "AcctNo=4111111111111111\n"),
            "Memo=a\\r\\nb\x1C" "AcctNo=XXXXXXXXXXXX1111\\n");
  EXPECT_EQ(MaskLaneTextForLog("\r\r\n"), "\\r\\r\\n");
}

// A peer's text can never start a log line of its own, nor reach a terminal
// that shows the log as a control sequence: every control character but TAB
// and the lane protocol's own becomes a visible code.
TEST(LaneTextMaskTest, EscapesEveryControlCharacterButTabAndTheProtocolsOwn) {
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"a forged log line", "T1\r\n[10:00:00]Interfaces Stopped.", "T1\\r\\n[10:00:00]Interfaces Stopped."},
      {"a terminal escape and a bell", "\x1B[31mred\x07", "\\x1B[31mred\\x07"},
      {"NUL, backspace, vertical tab, form feed, DEL", std::string("a\0b\x08\x0B\x0C\x7F", 7),
       "a\\x00b\\x08\\x0B\\x0C\\x7F"},
      {"TAB and the protocol's own kept", "\t\x02\x03\x11\x12\x1C\x1E\x1F", "\t\x02\x03\x11\x12\x1C\x1E\x1F"},
      {"high bytes kept", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"nothing to escape", "plain text", "plain text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(EscapeForLog(c.text)), Visible(c.logged));
    EXPECT_EQ(Visible(MaskLaneTextForLog(c.text)), Visible(c.logged));
  }
}

// The documents the host builds carry the lane's fields and trace inside
// their elements: a value ends with its element, and the document keeps its
// shape around what is masked.
TEST(LaneTextMaskTest, MasksFieldsInsideTheElementsOfADocument) {
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"a trace header with card data",
       "<UserTraceData>CVVData=987 ExpDate=0931</UserTraceData>\r\n<Memo>Table 4</Memo>",
       "<UserTraceData>CVVData=XXX ExpDate=XXXX</UserTraceData>\\r\\n<Memo>Table 4</Memo>"},
      {"a memo with card data",
       "<OperatorID>AcctNo = 4111111111111111</OperatorID><Memo>PIN.Block: =C0FFEE01</Memo>",
       "<OperatorID>AcctNo =" + X(13) + "1111</OperatorID><Memo>PIN.Block: =XXXXXXXX</Memo>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(MaskLaneTextForLog(c.text)), Visible(c.logged));
  }
}

}  // namespace
