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
    EXPECT_EQ(Visible(PeerTextForLog(Join(c.fields))), Visible(Join(c.logged)));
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
    EXPECT_EQ(Visible(PeerTextForLog(c.text)), Visible(c.logged));
  }
}

TEST(LaneTextMaskTest, EscapesLineBreaksAfterMasking) {
  EXPECT_EQ(PeerTextForLog("Memo=a\r\nb\x1C" "AcctNo=4111111111111111\n"),
            "Memo=a\\r\\nb\x1C" "AcctNo=XXXXXXXXXXXX1111\\n");
  EXPECT_EQ(PeerTextForLog("\r\r\n"), "\\r\\r\\n");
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
      // C1 controls: a terminal takes 0x9B for ESC '[', and U+009B in UTF-8
      // likewise.
      {"a lone CSI byte", "a\x9B" "2Jb", "a\\x9B2Jb"},
      {"the C1 bytes 0x80 and 0x9F outside UTF-8", "\x80\x9F", "\\x80\\x9F"},
      {"C1 characters in UTF-8", "\xC2\x9B" "31m\xC2\x85\xC2\x80\xC2\x9F",
       "\\xC2\\x9B31m\\xC2\\x85\\xC2\\x80\\xC2\\x9F"},
      {"0x9B inside a UTF-8 character kept", "\xE2\x80\x9B\xC2\xA0\xF0\x9F\x98\x80",
       "\xE2\x80\x9B\xC2\xA0\xF0\x9F\x98\x80"},
      {"a C1 byte after a lead byte it does not continue", "\xC0\x9B\xE2\x9B\xC2", "\xC0\\x9B\xE2\\x9B\xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(EscapeForLog(c.text)), Visible(c.logged));
    EXPECT_EQ(Visible(PeerTextForLog(c.text)), Visible(c.logged));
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
       "<OperatorID>AcctNo = 4111111111111111</OperatorID>\r\n\t\t<Memo>PIN.Block: =C0FFEE01</Memo>\r\n",
       "<OperatorID>AcctNo =" + X(13) + "1111</OperatorID>\\r\\n\t\t<Memo>PIN.Block: =XXXXXXXX</Memo>\\r\\n"},
      // A lane's own text inside an element ends no value, whatever tags it
      // writes: only the element's own closing tag at its line's end does.
      {"a closing tag of another element in a memo", "\t\t<Memo>CVVData=</a><b>4711</Memo>\r\n",
       "\t\t<Memo>CVVData=" + X(11) + "</Memo>\\r\\n"},
      {"the element's own closing tag inside a memo", "\t\t<Memo>CVVData=</Memo><b>4711</Memo>\r\n",
       "\t\t<Memo>CVVData=" + X(14) + "</Memo>\\r\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(PeerTextForLog(c.text)), Visible(c.logged));
  }
}

// A peer's text as it reaches the day's file: the helper every call site
// uses, then the writer's last defence.
std::string Logged(std::string_view text) {
  std::string line = PeerTextForLog(text);
  MaskCardNumbers(line);
  MaskPinBlocks(line);
  return line;
}

// A memo among a request's fields.
std::string InMemo(const std::string& memo) { return "TranCode=Sale\x1CMemo=" + memo + "\x1CInvoiceNo=1234"; }

struct PeerTextCase {
  const char* name;
  std::string text;
  std::string logged;
};

void ExpectLogged(const std::vector<PeerTextCase>& cases) {
  for (const PeerTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logged = Logged(c.text);
    EXPECT_EQ(Visible(logged), Visible(c.logged));
    EXPECT_EQ(logged.size(), c.text.size());
  }
}

