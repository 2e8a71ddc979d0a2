
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/FaultyFileSystem.h"
#include "support/LogCapture.h"
#include "support/RequestTestPeer.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;
using testsupport::ReadWholeFile;

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

TEST(EmvParamReportTest, CenterText) {
  EXPECT_EQ(CenterText("EMV PARAMETERS", 40, true), Blanks(13) + "EMV PARAMETERS" + Blanks(13) + "\r\n");
  EXPECT_EQ(CenterText("CARD ASSOCIATION: JCB", 40, true),
            Blanks(10) + "CARD ASSOCIATION: JCB" + Blanks(9) + "\r\n");
  EXPECT_EQ(CenterText("CARD ASSOCIATION: AMERICAN EXPRESS", 40, false),
            Blanks(3) + "CARD ASSOCIATION: AMERICAN EXPRESS" + Blanks(3));
  EXPECT_EQ(CenterText("", 40, false), Blanks(40));
  const std::string wide(45, 'W');
  EXPECT_EQ(CenterText(wide, 40, true), std::string(40, 'W') + "\r\n");
  EXPECT_EQ(CenterText("x", 0, false), "");
}

TEST(EmvParamReportTest, SpaceHexPairs) {
  const std::pair<const char*, const char*> cases[] = {
      {"A000000003", "A0 00 00 00 03"}, {"07", "07"}, {"ABC", "AB C"}, {"A", "A"},
      {"", ""}, {"AB  ", "AB"}};
  for (const auto& [text, spaced] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SpaceHexPairs(text, false), spaced);
    EXPECT_EQ(SpaceHexPairs(text, true), std::string(spaced) + "\r\n");
  }
}

TEST(EmvParamReportTest, FormatSignedAmount) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "0.00"},         {"0", "0.00"},       {"000", "0.00"},     {"99999998", "999999.98"},
      {"5", "0.05"},        {"12.5", "12.50"},   {"1.999", "1.99"},   {"-5", "-0.05"},
      {"5C", "-0.05"},      {" 1 2 3 ", "1.23"}, {"+7", "0.07"},      {"12.", "12.00"},
      {".5", "0.50"},       {"C-1.5", "-1.50"},  {"1.2.3", "0.12"}};
  for (const auto& [amount, formatted] : cases) {
    SCOPED_TRACE(amount);
    EXPECT_EQ(FormatSignedAmount(amount), formatted);
  }
}

