#include "dial/DialFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VisibleBytes.h"

namespace {

using Step = CDialFrameReader::Step;
using testsupport::Visible;

TEST(DialFrameTest, RequestFramesCarryTheLrcOfTheirBytesAfterStxThroughEtx) {
  struct Case {
    const char* name;
    std::string request;
    std::string frame;
  } cases[] = {
      {"one letter: 0x41 ^ 0x03", "A", "\x02" "A\x03\x42"},
      {"empty", "", "\x02\x03\x03"},
      {"two fields", "AB\x1C" "C", std::string("\x02" "AB\x1C" "C\x03") + static_cast<char>('A' ^ 'B' ^ 0x1C ^ 'C' ^ 0x03)},
      // After the second FS, "D1C": the character 8 places after the "D" goes
      // out as '1', and the LRC is that of the changed bytes.
      {"D1C flag", "H\x1C" "T\x1C" "D1C567890XY",
       std::string("\x02" "H\x1C" "T\x1C" "D1C56789" "1XY\x03") +
           static_cast<char>('H' ^ 0x1C ^ 'T' ^ 0x1C ^ 'D' ^ '1' ^ 'C' ^ '5' ^ '6' ^ '7' ^ '8' ^ '9' ^ '1' ^ 'X' ^ 'Y' ^ 0x03)},
      {"D1C in the first field only", "D1C567890\x1C" "T\x1C" "X", ""},
      {"no second FS", "H\x1C" "D1C567890", ""},
      // The flag's place would be the ETX: the frame keeps its ETX.
      {"D1C too short", "H\x1C" "T\x1C" "D1C5678", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.frame.empty() ? BuildDialFrame(c.request) : c.frame;
    EXPECT_EQ(Visible(BuildRequestFrame(c.request)), Visible(expected));
    if (c.frame.empty()) {
      // Unchanged: the request, between STX and ETX, as it is.
      EXPECT_EQ(Visible(expected.substr(1, expected.size() - 3)), Visible(c.request));
    }
    EXPECT_EQ(expected[expected.size() - 2], '\x03');
    EXPECT_TRUE(LrcMatches(expected.substr(0, expected.size() - 1), expected.back()));
  }
}

TEST(DialFrameTest, LrcMatchesOnlyTheExclusiveOrAfterTheStx) {
  EXPECT_TRUE(LrcMatches("\x02" "A\x03", '\x42'));
  EXPECT_FALSE(LrcMatches("\x02" "A\x03", '\x43'));
  EXPECT_FALSE(LrcMatches("\x02" "A\x03", '\x40'));  // the STX counted in
  EXPECT_FALSE(LrcMatches("", '\0'));
}

TEST(DialFrameTest, ReaderFindsFramesAmongLineBytes) {
  // Noise, ENQ, a good frame, NAK, a frame with a bad LRC, and one with an
  // STX inside its text (taken as text).
  const std::string line = std::string("x\x05") + BuildDialFrame("OK1") + "\x15" + "\x02" "BAD\x03" "Z" +
                           BuildDialFrame("A\x02" "B");
  CDialFrameReader reader;
  std::vector<std::string> seen;
  for (char c : line) {
    switch (reader.Feed(c)) {
      case Step::kOutside: seen.push_back("outside " + Visible(std::string(1, c))); break;
      case Step::kFrame: seen.push_back("frame " + Visible(reader.Frame())); break;
      case Step::kBadLrc: seen.push_back("bad " + Visible(reader.Frame())); break;
      case Step::kCollecting: break;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"outside x", "outside <05>", "frame <02>OK1<03>", "outside <15>",
                                            "bad <02>BAD<03>", "frame <02>A<02>B<03>"}));
  reader.Feed('\x02');
  reader.Reset();
  EXPECT_EQ(reader.Feed('\x06'), Step::kOutside);
}

}  // namespace