// Card data a person or a lane program writes into a memo, a trace or a
// status text, in the forms they write it: none of it reaches the file.
TEST(PeerTextMaskTest, CardDataInFreeTextNeverReachesTheLog) {
  const std::string track1Tail = "DOE/JOHN</^2512101?";
  ExpectLogged({
      {"CVV", InMemo("CVV=321"), InMemo("CVV=XXX")},
      {"CVV2 and a colon", InMemo("CVV2: 322"), InMemo("CVV2: XXX")},
      {"CVC", InMemo("CVC=323"), InMemo("CVC=XXX")},
      {"security code", InMemo("Security Code=324"), InMemo("Security Code=XXX")},
      {"cvv and a blank", InMemo("cvv 325"), InMemo("cvv XXX")},
      {"CID", InMemo("CID=326"), InMemo("CID=XXX")},
      {"a name starting with a capital after a small letter", InMemo("CardCVV=327"), InMemo("CardCVV=XXX")},
      {"Exp", InMemo("Exp=12/29"), InMemo("Exp=XXXXX")},
      {"EXPIRY", InMemo("EXPIRY=1229"), InMemo("EXPIRY=XXXX")},
      {"ExpirationDate", InMemo("ExpirationDate=1229"), InMemo("ExpirationDate=XXXX")},
      {"exp date in words", InMemo("exp date 12/29"), InMemo("exp date XXXXX")},
      {"a clear PIN", InMemo("PIN=4321"), InMemo("PIN=XXXX")},
      {"a gateway's status text", "GA:51-Declined, CVV2: 322 and exp date 12/29.",
       "GA:51-Declined, CVV2: XXX and exp date XXXXX."},
      {"groups by '.'", InMemo("4111.1111.1111.1111"), InMemo("XXXX.XXXX.XXXX.1111")},
      {"groups by '/'", InMemo("4111/1111/1111/1111"), InMemo("XXXX/XXXX/XXXX/1111")},
      {"groups by '_'", InMemo("4111_1111_1111_1111"), InMemo("XXXX_XXXX_XXXX_1111")},
      {"groups by ','", InMemo("4111,1111,1111,1111"), InMemo("XXXX,XXXX,XXXX,1111")},
      {"groups by ':'", InMemo("4111:1111:1111:1111"), InMemo("XXXX:XXXX:XXXX:1111")},
      {"groups by '+'", InMemo("4111+1111+1111+1111"), InMemo("XXXX+XXXX+XXXX+1111")},
      {"groups by two blanks", InMemo("4111  1111  1111  1111"), InMemo("XXXX  XXXX  XXXX  1111")},
      {"groups by a dash between blanks", InMemo("4111 - 1111 - 1111 - 1111"), InMemo("XXXX - XXXX - XXXX - 1111")},
      {"groups by more blanks, tabs or blanks around a separator",
       InMemo("4111   1111\t1111 . 1111  /  4111 -1111 -1111 -1111"),
       InMemo("XXXX   XXXX\tXXXX . 1111  /  XXXX -XXXX -XXXX -1111")},
      {"groups before a track's separator", InMemo("4111.1111.1111.1111=2512101"),
       InMemo("XXXX.XXXX.XXXX.1111=XXXXXXX")},
      {"an Amex number by '.'", InMemo("3782.822463.10005"), InMemo("XXXX.XXXXXX.X0005")},
      {"a number glued to a date", InMemo("202612134111111111111111"), InMemo("2XXXXXXXXXXXXXXXXXXX1111")},
      {"a number glued to a date before a track's separator", InMemo("202612134111111111111111=2512101"),
       InMemo("2XXXXXXXXXXXXXXXXXXX1111=XXXXXXX")},
      {"a number in raw EMV TLV", InMemo("9F02060000000025005A0841111111111111115F2403251231"),
       InMemo("9F02060000000025005A08XXXXXXXXXXXX11115F2403251231")},
      {"track 2 data in raw EMV TLV", InMemo("57114111111111111111D2512101123456789F"),
       InMemo("5711XXXXXXXXXXXX1111D" + X(17))},
      {"a tag in small letters", "5a084111111111111111", "5a08XXXXXXXXXXXX1111"},
      {"a security code after \"</\"", InMemo("CVVData=</4711"), InMemo("CVVData=XXXXXX")},
      {"an expiry after \"</\"", InMemo("ExpDate=</0731"), InMemo("ExpDate=XXXXXX")},
      {"track 1's tail after \"</\"", InMemo("Track1=%B4111111111111111^" + track1Tail),
       InMemo("Track1=%B41111XXXXXXX1111^" + X(track1Tail.size()))},
      {"a \"</\" inside a document's element", "\t\t<Memo>CVVData=</4711</Memo>",
       "\t\t<Memo>CVVData=XXXXXX</Memo>"},
      {"a value after a closing tag and another element", InMemo("CVVData=</a><b>4711"), InMemo("CVVData=" + X(11))},
      {"a value after an element a lane wrote", InMemo("<b>CVVData=</b><c>4711"), InMemo("<b>CVVData=" + X(11))},
      {"a value written as a closing tag", InMemo("<b>CVVData=</x321>"), InMemo("<b>CVVData=" + X(7))},
  });
}

