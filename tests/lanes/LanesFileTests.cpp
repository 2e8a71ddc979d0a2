// The lanes file: its bytes after edits (other lanes' lines kept), the
// reading rules, the description check, and what a failing disk does.

#include "lanes/LanesFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/ControlText.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::kFS;
using testsupport::FileCall;
using testsupport::ReadWholeFile;
using testsupport::Visible;

void Write(const std::string& content) {
  std::ofstream(CLanesFile::kFileName, std::ios::binary) << content;
}

std::string FileBytes() { return Visible(ReadWholeFile(CLanesFile::kFileName)); }

class LanesFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{true};
  testsupport::CLogCapture log_;
  testsupport::CFaultyFileSystem files_;
  CLanesFile file_{&log_, CLanesFile::kFileName, files_};
};

TEST_F(LanesFileTest, EditsRewriteTheFileByteForByteAndKeepOtherLanes) {
  // No file yet: no lanes, and the first edit makes it.
  LaneDescriptions lanes{{"x", "y"}};
  EXPECT_TRUE(file_.LoadLanesFile(lanes));
  EXPECT_TRUE(lanes.empty());
  ASSERT_TRUE(file_.SetDescription("102", "Drive-thru"));
  EXPECT_EQ(FileBytes(), "102<1C>Drive-thru<0D><0A>");

  // A lane parameter 24 no longer names stays through every edit.
  Write("999" + kFS + "Old lane\r\n102" + kFS + "Drive-thru\r\n");
  ASSERT_TRUE(file_.SetDescription("101", "Caf\xC3\xA9 counter"));
  ASSERT_TRUE(file_.SetDescription("102", ""));
  EXPECT_EQ(FileBytes(), "101<1C>Caf<C3><A9> counter<0D><0A>102<1C><0D><0A>999<1C>Old lane<0D><0A>");
  ASSERT_TRUE(file_.LoadLanesFile(lanes));
  EXPECT_EQ(lanes, (LaneDescriptions{{"101", "Caf\xC3\xA9 counter"}, {"102", ""}, {"999", "Old lane"}}));

  // Emptied after a parameter download: the file is there and holds nothing.
  ASSERT_TRUE(file_.ClearLanesFile());
  EXPECT_EQ(FileBytes(), "");
  ASSERT_TRUE(file_.LoadLanesFile(lanes));
  EXPECT_TRUE(lanes.empty());
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(LanesFileTest, ReadingRules) {
  const struct {
    const char* label;
    std::string content;
    LaneDescriptions lanes;
  } cases[] = {
      {"CR LF and a lone LF", "1" + kFS + "a\r\n2" + kFS + "b\n3" + kFS + "c", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"a line without FS is skipped", "1" + kFS + "a\r\nno separator\r\n2" + kFS + "b\r\n", {{"1", "a"}, {"2", "b"}}},
      {"the first empty line ends the file", "1" + kFS + "a\r\n\r\n2" + kFS + "b\r\n", {{"1", "a"}}},
      {"an empty line at once", "\n1" + kFS + "a\r\n", {}},
      {"FS last: an empty description", "1" + kFS + "\r\n", {{"1", ""}}},
      {"further FS stay in the description", "1" + kFS + "a" + kFS + "b\r\n", {{"1", "a" + kFS + "b"}}},
      {"an empty id", kFS + "nameless\r\n", {{"", "nameless"}}},
      {"a later line replaces an earlier", "1" + kFS + "old\r\n1" + kFS + "new\r\n", {{"1", "new"}}},
      {"a CR inside a line stays", "1" + kFS + "a\rb\r\r\n", {{"1", "a\rb\r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Write(c.content);
    LaneDescriptions lanes{{"stale", "entry"}};
    EXPECT_TRUE(file_.LoadLanesFile(lanes));
    EXPECT_EQ(lanes, c.lanes);
  }
}

TEST_F(LanesFileTest, DescriptionCheckCountsCharactersAndRefusesControlCharacters) {
  const std::string e = "\xC3\xA9";  // one character, two bytes
  std::string fiftyWide;
  for (int i = 0; i < 50; ++i) fiftyWide += e;
  const struct {
    const char* label;
    std::string description;
    LaneDescriptionCheck check;
  } cases[] = {
      {"empty", "", LaneDescriptionCheck::kAccepted},
      {"50 characters", std::string(50, 'd'), LaneDescriptionCheck::kAccepted},
      {"51 characters", std::string(51, 'd'), LaneDescriptionCheck::kTooLong},
      {"50 two-byte characters", fiftyWide, LaneDescriptionCheck::kAccepted},
      {"51 two-byte characters", fiftyWide + e, LaneDescriptionCheck::kTooLong},
      {"CR", "a\rb", LaneDescriptionCheck::kControlCharacter},
      {"LF", "a\nb", LaneDescriptionCheck::kControlCharacter},
      {"FS", "a" + kFS + "b", LaneDescriptionCheck::kControlCharacter},
      {"tab", "a\tb", LaneDescriptionCheck::kControlCharacter},
      {"a cut sequence", "caf\xC3", LaneDescriptionCheck::kNotUtf8},
      {"an overlong form", "\xC0\xAF", LaneDescriptionCheck::kNotUtf8},
      {"a surrogate", "\xED\xA0\x80", LaneDescriptionCheck::kNotUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CheckLaneDescription(c.description), c.check);
  }
  Write("1" + kFS + "kept\r\n");
  EXPECT_FALSE(file_.SetDescription("1", "two\r\nlines"));
  EXPECT_FALSE(file_.SetDescription("1", std::string(51, 'd')));
  EXPECT_EQ(FileBytes(), "1<1C>kept<0D><0A>");
}

TEST_F(LanesFileTest, AMapThatWouldBreakTheLinesIsNotWritten) {
  Write("1" + kFS + "kept\r\n");
  for (const LaneDescriptions& lanes : {LaneDescriptions{{"1" + kFS + "2", "x"}}, LaneDescriptions{{"1", "a\nb"}},
                                        LaneDescriptions{{"", "x"}}, LaneDescriptions{{"1\r", "x"}}}) {
    EXPECT_FALSE(file_.SaveLanesFile(lanes));
  }
  EXPECT_EQ(FileBytes(), "1<1C>kept<0D><0A>");
  EXPECT_EQ(log_.Count("Lanes File Not Written - a lane id or description would break its line"), 4u);
}

TEST_F(LanesFileTest, AFileThatCannotBeReadIsNeverRewritten) {
  Write("1" + kFS + "one\r\n2" + kFS + "two\r\n");
  const struct {
    FileCall call;
    uint32_t code;
    int cause;
  } cases[] = {
      {FileCall::kRead, EIO, 10},
      {FileCall::kOpen, EACCES, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    files_.FailOn(c.call, c.code, CLanesFile::kFileName);
    LaneDescriptions lanes;
    EXPECT_FALSE(file_.LoadLanesFile(lanes));
    EXPECT_TRUE(lanes.empty());
    files_.FailOn(c.call, c.code, CLanesFile::kFileName);
    EXPECT_FALSE(file_.SetDescription("3", "three"));
    EXPECT_EQ(log_.Count("Exception Reading Lanes File " + std::to_string(c.cause)), 2u);
  }
  EXPECT_TRUE(files_.JournalOf(FileCall::kCreateUnique).empty());
  EXPECT_EQ(FileBytes(), "1<1C>one<0D><0A>2<1C>two<0D><0A>");
}

TEST_F(LanesFileTest, AFailedWriteReturnsFalseLogsItsCauseAndKeepsTheOldFile) {
  Write("1" + kFS + "one\r\n");
  const struct {
    FileCall call;
    uint32_t code;
    int cause;
  } cases[] = {
      {FileCall::kCreateUnique, ENOENT, 2}, {FileCall::kCreateUnique, EACCES, 5},
      {FileCall::kCreateUnique, EPERM, 5},  {FileCall::kWrite, EIO, 10},
      {FileCall::kWrite, ENOSPC, 13},       {FileCall::kSync, EIO, 10},
      {FileCall::kRename, EACCES, 5},       {FileCall::kWrite, EFBIG, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(testsupport::FileCallName(c.call)) + " " + std::to_string(c.code));
    const std::string line = "Exception Writing Lanes File " + std::to_string(c.cause);
    const size_t before = log_.Count(line);
    files_.FailOn(c.call, c.code);
    EXPECT_FALSE(file_.SetDescription("2", "two"));
    EXPECT_EQ(log_.Count(line), before + 1);
    EXPECT_EQ(FileBytes(), "1<1C>one<0D><0A>");
  }
}

}  // namespace