TEST(EmvParamReportTest, ReportTextIsLaidOutByScheme) {
  CEmvParameterLists lists;
  lists.CaKeys.push_back(BuiltInCaKeys().front());  // VISA 07
  CCaPublicKeyRecord foreign;
  foreign.Rid = "A000000999";
  foreign.KeyIndex = "01";
  foreign.Modulus = "FFFF";
  lists.CaKeys.push_back(foreign);
  CCaPublicKeyRecord shortKey;
  shortKey.Rid = JcbRid;
  shortKey.KeyIndex = "10";
  shortKey.Modulus = "0102030405";
  shortKey.Exponent = "03";
  shortKey.CheckValue = "AB";
  shortKey.ExpiryDate = "311299";
  lists.CaKeys.push_back(shortKey);
  CAidParameterRecord mastercard;
  ASSERT_TRUE(FillBuiltInAidParameters(mastercard, MasterCardRid, "E028C8"));
  lists.AidRecords.push_back(mastercard);
  CAidParameterRecord foreignRecord;
  foreignRecord.EMVParamsRid = "A000000999";
  foreignRecord.AidList = "SHOULD NOT SHOW";
  lists.AidRecords.push_back(foreignRecord);

  platform::CCalendarTime when;
  when.year = 2024;
  when.month = 3;
  when.day = 5;
  when.hour = 7;
  when.minute = 8;
  when.second = 9;

  const std::string expected =
      Blanks(13) + "EMV PARAMETERS" + Blanks(13) + "\r\n"
      "\r\n"
      "MERCHANT ID: M-1\r\n"
      "DATE: 03/05/2024  TIME: 07:08:09\r\n"
      "\r\n" +
      Blanks(9) + "CARD ASSOCIATION: VISA" + Blanks(9) + "\r\n"
      "\r\n"
      "RID: A0 00 00 00 03\r\n"
      "KEY INDEX: 07\r\n"
      "KEY MODULUS\r\n"
      "A8 9F 25 A5 6F A6 DA 25\r\n"
      "8C 8C A8 B4 04 27 D9 27\r\n"
      "---\r\n"
      "78 31 40 43 3D 50 72 5F\r\n"
      "KEY EXPONENT: 03\r\n"
      "HASH VALUE: B4 BC 56 CC 4E 88 32 49 32 CB C6 43 D6 89 8F 6F E5 93 B1 72\r\n"
      "\r\n"
      "\r\n" +
      Blanks(6) + "CARD ASSOCIATION: MASTERCARD" + Blanks(6) + "\r\n"
      "\r\n"
      "Terminal Capabilities: E028C8\r\n"
      "Additional Capabilities: F000F0A001\r\n"
      "Threshold Value RS: 0.00\r\n"
      "Target Percent RS: 20\r\n"
      "Maximum Target Percent RS: 60\r\n"
      "Default DDOL: 9F3704\r\n"
      "Default TDOL: 9F02065F2A029A039C0195059F3704\r\n"
      "Application ID: A0000000041010.2.0002.0002.MASTERCARD\r\n"
      "Chip Offline Floor Limit: 0.00\r\n"
      "Fallback Indicator: Y\r\n"
      "TAC Denial: 0000000000\r\n"
      "TAC Online: FC50B8F800\r\n"
      "TAC Default: FC50B8A000\r\n"
      "Ctls Terminal Capabilities: E028C8\r\n"
      "Ctls Additional Capabilities: F000F0A001\r\n"
      "Ctls Application ID: A0000000041010.1.193\r\n"
      "Ctls Chip Offline Floor Limit: 0.00\r\n"
      "CtlsTranLimit: 999999.98\r\n"
      "CtlsCVMLimit: 999999.98\r\n"
      "Ctls TAC Denial: 0000000000\r\n"
      "Ctls TAC Online: FC50808800\r\n"
      "Ctls TAC Default: FC50808800\r\n"
      "\r\n"
      "\r\n" +
      Blanks(3) + "CARD ASSOCIATION: AMERICAN EXPRESS" + Blanks(3) + "\r\n"
      "\r\n"
      "\r\n" +
      Blanks(7) + "CARD ASSOCIATION: DISCOVER" + Blanks(7) + "\r\n"
      "\r\n"
      "\r\n" +
      Blanks(10) + "CARD ASSOCIATION: JCB" + Blanks(9) + "\r\n"
      "\r\n"
      "RID: A0 00 00 00 65\r\n"
      "KEY INDEX: 10\r\n"
      "KEY MODULUS\r\n"
      "01 02 03 04 05\r\n"
      "\r\n"
      "---\r\n"
      "01 02 03 04 05\r\n"
      "KEY EXPONENT: 03\r\n"
      "HASH VALUE: AB\r\n"
      "\r\n";
  EXPECT_EQ(Visible(BuildEmvParamReportText("M-1", lists, when)), Visible(expected));
}

TEST(EmvParamReportTest, PathKeepsOnlyLettersDigitsDashAndUnderscore) {
  const std::pair<std::string, std::string> cases[] = {
      {"123456789012", "PARAM_LOADS/EMVParam_123456789012.log"},
      {"", "PARAM_LOADS/EMVParam_.log"},
      {"../x", "PARAM_LOADS/EMVParam____x.log"},
      {"a/b\\c d", "PARAM_LOADS/EMVParam_a_b_c_d.log"},
      {"Az-_09", "PARAM_LOADS/EMVParam_Az-_09.log"},
      {"\xC3\xA9:*", "PARAM_LOADS/EMVParam_____.log"},
  };
  for (const auto& [merchantId, path] : cases) {
    SCOPED_TRACE(Visible(merchantId));
    EXPECT_EQ(EmvParamReportPath("PARAM_LOADS", merchantId), path);
  }
}