// What the operator reads stays as it is: amounts, invoices, references,
// times and dates, sequence ids and result codes, EMV items, the host's own
// elements and key blob, and words that merely hold a short key's letters.
// The date and time and the EMV amount pass the check digit when their
// groups of two digits are run together.
TEST(PeerTextMaskTest, LeavesTextsThatHoldNoCardDataAsTheyAre) {
  const std::vector<std::string> texts = {
      "Purchase=1234.56\x1CGratuity=12.00\x1CTotal 1,234.56 and 7,890.12 and 3,456.78",
      "InvoiceNo=1234567890\x1CRefNo=1234567890123456\x1CMerchantID=494691720",
      "TranDate=122926\x1CTranTime=101530\x1COriginalDate=12/29/2026 08:00:35\x1CStamp=20261213101530",
      "2026-12-13 10:15:30.123 Queued:045:003 sequence 999999 ResultCode=4024 TranCode=5",
      "EMVData=9F02:000000001550|9F03:000000000000|9A:261213|9F21:101530|95:0000008000|9F1A:0840",
      "<CVVResult>M</CVVResult><PKeyEXPDATE1>311217</PKeyEXPDATE1>\t<AuthCode>123456</AuthCode>",
      "Spin 1234\x1C" "Basic ID=1234\x1CLocID: 4455\x1CPIN pad\x1C" "cvv match\x1C" "Expected 12/29",
      "Connect to 192.168.100.1:9000 failed, error 10061",
      // The host's key blob in its greeting: long runs of digits inside hex.
      "Password ?\x11" "0602000000A40000525341310004000001000100A3E612930A6F7708F8DBF397B1FEDFA49E45B86F45D64DF6D4",
  };
  for (const std::string& text : texts) EXPECT_EQ(Visible(Logged(text)), Visible(text));
}

// A peer's megabytes never make one line: the text is masked whole, then cut
// at a fixed length that says how long it was, never inside a character.
TEST(PeerTextMaskTest, CutsALongTextAfterMaskingItAndStatesItsLength) {
  const size_t most = kMostPeerTextLogged;
  const auto cut = [](size_t length) { return "{cut: " + std::to_string(length) + " bytes in all}"; };
  const std::string euro = "\xE2\x82\xAC";
  const std::string grin = "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"a text of the length kept", std::string(most, 'a'), std::string(most, 'a')},
      {"one byte more", std::string(most + 1, 'a'), std::string(most, 'a') + cut(most + 1)},
      {"a status text of 60,000 characters with a card number across the cut",
       std::string(most - 8, 'a') + "4111111111111111" + std::string(60000 - most - 8, 'b'),
       std::string(most - 8, 'a') + X(8) + cut(60000)},
      {"a character across the cut", std::string(most - 2, 'a') + euro + "b",
       std::string(most - 2, 'a') + cut(most + 2)},
      {"a character that ends at the cut", std::string(most - 4, 'a') + grin + "b",
       std::string(most - 4, 'a') + grin + cut(most + 1)},
      {"a run of groups that the cut makes a number", std::string(most - 19, 'a') + "4111.1111.1111.11114" + "bb",
       std::string(most - 19, 'a') + "XXXX.XXXX.XXXX.1111" + cut(most + 3)},
      {"escaped after the cut", "\x1B" + std::string(most, 'a'), "\\x1B" + std::string(most - 1, 'a') + cut(most + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(PeerTextForLog(c.text)), Visible(c.logged));
  }
}

}  // namespace