std::string DateLine(const std::string& report) {
  size_t start = 0;
  for (int line = 1; line < 4; ++line) start = report.find("\r\n", start) + 2;
  return report.substr(start, report.find("\r\n", start) - start);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A clock that always shows the same local time.
class CFixedClock : public platform::IClock {
 public:
  explicit CFixedClock(const platform::CCalendarTime& local) : now_(platform::FromLocalCalendarTime(local)) {}
  platform::TimePoint Now() const override { return now_; }

 private:
  platform::TimePoint now_;
};

class EmvParamReportFileTest : public ::testing::Test {
 protected:
  // Reports in PARAM_LOADS of the test folder, dated 15 March 2024 14:30:22.
  CEmvReportPlace Place(platform::IFileSystem& files = platform::DefaultFileSystem()) {
    return {files, clock_, kEmvParamReportFolder, &log_};
  }

  // The report of the built-in tables for an EMV CVM setting.
  void Write(const std::string& merchantId, const std::string& cvmSetting = "0") {
    WriteEmvParamReport(Place(), merchantId, BuiltInEmvParameters(TerminalCapabilitiesFor(cvmSetting)));
  }

  testsupport::TempDir dir_{true};
  const platform::CCalendarTime when_{2024, 3, 15, 14, 30, 22, 0};
  CFixedClock clock_{when_};
  testsupport::CLogCapture log_;
};

TEST_F(EmvParamReportFileTest, WritesTheReportOfTheBuiltInTablesDatedByItsClock) {
  Write("123456789012");

  const std::string written = ReadWholeFile("PARAM_LOADS/EMVParam_123456789012.log");
  EXPECT_EQ(DateLine(written), "DATE: 03/15/2024  TIME: 14:30:22");
  const std::string expected =
      BuildEmvParamReportText("123456789012", BuiltInEmvParameters(TerminalCapabilitiesFor("0")), when_);
  EXPECT_EQ(Visible(written), Visible(expected));

  // Per scheme three key blocks and one parameter block.
  const std::string mastercard = written.substr(written.find("CARD ASSOCIATION: MASTERCARD"),
                                                written.find("CARD ASSOCIATION: AMERICAN") -
                                                    written.find("CARD ASSOCIATION: MASTERCARD"));
  EXPECT_NE(mastercard.find("\r\nThreshold Value RS: 0.00\r\n"), std::string::npos);
  EXPECT_NE(mastercard.find("\r\nCtlsTranLimit: 999999.98\r\n"), std::string::npos);
  EXPECT_NE(mastercard.find("\r\nCtlsCVMLimit: 999999.98\r\n"), std::string::npos);
  for (const char* scheme : {"VISA", "MASTERCARD", "AMERICAN EXPRESS", "DISCOVER", "JCB"}) {
    SCOPED_TRACE(scheme);
    const size_t start = written.find(std::string("CARD ASSOCIATION: ") + scheme);
    ASSERT_NE(start, std::string::npos);
    const size_t end = written.find("CARD ASSOCIATION: ", start + 1);
    const std::string section = written.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t keyBlocks = 0;
    for (size_t at = section.find("\r\nRID: "); at != std::string::npos; at = section.find("\r\nRID: ", at + 1)) {
      ++keyBlocks;
    }
    EXPECT_EQ(keyBlocks, 3u);
  }
  EXPECT_EQ(FolderEntries("PARAM_LOADS"), std::vector<std::string>{"EMVParam_123456789012.log"});
}

TEST_F(EmvParamReportFileTest, LaterDownloadReplacesTheReportOfTheSameMerchant) {
  Write("111", "1");
  Write("222", "1");
  Write("111", "2");  // the folder exists already

  const std::string first = ReadWholeFile("PARAM_LOADS/EMVParam_111.log");
  EXPECT_EQ(first.find("E028C8"), std::string::npos);
  EXPECT_NE(first.find("Terminal Capabilities: E008C8\r\n"), std::string::npos);
  EXPECT_NE(ReadWholeFile("PARAM_LOADS/EMVParam_222.log").find("Terminal Capabilities: E028C8\r\n"),
            std::string::npos);
  EXPECT_EQ(FolderEntries("PARAM_LOADS"),
            (std::vector<std::string>{"EMVParam_111.log", "EMVParam_222.log"}));
}

TEST_F(EmvParamReportFileTest, MerchantIdCannotLeadOutOfTheFolder) {
  std::filesystem::create_directory("PARAM_LOADS");
  std::filesystem::create_directory("PARAM_LOADS/sub");
  Write("../x");
  Write("sub/../../y");

  EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"PARAM_LOADS"});
  EXPECT_EQ(FolderEntries("PARAM_LOADS"),
            (std::vector<std::string>{"EMVParam____x.log", "EMVParam_sub_______y.log", "sub"}));
  EXPECT_NE(ReadWholeFile("PARAM_LOADS/EMVParam____x.log").find("MERCHANT ID: ../x\r\n"),
            std::string::npos);
}

TEST_F(EmvParamReportFileTest, NoReportWhenTheFolderNameIsTakenByAFile) {
  { std::ofstream("PARAM_LOADS") << "a file"; }
  Write("123");
  EXPECT_EQ(ReadWholeFile("PARAM_LOADS"), "a file");
  EXPECT_FALSE(std::filesystem::exists("EMVParam_123.log"));
}

TEST_F(EmvParamReportFileTest, FailedReplaceIsLoggedAndLeavesNoTemporaryFile) {
  // A folder in the report's place cannot be replaced by the new report.
  std::filesystem::create_directories("PARAM_LOADS/EMVParam_123.log");
  { std::ofstream("PARAM_LOADS/EMVParam_123.log/keep") << "x"; }
  Write("123");

  EXPECT_EQ(FolderEntries("PARAM_LOADS"), std::vector<std::string>{"EMVParam_123.log"});
  EXPECT_EQ(ReadWholeFile("PARAM_LOADS/EMVParam_123.log/keep"), "x");
  EXPECT_EQ(log_.Count("Exception Writing File 21(PARAM_LOADS/EMVParam_123.log)"), 1u);
}

// Each fault leaves the earlier report whole; the log says what went wrong as
// the report's own lines do, and nothing is left beside the report.
TEST_F(EmvParamReportFileTest, WriteFaultsKeepTheEarlierReportAndAreLogged) {
  using testsupport::FileCall;
  struct Case {
    const char* what;
    FileCall call;
    uint32_t code;
    const char* logged;  // "" when the fault goes without a log line
  };
  const Case cases[] = {
      {"disk full", FileCall::kWrite, ENOSPC, "Exception Writing File 28(PARAM_LOADS/EMVParam_123.log)\n"},
      {"sync fails", FileCall::kSync, EIO, "Exception Writing File 5(PARAM_LOADS/EMVParam_123.log)\n"},
      {"close fails", FileCall::kClose, EIO, "Exception Writing File 5(PARAM_LOADS/EMVParam_123.log)\n"},
      {"cannot be created", FileCall::kCreateUnique, EACCES, ""},
  };
  StoreEmvParamReport(Place(), "123", "old report\r\n");
  std::string logBefore = log_.Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::CFaultyFileSystem files;
    files.FailOn(c.call, c.code);
    StoreEmvParamReport(Place(files), "123", "new report\r\n");
    EXPECT_EQ(ReadWholeFile("PARAM_LOADS/EMVParam_123.log"), "old report\r\n");
    EXPECT_EQ(FolderEntries("PARAM_LOADS"), std::vector<std::string>{"EMVParam_123.log"});
    const std::string log = log_.Text();
    const std::string added = log.substr(logBefore.size());
    if (c.logged[0] != '\0') {
      EXPECT_NE(added.find(c.logged), std::string::npos) << Visible(added);
    } else {
      EXPECT_EQ(Visible(added), "");
    }
    logBefore = log;
  }
}

TEST_F(EmvParamReportFileTest, ReportIsSyncedBeforeItReplacesTheEarlierOneWithItsModes) {
  testsupport::CFaultyFileSystem files;
  StoreEmvParamReport(Place(files), "123", "report\r\n");
  EXPECT_EQ(ReadWholeFile("PARAM_LOADS/EMVParam_123.log"), "report\r\n");
  const std::vector<std::string> journal = files.Journal();
  const auto sync = std::find_if(journal.begin(), journal.end(), [](const std::string& entry) {
    return entry.rfind("sync PARAM_LOADS/EMVParam_123.log.", 0) == 0;
  });
  const auto rename = std::find_if(journal.begin(), journal.end(), [](const std::string& entry) {
    return entry.rfind("rename PARAM_LOADS/EMVParam_123.log.", 0) == 0;
  });
  ASSERT_NE(sync, journal.end());
  ASSERT_NE(rename, journal.end());
  EXPECT_LT(sync, rename);
  struct stat status {};
  ASSERT_EQ(::stat("PARAM_LOADS", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat("PARAM_LOADS/EMVParam_123.log", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(EmvParamReportFileTest, ReportGoesToTheFolderItIsGiven) {
  CEmvReportPlace place = Place();
  place.folder = "reports";
  WriteEmvParamReport(place, "77", BuiltInEmvParameters("E0F8C8"));
  EXPECT_EQ(FolderEntries("reports"), std::vector<std::string>{"EMVParam_77.log"});
  EXPECT_FALSE(std::filesystem::exists("PARAM_LOADS"));
}

TEST_F(EmvParamReportFileTest, FolderThatCannotBeMadeIsLoggedAndNothingWritten) {
  testsupport::CFaultyFileSystem files;
  files.FailOn(testsupport::FileCall::kMakeFolder, EACCES);
  StoreEmvParamReport(Place(files), "123", "report\r\n");
  EXPECT_FALSE(std::filesystem::exists("PARAM_LOADS"));
  const std::string log = log_.Text();
  EXPECT_NE(log.find("error at CreateDirectory: 13(PARAM_LOADS)\n"), std::string::npos)
      << Visible(log);
}

}  // namespace

